// What the launch-at-login tests share: a login-item service whose answers a
// test sets and whose calls it records, the messages of the real log file,
// and the alerts the logic presented.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/Log.h"
#include "core/ProgramValues.h"
#include "login/LaunchAtLogin.h"
#include "platform/alerts/Alert.h"
#include "platform/login/LoginItemService.h"
#include "tests/support/IndicatorLog.h"
#include "tests/support/TempDir.h"

namespace vexilo::test {

// Stands in for the system where a real condition cannot be arranged here:
// a registration the user denied, a status value no desktop reports.
class RecordingLoginItemService : public platform::LoginItemService {
 public:
  long currentStatus = platform::loginItemNotRegistered;
  long legacyStatus = platform::loginItemNotRegistered;
  // What the next register or unregister call returns, and the status it leaves.
  std::optional<platform::LoginItemError> failure;
  std::optional<long> statusAfterCall;

  std::vector<std::string> calls;
  std::vector<std::filesystem::path> legacyQueries;
  // What stateFiles() names.
  std::vector<std::filesystem::path> files;
  // What itemPath() names.
  std::optional<std::filesystem::path> entry;

  long status() override { return currentStatus; }
  std::optional<platform::LoginItemError> registerMainApp() override { return change("register"); }
  std::optional<platform::LoginItemError> unregisterMainApp() override {
    return change("unregister");
  }
  long statusForLegacyURL(const std::filesystem::path& plist) override {
    legacyQueries.push_back(plist);
    return legacyStatus;
  }
  bool openSystemSettingsLoginItems() override {
    calls.push_back("openSettings");
    return true;
  }
  std::vector<std::filesystem::path> stateFiles() override { return files; }
  std::optional<std::filesystem::path> itemPath() const override { return entry; }

 private:
  std::optional<platform::LoginItemError> change(const char* call) {
    calls.push_back(call);
    if (statusAfterCall) {
      currentStatus = *statusAfterCall;
    }
    return failure;
  }
};

// The messages of the log under `home`, stamps checked and removed.
inline std::vector<std::string> logMessages(const std::filesystem::path& home) {
  static const std::regex stamped(R"(^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\] \[\d+\] (.*)$)");
  std::vector<std::string> messages;
  std::istringstream lines(readLog(home));
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (!std::regex_match(line, match, stamped)) {
      ADD_FAILURE() << "unstamped log line: " << line;
      continue;
    }
    messages.push_back(match[1]);
  }
  return messages;
}

// Alerts that are recorded as they are shown. One for later is shown at
// once, or, while `holdLater` is set, kept in `held` until the test runs it
// (the main loop's turn).
class RecordingAlerts : public platform::Alerts {
 public:
  int present(const platform::Alert& alert) override {
    shown.push_back(alert);
    return 0;
  }
  void presentLater(platform::Alert alert) override {
    if (!holdLater) {
      present(alert);
      return;
    }
    held.push_back([this, alert = std::move(alert)] { present(alert); });
  }

  std::vector<platform::Alert> shown;
  bool holdLater = false;
  std::vector<std::function<void()>> held;
};

// A home of its own with the log in it, the recording service and alerts
// that record what they show.
class LoginFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    closeLog();
    initializeProgramValues(home_.path().string(), {"Vexilo"});
  }
  void TearDown() override { closeLog(); }

  std::filesystem::path legacyPlist() const {
    return home_.path() / "Library/LaunchAgents/com.example.vexilo.plist";
  }
  void writeLegacyPlist() {
    std::filesystem::create_directories(legacyPlist().parent_path());
    std::ofstream(legacyPlist()) << "<plist version=\"1.0\"><dict/></plist>\n";
  }
  std::vector<std::string> logged() {
    closeLog();
    return logMessages(home_.path());
  }

  TempDir home_;
  RecordingLoginItemService service_;
  LoginSystem system_{service_, "com.example.vexilo", home_.path()};
  RecordingAlerts dialogs_;
  std::vector<platform::Alert>& alerts_ = dialogs_.shown;
};

}  // namespace vexilo::test
