#pragma once

#include "messages.hpp"
#include "model.hpp"

namespace app {

// Network operations never wait longer than this to learn a key, whatever the user set:
// a key is learned before anything else works, so a short timeout must not block sign-up.
inline constexpr uint64_t LEARN_KEY_TIMEOUT = 30;

// Carries out one operation on the calling thread (a pool thread) and answers its result.
// Blocking: the network operations wait up to `context.timeout` seconds per step.
OpResult run_op(PendingOp op, const OpContext& context);

}  // namespace app
