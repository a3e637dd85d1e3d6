// The test framework first: Xlib's macros would break its headers.
#include "tests/x11/XFixture.h"

#include "platform/desktop/XInstanceRegistry.h"

#include <unistd.h>

namespace vexilo::platform::desktop {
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

  // When the first instance goes away, the place is free.
  first.reset();
  connection_.reset();
  ASSERT_TRUE(dispatchUntil(*otherConnection, [&] { return !second.running(kBundle); }));
  EXPECT_TRUE(second.registerSelf(kBundle, 4343, "/tmp/Other.app"));
  EXPECT_EQ(second.running(kBundle)->pid, 4343);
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
}  // namespace vexilo::platform::desktop
