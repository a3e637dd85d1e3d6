// The three login modes of the built program, run as a user's script would
// run them, in a home of their own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/PropertyList.h"
#include "tests/login/LoginTestSupport.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"
#include "vexilo/BuildSettings.h"

namespace vexilo {
namespace {

namespace fs = std::filesystem;
using test::readFile;

const fs::path kBuiltBundle = VEXILO_TEST_BUNDLE_DIR;
const fs::path kBuiltProgram = kBuiltBundle / "Contents/MacOS/Vexilo";

std::string statusLines(const std::string& bundle, const std::string& state, const std::string& sm,
                        const std::string& detail) {
  return "bundle=" + bundle + "\nstate=" + state + "\nsmStatus=" + sm +
         "\nlegacyPlist=none\nlegacyStatus=absent\ndetail=" + detail + "\n";
}

class LoginProgramTest : public ::testing::Test {
 protected:
  test::ProcessResult run(const fs::path& program, const std::string& mode) {
    auto result = test::runProcess({program.string(), mode}, environment_);
    EXPECT_EQ(result.err, "") << "standard error must stay empty";
    return result;
  }
  fs::path home() const { return root_ / "home"; }
  fs::path config() const { return root_ / "config"; }
  std::vector<std::string> logged() const { return test::logMessages(home()); }

  // A copy of the built program in a bundle of our own making.
  fs::path copyApp(const fs::path& app, const std::string& identifier) {
    fs::path program = app / "Contents/MacOS/Vexilo";
    fs::create_directories(program.parent_path());
    fs::copy_file(kBuiltProgram, program);
    platform::PlistValue info(platform::PlistDictionary{{"CFBundleIdentifier", identifier},
                                                        {"CFBundleExecutable", "Vexilo"}});
    EXPECT_TRUE(platform::writePropertyListFile(app / "Contents/Info.plist", info));
    return program;
  }

