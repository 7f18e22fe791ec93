#pragma once

#include <string>
#include <string_view>

// How an address reads to a person. Two short forms with the same skeleton cannot be told
// apart on screen: a host in capitals or with a trailing dot names the same server, an
// invisible or bidi control character draws nothing, and a Cyrillic "а" or a fullwidth digit
// in a host draws like its Latin twin. The user part is plain lower-case ASCII by the address
// syntax and is compared as written. Trust decisions compare skeletons; the short form itself,
// as stored and sent, stays exactly as written.
namespace names {

// `short_form` is "user@host" with an optional ":port". Malformed UTF-8 is read as U+FFFD.
std::string skeleton(std::string_view short_form);

}  // namespace names
