/*
 * Tests how the entry point reads its command line and how the built program behaves when run.
 * selectMode picks one mode by a fixed precedence, feedArgument finds the value after the first
 * --feed, and runMode prints for a mode. The program tests run the real binary, or a lone copy of
 * it in a fresh bundle, and check its output, exit status and any files it leaves in a temporary
 * home.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <utility>

#include "app/EntryPoint.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"
#include "vexilo/BuildSettings.h"

namespace vexilo {
namespace {

const std::string kProgram = std::string(VEXILO_TEST_BUNDLE_DIR) + "/Contents/MacOS/Vexilo";
// The exact line the version mode prints, line feed included.
const std::string kVersionLine = std::string("Vexilo ") + build::version + " (build " +
                                 std::to_string(build::buildNumber) + ", Command+Space switcher)\n";

struct ModeCase {
  const char* name;
  std::vector<std::string> arguments;
  Mode expected;
};

// Lets gtest show a case by its name instead of its bytes.
void PrintTo(const ModeCase& c, std::ostream* os) {
  *os << c.name;
}

class SelectModeTest : public ::testing::TestWithParam<ModeCase> {};

// The precedence the cases show is version, help, doctor, check-update, install-update,
// autostart-status, enable-login, disable-login, otherwise interactive; only exact, case-sensitive
// matches count, and the first element is examined too.
TEST_P(SelectModeTest, FirstModeInFixedOrderWins) {
  EXPECT_EQ(selectMode(GetParam().arguments), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, SelectModeTest,
    ::testing::Values(
        ModeCase{"Nothing", {"Vexilo"}, Mode::interactive},
        ModeCase{"Unknown", {"Vexilo", "--hlep", "-v", "-H"}, Mode::interactive},
        ModeCase{"HelpLong", {"Vexilo", "--help"}, Mode::help},
        ModeCase{"HelpShort", {"Vexilo", "-h"}, Mode::help},
        ModeCase{"VersionBeatsHelp", {"Vexilo", "-h", "--version"}, Mode::version},
        ModeCase{"HelpBeatsDoctor", {"Vexilo", "--doctor", "--help"}, Mode::help},
        ModeCase{"FeedWithoutMode", {"Vexilo", "--feed", "https://x.test/f"}, Mode::interactive},
        ModeCase{"CaseMatters", {"Vexilo", "--VERSION", "--Doctor"}, Mode::interactive},
        ModeCase{"PrefixIsNotEnough", {"Vexilo", "--version=1", "--check"}, Mode::interactive},
        ModeCase{"VersionBeatsAll",
                 {"Vexilo", "--disable-login", "--check-update", "--doctor", "--version"},
                 Mode::version},
        ModeCase{"DoctorBeatsCheck", {"Vexilo", "--check-update", "--doctor"}, Mode::doctor},
        ModeCase{"CheckBeatsInstall",
                 {"Vexilo", "--install-update", "--check-update"},
                 Mode::checkUpdate},
        ModeCase{"InstallBeatsStatus",
                 {"Vexilo", "--autostart-status", "--install-update"},
                 Mode::installUpdate},
        ModeCase{"StatusBeatsEnable",
                 {"Vexilo", "--enable-login", "--autostart-status"},
                 Mode::autostartStatus},
        ModeCase{"EnableBeatsDisable",
                 {"Vexilo", "--disable-login", "--enable-login"},
                 Mode::enableLogin},
        ModeCase{"DisableAlone", {"Vexilo", "--disable-login"}, Mode::disableLogin},
        ModeCase{"ProgramPathCounts", {"--version"}, Mode::version}),
    [](const auto& info) { return std::string(info.param.name); });

struct FeedCase {
  const char* name;
  std::vector<std::string> arguments;
  std::optional<std::string> expected;
};

void PrintTo(const FeedCase& c, std::ostream* os) {
  *os << c.name;
}

class FeedArgumentTest : public ::testing::TestWithParam<FeedCase> {};

// The value is the argument after the first --feed, taken as it stands even when it is empty or
// looks like a mode; --feed as the last argument yields nothing, and --feed alone selects no mode.
TEST_P(FeedArgumentTest, ValueFollowsFirstFeed) {
  EXPECT_EQ(feedArgument(GetParam().arguments), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Feeds, FeedArgumentTest,
    ::testing::Values(
        FeedCase{"Absent", {"Vexilo", "--check-update"}, std::nullopt},
        FeedCase{"AfterMode",
                 {"Vexilo", "--check-update", "--feed", "https://a.test/"},
                 "https://a.test/"},
        FeedCase{"BeforeMode",
                 {"Vexilo", "--feed", "https://b.test/", "--check-update"},
                 "https://b.test/"},
        FeedCase{"LastArgument", {"Vexilo", "--check-update", "--feed"}, std::nullopt},
        FeedCase{
            "FirstPairWins",
            {"Vexilo", "--feed", "https://1.test/", "--check-update", "--feed", "https://2.test/"},
            "https://1.test/"},
        FeedCase{"ValueMayLookLikeAMode", {"Vexilo", "--feed", "--check-update"}, "--check-update"},
        FeedCase{"EmptyValueIsAValue", {"Vexilo", "--check-update", "--feed", ""}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VersionModeTest, PrintsExactLine) {
  std::ostringstream out;
  EXPECT_EQ(runMode(Mode::version, {"Vexilo", "--version"}, out), 0);
  EXPECT_EQ(out.str(), kVersionLine);
}

// The real program, as a user's script would run it.
class ProgramTest : public ::testing::Test {
 protected:
  // Puts the built program first and gives it the fixture's temporary home.
  test::ProcessResult run(std::vector<std::string> args) {
    args.insert(args.begin(), kProgram);
    return test::runProcess(args, {{"HOME", home_.path().string()}});
  }
  test::TempDir home_;
};

TEST_F(ProgramTest, VersionWithOtherArgumentsPrintsOnlyVersion) {
  // --version wins over every other argument, junk included, and each time prints the same line
  // with status 0 and nothing on standard error.
  for (const auto& extra : std::vector<std::vector<std::string>>{
           {"--version"},
           {"--check-update", "--version", "--feed", "https://x.test/"},
           {"--enable-login", "junk", "--version", "--doctor"}}) {
    auto result = run(extra);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, kVersionLine);
    EXPECT_EQ(result.err, "");
  }
  // The version mode leaves no trace in the log.
  EXPECT_FALSE(std::filesystem::exists(home_.path() / "Library"));
}

// Help needs no display, no module and no log: a bundle with the program
// alone answers it, whatever else is on the command line (only --version
// comes first).
TEST_F(ProgramTest, HelpPrintsEveryModeAndOptionAndStartsNothing) {
  // A bundle that holds only the program, with no plug-ins beside it.
  std::filesystem::path copy = home_.path() / "Alone.app/Contents/MacOS";
  std::filesystem::create_directories(copy);
  std::filesystem::copy_file(kProgram, copy / "Vexilo");
  for (const auto& arguments : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"--enable-login", "-h"}, {"--check-update", "--help"}}) {
    std::vector<std::string> argv{(copy / "Vexilo").string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto result = test::runProcess(argv, {{"HOME", home_.path().string()}});
    EXPECT_EQ(result.status, 0) << arguments.back();
    EXPECT_EQ(result.err, "") << arguments.back();
    // The output must equal usageText exactly for each set of arguments, so help wins over the
    // modes that come after it.
    EXPECT_EQ(result.out, usageText()) << arguments.back();
  }
  std::string usage(usageText());
  for (const char* named :
       {"--version", "-h, --help", "--doctor", "--check-update", "--install-update",
        "--autostart-status", "--enable-login", "--disable-login", "--feed URL"}) {
    // Each option is listed with two spaces before it and one space after.
    EXPECT_NE(usage.find(std::string("  ") + named + " "), std::string::npos) << named;
  }
  // Nothing ran: no log, no autostart entry.
  EXPECT_FALSE(std::filesystem::exists(home_.path() / "Library"));
  EXPECT_FALSE(std::filesystem::exists(home_.path() / ".config"));
}

// The feed modes live in a module; the program itself stays light, and a
// bundle that lost the module fails those modes with their failure line,
// naming what is missing, instead of crashing or saying nothing.
TEST_F(ProgramTest, FeedModesNeedTheirModuleAndTheProgramStaysLight) {
  std::filesystem::path copy = home_.path() / "Copy.app/Contents/MacOS";
  std::filesystem::create_directories(copy);
  std::filesystem::copy_file(kProgram, copy / "Vexilo");
  // The module path the failure line must name, in the copy's PlugIns folder, which the copy does
  // not have.
  const std::string module =
      (home_.path() / "Copy.app/Contents/PlugIns/libvexilo-update.so").string();
  for (const auto& [mode, line] : {std::pair{"--check-update", "check=failed "},
                                   std::pair{"--install-update", "install=failed "}}) {
    auto result = test::runProcess({(copy / "Vexilo").string(), mode, "--feed", "https://x.test/"},
                                   {{"HOME", home_.path().string()}});
    // Status 2 with a single line on standard output: the mode's failure prefix, the module path
    // and the loader's missing-file text.
    EXPECT_EQ(result.status, 2) << mode;
    EXPECT_TRUE(result.out.starts_with(std::string(line) + "cannot load the update module " +
                                       module + ": "))
        << result.out;
    EXPECT_NE(result.out.find("No such file or directory\n"), std::string::npos) << result.out;
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1) << result.out;
    EXPECT_EQ(result.err, "") << mode;
  }

  // ldd lists the libraries the program links against; none of these may appear.
  auto libraries = test::runProcess({"/usr/bin/ldd", kProgram});
  ASSERT_EQ(libraries.status, 0);
  for (const char* heavy : {"libcrypto", "libssl", "libcurl", "libicu", "libstdc++", "libQt"}) {
    EXPECT_EQ(libraries.out.find(heavy), std::string::npos) << heavy << "\n" << libraries.out;
  }
}

}  // namespace
}  // namespace vexilo
