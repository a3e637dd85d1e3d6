/*
 * Tests the XDG autostart backend: `XdgLoginItemService` reading, writing and removing a .desktop
 * entry named after the bundle identifier, plus Exec quoting, detached process start, program
 * lookup, the choice of startup settings tool and the autostart folder path. Each fixture test
 * builds an `XdgLoginEnvironment` rooted in a temporary folder with search path "/nonexistent", so
 * no system program is found unless a test puts one in its own bin folder. Results are compared as
 * whole `LoginItemError` values (code, domain and text) or status constants. `DesktopLauncherTest`
 * hands a registered entry to gio and checks, through a marker file the started script writes,
 * which executable actually ran; it is skipped where gio is absent.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/PropertyList.h"
#include "platform/login/DesktopEntry.h"
#include "platform/login/DetachedProcess.h"
#include "platform/login/XdgLoginItems.h"
#include "tests/login/LoginTestSupport.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

namespace vexilo::platform {
namespace {

namespace fs = std::filesystem;
using test::readFile;

// Codes 7 and 8 in the same domain that the toggle maps to its service-unavailable and
// missing-plist alerts.
const LoginItemError kFolderUnwritable{7, "SMAppServiceErrorDomain",
                                       "The autostart folder cannot be written."};
const LoginItemError kNoBundle{8, "SMAppServiceErrorDomain",
                               "The program is not inside an application bundle with an "
                               "identifier, so no login item can start it."};

// Creates the parent folders, writes the script and gives the owner read, write and execute; the
// default replace mode leaves group and others with no bits.
void writeExecutable(const fs::path& path, const std::string& script) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << script;
  fs::permissions(path, fs::perms::owner_all);
}

// Waits for a file that a started program writes; such a program runs on its
// own schedule.
std::string awaitFile(const fs::path& path) {
  // Up to 500 polls of 10 ms, about five seconds; after the last poll it reads whatever is there,
  // so a program that never wrote fails the comparison that follows.
  for (int i = 0; i < 500 && !fs::exists(path); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return readFile(path);
}

class XdgLoginItemsTest : public ::testing::Test {
 protected:
  // The default identifier matches the file name `entry()` expects; tests pass nullopt or odd
  // identifiers to reach the no-bundle cases.
  XdgLoginEnvironment environment(std::optional<std::string> id = "com.example.vexilo") const {
    XdgLoginEnvironment env;
    env.bundleIdentifier = std::move(id);
    env.isAppBundle = true;
    // The executable does not have to exist; most tests only compare entry text built from this
    // path.
    env.executablePath = dir_ / "Apps/Vexilo.app/Contents/MacOS/Vexilo";
    env.autostartDirectory = autostart();
    // An entry that cannot exist as an absolute folder, so `findProgram` finds nothing unless a
    // test sets its own path.
    env.searchPath = "/nonexistent";
    return env;
  }
  fs::path autostart() const { return dir_ / "config/autostart"; }
  // The entry's file name is the bundle identifier plus ".desktop".
  fs::path entry() const { return autostart() / "com.example.vexilo.desktop"; }
  // The exact text `registerMainApp` writes for this executable; used as the baseline that cases
  // add to or compare against.
  std::string ourEntry() const { return *autostartEntryText(environment().executablePath); }
  void writeEntry(const std::string& text) {
    fs::create_directories(autostart());
    // Binary mode writes the text byte for byte, including the CRLF case.
    std::ofstream(entry(), std::ios::binary) << text;
  }

  test::TempDir dir_;
};

TEST_F(XdgLoginItemsTest, EntryStartsTheBundleExecutable) {
  // Only the executable path is quoted; the Name line is the fixed program name here.
  EXPECT_EQ(ourEntry(), "[Desktop Entry]\nType=Application\nName=Vexilo\nExec=\"" +
                            (dir_ / "Apps/Vexilo.app/Contents/MacOS/Vexilo").string() + "\"\n");
}

struct StatusCase {
  const char* name;
  const char* extra;                  // appended to our own entry; nullptr: no entry at all
  const char* replacement = nullptr;  // used instead of our entry when set
  // Status `status()` must report; the constants used elsewhere show 1 as enabled, 2 as requires
  // approval and 0 as not registered.
  long expected;
};

void PrintTo(const StatusCase& c, std::ostream* os) {
  *os << c.name;
}

class XdgStatusTest : public XdgLoginItemsTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(XdgStatusTest, ReadsTheEntry) {
  const StatusCase& c = GetParam();
  if (c.replacement) {
    std::string text = c.replacement;
    // Replaces only the first "{exec}" (6 characters) with the quoted Exec value, so hand-written
    // entries can still start our executable.
    auto at = text.find("{exec}");
    if (at != std::string::npos) {
      text.replace(at, 6, *desktopExecValue(environment().executablePath.string()));
    }
    writeEntry(text);
  } else if (c.extra) {
    writeEntry(ourEntry() + c.extra);
  }
  // The service is built after the file is written and reads it when `status()` is called.
  XdgLoginItemService service(environment());
  EXPECT_EQ(service.status(), c.expected);
}

// Only keys in the [Desktop Entry] group count: Hidden=true or X-GNOME-Autostart-enabled=false
// gives 2, the last value of a repeated key wins, and the same key in another group is ignored.
// Blank lines, comments, CRLF and spaces around "=" and after the value are tolerated, so "Exec =
// {exec}  " still matches. An entry for another program, a non-Application type or an Exec outside
// the group gives 0, even when switched off.
INSTANTIATE_TEST_SUITE_P(
    Table, XdgStatusTest,
    ::testing::Values(
        StatusCase{"NoEntry", nullptr, nullptr, 0}, StatusCase{"OurEntry", "", nullptr, 1},
        StatusCase{"HiddenTrue", "Hidden=true\n", nullptr, 2},
        StatusCase{"HiddenFalse", "Hidden=false\n", nullptr, 1},
        StatusCase{"GnomeSwitchedOff", "X-GNOME-Autostart-enabled=false\n", nullptr, 2},
        StatusCase{"GnomeSwitchedOn", "X-GNOME-Autostart-enabled=true\n", nullptr, 1},
        StatusCase{"LastKeyWins", "Hidden=true\nHidden=false\n", nullptr, 1},
        StatusCase{"HiddenInAnotherGroup", "[Desktop Action x]\nHidden=true\n", nullptr, 1},
        StatusCase{"BlanksCommentsAndCrLf", nullptr,
                   "# written by hand\r\n\r\n[Desktop Entry]\r\nType = Application\r\n"
                   "Exec =  {exec}  \r\nHidden= true\r\n",
                   2},
        StatusCase{"AnotherProgram", nullptr,
                   "[Desktop Entry]\nType=Application\nExec=\"/usr/bin/other\"\n", 0},
        StatusCase{"AnotherProgramSwitchedOff", nullptr,
                   "[Desktop Entry]\nType=Application\nExec=\"/usr/bin/other\"\nHidden=true\n", 0},
        StatusCase{"NotAnApplication", nullptr, "[Desktop Entry]\nType=Link\nExec={exec}\n", 0},
        StatusCase{"ExecOutsideTheGroup", nullptr, "[Other]\nType=Application\nExec={exec}\n", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(XdgLoginItemsTest, NoBundleToPointAtIsNotFoundAndCannotChange) {
  // Each case lacks a usable identifier: missing, empty, containing a slash, or "..".
  std::vector<std::pair<const char*, XdgLoginEnvironment>> cases{
      {"no identifier", environment(std::nullopt)},
      {"empty identifier", environment("")},
      {"identifier with a slash", environment("../../escape")},
      {"identifier dot-dot", environment("..")},
  };
  // A valid identifier but outside an app bundle must be refused the same way.
  XdgLoginEnvironment loose = environment();
  loose.isAppBundle = false;
  cases.emplace_back("not inside a .app", loose);
  for (auto& [name, env] : cases) {
    SCOPED_TRACE(name);
    XdgLoginItemService service(env);
    EXPECT_EQ(service.status(), loginItemNotFound);
    EXPECT_EQ(service.registerMainApp(), kNoBundle);
    EXPECT_EQ(service.unregisterMainApp(), kNoBundle);
  }
  // Nothing was created: no config folder, and "../../escape" did not write dir_/escape.desktop by
  // climbing out of dir_/config/autostart.
  EXPECT_FALSE(fs::exists(dir_ / "config"));
  EXPECT_FALSE(fs::exists(dir_ / "escape.desktop"));
}

TEST_F(XdgLoginItemsTest, RegisterWritesOurEntryAndUnregisterRemovesIt) {
  XdgLoginItemService service(environment());
  ASSERT_EQ(service.registerMainApp(), std::nullopt);
  EXPECT_EQ(readFile(entry()), ourEntry());
  struct stat st {};
  ASSERT_EQ(::stat(entry().c_str(), &st), 0);
  // Masking with 07777 keeps the setuid, setgid and sticky bits too, so the mode must be exactly
  // 0644.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  // Written through a temporary file: nothing else is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(autostart()), fs::directory_iterator()), 1);
  EXPECT_EQ(service.status(), loginItemEnabled);
  // Registering again is harmless.
  EXPECT_EQ(service.registerMainApp(), std::nullopt);
  EXPECT_EQ(service.status(), loginItemEnabled);

  ASSERT_EQ(service.unregisterMainApp(), std::nullopt);
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_EQ(service.status(), loginItemNotRegistered);
  // Nothing registered: nothing to do, and that is no failure.
  EXPECT_EQ(service.unregisterMainApp(), std::nullopt);
}

// Ours is a regular file that starts this executable, whatever else the user
// added to it; an entry of an earlier place of the program is not.
TEST_F(XdgLoginItemsTest, RegisterRewritesOnlyAnEntryOfOurs) {
  XdgLoginItemService service(environment());
  // An extra key does not make the entry someone else's; registering rewrites it to exactly our
  // text, dropping the extra line.
  writeEntry(ourEntry() + "X-GNOME-Autostart-Delay=5\n");
  ASSERT_EQ(service.registerMainApp(), std::nullopt);
  EXPECT_EQ(readFile(entry()), ourEntry());
  EXPECT_EQ(service.status(), loginItemEnabled);

  // A switched-off entry of ours is refused with code 11 and left as it is, so the user's choice
  // in the desktop settings is kept.
  const std::string switchedOff = ourEntry() + "Hidden=true\n";
  writeEntry(switchedOff);
  EXPECT_EQ(service.registerMainApp(),
            (LoginItemError{11, "SMAppServiceErrorDomain",
                            "The autostart entry is switched off in the desktop's startup "
                            "settings; switch it on there."}));
  EXPECT_EQ(readFile(entry()), switchedOff);
  EXPECT_EQ(service.status(), loginItemRequiresApproval);

  // Exec names another path, so the entry is not ours: register and unregister both refuse with
  // code 7 and leave it unchanged, and the status reads as not registered.
  const std::string elsewhere = "[Desktop Entry]\nType=Application\nExec=/old/Vexilo\n";
  writeEntry(elsewhere);
  const LoginItemError notOurs{7, "SMAppServiceErrorDomain",
                               "The autostart entry does not start this program, so it is not "
                               "replaced or removed."};
  EXPECT_EQ(service.registerMainApp(), notOurs);
  EXPECT_EQ(service.unregisterMainApp(), notOurs);
  EXPECT_EQ(readFile(entry()), elsewhere);
  EXPECT_EQ(service.status(), loginItemNotRegistered);
}

// An entry of ours too big to be one (or any file that big) is not read to
// its end, and is somebody else's.
TEST_F(XdgLoginItemsTest, AnOversizedEntryIsNotOurs) {
  XdgLoginItemService service(environment());
  // Our own text padded by a comment of 64 KiB, so the file is larger than our entry by at least
  // that much.
  const std::string padded = ourEntry() + "# " + std::string(64 * 1024, 'x') + "\n";
  writeEntry(padded);
  EXPECT_EQ(service.status(), loginItemNotRegistered);
  EXPECT_EQ(service.unregisterMainApp(),
            (LoginItemError{7, "SMAppServiceErrorDomain",
                            "The autostart entry does not start this program, so it is not "
                            "replaced or removed."}));
  EXPECT_EQ(readFile(entry()), padded);
}

TEST_F(XdgLoginItemsTest, FailuresCarryServiceCodes) {
  // A file where the autostart folder should be: nothing can be written there,
  // which root's permissions cannot get around either.
  fs::create_directories(autostart().parent_path());
  // A regular file takes the autostart folder's place.
  std::ofstream(autostart()) << "not a folder";
  XdgLoginItemService service(environment());
  // Register cannot create the folder and reports code 7; nothing counts as registered.
  EXPECT_EQ(service.registerMainApp(), kFolderUnwritable);
  EXPECT_EQ(service.status(), loginItemNotRegistered);
  // No entry can exist below a file: unregistering has nothing to do.
  EXPECT_EQ(service.unregisterMainApp(), std::nullopt);

  fs::remove(autostart());
  // A folder at the entry's path is neither read as an entry nor removed.
  fs::create_directories(entry() / "inside");
  EXPECT_EQ(service.status(), loginItemNotRegistered);
  EXPECT_EQ(service.unregisterMainApp(),
            (LoginItemError{7, "SMAppServiceErrorDomain",
                            "The autostart entry's path holds something other than a file, so it "
                            "is not replaced or removed."}));
  EXPECT_TRUE(fs::is_directory(entry() / "inside"));

  XdgLoginEnvironment newline = environment();
  // A newline in the path cannot be put into an Exec value (see the Newline quoting case), so
  // register fails with code 10.
  newline.executablePath = dir_ / "Line\nBreak.app/Contents/MacOS/Vexilo";
  // The folder is removed first, so the missing entry afterwards shows that register wrote
  // nothing.
  fs::remove_all(autostart());
  XdgLoginItemService unwritable(newline);
  EXPECT_EQ(unwritable.registerMainApp(),
            (LoginItemError{10, "SMAppServiceErrorDomain",
                            "The program's path cannot be written into an autostart entry."}));
  EXPECT_FALSE(fs::exists(entry()));
}

TEST_F(XdgLoginItemsTest, LegacyAgentIsOnlyRead) {
  fs::path agents = dir_ / "Library/LaunchAgents";
  fs::create_directories(agents);
  // A labelled agent written in binary format, next to an unlabelled one and one that does not
  // parse.
  PlistValue agent(PlistDictionary{{"Label", "com.example.vexilo"},
                                   {"ProgramArguments", PlistArray{"/Applications/Vexilo.app"}},
                                   {"RunAtLoad", true}});
  ASSERT_TRUE(writePropertyListFile(agents / "agent.plist", agent, PlistFormat::binary));
  ASSERT_TRUE(writePropertyListFile(agents / "nolabel.plist", PlistValue(PlistDictionary{})));
  std::ofstream(agents / "garbage.plist") << "not a property list";
  std::string before = readFile(agents / "agent.plist");

  XdgLoginItemService service(environment());
  // Only the labelled agent counts as present (not registered); the unlabelled, unreadable and
  // missing files read as not found, and the agent's bytes stay unchanged.
  EXPECT_EQ(service.statusForLegacyURL(agents / "agent.plist"), loginItemNotRegistered);
  EXPECT_EQ(service.statusForLegacyURL(agents / "nolabel.plist"), loginItemNotFound);
  EXPECT_EQ(service.statusForLegacyURL(agents / "garbage.plist"), loginItemNotFound);
  EXPECT_EQ(service.statusForLegacyURL(agents / "missing.plist"), loginItemNotFound);
  EXPECT_EQ(readFile(agents / "agent.plist"), before);
}

struct ExecCase {
  const char* name;
  std::string path;
  // Raw strings show the escapes as stored. For example, a"b first becomes \" inside the quotes,
  // then the string escaping doubles the backslash, giving \\".
  std::optional<std::string> expected;  // the value as the file holds it
};

void PrintTo(const ExecCase& c, std::ostream* os) {
  *os << c.name;
}

class DesktopExecValueTest : public ::testing::TestWithParam<ExecCase> {};

TEST_P(DesktopExecValueTest, QuotesThenEscapes) {
  // nullopt means the path cannot be written as an Exec value at all.
  EXPECT_EQ(desktopExecValue(GetParam().path), GetParam().expected);
}

// A percent sign is doubled rather than backslash-escaped; single quotes and shell signs pass
// unchanged inside the double quotes. Control characters, malformed or out-of-range UTF-8 and the
// empty path are rejected.
INSTANTIATE_TEST_SUITE_P(
    Table, DesktopExecValueTest,
    ::testing::Values(ExecCase{"Plain", "/opt/Vexilo.app/V", R"("/opt/Vexilo.app/V")"},
                      ExecCase{"Space", "/opt/My Apps/V", R"("/opt/My Apps/V")"},
                      ExecCase{"DoubleQuote", R"(/opt/a"b/V)", R"("/opt/a\\"b/V")"},
                      ExecCase{"Backslash", R"(/opt/a\b/V)", R"("/opt/a\\\\b/V")"},
                      ExecCase{"Dollar", "/opt/$HOME/V", R"("/opt/\\$HOME/V")"},
                      ExecCase{"Backtick", "/opt/`id`/V", R"("/opt/\\`id\\`/V")"},
                      ExecCase{"Percent", "/opt/100%/%f", R"("/opt/100%%/%%f")"},
                      ExecCase{"SingleQuoteAndShellSigns", "/opt/it's;|&<>*?#~()/V",
                               R"("/opt/it's;|&<>*?#~()/V")"},
                      ExecCase{"Cyrillic", "/opt/Программы/V", R"("/opt/Программы/V")"},
                      ExecCase{"Newline", "/opt/a\nb/V", std::nullopt},
                      ExecCase{"Tab", "/opt/a\tb/V", std::nullopt},
                      ExecCase{"Delete", "/opt/a\x7f/V", std::nullopt},
                      ExecCase{"InvalidUtf8", "/opt/\xff/V", std::nullopt},
                      ExecCase{"OverlongUtf8", "/opt/\xc0\xaf/V", std::nullopt},
                      // Forms the C library still decodes but UTF-8 no longer has.
                      ExecCase{"SixByteForm", "/opt/\xfc\x9a\x89\x9b\x9a\x8f/V", std::nullopt},
                      ExecCase{"BeyondU10FFFF", "/opt/\xf4\x90\x80\x80/V", std::nullopt},
                      ExecCase{"Empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// GLib's launcher, which GNOME and others use for autostart entries, reads
// the entry as a session manager does at login.
class DesktopLauncherTest : public XdgLoginItemsTest {
 protected:
  // gio is looked up only in /usr/bin and /bin; skipping in SetUp means the test body never runs.
  void SetUp() override {
    gio_ = findProgram("gio", "/usr/bin:/bin");
    if (!gio_) {
      GTEST_SKIP() << "gio (libglib2.0-bin) is not installed";
    }
  }
  // Every program here, ours or a decoy, writes the path it was started as.
  void writeRecorder(const fs::path& program) {
    // The script prints $0 and $# into a .tmp file and renames it, so `awaitFile` never reads a
    // half-written marker; a count of 0 shows no arguments were added.
    writeExecutable(program,
                    "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$#\" > \"$VEXILO_MARKER.tmp\"\n"
                    "mv \"$VEXILO_MARKER.tmp\" \"$VEXILO_MARKER\"\n");
  }
  // EXPECT rather than ASSERT, because the helper returns a value.
  fs::path registerAppIn(const std::string& folder) {
    XdgLoginEnvironment env = environment();
    env.executablePath = dir_ / folder / "Vexilo.app/Contents/MacOS/Vexilo";
    writeRecorder(env.executablePath);
    XdgLoginItemService service(env);
    EXPECT_EQ(service.registerMainApp(), std::nullopt);
    EXPECT_EQ(service.status(), loginItemEnabled);
    return env.executablePath;
  }
  test::ProcessResult launch() {
    // The child gets the marker path, HOME and XDG_RUNTIME_DIR in the temporary folder, and the
    // session bus address and DISPLAY given as `test::kUnset`.
    return test::runProcess({gio_->string(), "launch", entry().string()},
                            {{"VEXILO_MARKER", marker().string()},
                             {"DBUS_SESSION_BUS_ADDRESS", test::kUnset},
                             {"DISPLAY", test::kUnset},
                             {"XDG_RUNTIME_DIR", dir_.path().string()},
                             {"HOME", dir_.path().string()}});
  }
  fs::path marker() const { return dir_ / "started"; }

  std::optional<fs::path> gio_;
};

TEST_F(DesktopLauncherTest, StartsExactlyTheRegisteredFile) {
  // The folder name holds spaces, both quote kinds, $, a backtick, a backslash, ; and >, and the
  // marker must still name exactly this program with no arguments.
  fs::path program = registerAppIn("a b \"c\" 'd' $HOME `id` \\e ; x > y");
  auto launched = launch();
  ASSERT_EQ(launched.status, 0) << launched.err;
  EXPECT_EQ(awaitFile(marker()), program.string() + "\n0\n");
}

// GLib looks for the program before undoing "%%", so it refuses such an entry
// outright; what matters is that no launcher ever starts another file.
TEST_F(DesktopLauncherTest, PercentSignNeverStartsAnotherFile) {
  fs::path program = registerAppIn("100%f");
  // Decoys sit where a wrong reading of "%f" or "%%" would lead, and each would write its own path
  // into the marker.
  for (const char* decoy : {"100", "100%%f", "100f"}) {
    writeRecorder(dir_ / decoy / "Vexilo.app/Contents/MacOS/Vexilo");
  }
  auto launched = launch();
  // gio may refuse the entry; if so, the marker must be absent, so no decoy started.
  if (launched.status != 0) {
    EXPECT_FALSE(fs::exists(marker())) << "a refused entry must start nothing";
    return;
  }
  EXPECT_EQ(awaitFile(marker()), program.string() + "\n0\n");
}

TEST(DetachedProcessTest, StartsTheProgramWithExactArguments) {
  test::TempDir dir;
  fs::path program = dir / "record";
  fs::path marker = dir / "args";
  writeExecutable(program, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + marker.string() +
                               ".tmp\"\nmv \"" + marker.string() + ".tmp\" \"" + marker.string() +
                               "\"\n");
  // The arguments reach the program one by one, without shell interpretation, so "; rm -rf /" is
  // just text.
  EXPECT_TRUE(runDetached({program.string(), "a b", "$HOME", "; rm -rf /"}));
  EXPECT_EQ(awaitFile(marker), "a b\n$HOME\n; rm -rf /\n");

  std::ofstream(dir / "plain") << "not executable";
  // A file without execute permission, a missing file and an empty argument list all return false.
  EXPECT_FALSE(runDetached({(dir / "plain").string()}));
  EXPECT_FALSE(runDetached({(dir / "missing").string()}));
  EXPECT_FALSE(runDetached({"record"}));  // never looked up relative to anything
  EXPECT_FALSE(runDetached({}));
}

struct SettingsCase {
  const char* name;
  const char* currentDesktop;
  std::vector<std::string> installed;
  std::vector<std::string> expected;  // program name first; {autostart} for the folder
};

void PrintTo(const SettingsCase& c, std::ostream* os) {
  *os << c.name;
}

class StartupSettingsTest : public XdgLoginItemsTest,
                            public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(StartupSettingsTest, OpensTheDesktopsOwnSettingsElseTheFolder) {
  const SettingsCase& c = GetParam();
  fs::path bin = dir_ / "bin";
  fs::create_directories(bin);
  for (const auto& name : c.installed) {
    writeExecutable(bin / name, "#!/bin/sh\n");
  }
  XdgLoginEnvironment env = environment();
  // "/nonexistent" comes first, so only programs in the test's bin folder can be found.
  env.searchPath = "/nonexistent:" + bin.string();
  env.currentDesktop = c.currentDesktop;
  std::vector<std::vector<std::string>> runs;
  // The runner records each argv instead of starting anything and reports success.
  XdgLoginItemService service(env, [&](const std::vector<std::string>& argv) {
    runs.push_back(argv);
    return true;
  });

  bool opened = service.openSystemSettingsLoginItems();

  // An empty expectation means nothing suitable is installed: the call returns false and runs
  // nothing.
  if (c.expected.empty()) {
    EXPECT_FALSE(opened);
    EXPECT_TRUE(runs.empty());
    return;
  }
  EXPECT_TRUE(opened);
  // The program is expected by its absolute path in bin, followed by its arguments, with
  // "{autostart}" replaced by the folder path.
  std::vector<std::string> expected{(bin / c.expected[0]).string()};
  for (std::size_t i = 1; i < c.expected.size(); ++i) {
    expected.push_back(c.expected[i] == "{autostart}" ? autostart().string() : c.expected[i]);
  }
  EXPECT_EQ(runs, std::vector<std::vector<std::string>>{expected});
  if (c.expected[0] == "xdg-open") {
    // When falling back to xdg-open, the autostart folder must have been created so there is
    // something to open.
    EXPECT_TRUE(fs::is_directory(autostart()));
  }
}

// The current desktop's own tool wins even when others are installed. KDE uses systemsettings with
// kcm_autostart, and systemsettings5 when only that is installed. "ubuntu:GNOME" is matched
// through its GNOME part. Xfce picks its session settings over xdg-open. An unknown desktop uses
// an installed tool of another desktop. Without any tool, xdg-open opens the folder, and with
// nothing installed the call fails.
INSTANTIATE_TEST_SUITE_P(
    Table, StartupSettingsTest,
    ::testing::Values(
        SettingsCase{"Plasma6",
                     "KDE",
                     {"gnome-session-properties", "systemsettings"},
                     {"systemsettings", "kcm_autostart"}},
        SettingsCase{"Plasma5", "KDE", {"systemsettings5"}, {"systemsettings5", "kcm_autostart"}},
        SettingsCase{"UbuntuGnome",
                     "ubuntu:GNOME",
                     {"xfce4-session-settings", "gnome-session-properties"},
                     {"gnome-session-properties"}},
        SettingsCase{
            "Cinnamon", "X-Cinnamon", {"cinnamon-settings"}, {"cinnamon-settings", "startup"}},
        SettingsCase{
            "Xfce", "XFCE", {"xfce4-session-settings", "xdg-open"}, {"xfce4-session-settings"}},
        SettingsCase{"UnknownDesktopUsesAnyInstalled",
                     "i3",
                     {"mate-session-properties"},
                     {"mate-session-properties"}},
        SettingsCase{"NoSettingsOpensTheFolder", "LXQt", {"xdg-open"}, {"xdg-open", "{autostart}"}},
        SettingsCase{"NothingToOpenWith", "GNOME", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(XdgLoginItemsTest, RelativeSearchPathEntriesAreNeverUsed) {
  fs::path bin = dir_ / "bin";
  writeExecutable(bin / "xdg-open", "#!/bin/sh\n");
  fs::path relative = fs::relative(bin, fs::current_path());
  ASSERT_FALSE(relative.is_absolute());
  // The relative entry, the empty entry and "." are all skipped, even though the relative entry
  // does hold xdg-open.
  EXPECT_EQ(findProgram("xdg-open", relative.string() + "::."), std::nullopt);
  // The same program is found once the absolute bin folder follows the relative one.
  EXPECT_EQ(findProgram("xdg-open", relative.string() + ":" + bin.string()), bin / "xdg-open");
}

TEST(XdgAutostartDirectoryTest, ConfigHomeMustBeAbsolute) {
  // A config home is used only when it is absolute; null, empty or relative values fall back to
  // home/.config/autostart.
  EXPECT_EQ(xdgAutostartDirectory("/home/u", "/cfg"), fs::path("/cfg/autostart"));
  EXPECT_EQ(xdgAutostartDirectory("/home/u", nullptr), fs::path("/home/u/.config/autostart"));
  EXPECT_EQ(xdgAutostartDirectory("/home/u", ""), fs::path("/home/u/.config/autostart"));
  EXPECT_EQ(xdgAutostartDirectory("/home/u", "rel/cfg"), fs::path("/home/u/.config/autostart"));
}

}  // namespace
}  // namespace vexilo::platform
