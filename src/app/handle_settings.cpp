/*
 * Turns settings messages into model changes, operations for the runtime to carry out, or both.
 * Key rotation and backup export take two steps: the first message only opens a dialog or file
 * chooser, and the confirming one closes it and returns the operation. Typed text is stored as it
 * stands, even when it cannot be used.
 */
#include <algorithm>
#include <charconv>

#include "handlers.hpp"

namespace app::handlers {
namespace {

// A whole decimal number of seconds, an optional "+" first, that fits in 64 bits.
std::optional<uint64_t> parse_seconds(std::string_view typed) {
  const std::string text = trimmed(typed);
  // A view into `text`, which must outlive it.
  std::string_view digits = text;
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
  }
  // One sign at most is dropped above, so "+" is empty here and "++5" still holds a sign; both are
  // refused.
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // With only digits left, this catches overflow, such as 18446744073709551616.
  if (error != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

Ops on(Tessary& m, msg::CopyExport&) {
  if (m.export_text && m.desktop) {
    m.desktop->set_clipboard(*m.export_text);
  }
  return {};
}

Ops on(Tessary& m, msg::SettingsLearnKey&) {
  auto address = m.account_address();
  if (!address) {
    return {};
  }
  return {op::LearnKey{std::move(*address)}};
}

Ops on(Tessary& m, msg::TimeoutChanged& message) {
  // After "30", typing "30x" keeps the timeout at 30 while the text still shows "30x".
  if (auto seconds = parse_seconds(message.text)) {
    m.timeout = *seconds;
  }
  m.timeout_text = std::move(message.text);
  return {};
}

Ops on(Tessary& m, msg::CheckIntervalChanged& message) {
  if (std::find(std::begin(CHECK_CHOICES), std::end(CHECK_CHOICES), message.minutes) != std::end(CHECK_CHOICES)) {
    m.check_minutes = message.minutes;
  }
  // Turned off: a check that waited for the window to be idle is dropped too.
  if (m.check_minutes == 0) {
    m.fetch_due = false;
  }
  return {};
}

Ops on(Tessary& m, msg::NotifyInboxToggled& message) {
  m.notify_inbox = message.on;
  return {};
}

Ops on(Tessary& m, msg::NotifyRequestsToggled& message) {
  m.notify_requests = message.on;
  return {};
}

Ops on(Tessary& m, msg::RotatePressed&) {
  m.dialog = ConfirmRotate{};
  return {};
}

Ops on(Tessary& m, msg::RotateConfirmed&) {
  m.dialog.reset();
  return {op::Rotate{}};
}

Ops on(Tessary& m, msg::RotateCancelled&) {
  m.dialog.reset();
  return {};
}

Ops on(Tessary&, msg::UnpinPressed& message) { return {op::Unpin{std::move(message.host)}}; }

// The window asks where the backup goes; the answer starts the export.
Ops on(Tessary& m, msg::ExportPressed&) {
  auto account = m.store->account();
  if (!m.seed || !account || !*account) {
    m.fail("nothing to back up yet: create an identity and bind an address first");
    return {};
  }
  m.export_chooser = true;
  return {};
}

Ops on(Tessary& m, msg::ExportChosen& message) {
  // An answer counts only while the chooser is open, so a repeated one starts no second export.
  if (!m.export_chooser) {
    return {};
  }
  m.export_chooser = false;
  return {op::Export{std::move(message.path)}};
}

Ops on(Tessary& m, msg::ExportCancelled&) {
  m.export_chooser = false;
  return {};
}

Ops on(Tessary& m, msg::ImportBodyChanged& message) {
  m.import_body = std::move(message.text);
  return {};
}

Ops on(Tessary& m, msg::ImportPressed&) {
  if (blank(m.import_body)) {
    return {};
  }
  // Copied, not moved: the pasted text stays in the model after the import is requested.
  return {op::ImportBackup{m.import_body}};
}

}  // namespace app::handlers
