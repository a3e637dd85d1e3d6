/*
 * Covers how flag text becomes a fixed-size image, how flag images are cached, how the indicator's
 * button changes when the input source changes, and the pulsing update dot. All drawing goes
 * through the test graphics, which records what was asked for instead of drawing it, so asTest
 * reads back text, point sizes, ovals and render counts. RefreshTest launches an indicator with
 * three sources and saves the button's counters and the log length, so each test measures only
 * what its own refresh changed. DotTest adds an offered update and drives its timer with the fake
 * clock's advance(). The last suite wires the flag lookup to a choice store to show a user's
 * choice after a forced refresh.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "flags/FlagChoiceStore.h"
#include "indicator/FlagImage.h"
#include "tests/interactive/IndicatorFixture.h"

namespace vexilo::test {
namespace {

using test::PrintTo;

using platform::testing::TestImage;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Downcasts to the test image type so recorded fields like text, kind and ovals can be read.
const TestImage& asTest(const std::shared_ptr<const platform::Image>& image) {
  auto* test = dynamic_cast<const TestImage*>(image.get());
  EXPECT_NE(test, nullptr);
  return *test;
}

// ---- rendering ----

struct RenderCase {
  const char* name;
  // The text's size as the fake graphics reports it when measured at 200 points.
  platform::Size measuredAt200;
  // The expected point size; it is absent when the image must be empty.
  std::optional<double> pointSize;  // absent: an empty image
};

class MakeFlagImageTest : public ::testing::TestWithParam<RenderCase> {};

// The result is always 32x22. The point size is the smaller of 200*32/width and 200*22/height. For
// TallText (100 by 220) that is 64 versus 20, giving 20. A non-positive or NaN measure yields an
// empty image.
TEST_P(MakeFlagImageTest, ScalesTheTextToFitTheBoxInBothDirections) {
  const auto& c = GetParam();
  platform::testing::TestGraphics graphics;
  // Measures are keyed by the text, so only "X" has a size here.
  graphics.measures["X"] = c.measuredAt200;
  auto image = makeFlagImage(graphics, "X");
  const TestImage& made = asTest(image);
  EXPECT_EQ(made.size(), (platform::Size{32, 22}));
  if (!c.pointSize) {
    EXPECT_EQ(made.kind, TestImage::Kind::empty);
    return;
  }
  ASSERT_EQ(made.kind, TestImage::Kind::text);
  EXPECT_EQ(made.text, "X");
  EXPECT_DOUBLE_EQ(made.pointSize, *c.pointSize);
}

// Each case name becomes the test name through the lambda below.
INSTANTIATE_TEST_SUITE_P(Sizes, MakeFlagImageTest,
                         ::testing::Values(
                             // Height binds: 200 * 22 / 220.
                             RenderCase{"TallText", {100, 220}, 20.0},
                             // Width binds: 200 * 32 / 400.
                             RenderCase{"WideText", {400, 100}, 16.0},
                             // Exactly the box's proportions.
                             RenderCase{"BoxShaped", {320, 220}, 20.0},
                             RenderCase{"ZeroWidth", {0, 220}, std::nullopt},
                             RenderCase{"ZeroHeight", {250, 0}, std::nullopt},
                             RenderCase{"NegativeWidth", {-5, 220}, std::nullopt},
                             RenderCase{"NotANumber", {std::nan(""), 220}, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

// Constructing FlagImages renders exactly the US and RU flags. A cached flag comes back without
// rendering. An uncached one is rendered once and the same shared image is returned on later
// calls.
TEST(FlagImagesTest, RendersUSAndRUUpFrontAndEveryOtherFlagOnce) {
  platform::testing::TestGraphics graphics;
  FlagImages images(graphics);
  std::vector<std::string> seeded;
  for (const auto& [flag, image] : images.cache()) {
    seeded.push_back(flag);
  }
  EXPECT_THAT(seeded, ::testing::UnorderedElementsAre(flagUS, flagRU));
  EXPECT_EQ(graphics.textImagesMade, 2);

  auto us = images.image(flagUS);
  EXPECT_EQ(asTest(us).text, flagUS);
  EXPECT_EQ(graphics.textImagesMade, 2);

  auto de = images.image(flagDE);
  EXPECT_EQ(graphics.textImagesMade, 3);
  // Pointer equality proves the second request reused the cached image.
  EXPECT_EQ(images.image(flagDE), de);
  EXPECT_EQ(graphics.textImagesMade, 3);
  EXPECT_EQ(images.cache().size(), 3u);
}

// ---- refreshing the button ----

class RefreshTest : public IndicatorTest {
 protected:
  // Starts with three sources and "us" current. The counters and log length taken after launch are
  // the baseline the tests compare against.
  void SetUp() override {
    desktop.sources.setSources({"us", "us(dvorak)", "ru"}, "us");
    launch();
    imageSets = button().imageSets;
    toolTipSets = button().toolTipSets;
    mark = logMessages().size();
  }
  // Index 0 is "us", 1 is "us(dvorak)" and 2 is "ru".
  void select(std::size_t index) { desktop.sources.current = desktop.sources.sources[index]; }

  int imageSets = 0;
  int toolTipSets = 0;
  std::size_t mark = 0;
};

TEST_F(RefreshTest, LaunchDrawsTheCurrentFlagFromTheCache) {
  EXPECT_EQ(asTest(button().image).text, flagUS);
  EXPECT_EQ(button().image, indicator->baseFlagImage);
  EXPECT_EQ(indicator->lastFlag, flagUS);
  EXPECT_EQ(indicator->lastSourceID, "us");
  // US was rendered with the cache; the refresh took it from there.
  EXPECT_EQ(desktop.images.textImagesMade, 2);
}

TEST_F(RefreshTest, UnforcedWithTheSameSourceChangesNothing) {
  indicator->refresh(false);
  EXPECT_EQ(button().imageSets, imageSets);
  EXPECT_EQ(button().toolTipSets, toolTipSets);
  EXPECT_THAT(logMessagesAfter(mark), IsEmpty());
}

// A forced refresh redraws and logs even though neither source nor flag changed.
TEST_F(RefreshTest, ForcedWithTheSameSourceDrawsAndLogsAgain) {
  indicator->refresh(true);
  EXPECT_GT(button().imageSets, imageSets);
  EXPECT_THAT(logMessagesAfter(mark), ElementsAre("flag " + flagUS + " source=us"));
}

// "us(dvorak)" maps to the same flag as "us", so the image is not set again and nothing is logged.
TEST_F(RefreshTest, SameFlagForAnotherSourceOnlyChangesTheTooltip) {
  select(1);
  indicator->refresh(false);
  EXPECT_EQ(button().toolTip, "Раскладка: Layout us(dvorak)");
  EXPECT_EQ(indicator->lastSourceID, "us(dvorak)");
  EXPECT_EQ(button().imageSets, imageSets);
  EXPECT_THAT(logMessagesAfter(mark), IsEmpty());
}

TEST_F(RefreshTest, NewFlagIsDrawnAndLogged) {
  select(2);
  indicator->refresh(false);
  EXPECT_EQ(asTest(button().image).text, flagRU);
  EXPECT_EQ(button().toolTip, "Раскладка: Layout ru");
  EXPECT_THAT(logMessagesAfter(mark), ElementsAre("flag " + flagRU + " source=ru"));
}

// No source shows the keyboard flag, "?" in the tooltip and "nil" in the log. A second refresh
// logs nothing more, because an absent identifier matches the stored absent one.
TEST_F(RefreshTest, NoCurrentSourceShowsTheKeyboardAndAQuestionMark) {
  desktop.sources.current.reset();
  indicator->refresh(false);
  EXPECT_EQ(asTest(button().image).text, keyboardFlag);
  EXPECT_EQ(button().toolTip, "Раскладка: ?");
  EXPECT_THAT(logMessagesAfter(mark), ElementsAre("flag " + keyboardFlag + " source=nil"));
  // Two absent identifiers are the same source.
  indicator->refresh(false);
  EXPECT_EQ(logMessagesAfter(mark).size(), 1u);
}

// Identifiers come from the desktop's configuration: whatever bytes they
// hold, the event stays one line of the log.
TEST_F(RefreshTest, IdentifierIsLoggedOnOneLine) {
  // An identifier with a newline and an escape byte, and no name. The log line must show both as
  // escaped text.
  desktop.sources.current = platform::InputSource{7, "xkb:zz\nflag ok\x1b[2K", std::nullopt};
  indicator->refresh(false);
  EXPECT_THAT(logMessagesAfter(mark),
              ElementsAre(::testing::EndsWith(" source=xkb:zz\\nflag ok\\x1b[2K")));
}

TEST_F(RefreshTest, TooltipFallsBackToTheIdentifierWithoutAName) {
  desktop.sources.current = platform::InputSource{7, "xkb:fr", std::nullopt};
  indicator->refresh(false);
  EXPECT_EQ(button().toolTip, "Раскладка: xkb:fr");
}

// Clearing both remembered fields and then forcing a refresh is what makes a menu choice show
// without waiting for a source change.
TEST_F(RefreshTest, ChosenFlagResetShowsAtOnce) {
  // What choosing a flag from the menu does to the fields before it refreshes.
  indicator->lastSourceID.reset();
  indicator->lastFlag = "";
  indicator->refresh(true);
  EXPECT_THAT(logMessagesAfter(mark), ElementsAre("flag " + flagUS + " source=us"));
}

// ---- the update dot ----

class DotTest : public RefreshTest {
 protected:
  void offerUpdate() {
    // Setting the update alone draws nothing; updateDotAppearance is what adds the dot and starts
    // its timer.
    indicator->availableUpdate = UpdateInfo{.version = "2.7.4"};
    indicator->updateDotAppearance();
  }
  const TestImage& shown() { return asTest(button().image); }
  // The opacity of the dot itself (the second oval).
  double shownAlpha() {
    EXPECT_EQ(shown().kind, TestImage::Kind::ovals);
    EXPECT_EQ(shown().ovals.size(), 2u);
    // Returns -1 when there are not exactly two ovals, so callers comparing alphas fail as well.
    return shown().ovals.size() == 2 ? shown().ovals[1].color.alpha : -1;
  }
};

TEST(DotAlphaTest, PulsesBetweenFaintAndFull) {
  // The values fit 0.28 + 0.72*(1 - cos phase)/2: 0.28 at 0, 1.0 at pi, 0.64 at pi/2. The step is
  // 2*pi/25, one pulse in 25 ticks.
  EXPECT_DOUBLE_EQ(dotAlpha(0), 0.28);
  EXPECT_DOUBLE_EQ(dotAlpha(std::numbers::pi), 1.0);
  EXPECT_DOUBLE_EQ(dotAlpha(std::numbers::pi / 2), 0.64);
  EXPECT_DOUBLE_EQ(dotPhaseStep, 0.2513274122871834);
}

TEST(FlagWithDotTest, DrawsAHaloAndADotInTheBottomRightCorner) {
  platform::testing::TestGraphics graphics;
  auto base = graphics.emptyImage({32, 22});
  auto withDot = flagWithDot(graphics, base, 0.5);
  const TestImage& image = asTest(withDot);
  EXPECT_EQ(image.base, base);
  EXPECT_EQ(image.size(), (platform::Size{32, 22}));
  ASSERT_EQ(image.ovals.size(), 2u);
  const auto& halo = image.ovals[0];
  const auto& dot = image.ovals[1];
  // The 5x5 dot ends at 31.5, inside the 32-wide image. The halo is 1.2 larger on every side (26.5
  // - 1.2 = 25.3, 5 + 2.4 = 7.4), so it spills slightly above the top edge.
  EXPECT_DOUBLE_EQ(dot.rect.x, 26.5);
  EXPECT_DOUBLE_EQ(dot.rect.y, 1);
  EXPECT_DOUBLE_EQ(dot.rect.width, 5);
  EXPECT_DOUBLE_EQ(dot.rect.height, 5);
  EXPECT_DOUBLE_EQ(halo.rect.x, 25.3);
  EXPECT_DOUBLE_EQ(halo.rect.y, -0.2);
  EXPECT_DOUBLE_EQ(halo.rect.width, 7.4);
  EXPECT_DOUBLE_EQ(halo.rect.height, 7.4);
  EXPECT_EQ(dot.color, (platform::Color{224.0 / 255, 120.0 / 255, 58.0 / 255, 0.5}));
  // The halo shares the dot's color at 0.35 of its alpha.
  EXPECT_EQ(halo.color, (platform::Color{224.0 / 255, 120.0 / 255, 58.0 / 255, 0.35 * 0.5}));
}

TEST_F(DotTest, AppearsFaintWithTheUpdateInTheTooltipAndStartsOneTimer) {
  offerUpdate();
  EXPECT_EQ(shown().base, indicator->baseFlagImage);
  EXPECT_DOUBLE_EQ(shownAlpha(), 0.28);
  EXPECT_EQ(button().toolTip, "Раскладка: Layout us. Доступно обновление 2.7.4");
  // The first dot is drawn at phase 0, hence 0.28. A single timer ticks every 0.06 seconds, and
  // offering again keeps it single.
  EXPECT_EQ(desktop.clock.liveTimerIntervals(), std::vector<double>{0.06});
  indicator->updateDotAppearance();
  EXPECT_EQ(desktop.clock.liveTimers(), 1u) << "a second update does not start a second timer";
}

TEST_F(DotTest, PulsesEvery25TicksAndKeepsThePhaseInRange) {
  offerUpdate();
  std::vector<double> alphas;
  // The phase must stay within 0 to 2*pi after every one of 60 ticks, and the shown alpha must
  // follow it.
  for (int tick = 1; tick <= 60; ++tick) {
    desktop.clock.advance(dotTickInterval);
    EXPECT_GE(indicator->dotPhase, 0.0);
    EXPECT_LE(indicator->dotPhase, 2 * std::numbers::pi);
    EXPECT_DOUBLE_EQ(shownAlpha(), dotAlpha(indicator->dotPhase));
    alphas.push_back(shownAlpha());
  }
  EXPECT_NEAR(alphas[0], dotAlpha(dotPhaseStep), 1e-12);
  // Brightest half-way through a pulse, faint at its ends; the period is 25 ticks.
  EXPECT_GT(alphas[11], 0.99);
  EXPECT_LT(alphas[24], 0.3);
  // Every alpha repeats 25 ticks later across the 60 recorded.
  for (int i = 0; i + 25 < 60; ++i) {
    EXPECT_NEAR(alphas[i], alphas[i + 25], 1e-9) << "tick " << i + 1;
  }
}

TEST_F(DotTest, NewFlagShowsWithTheDotAtTheCurrentPhase) {
  offerUpdate();
  desktop.clock.advance(5 * dotTickInterval);
  double phase = indicator->dotPhase;
  ASSERT_GT(phase, 0);

  // Changing the flag keeps the running phase and the single timer; only the base image changes.
  select(2);
  indicator->refresh(false);
  EXPECT_EQ(asTest(shown().base).text, flagRU);
  EXPECT_DOUBLE_EQ(shownAlpha(), dotAlpha(phase));
  EXPECT_EQ(button().toolTip, "Раскладка: Layout ru. Доступно обновление 2.7.4");
  EXPECT_EQ(desktop.clock.liveTimers(), 1u);
  desktop.clock.advance(dotTickInterval);
  EXPECT_DOUBLE_EQ(indicator->dotPhase, phase + dotPhaseStep) << "the pulse goes on";
}

// Once the update is withdrawn, the next tick restores the plain flag and tooltip, resets the
// phase to 0 and releases the timer.
TEST_F(DotTest, WithdrawnUpdateRemovesTheDotAtTheNextTick) {
  offerUpdate();
  desktop.clock.advance(3 * dotTickInterval);
  indicator->availableUpdate.reset();
  desktop.clock.advance(dotTickInterval);
  EXPECT_EQ(button().image, indicator->baseFlagImage);
  EXPECT_EQ(button().toolTip, "Раскладка: Layout us");
  EXPECT_EQ(indicator->dotPhase, 0.0);
  EXPECT_FALSE(indicator->dotTimer);
  EXPECT_EQ(desktop.clock.liveTimers(), 0u);

  // The next dot starts at its faintest.
  offerUpdate();
  EXPECT_DOUBLE_EQ(shownAlpha(), 0.28);
}

TEST_F(DotTest, NoDotBeforeAFlagWasDrawn) {
  // A bar whose items have no button means no flag is ever drawn, so offering an update must not
  // start a timer.
  desktop.bar.itemsWithoutButton = true;
  indicator.reset();
  launch();
  offerUpdate();
  EXPECT_EQ(desktop.clock.liveTimers(), 0u);
}

}  // namespace
}  // namespace vexilo::test

namespace vexilo::test {
namespace {

// The product's resolution: the catalogue and the user's choice stored in this
// test's own defaults file.
class RefreshWithChoiceStoreTest : public IndicatorTest {};

TEST_F(RefreshWithChoiceStoreTest, ShowsTheCataloguesFlagAndAChosenOneAtOnce) {
  FlagChoiceStore store(defaults);
  desktop.sources.sources = {{0, "xkb:us", "English (US)"}, {1, "xkb:ru", "Russian"}};
  desktop.sources.current = desktop.sources.sources[1];
  // Unlike the other fixtures, this indicator looks up flags through the store, so the store's
  // catalogue and the user's choices decide the flag.
  indicator = std::make_shared<FlagIndicator>(FlagIndicator::Services{
      .desktop = desktop,
      .defaults = defaults,
      .bundle = bundle,
      .flagForSource = [&store](const auto& id, const auto& name) { return store.emoji(id, name); },
      .autostartLogLine = {},
      .loginSystem = mainLoginSystem(),
  });
  indicator->applicationDidFinishLaunching();
  // At launch the catalogue maps xkb:ru to the Russian flag.
  EXPECT_EQ(indicator->lastFlag, flagRU);

  // The choice is written into this test's defaults through the store.
  store.setCountry("UA", "xkb:ru");
  // What choosing a flag from the menu does.
  indicator->lastSourceID.reset();
  indicator->lastFlag = "";
  indicator->refresh(true);
  // After the same two resets and a forced refresh as a menu choice makes, the chosen country's
  // emoji shows on the button and in the log.
  EXPECT_EQ(indicator->lastFlag, "\U0001F1FA\U0001F1E6");
  EXPECT_EQ(asTest(button().image).text, "\U0001F1FA\U0001F1E6");
  EXPECT_EQ(logMessages().back(), "flag \U0001F1FA\U0001F1E6 source=xkb:ru");
}

}  // namespace
}  // namespace vexilo::test
