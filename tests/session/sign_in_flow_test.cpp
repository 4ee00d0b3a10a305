// Where e-mail links lead back to, and when the sign-in screen offers a new confirmation mail.
#include "session/sign_in_flow.h"

#include <gtest/gtest.h>

#include "content/messages.h"
#include "session/auth_rules.h"
#include "support/core_fixture.h"

namespace qm {
namespace {

TEST(SignInFlow, MailLinksLeadOnlyToABareOrigin) {
  asio::io_context io;
  VirtualScheduler scheduler(io);
  sync::BackendSettings settings{"http://127.0.0.1:9", "anon", "https://notes.example.lv"};
  sync::BackendClient client(scheduler, nullptr, settings);
  struct Case {
    std::optional<std::string> page;
    std::string expected;
  };
  const std::string web = "https://notes.example.lv";
  const Case cases[] = {
      {std::nullopt, web},  // inside the desktop host
      {"http://127.0.0.1:8123", "http://127.0.0.1:8123"},
      {"https://notes.example.lv", web},
      {"http://[::1]:8123", "http://[::1]:8123"},
      // Anything that would carry the link somewhere else than an origin.
      {"https://notes.example.lv/../evil", web},
      {"https://evil.example/phish?x=", web},
      {"https://notes.example.lv@evil.example", web},
      {"https://evil.example#", web},
      {"javascript:alert(1)", web},
      {"//evil.example", web},
      {"https:// evil.example", web},
      {"", web},
      {"https://" + std::string(300, 'a') + ".lv", web},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(authRedirectOrigin(client, c.page), c.expected) << c.page.value_or("(none)");
  }
}

TEST(SignInFlow, OnlyTheUnconfirmedMessageOffersANewConfirmation) {
  EXPECT_TRUE(offersResend(auth::authErrorMessage("Email not confirmed")));
  for (std::string_view text : {"Invalid login credentials", "rate limit", "Token has expired"})
    EXPECT_FALSE(offersResend(auth::authErrorMessage(text))) << text;
}

}  // namespace
}  // namespace qm
