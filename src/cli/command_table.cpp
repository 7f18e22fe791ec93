/*
 * Describes the commands as data: operand counts, options, texts and the handler to run. `table`
 * builds the list once with the help of `command`, and `commands` hands it out as a read-only
 * view, so parsing, help and dispatch can work from the same entries. Handlers such as `run_pin`
 * index their operands without a size check, which makes the minimum counts here part of their
 * contract: `run_pin` reads operands[0] and operands[1], so its entry demands 2.
 */
#include <vector>

#include "commands.hpp"

namespace cli {
namespace {

// Lets an entry leave out `choices`, whose default is an empty list and so sets no limit on the
// last operand. The texts and option names are string views that only refer to characters stored
// elsewhere: the string literals used below last for the whole program, whereas a temporary
// std::string would leave the entry dangling. The two counts have the same type, so swapping them
// still compiles; for `list`, 0 and 1 mean that the folder may be left out.
Command command(std::string_view name, std::string_view operands, size_t min_operands, size_t max_operands,
                std::vector<std::string_view> options, std::string_view summary, std::string_view help, Run run,
                std::vector<std::string_view> choices = {}) {
  // The braces fill Command by position, so this order must follow the order of its members; a
  // member inserted in the middle of the struct shifts the values behind it. The two vectors were
  // taken by value and are not needed again, so they are moved.
  return {name, operands, min_operands, max_operands, std::move(options), summary, help, run, std::move(choices)};
}

// The list is a function-local static: it is built on the first call, even if several threads make
// that call at once, and later calls return the same object. Because it is const and lasts until
// the program exits, a pointer to an entry, as Invocation and Misuse hold one, stays valid after
// parsing.
const std::vector<Command>& table() {
  // An entry must name each option its handler looks up beside the common ones; an empty list
  // means that the command adds none of its own. `choices` concerns only the operand at
  // max_operands - 1. For `list` that is index 0. For `search` it is index 1, so in `search inbox`
  // the word is the TEXT, while in `search invoice sent` the word "sent" is the one held against
  // the folder names. Those names stand both in the operand text and in `choices`, so they have to
  // change together. A doubled backslash in a help text prints as one.
  static const std::vector<Command> entries = {
      command("init", "", 0, 0, {}, "create a new identity from a fresh seed",
              "Creates a fresh 32-byte master seed and writes it to tessary.key. The seed is printed once,\n"
              "as the last line: write it down, it is the only secret and the only way back. A different\n"
              "seed already in tessary.key is kept beside it under a new name.",
              run_init),
      command("restore", "", 0, 0, {}, "restore an identity from a typed seed",
              "Reads a seed (64 hex digits or 52 base32 characters) from standard input, never from the\n"
              "command line, and writes it to tessary.key. A different seed already there is kept beside\n"
              "it under a new name. Follow with 'recall' to find the address the seed owns.",
              run_restore),
      command("recall", "ADDRESS", 1, 1, {"timeout"}, "find the rotation a seed has reached at its address",
              "Asks ADDRESS's server for the key bound to it, checks that the seed derives it, and binds\n"
              "this data directory to ADDRESS at that rotation. Prints 'restored at rotation N'.",
              run_recall),
      command("register", "ADDRESS", 1, 1, {"invite", "key", "timeout"}, "bind a user name on a server",
              "Registers the identity under ADDRESS (user@host[:port]). With --key, the server's static key\n"
              "is pinned first, before any network traffic; without it, the server must be pinned already\n"
              "(see learn-key and pin). Prints 'registered'.",
              run_register),
      command("whoami", "", 0, 0, {"json"}, "show the own address, key and fingerprint",
              "Prints one tab-separated line: address, key, fingerprint, rotations, shareable vesk://\n"
              "address. The address fields are empty until the identity is registered or recalled.",
              run_whoami),
      command("rotate", "", 0, 0, {"timeout"}, "move to the next identity of the chain",
              "Rotates the identity on its server: the next key of the chain replaces the current one.\n"
              "Prints the new rotation index and the start of the new key.",
              run_rotate),
      command("learn-key", "ADDRESS", 1, 1, {"pin", "timeout"}, "show the key a server presents",
              "Connects to ADDRESS's server and prints the static key it presents and its fingerprint.\n"
              "Pin it only if the fingerprint matches what the operator published; --pin does so at once.",
              run_learn_key),
      command("pin", "ADDRESS KEY", 2, 2, {}, "pin a server's static key",
              "Pins KEY (base32) as the static key of ADDRESS's server; later connections refuse any other.", run_pin),
      command("unpin", "SERVER", 1, 1, {}, "forget a server's pinned key",
              "Removes the pin of SERVER, written as 'pins' shows it: host, or host:port for a port other\n"
              "than 1961.",
              run_unpin),
      command("pins", "", 0, 0, {"json"}, "list the pinned server keys",
              "Prints one tab-separated line per pinned server: server, key, fingerprint.", run_pins),
      command("send", "TO", 1, 1, {"subject", "header", "in-reply-to", "timeout"},
              "send a message read from standard input",
              "Seals the text on standard input to TO (user@host[:port] or a vesk:// address) and delivers\n"
              "it; a copy is kept in the sent folder. Header lines are checked as the composer checks them.",
              run_send),
      command("fetch", "", 0, 0, {"timeout"}, "fetch new mail from the own server",
              "Downloads new mail into the inbox and the requests folder. Ctrl-C stops the download early\n"
              "and keeps what has arrived.",
              run_fetch),
      command("list", "[inbox|requests|sent|drafts]", 0, 1, {"json"}, "list a folder (the inbox by default)",
              "Prints one tab-separated line per message, oldest first (drafts newest first): id, '*' when\n"
              "unread or '-', time (UTC), peer, subject. Inside a field, backslash, tab and line breaks are\n"
              "written as \\\\, \\t, \\n and \\r, other invisible characters (controls, zero-width and\n"
              "bidirectional ones) as \\u{hex}. For the sent folder the peer is the recipient.",
              run_list, {"inbox", "requests", "sent", "drafts"}),
      command("search", "TEXT [inbox|requests|sent|drafts]", 1, 2, {"json"},
              "list the messages of a folder that contain a text",
              "Prints the messages of the folder (the inbox by default) whose peer, subject or body\n"
              "contains every word of TEXT, ignoring case, as 'list' prints them. Drafts are searched by\n"
              "recipient, subject and body. Quote TEXT when it has several words; put '--' before a TEXT\n"
              "that starts with '-'.",
              run_search, {"inbox", "requests", "sent", "drafts"}),
      command("show", "ID", 1, 1, {"json"}, "print one message and mark it read",
              "Prints the message with id ID (64 hex digits) from the inbox, the requests or the sent\n"
              "folder: header lines, a blank line, then the body, with control characters other than line\n"
              "breaks and tabs written as \\u{hex}, and in the addresses and the subject every invisible\n"
              "character too (--json gives every field unchanged). The first time, the id is added to\n"
              "read.txt, as opening it in the window does.",
              run_show),
      command("delete", "ID", 1, 1, {"everywhere", "timeout"}, "delete a message",
              "Deletes the message with id ID from this data directory. With --everywhere, a copy the\n"
              "server still keeps is deleted there too.",
              run_delete),
      command("accept", "ADDRESS", 1, 1, {"timeout"}, "let a correspondent reach the inbox",
              "Accepts ADDRESS, so that its mail arrives in the inbox instead of the requests, and tells the\n"
              "own server. The key is taken from a vesk:// address, the contact record, or the newest\n"
              "message in the requests or the inbox that names ADDRESS as its reply address.",
              run_accept),
      command("block", "ADDRESS", 1, 1, {"timeout"}, "withdraw an acceptance",
              "Blocks ADDRESS: its mail goes to the requests again. Tells the own server either way.", run_block),
      command("contacts", "", 0, 0, {"json"}, "list the contacts",
              "Prints one tab-separated line per contact: address, key, fingerprint, 'verified' or\n"
              "'unverified', then 'accepted', 'blocked' or '-'.",
              run_contacts),
      command("import-contact", "URI", 1, 1, {}, "add a contact from a vesk:// address",
              "Records the contact named by a self-certifying vesk:// address, with its key, as verified.",
              run_import_contact),
      command("export", "", 0, 0, {}, "write an encrypted backup",
              "Writes everything the seed alone cannot bring back to tessary-backup-SECONDS.brolk in the\n"
              "data directory, encrypted with a key derived from the seed, and prints the file's path.",
              run_export),
      command("import", "FILE|-", 1, 1, {}, "merge a backup into this data directory",
              "Reads a backup written by 'export' (or by the window) from FILE, or from standard input for\n"
              "'-', and merges it. Needs the seed that wrote it. Prints what was merged.",
              run_import),
  };
  // Returned by reference, because a view made from a returned copy would point into a vector that
  // is already destroyed.
  return entries;
}

}  // namespace

// The vector converts to a span, which is a pointer and a length: nothing is copied and the caller
// owns nothing. Callers may keep the view, since the list is never resized.
std::span<const Command> commands() { return table(); }

}  // namespace cli
