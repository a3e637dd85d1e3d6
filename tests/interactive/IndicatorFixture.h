// A FlagIndicator on the in-memory desktop, with a temporary home for its log
// and defaults, and a flag resolver that knows a few layouts.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "indicator/FlagIndicator.h"
#include "core/Log.h"
#include "core/ProgramValues.h"
#include "platform/UserDefaults.h"
#include "platform/testing/TestDesktop.h"
#include "tests/support/IndicatorLog.h"
#include "tests/support/TempDir.h"

namespace vexilo::test {

inline const std::string flagUS = "\U0001F1FA\U0001F1F8";
inline const std::string flagRU = "\U0001F1F7\U0001F1FA";
inline const std::string flagDE = "\U0001F1E9\U0001F1EA";
inline const std::string keyboardFlag = "\u2328\uFE0F";

// Parameterised cases print as their name.
template <class Case>
requires requires(const Case& c) {
  std::string(c.name);
}
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

class IndicatorTest : public ::testing::Test {
 protected:
  IndicatorTest() {
    closeLog();
    initializeProgramValues(home_.path().string(), {"Vexilo"});
    bundle.bundlePath = "/opt/Vexilo.app";
    bundle.executablePath = "/opt/Vexilo.app/Contents/MacOS/Vexilo";
    bundle.isAppBundle = true;
    bundle.infoDictionary["CFBundleIdentifier"] = std::string("com.example.vexilo.test");
    desktop.sources.setSources({"us", "ru", "de"}, "us");
  }
  ~IndicatorTest() override {
    indicator.reset();
    closeLog();
  }

  std::shared_ptr<FlagIndicator> makeIndicator() {
    return std::make_shared<FlagIndicator>(FlagIndicator::Services{
        .desktop = desktop,
        .defaults = defaults,
        .bundle = bundle,
        .flagForSource =
            [this](const std::optional<std::string>& id, const std::optional<std::string>&) {
              ++flagResolutions;
              if (id == "us" || id == "us(dvorak)") {
                return flagUS;
              }
              if (id == "ru") {
                return flagRU;
              }
              if (id == "de") {
                return flagDE;
              }
              return keyboardFlag;
            },
        .autostartLogLine = [this] { return autostartLine; },
        .loginSystem = mainLoginSystem(),
        .logFilePath = logFilePath,
    });
  }

  // Launches and runs what the launch queued for "now" (not the 1.2 s check).
  // The daily update check's timer is stopped: these tests count the timers
  // of switching and of the dot (UpdateChecksTest covers the daily one).
  void launch() {
    indicator = makeIndicator();
    indicator->applicationDidFinishLaunching();
    if (indicator->updateTimer) {  // absent when another instance runs
      indicator->updateTimer->invalidate();
    }
    desktop.clock.runUntilIdle();
  }

  // The log's messages, without their stamp and process id.
  std::vector<std::string> logMessages() const {
    std::istringstream in(readLog(home_.path()));
    std::vector<std::string> messages;
    std::string line;
    while (std::getline(in, line)) {
      auto end = line.find("] ", line.find("] ") + 2);
      messages.push_back(end == std::string::npos ? line : line.substr(end + 2));
    }
    return messages;
  }
  // The messages logged after the first `mark` ones.
  std::vector<std::string> logMessagesAfter(std::size_t mark) const {
    auto all = logMessages();
    if (mark >= all.size()) {
      return {};
    }
    return {all.begin() + static_cast<std::ptrdiff_t>(mark), all.end()};
  }

  platform::testing::TestStatusButton& button() {
    auto item = desktop.bar.lastItem();
    EXPECT_TRUE(item && item->testButton());
    return *item->testButton();
  }

  static std::string pid() { return std::to_string(::getpid()); }

  TempDir home_;
  platform::testing::TestDesktop desktop;
  platform::UserDefaults defaults{home_.path() / "Library/Preferences/vexilo-test.plist"};
  platform::Bundle bundle;
  std::optional<std::string> autostartLine;
  int flagResolutions = 0;
  // Last, so that it goes before the desktop it registered with.
  std::shared_ptr<FlagIndicator> indicator;
};

}  // namespace vexilo::test
