/*
 * Drives the three command-line login modes straight against the fixture's recording service. Each
 * test checks the exact text a mode prints, its return code, what reaches the log and which
 * service calls it made. A test first sets the service's answers (current status, failure, status
 * after a call) and then calls a mode through run. run empties the shared stream first, so every
 * comparison sees the output of one run only.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "login/LoginModes.h"
#include "tests/login/LoginTestSupport.h"

namespace vexilo {
namespace {

class LoginModesTest : public test::LoginFixture {
 protected:
  // Takes the mode as a plain function pointer, so a test can pass runAutostartStatus,
  // runEnableLogin or runDisableLogin. Clearing out_ first matters because the status test runs
  // two modes into the same stream.
  int run(int (*mode)(const LoginSystem&, std::ostream&), const LoginSystem& system) {
    out_.str("");
    return mode(system, out_);
  }
  std::ostringstream out_;
};

TEST_F(LoginModesTest, StatusPrintsSixLinesWithNilForAMissingIdentifier) {
  service_.currentStatus = 7;
  // Built without an identifier, the system prints bundle=nil. Status 7 matches no known value, so
  // it is shown as unknown(7) and the state falls to unknown.
  LoginSystem noBundle{service_, std::nullopt, home_.path()};
  EXPECT_EQ(run(runAutostartStatus, noBundle), 0);
  EXPECT_EQ(out_.str(),
            "bundle=nil\n"
            "state=unknown\n"
            "smStatus=unknown(7)\n"
            "legacyPlist=none\n"
            "legacyStatus=absent\n"
            "detail=Неизвестный статус SMAppService (unknown(7)).\n");

  // With the legacy plist on disk, SM status 2 (printed as requiresApproval) and legacy status 1
  // (printed as enabled), both mechanisms are active and the state becomes legacyConflict.
  writeLegacyPlist();
  service_.currentStatus = 2;
  service_.legacyStatus = 1;
  EXPECT_EQ(run(runAutostartStatus, system_), 0);
  EXPECT_EQ(out_.str(),
            "bundle=com.example.vexilo\n"
            "state=legacyConflict\n"
            "smStatus=requiresApproval\n"
            "legacyPlist=" +
                legacyPlist().string() +
                "\n"
                "legacyStatus=enabled\n"
                "detail=Одновременно активны старый LaunchAgent и SMAppService — при входе "
                "возможны два процесса. Нужна ручная миграция.\n");
  // Reading the state is not worth a log line.
  EXPECT_TRUE(logged().empty());
  // Status only reads: it records no register, unregister or settings call on the service.
  EXPECT_TRUE(service_.calls.empty());
}

TEST_F(LoginModesTest, EnableLoginDeniedPrintsAndLogsTheError) {
  // A denied registration makes the mode return 2; enable writes its failure to the log as well as
  // printing it.
  service_.failure = platform::LoginItemError{11, "SMAppServiceErrorDomain", "Denied by user."};
  EXPECT_EQ(run(runEnableLogin, system_), 2);
  EXPECT_EQ(out_.str(),
            "register=failed code=11 domain=SMAppServiceErrorDomain text=Denied by user.\n");
  EXPECT_EQ(logged(), std::vector<std::string>{"enable-login failed code=11 "
                                               "domain=SMAppServiceErrorDomain text=Denied by "
                                               "user."});
}

TEST_F(LoginModesTest, EnableLoginReportsTheFreshState) {
  // Register leaves requiresApproval behind, so the printed line and the log show the status read
  // after the call, not the notRegistered that was current before it.
  service_.statusAfterCall = platform::loginItemRequiresApproval;
  EXPECT_EQ(run(runEnableLogin, system_), 0);
  EXPECT_EQ(out_.str(), "register=ok smStatus=requiresApproval state=requiresApproval\n");
  EXPECT_EQ(logged(),
            std::vector<std::string>{"enable-login ok sm=requiresApproval state=requiresApproval"});
  // The command line never shows an alert, even where the menu would.
  EXPECT_TRUE(alerts_.empty());
}

TEST_F(LoginModesTest, DisableLoginFailureIsPrintedButNotLogged) {
  service_.currentStatus = 1;
  service_.failure = platform::LoginItemError{7, "SMAppServiceErrorDomain", "Unavailable."};
  EXPECT_EQ(run(runDisableLogin, system_), 2);
  EXPECT_EQ(out_.str(),
            "unregister=failed code=7 domain=SMAppServiceErrorDomain text=Unavailable.\n");
  // Nothing else writes to the log in this run, so the failed run leaves no log file at all.
  EXPECT_FALSE(std::filesystem::exists(home_.path() / "Library/Logs/Vexilo.log"));

  service_.failure.reset();
  service_.statusAfterCall = platform::loginItemNotRegistered;
  EXPECT_EQ(run(runDisableLogin, system_), 0);
  EXPECT_EQ(out_.str(), "unregister=ok smStatus=notRegistered state=notRegistered\n");
  EXPECT_EQ(logged(),
            std::vector<std::string>{"disable-login ok sm=notRegistered state=notRegistered"});
  // Both runs reach the service, the failed one included.
  EXPECT_EQ(service_.calls, (std::vector<std::string>{"unregister", "unregister"}));
}

}  // namespace
}  // namespace vexilo
