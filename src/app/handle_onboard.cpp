#include "crypto.hpp"
#include "handlers.hpp"

namespace app::handlers {
namespace {

// Writes the seed file; a different seed already there is kept aside by ops::save_key, and
// the user is told where, so an identity is never lost without a word.
std::optional<std::string> save_seed(Tessary& m, const Secret32& seed) {
  auto saved = ops::save_key(m.file("tessary.key").string(), seed);
  if (!saved) {
    m.fail(saved.error());
    return std::nullopt;
  }
  return *saved ? "; the previous seed was kept as " + **saved : std::string();
}

// The seed as it is written down: groups of four characters between single spaces. The
// ungrouped text is wiped; the answer is reserved once, so no copy of it is left behind.
std::string grouped(std::string text) {
  constexpr size_t kGroup = 4;
  std::string out;
  out.reserve(text.size() + text.size() / kGroup);
  for (size_t i = 0; i < text.size(); ++i) {
    if (i > 0 && i % kGroup == 0) {
      out += ' ';
    }
    out += text[i];
  }
  wipe(text);
  return out;
}

}  // namespace

Ops on(Tessary& m, msg::OnboardCreate&) {
  const Secret32 seed = crypto::random_secret();
  const auto kept = save_seed(m, seed);
  if (!kept) {
    return {};
  }
  m.seed = seed;
  wipe(m.onboard.seed_text);
  m.onboard.seed_text = grouped(crypto::b32(seed.view()));
  m.onboard.step = 1;
  m.note("Identity created. Write the seed down; it is the only secret." + *kept);
  return {};
}

Ops on(Tessary& m, msg::OnboardRestore&) {
  m.onboard.step = 2;
  return {};
}

Ops on(Tessary& m, msg::OnboardBack&) {
  m.onboard.step = 0;
  return {};
}

Ops on(Tessary& m, msg::OnboardSeedChanged& message) {
  wipe(m.onboard.seed_input);
  m.onboard.seed_input = std::move(message.text);
  wipe(message.text);
  return {};
}

Ops on(Tessary& m, msg::OnboardRestoreFromSeed&) {
  auto parsed = ops::parse_seed(m.onboard.seed_input);
  if (!parsed) {
    m.fail(parsed.error());
    return {};
  }
  const auto kept = save_seed(m, *parsed);
  if (!kept) {
    return {};
  }
  m.seed = *parsed;
  // Used: the typed text is wiped here, and the entry is cleared when the page is drawn.
  wipe(m.onboard.seed_input);
  m.onboard.step = 0;
  m.signup.seed_confirmed = true;
  m.page = Page::Signup;
  m.note("Seed restored. Bind a username or recall an address." + *kept);
  return {};
}

Ops on(Tessary& m, msg::OnboardSeedSaved&) {
  // Shown once: written down now, so it leaves the model and the window.
  wipe(m.onboard.seed_text);
  m.onboard.step = 0;
  m.signup.seed_confirmed = true;
  m.page = Page::Signup;
  return {};
}

Ops on(Tessary& m, msg::SignupUserChanged& message) {
  m.signup.user = std::move(message.text);
  return {};
}

Ops on(Tessary& m, msg::SignupHostChanged& message) {
  m.signup.host = std::move(message.text);
  return {};
}

Ops on(Tessary& m, msg::SignupInviteChanged& message) {
  m.signup.invite = std::move(message.text);
  return {};
}

Ops on(Tessary& m, msg::SignupKeyChanged& message) {
  m.signup.key = std::move(message.text);
  return {};
}

Ops on(Tessary& m, msg::SignupBack&) {
  m.page = Page::Onboard;
  return {};
}

Ops on(Tessary& m, msg::SignupLearnKey&) {
  auto address = m.signup_address();
  if (!address) {
    m.fail("enter user and host first");
    return {};
  }
  return {op::LearnKey{std::move(*address)}};
}

Ops on(Tessary& m, msg::SignupRegister&) {
  auto address = m.signup_address();
  if (!address) {
    m.fail("enter user and host");
    return {};
  }
  std::optional<std::string> invite;
  if (!m.signup.invite.empty()) {
    invite = m.signup.invite;
  }
  return {op::Register{std::move(*address), trimmed(m.signup.key), std::move(invite)}};
}

Ops on(Tessary& m, msg::SignupRecall&) {
  auto address = m.signup_address();
  if (!address) {
    m.fail("enter user and host");
    return {};
  }
  return {op::Restore{std::move(*address)}};
}

Ops on(Tessary& m, msg::PinAccept&) {
  if (!m.pin_offer) {
    return {};
  }
  auto offer = std::move(*m.pin_offer);
  m.pin_offer.reset();
  return {op::PinServer{std::move(offer.first), offer.second}};
}

Ops on(Tessary& m, msg::PinDiscard&) {
  m.pin_offer.reset();
  return {};
}

}  // namespace app::handlers
