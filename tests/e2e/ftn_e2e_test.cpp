// The network wall against real FTN software: two systems on loopback, each
// with Debian's crashmail as its tosser, binkd as its mailer and a door as
// its point, exchange the oneliner echomail both ways.
#include <gtest/gtest.h>

#include <memory>

#include "e2e_support.h"
#include "support/ftn_network.h"

namespace graffito::testing {
namespace {

constexpr const char* kArea = "GRAFFITO";

// A oneliner message body in the network's convention, as another board's
// oneliner script writes it.
std::string OnelinerBody(const std::string& author, const std::string& source,
                         const std::string& text) {
  return "Author: " + author + "\nSource: " + source + "\nOneliner: " + text + "\n";
}

class FtnEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string missing = MissingFtnPrograms(); !missing.empty()) GTEST_SKIP() << missing;
    const std::vector<int> ports = FreeLoopbackPorts(2);
    a_ = std::make_unique<FtnSystem>(dir_.path() / "a", "Board A", 100, ports[0]);
    b_ = std::make_unique<FtnSystem>(dir_.path() / "b", "Board B", 200, ports[1]);
    a_->Configure(*b_, kArea);
    b_->Configure(*a_, kArea);
    ASSERT_TRUE(a_->StartMailer());
    ASSERT_TRUE(b_->StartMailer());
  }

  // Fails with both systems' logs when a step of the network fails.
  std::string Logs() const { return a_->Logs() + b_->Logs(); }

  TempDir dir_;
  // Declared after dir_: the mailers stop before the directories go.
  std::unique_ptr<FtnSystem> a_, b_;
};

TEST_F(FtnEndToEnd, CrashwriteOnelinerReachesBothDoorPointsOutbounds) {
  struct Case {
    FtnSystem* origin;
    FtnSystem* other;
    std::string author, text;
  };
  for (const Case& c : {Case{b_.get(), a_.get(), "Bob", "Hello from the script on B"},
                        Case{a_.get(), b_.get(), "Alice", "And back from the script on A"}}) {
    SCOPED_TRACE(c.origin->bbs_name());
    ASSERT_TRUE(c.origin->PostWithCrashwrite(kArea, c.author, "IBBS1LINE", "InterBBS Oneliner",
                                             OnelinerBody(c.author, c.origin->bbs_name(), c.text)))
        << Logs();
    ASSERT_TRUE(c.origin->Call(*c.other)) << Logs();
    ASSERT_TRUE(c.other->Toss()) << Logs();

    // Each door point has the echomail waiting in its outbound, in the
    // area and convention the script wrote, the far one by way of the link.
    for (const FtnSystem* s : {c.origin, c.other}) {
      std::string why;
      const std::string mail = MailWaitingIn(s->door_outbound(), &why);
      EXPECT_EQ(why, "");
      EXPECT_NE(mail.find("AREA:" + std::string(kArea) + "\r"), std::string::npos)
          << s->bbs_name() << ": " << Printable(mail) << "\n"
          << Logs();
      EXPECT_NE(mail.find("Oneliner: " + c.text + "\r"), std::string::npos)
          << s->bbs_name() << ": " << Printable(mail);
      EXPECT_NE(mail.find("Source: " + c.origin->bbs_name() + "\r"), std::string::npos);
    }
    const std::string far = ReadFileBytes(c.other->root() / "crashmail.log");
    EXPECT_NE(far.find("from " + c.origin->address() + ".0"), std::string::npos) << far;
  }
}

}  // namespace
}  // namespace graffito::testing
