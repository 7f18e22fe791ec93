/*
 * Declares the command list and the handlers its entries point to. The handlers share the
 * signature of `Run`, which lets the table store them as plain function pointers; changing one
 * signature means changing `Run` and the others too. A handler receives operands and options
 * already split, writes its result to `out`, and returns an empty outcome on success.
 */
#pragma once

#include <ostream>
#include <span>

#include "arguments.hpp"
#include "workspace.hpp"

// Each command calls the operation the window would call for the same action and prints the
// same status text; a failure is that text, for standard error.
namespace cli {

// The view refers to a table that lives until the program exits, so pointers to its entries can be
// kept.
std::span<const Command> commands();

using Done = ops::Outcome<void>;

// Identity and servers.
Done run_init(Workspace& workspace, const Invocation& invocation, std::ostream& out);
Done run_restore(Workspace& workspace, const Invocation& invocation, std::ostream& out);
Done run_recall(Workspace& workspace, const Invocation& invocation, std::ostream& out);
// Takes the optional `key` and `invite` values; a key given here is pinned before the registration
// starts.
Done run_register(Workspace& workspace, const Invocation& invocation, std::ostream& out);
Done run_whoami(Workspace& workspace, const Invocation& invocation, std::ostream& out);
Done run_rotate(Workspace& workspace, const Invocation& invocation, std::ostream& out);
// Only shows the key unless `pin` is given, in which case it also stores it.
Done run_learn_key(Workspace& workspace, const Invocation& invocation, std::ostream& out);
Done run_pin(Workspace& workspace, const Invocation& invocation, std::ostream& out);
Done run_unpin(Workspace& workspace, const Invocation& invocation, std::ostream& out);
Done run_pins(Workspace& workspace, const Invocation& invocation, std::ostream& out);

// Mail.
Done run_send(Workspace& workspace, const Invocation& invocation, std::ostream& out);
Done run_fetch(Workspace& workspace, const Invocation& invocation, std::ostream& out);
Done run_list(Workspace& workspace, const Invocation& invocation, std::ostream& out);
// The text is the first operand; the folder is an optional second one.
Done run_search(Workspace& workspace, const Invocation& invocation, std::ostream& out);
Done run_show(Workspace& workspace, const Invocation& invocation, std::ostream& out);
Done run_delete(Workspace& workspace, const Invocation& invocation, std::ostream& out);

// Correspondents.
Done run_accept(Workspace& workspace, const Invocation& invocation, std::ostream& out);
Done run_block(Workspace& workspace, const Invocation& invocation, std::ostream& out);
Done run_contacts(Workspace& workspace, const Invocation& invocation, std::ostream& out);
Done run_import_contact(Workspace& workspace, const Invocation& invocation, std::ostream& out);

// Backups.
Done run_export(Workspace& workspace, const Invocation& invocation, std::ostream& out);
Done run_import(Workspace& workspace, const Invocation& invocation, std::ostream& out);

}  // namespace cli
