#pragma once

namespace ops {

// Hands the heap's free pages back to the system. Building a big mailbox's lists on worker
// threads leaves tens of megabytes free in their arenas, which the process would otherwise
// keep resident for as long as it runs. Costs a pass over the heap: call it once a build is
// done, not per row.
void give_back_free_memory();

}  // namespace ops
