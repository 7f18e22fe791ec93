#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include "messages.hpp"
#include "model.hpp"

// One handler per message, grouped by area in the handle_*.cpp files. Internal to src/app.
namespace app::handlers {

// Typing and selection go on while a fetch or reload runs; everything else waits for it.
template <class T>
inline constexpr bool always_handled =
    std::is_same_v<T, msg::OnboardSeedChanged> || std::is_same_v<T, msg::SignupUserChanged> ||
    std::is_same_v<T, msg::SignupHostChanged> || std::is_same_v<T, msg::SignupInviteChanged> ||
    std::is_same_v<T, msg::SignupKeyChanged> || std::is_same_v<T, msg::FetchCancelled> ||
    std::is_same_v<T, msg::FetchTick> || std::is_same_v<T, msg::ComposeToChanged> ||
    std::is_same_v<T, msg::ComposeSubjectChanged> || std::is_same_v<T, msg::ComposeBodyChanged> ||
    std::is_same_v<T, msg::ComposeHeaderAdded> || std::is_same_v<T, msg::ComposeHeaderChanged> ||
    std::is_same_v<T, msg::ComposeHeaderRemoved> || std::is_same_v<T, msg::ContactSelected> ||
    std::is_same_v<T, msg::OwnSelected> || std::is_same_v<T, msg::ContactImportChanged> ||
    std::is_same_v<T, msg::TimeoutChanged> || std::is_same_v<T, msg::ImportBodyChanged> ||
    // A dialog the window already closed must leave the model too; a reply only opens the
    // composer, so it may go ahead.
    std::is_same_v<T, msg::ReplyCancelled> || std::is_same_v<T, msg::ReplyConfirmed> ||
    std::is_same_v<T, msg::DeleteCancelled> || std::is_same_v<T, msg::RotateCancelled> ||
    // A due check waits for the window to be idle instead of being lost; settings and search
    // only change what the window shows.
    std::is_same_v<T, msg::FetchDue> || std::is_same_v<T, msg::CheckIntervalChanged> ||
    std::is_same_v<T, msg::NotifyInboxToggled> || std::is_same_v<T, msg::NotifyRequestsToggled> ||
    std::is_same_v<T, msg::SearchChanged> || std::is_same_v<T, msg::SearchClosed> ||
    // Typing goes on, so saving what was typed does too.
    std::is_same_v<T, msg::ComposeAutosave> ||
    // A clicked notice is kept until the window is idle; other navigation is dropped.
    std::is_same_v<T, msg::NoticeClicked> ||
    // The window already closed its file chooser.
    std::is_same_v<T, msg::ExportCancelled>;

// Dialog answers that would start an operation: while another runs they are refused aloud.
template <class T>
inline constexpr bool refused_while_busy =
    std::is_same_v<T, msg::DeleteConfirmed> || std::is_same_v<T, msg::RotateConfirmed> ||
    std::is_same_v<T, msg::ExportChosen>;

// Closes the dialog and says that nothing was done.
Ops refuse_while_busy(Tessary& m, const msg::DeleteConfirmed& message);
Ops refuse_while_busy(Tessary& m, const msg::RotateConfirmed& message);
Ops refuse_while_busy(Tessary& m, const msg::ExportChosen& message);

// Clears what belongs to the page being left: the opened message and any key card.
void leave_page(Tessary& m);

// Trimmed of Unicode white space.
std::string trimmed(std::string_view text);
bool blank(std::string_view text);
// Every field and header line blank: nothing worth a draft.
bool is_blank(const Compose& compose);

// handle_onboard.cpp: onboarding, sign-up and pinning.
Ops on(Tessary& m, msg::OnboardCreate& message);
Ops on(Tessary& m, msg::OnboardRestore& message);
Ops on(Tessary& m, msg::OnboardBack& message);
Ops on(Tessary& m, msg::OnboardSeedChanged& message);
Ops on(Tessary& m, msg::OnboardRestoreFromSeed& message);
Ops on(Tessary& m, msg::OnboardSeedSaved& message);
Ops on(Tessary& m, msg::SignupUserChanged& message);
Ops on(Tessary& m, msg::SignupHostChanged& message);
Ops on(Tessary& m, msg::SignupInviteChanged& message);
Ops on(Tessary& m, msg::SignupKeyChanged& message);
Ops on(Tessary& m, msg::SignupBack& message);
Ops on(Tessary& m, msg::SignupLearnKey& message);
Ops on(Tessary& m, msg::SignupRegister& message);
Ops on(Tessary& m, msg::SignupRecall& message);
Ops on(Tessary& m, msg::PinAccept& message);
Ops on(Tessary& m, msg::PinDiscard& message);

// handle_mail.cpp: navigation, the mail list, fetching and the opened message.
Ops on(Tessary& m, msg::GotoMail& message);
Ops on(Tessary& m, msg::NoticeClicked& message);
Ops on(Tessary& m, msg::Goto& message);
Ops on(Tessary& m, msg::MessageSelected& message);
Ops on(Tessary& m, msg::FetchPressed& message);
Ops on(Tessary& m, msg::FetchCancelled& message);
Ops on(Tessary& m, msg::FetchTick& message);
Ops on(Tessary& m, msg::FetchDue& message);
Ops on(Tessary& m, msg::DeletePressed& message);
Ops on(Tessary& m, msg::DeleteConfirmed& message);
Ops on(Tessary& m, msg::DeleteCancelled& message);
Ops on(Tessary& m, msg::AcceptPressed& message);
Ops on(Tessary& m, msg::BlockPressed& message);

// handle_compose.cpp: the composer, sending and replying.
Ops on(Tessary& m, msg::ComposePressed& message);
Ops on(Tessary& m, msg::ComposeToChanged& message);
Ops on(Tessary& m, msg::ComposeSubjectChanged& message);
Ops on(Tessary& m, msg::ComposeBodyChanged& message);
Ops on(Tessary& m, msg::ComposeHeaderAdded& message);
Ops on(Tessary& m, msg::ComposeHeaderChanged& message);
Ops on(Tessary& m, msg::ComposeHeaderRemoved& message);
Ops on(Tessary& m, msg::ComposeClosed& message);
Ops on(Tessary& m, msg::ComposeAutosave& message);
Ops on(Tessary& m, msg::SendPressed& message);
Ops on(Tessary& m, msg::ReplyPressed& message);
Ops on(Tessary& m, msg::ReplyCancelled& message);
Ops on(Tessary& m, msg::ReplyConfirmed& message);

// handle_contacts.cpp: contacts.
Ops on(Tessary& m, msg::ContactSelected& message);
Ops on(Tessary& m, msg::OwnSelected& message);
Ops on(Tessary& m, msg::ContactImportChanged& message);
Ops on(Tessary& m, msg::ContactImportPressed& message);
Ops on(Tessary& m, msg::ContactWrite& message);
Ops on(Tessary& m, msg::ContactAccept& message);
Ops on(Tessary& m, msg::ContactBlock& message);
Ops on(Tessary& m, msg::ContactUnblock& message);

// handle_settings.cpp: settings, identity and backups.
Ops on(Tessary& m, msg::CopyExport& message);
Ops on(Tessary& m, msg::SettingsLearnKey& message);
Ops on(Tessary& m, msg::TimeoutChanged& message);
Ops on(Tessary& m, msg::RotatePressed& message);
Ops on(Tessary& m, msg::RotateConfirmed& message);
Ops on(Tessary& m, msg::RotateCancelled& message);
Ops on(Tessary& m, msg::UnpinPressed& message);
Ops on(Tessary& m, msg::ExportPressed& message);
Ops on(Tessary& m, msg::ExportChosen& message);
Ops on(Tessary& m, msg::ExportCancelled& message);
Ops on(Tessary& m, msg::ImportBodyChanged& message);
Ops on(Tessary& m, msg::ImportPressed& message);
Ops on(Tessary& m, msg::CheckIntervalChanged& message);
Ops on(Tessary& m, msg::NotifyInboxToggled& message);
Ops on(Tessary& m, msg::NotifyRequestsToggled& message);

// handle_search.cpp: the search bar.
Ops on(Tessary& m, msg::SearchChanged& message);
Ops on(Tessary& m, msg::SearchClosed& message);

}  // namespace app::handlers
