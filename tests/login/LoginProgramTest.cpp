// The three login modes of the built program, run as a user's script would
// run them, in a home of their own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>

#include "platform/PropertyList.h"
#include "tests/login/LoginTestSupport.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"
#include "vexilo/BuildSettings.h"

namespace vexilo {
namespace {

namespace fs = std::filesystem;
using test::readFile;

// The bundle the build produced, named by VEXILO_TEST_BUNDLE_DIR; copies made by copyApp take
// their program from here.
const fs::path kBuiltBundle = VEXILO_TEST_BUNDLE_DIR;
const fs::path kBuiltProgram = kBuiltBundle / "Contents/MacOS/Vexilo";

// Builds the six lines --autostart-status prints when no legacy plist exists. The bundle, state,
// smStatus and detail lines vary; the two legacy lines stay fixed at none and absent.
std::string statusLines(const std::string& bundle, const std::string& state, const std::string& sm,
                        const std::string& detail) {
  return "bundle=" + bundle + "\nstate=" + state + "\nsmStatus=" + sm +
         "\nlegacyPlist=none\nlegacyStatus=absent\ndetail=" + detail + "\n";
}

class LoginProgramTest : public ::testing::Test {
 protected:
  // Runs one mode with the test's environment. It fails the test on any standard-error output, but
  // still returns the result, so callers can check status and output.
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
  // HOME and XDG_CONFIG_HOME point into the temporary root, so the log and the autostart folder
  // land there. XDG_CURRENT_DESKTOP is kept unset for every run.
  std::map<std::string, std::string> environment_{{"HOME", home().string()},
                                                  {"XDG_CONFIG_HOME", config().string()},
                                                  {"XDG_CURRENT_DESKTOP", test::kUnset}};
};

TEST_F(LoginProgramTest, EnableThenDisableTheBuiltBundle) {
  // The identifier baked into the built bundle; without one there is no entry name to check, so
  // the test is skipped.
  std::string id = build::applicationBundleID;
  if (id.empty()) {
    GTEST_SKIP() << "built without a bundle identifier";
  }
  // XDG_CONFIG_HOME is config(), so the entry is config()/autostart/<identifier>.desktop.
  fs::path entry = config() / "autostart" / (id + ".desktop");

  auto before = run(kBuiltProgram, "--autostart-status");
  EXPECT_EQ(before.status, 0);
  EXPECT_EQ(before.out, statusLines(id, "notRegistered", "notRegistered",
                                    "Автозапуск выключен (SMAppService: notRegistered)."));

  auto enable = run(kBuiltProgram, "--enable-login");
  EXPECT_EQ(enable.status, 0);
  EXPECT_EQ(enable.out, "register=ok smStatus=enabled state=enabled\n");
  // The Exec line quotes the canonical program path, so the expected text resolves any symbolic
  // link in the build directory the same way.
  EXPECT_EQ(readFile(entry), "[Desktop Entry]\nType=Application\nName=Vexilo\nExec=\"" +
                                 fs::canonical(kBuiltProgram).string() + "\"\n");

  auto after = run(kBuiltProgram, "--autostart-status");
  EXPECT_EQ(after.status, 0);
  EXPECT_EQ(after.out,
            statusLines(id, "enabled", "enabled", "Зарегистрировано через SMAppService.mainApp."));

  auto disable = run(kBuiltProgram, "--disable-login");
  EXPECT_EQ(disable.status, 0);
  EXPECT_EQ(disable.out, "unregister=ok smStatus=notRegistered state=notRegistered\n");
  // Disabling removes the entry file itself, not just its contents.
  EXPECT_FALSE(fs::exists(entry));

  // Both successful switches log one line each; the two status runs add nothing.
  EXPECT_EQ(logged(),
            (std::vector<std::string>{"enable-login ok sm=enabled state=enabled",
                                      "disable-login ok sm=notRegistered state=notRegistered"}));
}

TEST_F(LoginProgramTest, ExecPathWithSpaceAndQuote) {
  // A folder name holding a space and two double quotes tests how the Exec value is escaped.
  fs::path program = copyApp(root_ / "My \"Apps\" Folder/Vexilo.app", "org.test.quoted");
  auto enable = run(program, "--enable-login");
  EXPECT_EQ(enable.status, 0);
  EXPECT_EQ(enable.out, "register=ok smStatus=enabled state=enabled\n");
  // Inside the quoted Exec value, each double quote of the path becomes two backslashes and a
  // quote. "My "Apps" Folder" is expected as My \\"Apps\\" Folder. The root is made canonical
  // because the program writes a canonical path.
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
  // Unset, empty and relative values are all expected to fall back to HOME/.config. Each round
  // disables again, so the next value starts with no entry.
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
  // The plist's exact bytes, kept so the enable run can be shown to leave it as it was.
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
  // Registration itself succeeds. Since the legacy agent is still present, the fresh snapshot
  // reports legacyConflict rather than enabled.
  EXPECT_EQ(enable.out, "register=ok smStatus=enabled state=legacyConflict\n");
  EXPECT_EQ(readFile(plist), plistBytes);
}

TEST_F(LoginProgramTest, FailuresPrintCodesAndOnlyRegistrationLogs) {
  fs::path program = copyApp(root_ / "Vexilo.app", "org.test.fail");
  fs::create_directories(config());
  // A plain file named autostart where the folder must go makes writing the entry fail with code
  // 7.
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
  // A folder with a child at the entry's own path; disable refuses it instead of removing it.
  fs::create_directories(config() / "autostart/org.test.fail.desktop/x");
  auto disable = run(program, "--disable-login");
  EXPECT_EQ(disable.status, 2);
  EXPECT_EQ(disable.out,
            "unregister=failed code=7 domain=SMAppServiceErrorDomain text=The autostart entry's "
            "path holds something other than a file, so it is not replaced or removed.\n");
  // Still only the enable failure's line: the failed disable adds none.
  EXPECT_EQ(logged().size(), 1u) << "a failed unregistration is not logged";
}

// What a user, a dotfiles manager or another program may have put at the
// autostart entry's path.
enum class At {
  nothing,
  ourEntry,
  // Our own text plus the two keys a desktop's startup settings use to switch an entry off.
  ourEntrySwitchedOff,
  foreignEntry,
  linkToOurEntry,
  linkToForeignEntry,
  danglingLink,
  folder,
  pipe,
  // Our own text, but with every permission bit cleared, so an ordinary user cannot read it.
  unreadableOurEntry,
};

// What a mode leaves at the path.
enum class After { nothing, ourEntry, unchanged };

// One mode's expected outcome: its single printed line without the newline, its exit status, and
// what it leaves at the entry path.
struct ModeOutcome {
  std::string line;
  int status;
  After after;
};

// One row of the occupant table: how the path is arranged, the state status must report, and what
// enable and disable must each do.
struct OccupantCase {
  const char* name;
  At at;
  const char* state;  // as --autostart-status prints it
  ModeOutcome enable;
  ModeOutcome disable;
};

// Lets googletest print a row by its name alone instead of its raw bytes.
void PrintTo(const OccupantCase& c, std::ostream* os) {
  *os << c.name;
}

const char* kOccupiedId = "org.test.occupied";

// The detail line for the three states the table uses; any other state gets the notRegistered
// text.
std::string detailOf(const std::string& state) {
  if (state == "enabled") {
    return "Зарегистрировано через SMAppService.mainApp.";
  }
  if (state == "requiresApproval") {
    return "Регистрация выполнена, но система ждёт подтверждения в «Системные настройки» → "
           "«Объекты входа».";
  }
  return "Автозапуск выключен (SMAppService: notRegistered).";
}

// The object at `path` as lstat sees it, with its contents: equal descriptions
// mean the very same object, untouched.
std::string describe(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    return "nothing";
  }
  std::ostringstream d;
  // The inode and permission bits, in octal (a 0644 file shows "mode 644"). A file replaced with
  // identical contents still gets a new inode, so its description differs.
  d << "inode " << st.st_ino << " mode " << std::oct << (st.st_mode & 07777) << ' ';
  if (S_ISLNK(st.st_mode)) {
    d << "link to " << fs::read_symlink(path);
  } else if (S_ISREG(st.st_mode)) {
    d << "file " << std::quoted(readFile(path));
  } else if (S_ISDIR(st.st_mode)) {
    d << "folder";
  } else {
    // FIFOs and other special files are described by their type bits only; they are never opened,
    // so reading cannot block.
    d << "other, type " << (st.st_mode & S_IFMT);
  }
  return d.str();
}

// Runs each mode against one occupant of the entry path from the table, checking the output and
// that nothing but our own entry is ever changed.
class OccupiedEntryTest : public LoginProgramTest,
                          public ::testing::WithParamInterface<OccupantCase> {
 protected:
  void SetUp() override {
    program_ = copyApp(root_ / "Vexilo.app", kOccupiedId);
    // The exact text the program writes for this copy, used both to plant "our" entry and to check
    // a freshly written one.
    ourText_ = "[Desktop Entry]\nType=Application\nName=Vexilo\nExec=\"" +
               fs::canonical(program_).string() + "\"\n";
  }

  fs::path entry() const {
    return config() / "autostart" / (std::string(kOccupiedId) + ".desktop");
  }
  // Where a dotfiles manager keeps the file it links to.
  fs::path linked() const { return root_ / "dotfiles/vexilo.desktop"; }

  // Starts each run from scratch by removing the config folder and the dotfiles folder. The
  // autostart folder then exists, empty, before the occupant is placed in it.
  void arrange(At at) {
    fs::remove_all(config());
    fs::remove_all(linked().parent_path());
    fs::create_directories(entry().parent_path());
    fs::create_directories(linked().parent_path());
    const std::string foreign =
        "[Desktop Entry]\nType=Application\nName=Notes\nExec=/usr/bin/notes --tray\n";
    switch (at) {
      case At::nothing:
        break;
      case At::ourEntry:
        write(entry(), ourText_);
        break;
      case At::ourEntrySwitchedOff:
        write(entry(), ourText_ + "Hidden=true\nX-GNOME-Autostart-enabled=false\n");
        break;
      case At::foreignEntry:
        write(entry(), foreign);
        break;
      case At::linkToOurEntry:
        write(linked(), ourText_);
        // The real file lives in the dotfiles folder; the entry path holds only a link to it.
        fs::create_symlink(linked(), entry());
        break;
      case At::linkToForeignEntry:
        write(linked(), foreign);
        fs::create_symlink(linked(), entry());
        break;
      case At::danglingLink:
        // The link points to the dotfiles path, but nothing is written there, so the link dangles.
        fs::create_symlink(linked(), entry());
        break;
      case At::folder:
        fs::create_directories(entry() / "inside");
        break;
      case At::pipe:
        // A FIFO at the entry path; on failure ASSERT_EQ ends arrange early and the test fails.
        ASSERT_EQ(::mkfifo(entry().c_str(), 0644), 0);
        break;
      case At::unreadableOurEntry:
        write(entry(), ourText_);
        // Clearing every bit is what lets the unreadable row produce "Permission denied", as long
        // as the program does not run with root's file access.
        fs::permissions(entry(), fs::perms::none);
        break;
    }
  }
  // Binary mode, so the text reaches the file byte for byte.
  static void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }

