/*
 * Checks the update-check schedule and how each result reaches the menu, the status button,
 * windows, alerts and the log. UpdateChecksTest extends the menu fixture with completeCheck, which
 * runs queued background work and then the main loop. It also adds readers for the dot image, the
 * menu entry at index 6, and the titles of opened windows. Tests set nextOutcome before a check
 * and count fetches. They cover the first and daily timers, an overlapping request being dropped,
 * manual versus background results, the failure text for each kind, offers of a found release, and
 * results that arrive after the indicator is gone.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/interactive/MenuFixture.h"
#include "vexilo/BuildSettings.h"

namespace vexilo::test {
namespace {

using platform::testing::TestImage;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Tests compare this with availableUpdate, so every call must build identical fields; the notes
// default to empty so the offer text can be checked with and without them.
UpdateInfo release274(std::string notes = "") {
  return UpdateInfo{.version = "2.7.4",
                    .build = 37,
                    .url = "https://updates.example.com/Vexilo-2.7.4.dmg",
                    .sha256 = std::string(64, 'a'),
                    .notes = std::move(notes),
                    .minOS = "5.10.0"};
}

class UpdateChecksTest : public MenuTest {
 protected:
  // One check, from the start to its result on the main loop.
  void completeCheck() {
    // The fetch runs before the main loop is drained, so any result it posts is handled within the
    // same call.
    desktop.clock.runBackgroundWork();
    desktop.clock.runUntilIdle();
  }
  bool dotShown() {
    // The dot counts as shown only when the button image is a TestImage of the ovals kind; any
    // other image, or none, reads as no dot.
    auto* image = dynamic_cast<const TestImage*>(button().image.get());
    return image != nullptr && image->kind == TestImage::Kind::ovals;
  }
  // Opens the menu and reads the title at index 6; at() throws if the menu is shorter.
  std::string updateEntry() { return openMenu().at(6).title; }
  // Titles of every window opened so far, including ones since closed, unlike openWindows().
  std::vector<std::string> windowTitles() {
    std::vector<std::string> result;
    for (const auto& window : desktop.windows.opened) {
      result.push_back(window->content.title);
    }
    return result;
  }
  // The expected up-to-date message, built from this build's version and build number.
  const std::string upToDateText = std::string("Установлена последняя версия: ") + vxVersion +
                                   " (build " + std::to_string(vxBuild) + ").";
};

TEST_F(UpdateChecksTest, FirstCheckAfterTwentySecondsThenDailyWithAnHourOfTolerance) {
  defaults.set(firstRunKey, true);
  launchWithMenu();
  // After launch the only live timer listed is the daily one: 86 400 s with a tolerance of 3 600
  // s.
  EXPECT_THAT(desktop.clock.liveTimerIntervals(), ElementsAre(86'400.0));
  EXPECT_THAT(desktop.clock.liveTimerTolerances(), ElementsAre(3'600.0));

  // At 19.9 s there is no fetch yet; 0.1 s more reaches 20 s and starts the check, which stays in
  // flight until completeCheck.
  desktop.clock.advance(19.9);
  completeCheck();
  EXPECT_EQ(fetches, 0);
  desktop.clock.advance(0.1);
  EXPECT_TRUE(indicator->updateCheckInFlight);
  completeCheck();
  EXPECT_EQ(fetches, 1);
  EXPECT_FALSE(indicator->updateCheckInFlight);

  // The daily timer counts from launch.
  desktop.clock.advance(86'400 - 20 - 0.1);
  completeCheck();
  EXPECT_EQ(fetches, 1);
  desktop.clock.advance(0.1);
  completeCheck();
  EXPECT_EQ(fetches, 2);
  desktop.clock.advance(86'400);
  completeCheck();
  EXPECT_EQ(fetches, 3);
  // Background checks that find nothing newer show nothing.
  EXPECT_THAT(windowTitles(), IsEmpty());
}

TEST_F(UpdateChecksTest, ARequestWhileACheckRunsIsDroppedAndShowsNothing) {
  defaults.set(firstRunKey, true);
  launchWithMenu();
  desktop.clock.advance(20);
  ASSERT_TRUE(indicator->updateCheckInFlight);
  // The menu request arrives while the 20 s check is in flight, so it starts no second fetch and
  // opens no window of its own.
  choose(item("Проверить обновления"));
  completeCheck();
  EXPECT_EQ(fetches, 1);
  EXPECT_THAT(windowTitles(), IsEmpty());
  EXPECT_FALSE(indicator->updateCheckInFlight);
}

// outcome is what the next fetch returns: no release, a release, or a failure. entryAfter is the
// title expected at index 6 once that outcome is handled.
struct ManualCheckCase {
  const char* name;
  Result<std::optional<UpdateInfo>, UpdateFailure> outcome;
  const char* entryAfter;
};

// Prints only the case name so that test output does not dump the outcome.
void PrintTo(const ManualCheckCase& c, std::ostream* os) {
  *os << c.name;
}

class ManualCheckEntryTest : public UpdateChecksTest,
                             public ::testing::WithParamInterface<ManualCheckCase> {};

// While a check the user asked for runs, its entry says so and cannot be
// chosen; the open menu follows without being reopened, and the entry comes
// back with the answer, whatever it is.
TEST_P(ManualCheckEntryTest, TheEntrySaysCheckingUntilTheAnswer) {
  defaults.set(firstRunKey, true);
  launchWithMenu();
  nextOutcome = GetParam().outcome;
  choose(item("Проверить обновления"));
  ASSERT_TRUE(indicator->updateCheckInFlight);
  // Both the menu's own item and a freshly opened menu show the in-progress title, disabled and
  // with no action.
  const platform::MenuItem& checking = menu().items.at(6);
  EXPECT_EQ(checking.title, "Проверяю обновления…");
  EXPECT_FALSE(checking.enabled);
  EXPECT_FALSE(checking.action);
  EXPECT_EQ(openMenu().at(6).title, "Проверяю обновления…");

  completeCheck();
  EXPECT_EQ(fetches, 1);
  // After any outcome the entry is enabled again with an action; only a found release changes its
  // title, to name the version.
  EXPECT_EQ(menu().items.at(6).title, GetParam().entryAfter);
  EXPECT_TRUE(menu().items.at(6).enabled);
  EXPECT_TRUE(menu().items.at(6).action);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, ManualCheckEntryTest,
    ::testing::Values(
        ManualCheckCase{"UpToDate", std::optional<UpdateInfo>(), "Проверить обновления"},
        ManualCheckCase{"Failed", UpdateFailure{UpdateFailure::Kind::feed, "пустой ответ"},
                        "Проверить обновления"},
        ManualCheckCase{"Found", std::optional<UpdateInfo>(release274()),
                        "Доступно обновление 2.7.4"}),
    [](const auto& info) { return std::string(info.param.name); });

// A background check is not the user's: the entry stays as it is.
TEST_F(UpdateChecksTest, ABackgroundCheckLeavesTheEntryAlone) {
  defaults.set(firstRunKey, true);
  launchWithMenu();
  desktop.clock.advance(20);
  ASSERT_TRUE(indicator->updateCheckInFlight);
  EXPECT_EQ(updateEntry(), "Проверить обновления");
  EXPECT_TRUE(menu().items.at(6).enabled);
}

// No handler for the address: the user gets it to copy, the log says why.
TEST_F(UpdateChecksTest, DownloadWithoutAHandlerShowsTheAddressToCopy) {
  defaults.set(firstRunKey, true);
  launchWithMenu();
  // The release is set directly, so no check runs. openSucceeds false makes the open call fail,
  // and alertAnswer 0 accepts the offer, as LaterAndDownloadBothLeaveTheDotAndEntry shows.
  indicator->availableUpdate = release274();
  desktop.actions.openSucceeds = false;
  alertAnswer = 0;
  openMenu();
  // Taken after the menu is opened, so only lines from choosing the entry are compared.
  std::size_t mark = logMessages().size();
  choose(item("Доступно обновление 2.7.4"));
  EXPECT_THAT(desktop.actions.calls,
              ElementsAre("open https://updates.example.com/Vexilo-2.7.4.dmg"));
  EXPECT_THAT(logMessagesAfter(mark),
              ElementsAre("open url failed: no handler for the address could be started "
                          "url=https://updates.example.com/Vexilo-2.7.4.dmg",
                          "INFO window title=\"Адрес не открылся\""));
  ASSERT_EQ(desktop.windows.openWindows().size(), 1u);
  EXPECT_EQ(desktop.windows.openWindows()[0]->content.text,
            "Не нашлось программы, которая открывает адреса. Скопируйте адрес и откройте его в "
            "браузере:\n\nhttps://updates.example.com/Vexilo-2.7.4.dmg");
}

TEST_F(UpdateChecksTest, BackgroundSuccessLightsTheDotAndEntryAndLogsOnce) {
  defaults.set(firstRunKey, true);
  launchWithMenu();
  nextOutcome = std::optional<UpdateInfo>(release274());
  // Past the launch's own checks at 1.2 s (frame and placement lines).
  desktop.clock.advance(2);
  std::size_t mark = logMessages().size();
  // The extra 18 s reaches the 20 s check.
  desktop.clock.advance(18);
  completeCheck();

  EXPECT_EQ(indicator->availableUpdate, release274());
  // A background find lights the dot, extends the tooltip and renames the entry, but opens no
  // window or alert.
  EXPECT_TRUE(dotShown());
  EXPECT_EQ(button().toolTip, "Раскладка: English (US). Доступно обновление 2.7.4");
  EXPECT_EQ(updateEntry(), "Доступно обновление 2.7.4");
  EXPECT_THAT(logMessagesAfter(mark), ElementsAre("update available: 2.7.4 build 37"));
  EXPECT_THAT(windowTitles(), IsEmpty());
  EXPECT_THAT(alerts, IsEmpty());

  // The next day's check finds the same release: a second fetch, but no second log line.
  desktop.clock.advance(86'400);
  completeCheck();
  EXPECT_EQ(fetches, 2);
  EXPECT_THAT(logMessagesAfter(mark), ElementsAre("update available: 2.7.4 build 37"));
}

TEST_F(UpdateChecksTest, BackgroundFailureIsOnlyLogged) {
  defaults.set(firstRunKey, true);
  launchWithMenu();
  // A release is put in place first, to show that the failure leaves it untouched.
  indicator->availableUpdate = release274();
  nextOutcome = UpdateFailure{UpdateFailure::Kind::download, "таймаут"};
  desktop.clock.advance(2);
  std::size_t mark = logMessages().size();
  desktop.clock.advance(18);
  completeCheck();
  EXPECT_THAT(logMessagesAfter(mark), ElementsAre("update check failed: загрузка: таймаут"));
  EXPECT_THAT(windowTitles(), IsEmpty());
  // A failed check says nothing about the release found earlier.
  EXPECT_EQ(indicator->availableUpdate, release274());
}

// text is the window body expected for kind, whatever the failure's own message is.
struct FailureCase {
  const char* name;
  UpdateFailure::Kind kind;
  std::string text;
};

class InteractiveFailureTest : public UpdateChecksTest,
                               public ::testing::WithParamInterface<FailureCase> {};

TEST_P(InteractiveFailureTest, ShowsTheKindsTextNotTheMessage) {
  defaults.set(firstRunKey, true);
  launchWithMenu();
  nextOutcome = UpdateFailure{GetParam().kind, "внутреннее сообщение"};
  choose(item("Проверить обновления"));
  completeCheck();
  ASSERT_EQ(desktop.windows.opened.size(), 1u);
  EXPECT_EQ(desktop.windows.opened[0]->content.title, "Обновления проверить не удалось");
  EXPECT_EQ(desktop.windows.opened[0]->content.text, GetParam().text);
  UpdateFailure failure{GetParam().kind, "внутреннее сообщение"};
  // The second-to-last line carries description(), which includes the internal message; the last
  // line follows the window opening, as with the info window in the download test.
  EXPECT_EQ(logMessages().at(logMessages().size() - 2),
            "update check failed: " + failure.description());
}

const std::string site = build::productSiteHost;
// Shared by the checksum, unpack, stage and install kinds; like the feed text, it names
// productSiteHost.
const std::string verifyText =
    "Обновление не прошло проверку. Скачайте новую версию с сайта " + site + " — так надёжнее.";

INSTANTIATE_TEST_SUITE_P(
    Kinds, InteractiveFailureTest,
    ::testing::Values(
        FailureCase{"noFeed", UpdateFailure::Kind::noFeed,
                    std::string("Программа не знает адреса обновлений — это ошибка сборки. "
                                "Напишите на ") +
                        build::supportEmail + ", исправим."},
        FailureCase{"feed", UpdateFailure::Kind::feed,
                    "Сервер обновлений ответил не так, как ожидалось. Попробуйте позже или "
                    "скачайте новую версию с сайта " +
                        site + "."},
        FailureCase{"download", UpdateFailure::Kind::download,
                    "Не удалось скачать файл обновления. Проверьте интернет и попробуйте ещё раз."},
        FailureCase{"checksum", UpdateFailure::Kind::checksum, verifyText},
        FailureCase{"unpack", UpdateFailure::Kind::unpack, verifyText},
        FailureCase{"stage", UpdateFailure::Kind::stage, verifyText},
        FailureCase{"install", UpdateFailure::Kind::install, verifyText}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateChecksTest, InteractiveUpToDateSaysSoAndClearsAReleaseFoundEarlier) {
  defaults.set(firstRunKey, true);
  launchWithMenu();
  // The background find at 20 s lights the dot first, so that the interactive check has a release
  // to clear.
  nextOutcome = std::optional<UpdateInfo>(release274());
  desktop.clock.advance(20);
  completeCheck();
  ASSERT_TRUE(dotShown());

  nextOutcome = std::optional<UpdateInfo>();
  // An interactive check that finds no release clears availableUpdate, the dot, the tooltip suffix
  // and the entry title, and opens the up-to-date window.
  indicator->checkForUpdates(true);
  completeCheck();
  EXPECT_FALSE(indicator->availableUpdate);
  EXPECT_FALSE(dotShown());
  EXPECT_EQ(button().toolTip, "Раскладка: English (US)");
  EXPECT_EQ(updateEntry(), "Проверить обновления");
  ASSERT_EQ(desktop.windows.opened.size(), 1u);
  EXPECT_EQ(desktop.windows.opened[0]->content.title, "Обновлений нет");
  EXPECT_EQ(desktop.windows.opened[0]->content.text, upToDateText);
}

TEST_F(UpdateChecksTest, InteractiveFindOffersTheReleaseWithTheTextsAsWritten) {
  defaults.set(firstRunKey, true);
  launchWithMenu();
  nextOutcome = std::optional<UpdateInfo>(release274("Исправлен флаг Казахстана."));
  choose(item("Проверить обновления"));
  completeCheck();
  // An interactive find shows the offer as an alert rather than a window. The notes sit between
  // the fixed paragraphs, there are two buttons, and the alert activates the application.
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].title, "Вышла новая версия 2.7.4");
  EXPECT_EQ(alerts[0].text,
            std::string("У вас установлена ") + vxVersion +
                ". Новая версия скачивается одним файлом: откройте его и запустите установщик. "
                "Программа заменится сама.\n\nИсправлен флаг Казахстана.\n\nСкачать сейчас?");
  EXPECT_THAT(alerts[0].buttons, ElementsAre("Скачать", "Позже"));
  EXPECT_TRUE(alerts[0].activateApplication);
  EXPECT_THAT(windowTitles(), IsEmpty());
}

TEST_F(UpdateChecksTest, EmptyNotesLeaveNoBlankParagraph) {
  launchWithMenu();
  // Called directly without a check. Empty notes drop their paragraph, leaving a single blank line
  // before the question.
  indicator->presentUpdateOffer(release274());
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].text,
            std::string("У вас установлена ") + vxVersion +
                ". Новая версия скачивается одним файлом: откройте его и запустите установщик. "
                "Программа заменится сама.\n\nСкачать сейчас?");
}

TEST_F(UpdateChecksTest, LaterAndDownloadBothLeaveTheDotAndEntry) {
  defaults.set(firstRunKey, true);
  launchWithMenu();
  nextOutcome = std::optional<UpdateInfo>(release274());
  desktop.clock.advance(20);
  completeCheck();

  // alertAnswer 1 declines the offer, so nothing is opened; the dot and entry stay.
  alertAnswer = 1;
  choose(item("Доступно обновление 2.7.4"));
  EXPECT_EQ(alerts.size(), 1u);
  EXPECT_THAT(desktop.actions.calls, IsEmpty());
  EXPECT_TRUE(dotShown());
  EXPECT_EQ(updateEntry(), "Доступно обновление 2.7.4");

  alertAnswer = 0;
  choose(item("Доступно обновление 2.7.4"));
  EXPECT_EQ(alerts.size(), 2u);
  EXPECT_THAT(desktop.actions.calls,
              ElementsAre("open https://updates.example.com/Vexilo-2.7.4.dmg"));
  // Opened: nothing more to say.
  EXPECT_THAT(windowTitles(), IsEmpty());
  EXPECT_TRUE(dotShown());
  EXPECT_EQ(updateEntry(), "Доступно обновление 2.7.4");
  // The offer of a known release asks the server nothing.
  EXPECT_EQ(fetches, 1);
  EXPECT_FALSE(indicator->updateCheckInFlight);
}

// The check is started and then the indicator is dropped before the result is handled. The fetch
// still runs once, but no alert or log line follows.
TEST_F(UpdateChecksTest, AResultArrivingAfterTheIndicatorIsGoneIsIgnored) {
  defaults.set(firstRunKey, true);
  launchWithMenu();
  nextOutcome = std::optional<UpdateInfo>(release274());
  indicator->checkForUpdates(true);
  std::size_t mark = logMessages().size();
  indicator.reset();
  completeCheck();
  EXPECT_EQ(fetches, 1);
  EXPECT_THAT(alerts, IsEmpty());
  EXPECT_THAT(logMessagesAfter(mark), IsEmpty());
}

TEST_F(UpdateChecksTest, WithoutAFeedCheckEveryCheckFailsAsABuildWithoutFeed) {
  // An indicator made without launching is checked directly. The interactive check fails with a
  // window whose text is that of the noFeed kind.
  indicator = makeIndicator();
  indicator->checkForUpdates(true);
  completeCheck();
  ASSERT_EQ(desktop.windows.opened.size(), 1u);
  EXPECT_EQ(desktop.windows.opened[0]->content.title, "Обновления проверить не удалось");
  EXPECT_THAT(desktop.windows.opened[0]->content.text,
              ::testing::StartsWith("Программа не знает адреса обновлений"));
}

}  // namespace
}  // namespace vexilo::test