  test::TempDir root_;
  std::map<std::string, std::string> environment_{{"HOME", home().string()},
                                                  {"XDG_CONFIG_HOME", config().string()},
                                                  {"XDG_CURRENT_DESKTOP", test::kUnset}};
};

TEST_F(LoginProgramTest, EnableThenDisableTheBuiltBundle) {
  std::string id = build::applicationBundleID;
  if (id.empty()) {
    GTEST_SKIP() << "built without a bundle identifier";
  }
  fs::path entry = config() / "autostart" / (id + ".desktop");

  auto before = run(kBuiltProgram, "--autostart-status");
  EXPECT_EQ(before.status, 0);
  EXPECT_EQ(before.out, statusLines(id, "notRegistered", "notRegistered",
                                    "Автозапуск выключен (SMAppService: notRegistered)."));

  auto enable = run(kBuiltProgram, "--enable-login");
  EXPECT_EQ(enable.status, 0);
  EXPECT_EQ(enable.out, "register=ok smStatus=enabled state=enabled\n");
  EXPECT_EQ(readFile(entry), "[Desktop Entry]\nType=Application\nName=Vexilo\nExec=\"" +
                                 fs::canonical(kBuiltProgram).string() + "\"\n");

  auto after = run(kBuiltProgram, "--autostart-status");
  EXPECT_EQ(after.status, 0);
  EXPECT_EQ(after.out,
            statusLines(id, "enabled", "enabled", "Зарегистрировано через SMAppService.mainApp."));

  auto disable = run(kBuiltProgram, "--disable-login");
  EXPECT_EQ(disable.status, 0);
  EXPECT_EQ(disable.out, "unregister=ok smStatus=notRegistered state=notRegistered\n");
  EXPECT_FALSE(fs::exists(entry));

  EXPECT_EQ(logged(),
            (std::vector<std::string>{"enable-login ok sm=enabled state=enabled",
                                      "disable-login ok sm=notRegistered state=notRegistered"}));
}

TEST_F(LoginProgramTest, ExecPathWithSpaceAndQuote) {
  fs::path program = copyApp(root_ / "My \"Apps\" Folder/Vexilo.app", "org.test.quoted");
  auto enable = run(program, "--enable-login");
  EXPECT_EQ(enable.status, 0);
  EXPECT_EQ(enable.out, "register=ok smStatus=enabled state=enabled\n");
  std::string expectedExec = "Exec=\"" +
                             (fs::canonical(root_.path()) / "My \\\\\"Apps\\\\\" Folder").string() +
                             "/Vexilo.app/Contents/MacOS/Vexilo\"\n";
  EXPECT_EQ(readFile(config() / "autostart/org.test.quoted.desktop"),
            "[Desktop Entry]\nType=Application\nName=Vexilo\n" + expectedExec);
  EXPECT_EQ(run(program, "--autostart-status").out,
            statusLines("org.test.quoted", "enabled", "enabled",
                        "Зарегистрировано через SMAppService.mainApp."));
}

TEST_F(LoginProgramTest, ConfigHomeDefaultsToDotConfig) {
  fs::path program = copyApp(root_ / "Vexilo.app", "org.test.dotconfig");
  for (const char* value : {test::kUnset, "", "relative/config"}) {
    SCOPED_TRACE(value == test::kUnset ? "unset" : value);
    environment_["XDG_CONFIG_HOME"] = value;
    EXPECT_EQ(run(program, "--enable-login").status, 0);
    EXPECT_TRUE(fs::exists(home() / ".config/autostart/org.test.dotconfig.desktop"));
    EXPECT_EQ(run(program, "--disable-login").status, 0);
    EXPECT_FALSE(fs::exists(home() / ".config/autostart/org.test.dotconfig.desktop"));
  }
}

TEST_F(LoginProgramTest, LegacyAgentIsReportedAndLeftAlone) {
  fs::path program = copyApp(root_ / "Vexilo.app", "org.test.legacy");
  fs::path plist = home() / "Library/LaunchAgents/org.test.legacy.plist";
  fs::create_directories(plist.parent_path());
  ASSERT_TRUE(platform::writePropertyListFile(
      plist, platform::PlistValue(platform::PlistDictionary{{"Label", "org.test.legacy"}})));
  std::string plistBytes = readFile(plist);

  auto status = run(program, "--autostart-status");
  EXPECT_EQ(status.status, 0);
  EXPECT_EQ(status.out,
            "bundle=org.test.legacy\nstate=legacyAgent\nsmStatus=notRegistered\n"
            "legacyPlist=" +
                plist.string() +
                "\nlegacyStatus=notRegistered\ndetail=Автозапуск выполняет старый "
                "LaunchAgent: " +
                plist.string() + ". SMAppService не задействован; приложение его не меняет.\n");

  // The command line registers all the same; the snapshot then shows the conflict.
  auto enable = run(program, "--enable-login");
  EXPECT_EQ(enable.status, 0);
  EXPECT_EQ(enable.out, "register=ok smStatus=enabled state=legacyConflict\n");
  EXPECT_EQ(readFile(plist), plistBytes);
}

TEST_F(LoginProgramTest, FailuresPrintCodesAndOnlyRegistrationLogs) {
  fs::path program = copyApp(root_ / "Vexilo.app", "org.test.fail");
  fs::create_directories(config());
  std::ofstream(config() / "autostart") << "a file where the folder belongs";

  auto enable = run(program, "--enable-login");
  EXPECT_EQ(enable.status, 2);
  EXPECT_EQ(enable.out,
            "register=failed code=7 domain=SMAppServiceErrorDomain text=The autostart folder "
            "cannot be written.\n");
  EXPECT_EQ(logged(), std::vector<std::string>{"enable-login failed code=7 "
                                               "domain=SMAppServiceErrorDomain text=The autostart "
                                               "folder cannot be written."});

  fs::remove(config() / "autostart");
  fs::create_directories(config() / "autostart/org.test.fail.desktop/x");
  auto disable = run(program, "--disable-login");
  EXPECT_EQ(disable.status, 2);
  EXPECT_EQ(disable.out,
            "unregister=failed code=2 domain=SMAppServiceErrorDomain text=The autostart entry "
            "cannot be removed: Is a directory.\n");
  EXPECT_EQ(logged().size(), 1u) << "a failed unregistration is not logged";
}

TEST_F(LoginProgramTest, ProgramOutsideABundleHasNothingToRegister) {
  fs::path program = root_ / "bin/Vexilo";
  fs::create_directories(program.parent_path());
  fs::copy_file(kBuiltProgram, program);

  auto status = run(program, "--autostart-status");
  EXPECT_EQ(status.status, 0);
  EXPECT_EQ(status.out,
            statusLines("nil", "unknown", "notFound",
                        "SMAppService не нашёл приложение (notFound). Для login item нужен .app в "
                        "стабильном месте (/Applications) и корректная подпись; staging-копия вне "
                        "/Applications даёт notFound."));
  auto enable = run(program, "--enable-login");
  EXPECT_EQ(enable.status, 2);
  EXPECT_EQ(enable.out,
            "register=failed code=8 domain=SMAppServiceErrorDomain text=The program is not "
            "inside an application bundle with an identifier, so no login item can start it.\n");
  EXPECT_FALSE(fs::exists(config()));
}

}  // namespace
}  // namespace vexilo