  // The mode as an ordinary user runs it. Root reads every file whatever its
  // mode; without these two capabilities it reads as the files' owner does.
  test::ProcessResult runAsUser(const std::string& mode) {
    std::vector<std::string> argv{program_.string(), mode};
    // Under root, setpriv drops those capabilities from both the inherited and the bounding set
    // before running the program.
    if (::geteuid() == 0) {
      argv.insert(argv.begin(), {"/usr/bin/setpriv", "--inh-caps=-dac_override,-dac_read_search",
                                 "--bounding-set=-dac_override,-dac_read_search", "--"});
    }
    auto result = test::runProcess(argv, environment_);
    EXPECT_EQ(result.err, "") << "standard error must stay empty";
    return result;
  }

  // Arranges the path again before each mode, so disable meets the table's occupant, not whatever
  // enable left behind.
  void expectMode(At at, const std::string& mode, const ModeOutcome& expected) {
    SCOPED_TRACE(mode);
    arrange(at);
    const std::string entryBefore = describe(entry());
    const std::string linkedBefore = describe(linked());

    auto result = runAsUser(mode);

    EXPECT_EQ(result.out, expected.line + "\n");
    EXPECT_EQ(result.status, expected.status);
    // Whatever the link led to is never touched.
    EXPECT_EQ(describe(linked()), linkedBefore);
    // How many names the autostart folder must hold afterwards: 1 for any object at the entry
    // path, 0 for none.
    std::size_t inFolder = 0;
    switch (expected.after) {
      case After::nothing:
        EXPECT_EQ(describe(entry()), "nothing");
        break;
      case After::ourEntry: {
        struct stat st {};
        ASSERT_EQ(::lstat(entry().c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // A freshly written entry must be a regular file with mode 0644, not a link or a folder.
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        EXPECT_EQ(readFile(entry()), ourText_);
        inFolder = 1;
        break;
      }
      case After::unchanged:
        EXPECT_EQ(describe(entry()), entryBefore);
        inFolder = entryBefore == "nothing" ? 0 : 1;
        break;
    }
    // No temporary or moved-aside copy is left beside it.
    EXPECT_EQ(
        std::distance(fs::directory_iterator(entry().parent_path()), fs::directory_iterator()),
        static_cast<std::ptrdiff_t>(inFolder));
  }

  fs::path program_;
  std::string ourText_;
};

TEST_P(OccupiedEntryTest, ThreeModesActOnlyOnOurOwnEntry) {
  const OccupantCase& c = GetParam();
  // As root without setpriv the program would read the unreadable entry, so the table's outcomes
  // could not hold.
  if (::geteuid() == 0 && !fs::exists("/usr/bin/setpriv")) {
    GTEST_SKIP() << "setpriv (util-linux) is needed to run the program without root's file access";
  }
  {
    SCOPED_TRACE("--autostart-status");
    arrange(c.at);
    const std::string before = describe(entry());
    auto status = runAsUser("--autostart-status");
    EXPECT_EQ(status.status, 0);
    // Every row's state is also what smStatus prints, so c.state fills both lines.
    EXPECT_EQ(status.out, statusLines(kOccupiedId, c.state, c.state, detailOf(c.state)));
    // Reading the status must not change the entry path in any way.
    EXPECT_EQ(describe(entry()), before);
  }
  expectMode(c.at, "--enable-login", c.enable);
  expectMode(c.at, "--disable-login", c.disable);
}

// Writing our entry succeeds and the service then reports enabled.
const ModeOutcome kWritesOurs{"register=ok smStatus=enabled state=enabled", 0, After::ourEntry};
// Removing our entry succeeds and leaves nothing at the path.
const ModeOutcome kRemovesOurs{"unregister=ok smStatus=notRegistered state=notRegistered", 0,
                               After::nothing};
// The desktop's switch stays the desktop's: enabling points there.
const ModeOutcome kPointsToTheSwitch{
    "register=failed code=11 domain=SMAppServiceErrorDomain text=The autostart entry is switched "
    "off in the desktop's startup settings; switch it on there.",
    2, After::unchanged};

// The same refusal from both switching modes, the path left as it was.
OccupantCase leftAlone(const char* name, At at, const std::string& reason) {
  // Both refusals share one reason and code 7. A link row yields "register=failed code=7
  // domain=SMAppServiceErrorDomain text=The autostart entry is a symbolic link, so it is not
  // replaced or removed.".
  auto refused = [&](const std::string& action) {
    return ModeOutcome{action + "=failed code=7 domain=SMAppServiceErrorDomain text=" + reason +
                           ", so it is not replaced or removed.",
                       2, After::unchanged};
  };
  // Each occupant left alone reads as notRegistered to --autostart-status.
  return OccupantCase{name, at, "notRegistered", refused("register"), refused("unregister")};
}

const std::string kNotOurs = "The autostart entry does not start this program";
const std::string kLink = "The autostart entry is a symbolic link";
const std::string kNotAFile = "The autostart entry's path holds something other than a file";
// The reason text includes the system's wording for the read error.
const std::string kUnreadable = "The autostart entry cannot be read (Permission denied)";

// Each row's name becomes the test's suffix, such as
// Table/OccupiedEntryTest.ThreeModesActOnlyOnOurOwnEntry/Pipe.
INSTANTIATE_TEST_SUITE_P(
    Table, OccupiedEntryTest,
    ::testing::Values(OccupantCase{"Nothing", At::nothing, "notRegistered", kWritesOurs,
                                   kRemovesOurs},
                      OccupantCase{"OurEntry", At::ourEntry, "enabled", kWritesOurs, kRemovesOurs},
                      OccupantCase{"OurEntrySwitchedOff", At::ourEntrySwitchedOff,
                                   "requiresApproval", kPointsToTheSwitch, kRemovesOurs},
                      leftAlone("ForeignEntry", At::foreignEntry, kNotOurs),
                      leftAlone("LinkToOurEntry", At::linkToOurEntry, kLink),
                      leftAlone("LinkToForeignEntry", At::linkToForeignEntry, kLink),
                      leftAlone("DanglingLink", At::danglingLink, kLink),
                      leftAlone("Folder", At::folder, kNotAFile),
                      leftAlone("Pipe", At::pipe, kNotAFile),
                      leftAlone("UnreadableOurEntry", At::unreadableOurEntry, kUnreadable)),
    [](const auto& info) { return std::string(info.param.name); });

// A program copied to a plain bin folder has no Info.plist above it, so it has no identifier.
TEST_F(LoginProgramTest, ProgramOutsideABundleHasNothingToRegister) {
  fs::path program = root_ / "bin/Vexilo";
  fs::create_directories(program.parent_path());
  fs::copy_file(kBuiltProgram, program);

  auto status = run(program, "--autostart-status");
  EXPECT_EQ(status.status, 0);
  // With no identifier, status prints bundle=nil, the state unknown and smStatus notFound.
  EXPECT_EQ(status.out,
            statusLines("nil", "unknown", "notFound",
                        "SMAppService не нашёл приложение (notFound). Для login item нужен .app в "
                        "стабильном месте (/Applications) и корректная подпись; staging-копия вне "
                        "/Applications даёт notFound."));
  auto enable = run(program, "--enable-login");
  EXPECT_EQ(enable.status, 2);
  // Code 8, unlike the code 7 of path problems, marks the missing bundle identifier.
  EXPECT_EQ(enable.out,
            "register=failed code=8 domain=SMAppServiceErrorDomain text=The program is not "
            "inside an application bundle with an identifier, so no login item can start it.\n");
  // The failed enable does not even create the config folder.
  EXPECT_FALSE(fs::exists(config()));
}

}  // namespace
}  // namespace vexilo
