/*
 * Tests the info window of an indicator that is built but never launched. Each test calls
 * showInfoWindow and reads what the in-memory desktop recorded: the window's text and layout,
 * whether each window is still open, the indicator's infoWindow field and the log. The cases cover
 * a single notice, a second notice replacing the first, closing by the button, and a button click
 * after the indicator has been destroyed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/interactive/IndicatorFixture.h"

namespace vexilo::test {
namespace {

using ::testing::ElementsAre;

class InfoWindowTest : public IndicatorTest {
 protected:
  // Without a launch the log starts empty, so each expected log list holds only the window lines.
  void SetUp() override { indicator = makeIndicator(); }
};

TEST_F(InfoWindowTest, OpensTheNoticeWithItsLayoutAndLogsItsTitle) {
  indicator->showInfoWindow("Заголовок", "Текст уведомления");
  ASSERT_EQ(desktop.windows.opened.size(), 1u);
  const auto& content = desktop.windows.opened[0]->content;
  EXPECT_EQ(content.title, "Заголовок");
  EXPECT_EQ(content.text, "Текст уведомления");
  EXPECT_EQ(content.contentSize, (platform::Size{440, 190}));
  EXPECT_EQ(content.labelFrame, (platform::Rect{20, 56, 400, 110}));
  EXPECT_EQ(content.buttonTitle, "Понятно");
  EXPECT_EQ(content.buttonFrame, (platform::Rect{320, 14, 100, 32}));
  // The field holds the same window object that the desktop recorded, not a copy.
  EXPECT_EQ(indicator->infoWindow, desktop.windows.opened[0]);
  EXPECT_THAT(logMessages(), ElementsAre("INFO window title=\"Заголовок\""));
}

TEST_F(InfoWindowTest, ASecondNoticeReplacesTheFirst) {
  indicator->showInfoWindow("Первое", "1");
  indicator->showInfoWindow("Второе", "2");
  ASSERT_EQ(desktop.windows.opened.size(), 2u);
  // `opened` keeps every window ever opened, and `openWindows()` lists only live ones, so the
  // first notice is closed and not merely dropped from the field.
  EXPECT_FALSE(desktop.windows.opened[0]->isOpen);
  EXPECT_THAT(desktop.windows.openWindows(), ElementsAre(desktop.windows.opened[1]));
  EXPECT_EQ(indicator->infoWindow, desktop.windows.opened[1]);
  EXPECT_THAT(logMessages(),
              ElementsAre("INFO window title=\"Первое\"", "INFO window title=\"Второе\""));
}

TEST_F(InfoWindowTest, ButtonClosesTheWindowAndClearsTheField) {
  indicator->showInfoWindow("Заголовок", "Текст");
  desktop.windows.opened[0]->clickButton();
  EXPECT_FALSE(desktop.windows.opened[0]->isOpen);
  // Clicking the button both closes the window and clears the field.
  EXPECT_FALSE(indicator->infoWindow);
  // Closing again, with nothing open, is harmless.
  indicator->closeInfoWindow();
  EXPECT_FALSE(indicator->infoWindow);
}

TEST_F(InfoWindowTest, ButtonOfAWindowWhoseIndicatorIsGoneDoesNothing) {
  indicator->showInfoWindow("Заголовок", "Текст");
  auto window = desktop.windows.opened[0];
  // The window outlives its indicator, so a later click must not reach the destroyed indicator.
  // The window still closes on its own.
  indicator.reset();
  window->clickButton();
  EXPECT_FALSE(window->isOpen);
}

}  // namespace
}  // namespace vexilo::test
