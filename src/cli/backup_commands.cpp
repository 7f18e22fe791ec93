/*
 * Connects the export and import commands to the backup operations. Both first obtain the store
 * and the seed through `ready`, return the first failure as its text, and write to `out` only once
 * the operation has succeeded.
 */
#include "commands.hpp"
#include "input.hpp"

namespace cli {

Done run_export(Workspace& workspace, const Invocation&, std::ostream& out) {
  auto ready = workspace.ready();
  if (!ready) {
    return tl::unexpected(ready.error());
  }
  auto exported = ops::export_backup(ready->store, ready->seed, workspace.dir().string());
  if (!exported) {
    return tl::unexpected(exported.error());
  }
  // The path alone, so that a script can pass it on.
  out << exported->first << '\n';
  return {};
}

Done run_import(Workspace& workspace, const Invocation& invocation, std::ostream& out) {
  auto ready = workspace.ready();
  if (!ready) {
    return tl::unexpected(ready.error());
  }
  // The input is read after `ready` has succeeded, so without a usable identity neither the file
  // nor standard input is consumed.
  auto text = read_text_file(invocation.operands[0]);
  if (!text) {
    return tl::unexpected(text.error());
  }
  auto summary = ops::import_backup(ready->store, ready->seed, *text);
  if (!summary) {
    return tl::unexpected(summary.error());
  }
  out << *summary << '\n';
  return {};
}

}  // namespace cli
