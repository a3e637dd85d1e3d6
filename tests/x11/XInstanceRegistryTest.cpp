// The test framework first: Xlib's macros would break its headers.
#include "tests/x11/XFixture.h"

#include "platform/x11/XInstanceRegistry.h"

#include <unistd.h>

namespace vexilo::platform::x11 {
namespace {

constexpr const char* kBundle = "org.example.instance-test";

class XInstanceRegistryTest : public test::XFixture {};

TEST_F(XInstanceRegistryTest, TheFirstInstanceHoldsAndOthersSeeIt) {
  int activations = 0;
  auto first = std::make_unique<XInstanceRegistry>(*connection_, [&] { ++activations; });
  EXPECT_FALSE(first->running(kBundle).has_value());
  ASSERT_TRUE(first->registerSelf(kBundle, 4242, "/opt/Vexilo.app"));

  // It lists itself.
  auto self = first->running(kBundle);
  ASSERT_TRUE(self.has_value());
  EXPECT_EQ(self->pid, 4242);

  auto otherConnection = openAnother();
  ASSERT_NE(otherConnection, nullptr);
  XInstanceRegistry second(*otherConnection, [] {});
  auto running = second.running(kBundle);
  ASSERT_TRUE(running.has_value());
  EXPECT_EQ(running->pid, 4242);
  EXPECT_EQ(running->bundlePath, "/opt/Vexilo.app");
  EXPECT_FALSE(second.registerSelf(kBundle, 4343, "/tmp/Other.app"));
  EXPECT_EQ(second.running(kBundle)->pid, 4242);

  // Another bundle identifier is another instance.
  EXPECT_FALSE(second.running("org.example.other").has_value());

  EXPECT_TRUE(second.activate(*running));
  ASSERT_TRUE(dispatchUntil(*connection_, [&] { return activations == 1; }));

  // When the first instance goes away, the place is free: a registry that
  // never asked for it sees nobody.
  first.reset();
  connection_.reset();
  auto thirdConnection = openAnother();
  ASSERT_NE(thirdConnection, nullptr);
  XInstanceRegistry third(*thirdConnection, [] {});
  ASSERT_TRUE(dispatchUntil(*thirdConnection, [&] { return !third.running(kBundle); }));
  EXPECT_TRUE(second.registerSelf(kBundle, 4343, "/tmp/Other.app"));
  EXPECT_EQ(second.running(kBundle)->pid, 4343);
}

// The holder quits between a newcomer's failed claim and its look at who
// holds the place: the newcomer takes the place then, so that it never runs
// without it and a third instance still finds it taken.
TEST_F(XInstanceRegistryTest, ANewcomerClaimsAgainWhenTheHolderQuitMeanwhile) {
  auto holder = std::make_unique<XInstanceRegistry>(*connection_, [] {});
  ASSERT_TRUE(holder->registerSelf(kBundle, 4242, "/opt/Vexilo.app"));
  auto newcomerConnection = openAnother();
  ASSERT_NE(newcomerConnection, nullptr);
  XInstanceRegistry newcomer(*newcomerConnection, [] {});
  ASSERT_FALSE(newcomer.registerSelf(kBundle, 4343, "/tmp/Newcomer.app"));

  holder.reset();
  connection_.reset();

  auto running = newcomer.running(kBundle);
  ASSERT_TRUE(running.has_value());
  EXPECT_EQ(running->pid, 4343);
  EXPECT_EQ(running->bundlePath, "/tmp/Newcomer.app");

  auto thirdConnection = openAnother();
  ASSERT_NE(thirdConnection, nullptr);
  XInstanceRegistry third(*thirdConnection, [] {});
  EXPECT_FALSE(third.registerSelf(kBundle, 4444, "/tmp/Third.app"));
  ASSERT_TRUE(third.running(kBundle).has_value());
  EXPECT_EQ(third.running(kBundle)->pid, 4343);
}

TEST_F(XInstanceRegistryTest, TheNameIsPerUser) {
  EXPECT_EQ(XInstanceRegistry::selectionName("a.b", 1000), "a.b/instance/uid=1000");
  EXPECT_NE(XInstanceRegistry::selectionName("a.b", 1000),
            XInstanceRegistry::selectionName("a.b", 1001));
}

TEST_F(XInstanceRegistryTest, ActivatingAVanishedInstanceFailsQuietly) {
  XInstanceRegistry registry(*connection_, [] {});
  RunningInstance gone;
  gone.window = 0x1fffff0;  // no such window
  EXPECT_FALSE(registry.activate(gone));
}

}  // namespace
}  // namespace vexilo::platform::x11
