// `cmake --install` into a temporary DESTDIR, checked the way a user and the
// desktop's own tools see the result.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/login/DesktopEntry.h"
#include "tests/support/Files.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"
#include "vexilo/BuildSettings.h"

namespace vexilo {
namespace {

namespace fs = std::filesystem;

// A space in the prefix: the desktop entry and the login item must quote it.
const std::string kPrefix = "/opt/Vexilo Test";
// The build passes in the application identifier. It names the installed desktop entry, the D-Bus
// service, the metainfo file and the icons, so each test builds those file names from it.
const std::string kAppId = VEXILO_TEST_APP_ID;
// Relative to the prefix. It is joined onto root() wherever a bundle path is needed.
const fs::path kBundle = "lib/vexilo/Vexilo.app";

using test::readFile;

// Width and height from a PNG's IHDR chunk (big-endian, at offset 16).
std::pair<std::uint32_t, std::uint32_t> pngSize(const fs::path& path) {
  // Reads the whole file. Anything shorter than 24 bytes (8 signature, 4 chunk length, 4 chunk
  // type, 8 for width and height) or not starting with a PNG signature and an IHDR chunk gives {0,
  // 0}. The size comparison then fails instead of reading past the end.
  std::string data = readFile(path);
  if (data.size() < 24 || data.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
      data.compare(12, 4, "IHDR") != 0) {
    return {0, 0};
  }
  // Assembles four bytes most-significant first: bytes 00 00 01 00 at `at` give 256. The cast to
  // unsigned char keeps bytes of 0x80 and above from sign-extending into the upper bits.
  auto word = [&](std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      value = (value << 8) | static_cast<unsigned char>(data[at + i]);
    }
    return value;
  };
  return {word(16), word(20)};
}

// The name is passed as $0 rather than spliced into the script, so the shell never parses it.
// `command -v` exits 0 only when the name resolves on PATH.
bool toolPresent(const std::string& name) {
  return test::runProcess({"/bin/sh", "-c", "command -v \"$0\"", name}).status == 0;
}

// A tool of the system, found on PATH.
test::ProcessResult runTool(std::vector<std::string> argv,
                            const std::map<std::string, std::string>& environment = {}) {
  // Putting env first makes the tool name a PATH lookup. The environment map is forwarded
  // unchanged to runProcess.
  argv.insert(argv.begin(), "/usr/bin/env");
  return test::runProcess(argv, environment);
}

// The prefix goes on the command line and DESTDIR goes in the environment, so every file lands
// under destdir followed by the full prefix.
test::ProcessResult install(const fs::path& destdir) {
  return test::runProcess(
      {VEXILO_TEST_CMAKE, "--install", VEXILO_TEST_BINARY_DIR, "--prefix", kPrefix},
      {{"DESTDIR", destdir.string()}});
}

// All TEST_F cases below share one installation, made once per suite, and only read it.
class InstallTreeTest : public ::testing::Test {
 protected:
  // Runs before the first test of the suite. A failed install stops here with cmake's output
  // attached.
  static void SetUpTestSuite() {
    destdir_ = new test::TempDir();
    auto result = install(destdir_->path());
    ASSERT_EQ(result.status, 0) << result.out << result.err;
  }
  // Releases the shared temporary directory. The pointer is reset so nothing refers to it
  // afterwards.
  static void TearDownTestSuite() {
    delete destdir_;
    destdir_ = nullptr;
  }

  // The leading '/' is dropped because joining an absolute path replaces the left side.
  // "/opt/Vexilo Test" becomes "opt/Vexilo Test", giving destdir/opt/Vexilo Test.
  static fs::path root() { return destdir_->path() / kPrefix.substr(1); }
  static fs::path program() { return root() / kBundle / "Contents/MacOS/Vexilo"; }

  // Owned by the suite: created in SetUpTestSuite and deleted in TearDownTestSuite.
  static test::TempDir* destdir_;
};

test::TempDir* InstallTreeTest::destdir_ = nullptr;

TEST_F(InstallTreeTest, TreeHoldsEveryPart) {
  const std::vector<std::string> files = {
      "lib/vexilo/Vexilo.app/Contents/MacOS/Vexilo",
      "lib/vexilo/Vexilo.app/Contents/PlugIns/libvexilo-desktop.so",
      "lib/vexilo/Vexilo.app/Contents/PlugIns/libvexilo-update.so",
      "lib/vexilo/Vexilo.app/Contents/Info.plist",
      "bin/vexilo-release",
      "share/applications/" + kAppId + ".desktop",
      "share/dbus-1/services/" + kAppId + ".service",
      "share/metainfo/" + kAppId + ".metainfo.xml",
      "share/icons/hicolor/scalable/apps/" + kAppId + ".svg",
      "share/man/man1/vexilo.1.gz",
      "share/man/man1/vexilo-release.1.gz",
      "share/doc/vexilo/copyright",
      "share/doc/vexilo/changelog.gz",
  };
  for (const auto& file : files) {
    // symlink_status does not follow links, so an entry installed as a symlink fails this check
    // even if its target is a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(root() / file))) << file;
  }
  for (const auto& program :
       {"lib/vexilo/Vexilo.app/Contents/MacOS/Vexilo", "bin/vexilo-release"}) {
    // fs::status follows links. The check is that anyone, not just the owner, may execute both
    // programs.
    EXPECT_NE(fs::status(root() / program).permissions() & fs::perms::others_exec, fs::perms::none)
        << program;
  }
  // Relative, so that it holds under any DESTDIR and in a package.
  fs::path link = root() / "bin/vexilo";
  // ASSERT, because read_symlink on a non-link would throw.
  ASSERT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), "../lib/vexilo/Vexilo.app/Contents/MacOS/Vexilo");
  // Both sides are resolved fully, so the link must lead to the very file program() names.
  EXPECT_EQ(fs::canonical(link), fs::canonical(program()));
  // Nothing of the build tree: no intermediate files in the bundle.
  std::vector<std::string> inBundle;
  // Every non-directory under the bundle is collected relative to the bundle. Iteration order is
  // unspecified, hence the sort, and the exact comparison fails on any extra file.
  for (const auto& entry : fs::recursive_directory_iterator(root() / kBundle)) {
    if (!entry.is_directory()) {
      inBundle.push_back(fs::relative(entry.path(), root() / kBundle).string());
    }
  }
  std::sort(inBundle.begin(), inBundle.end());
  EXPECT_EQ(inBundle, (std::vector<std::string>{"Contents/Info.plist", "Contents/MacOS/Vexilo",
                                                "Contents/PlugIns/libvexilo-desktop.so",
                                                "Contents/PlugIns/libvexilo-update.so"}));
}

TEST_F(InstallTreeTest, ProgramsRunFromTheTree) {
  // Started through the bin/vexilo link, so the program must find its modules from the link's
  // target.
  auto version = test::runProcess({(root() / "bin/vexilo").string(), "--version"});
  EXPECT_EQ(version.status, 0);
  // The closing parenthesis is left off because the two programs print different text after the
  // build number.
  const std::string built =
      std::string(build::version) + " (build " + std::to_string(build::buildNumber);
  EXPECT_EQ(version.out, "Vexilo " + built + ", Command+Space switcher)\n");
  EXPECT_EQ(version.err, "");

  // Each module is found inside the installed bundle: the update module
  // answers (a failure line, since this build has no release key or the
  // address refuses), the desktop module reports the missing display.
  auto check = test::runProcess(
      {(root() / "bin/vexilo").string(), "--check-update", "--feed", "http://127.0.0.1:9/feed"});
  // Exit status 2 is what a failed update check returns. Port 9 on the loopback address is
  // expected to refuse the connection.
  EXPECT_EQ(check.status, 2);
  // rfind with position 0 can only match at the start, so this is a prefix test.
  EXPECT_EQ(check.out.rfind("check=failed ", 0), 0u) << check.out;
  // DISPLAY is removed from the environment so the desktop module cannot connect.
  auto desktop = test::runProcess({(root() / "bin/vexilo").string()}, {{"DISPLAY", test::kUnset}});
  EXPECT_EQ(desktop.status, 1);
  EXPECT_NE(desktop.err.find("cannot open the X display"), std::string::npos) << desktop.err;

  auto releaseVersion = test::runProcess({(root() / "bin/vexilo-release").string(), "--version"});
  EXPECT_EQ(releaseVersion.status, 0);
  EXPECT_EQ(releaseVersion.out, "vexilo-release " + built + ")\n");

  // A fresh directory per test holds the generated key.
  test::TempDir work;
  auto keygen = test::runProcess(
      {(root() / "bin/vexilo-release").string(), "keygen", "--out", (work / "key.pem").string()});
  EXPECT_EQ(keygen.status, 0) << keygen.err;
  auto key = test::runProcess(
      {(root() / "bin/vexilo-release").string(), "public-key", (work / "key.pem").string()});
  EXPECT_EQ(key.status, 0);
  // Only the length is checked, since keygen makes a different key on every run.
  EXPECT_EQ(key.out.size(), 45u) << key.out;
}

TEST_F(InstallTreeTest, InstalledBinariesCarryNoBuildPaths) {
  for (const auto& file :
       {kBundle / "Contents/MacOS/Vexilo", kBundle / "Contents/PlugIns/libvexilo-desktop.so",
        kBundle / "Contents/PlugIns/libvexilo-update.so", fs::path("bin/vexilo-release")}) {
    // `readelf -d` lists the dynamic section. Neither RPATH nor RUNPATH may appear, so the loader
    // never looks in build folders.
    auto dynamic = runTool({"readelf", "-d", (root() / file).string()});
    // ASSERT inside the loop ends the test at the first file readelf cannot read.
    ASSERT_EQ(dynamic.status, 0) << file << dynamic.err;
    EXPECT_EQ(dynamic.out.find("RPATH"), std::string::npos) << file << dynamic.out;
    EXPECT_EQ(dynamic.out.find("RUNPATH"), std::string::npos) << file << dynamic.out;
  }
}

TEST_F(InstallTreeTest, LoginItemStartsTheInstalledProgram) {
  // HOME points at a temporary directory and XDG_CONFIG_HOME is unset, so the login item goes to
  // HOME/.config/autostart, where it is read below.
  test::TempDir home;
  std::map<std::string, std::string> environment{{"HOME", home.path().string()},
                                                 {"XDG_CONFIG_HOME", test::kUnset},
                                                 {"XDG_CURRENT_DESKTOP", test::kUnset}};
  auto enable = test::runProcess({(root() / "bin/vexilo").string(), "--enable-login"}, environment);
  EXPECT_EQ(enable.status, 0);
  EXPECT_EQ(enable.out, "register=ok smStatus=enabled state=enabled\n");
  EXPECT_EQ(enable.err, "");

  // The entry names the program inside the installed bundle, by the path the
  // link resolves to, never the build tree's.
  auto exec = platform::desktopExecValue(fs::canonical(program()).string());
  ASSERT_TRUE(exec);
  std::string entry = readFile(home.path() / ".config/autostart" / (kAppId + ".desktop"));
  // The surrounding newlines make the match a whole line rather than a substring of another key.
  EXPECT_NE(entry.find("\nExec=" + *exec + "\n"), std::string::npos) << entry;
  EXPECT_EQ(entry.find(VEXILO_TEST_BINARY_DIR), std::string::npos) << entry;

  auto status =
      test::runProcess({(root() / "bin/vexilo").string(), "--autostart-status"}, environment);
  // Matches a whole state= line in the status output of a separate run.
  EXPECT_NE(status.out.find("\nstate=enabled\n"), std::string::npos) << status.out;
}

TEST_F(InstallTreeTest, DesktopEntryValidatesAndNamesTheInstalledLink) {
  // Each validator test skips rather than fails when its tool is absent from PATH.
  if (!toolPresent("desktop-file-validate")) {
    GTEST_SKIP() << "desktop-file-validate is not installed (scripts/install-deps.sh test)";
  }
  fs::path entry = root() / "share/applications" / (kAppId + ".desktop");
  auto validate = runTool({"desktop-file-validate", entry.string()});
  EXPECT_EQ(validate.status, 0);
  // Both streams are concatenated so a warning on either one fails the test.
  EXPECT_EQ(validate.out + validate.err, "");

  std::string text = readFile(entry);
  // Exec carries quotes because the prefix holds a space; TryExec is a plain path.
  EXPECT_NE(text.find("\nExec=\"/opt/Vexilo Test/bin/vexilo\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nTryExec=/opt/Vexilo Test/bin/vexilo\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nIcon=" + kAppId + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nTerminal=false\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nCategories=Utility;\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nGenericName[ru]="), std::string::npos) << text;
  // Its actions go to the running program by name over D-Bus; the bus
  // starts the installed program when none runs.
  EXPECT_NE(text.find("\nDBusActivatable=true\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nActions=checkIndicator;openLogFile;\n"), std::string::npos) << text;
  // For each action, finds its group header followed by Name=, then requires a Name[ru]= somewhere
  // after that header.
  for (const char* action : {"checkIndicator", "openLogFile"}) {
    std::string group = std::string("\n[Desktop Action ") + action + "]\nName=";
    auto at = text.find(group);
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_NE(text.find("\nName[ru]=", at), std::string::npos) << action;
  }
  // The whole service file is compared byte for byte, including the quoted Exec path.
  EXPECT_EQ(readFile(root() / "share/dbus-1/services" / (kAppId + ".service")),
            "[D-BUS Service]\nName=" + kAppId + "\nExec=\"/opt/Vexilo Test/bin/vexilo\"\n");
}

TEST_F(InstallTreeTest, MetainfoValidates) {
  if (!toolPresent("appstreamcli")) {
    GTEST_SKIP() << "appstreamcli is not installed (scripts/install-deps.sh test)";
  }
  fs::path metainfo = root() / "share/metainfo" / (kAppId + ".metainfo.xml");
  // --no-net keeps appstreamcli from fetching anything, so validation runs offline.
  auto validate = runTool({"appstreamcli", "validate", "--no-net", metainfo.string()});
  EXPECT_EQ(validate.status, 0) << validate.out << validate.err;
  EXPECT_NE(readFile(metainfo).find("<launchable type=\"desktop-id\">" + kAppId + ".desktop<"),
            std::string::npos);
}

TEST_F(InstallTreeTest, ManualPagesRenderWithoutWarnings) {
  if (!toolPresent("man")) {
    GTEST_SKIP() << "man is not installed (scripts/install-deps.sh test)";
  }
  // The file name under share/man/man1, and strings the rendered page must contain.
  struct Page {
    const char* file;
    std::vector<std::string> mentions;
  };
  const std::vector<Page> pages = {
      {"vexilo.1.gz",
       {"--version", "--doctor", "--check-update", "--install-update", "--autostart-status",
        "--enable-login", "--disable-login", "--feed", "EXIT STATUS", "FILES", "VEXILO_RELEASE_KEY",
        "Vexilo.log"}},
      {"vexilo-release.1.gz",
       {"keygen", "public-key", "sign", "verify", "--manual", "EXIT STATUS"}},
  };
  for (const auto& page : pages) {
    SCOPED_TRACE(page.file);
    // man -l renders the given file directly. A fixed width, cat as pager and a fixed locale keep
    // the output non-interactive and stable, and --warnings sends formatter warnings to stderr.
    auto render =
        runTool({"man", "--warnings", "-l", (root() / "share/man/man1" / page.file).string()},
                {{"MANWIDTH", "80"}, {"MANPAGER", "cat"}, {"PAGER", "cat"}, {"LC_ALL", "C.UTF-8"}});
    EXPECT_EQ(render.status, 0);
    EXPECT_EQ(render.err, "");
    EXPECT_NE(render.out.find("NAME"), std::string::npos);
    for (const auto& mention : page.mentions) {
      EXPECT_NE(render.out.find(mention), std::string::npos) << mention;
    }
  }
}

TEST_F(InstallTreeTest, IconsHaveTheSizeTheirFolderNames) {
  int found = 0;
  // Every folder but scalable must be named NxN. stoul reads the digits before the 'x' and throws
  // on a name that does not start with a number, failing the test.
  for (const auto& folder : fs::directory_iterator(root() / "share/icons/hicolor")) {
    std::string name = folder.path().filename().string();
    if (name == "scalable") {
      continue;
    }
    ++found;
    auto size = static_cast<std::uint32_t>(std::stoul(name.substr(0, name.find('x'))));
    // "48x32" parses as 48 and is compared with "48x48", so unequal sides fail here.
    EXPECT_EQ(name, std::to_string(size) + "x" + std::to_string(size));
    // The PNG's header must report the same N for width and height.
    EXPECT_EQ(pngSize(folder.path() / "apps" / (kAppId + ".png")), std::make_pair(size, size))
        << name;
  }
  // At least four sized folders must exist, so an empty icon tree does not pass.
  EXPECT_GE(found, 4);
}

// `make uninstall` runs cmake/Uninstall.cmake over the list of what was
// installed; afterwards only the folders other programs share may remain.
TEST(InstallUninstallTest, UninstallRemovesEverythingItInstalled) {
  // A separate install, since this test removes files the suite's tree must keep.
  test::TempDir destdir;
  auto result = install(destdir.path());
  ASSERT_EQ(result.status, 0) << result.err;
  // The same list cmake --install writes (paths without DESTDIR), made from
  // the tree itself: that file is shared by every install from this build
  // folder.
  std::string manifest;
  // Lists regular files and links. The is_symlink check also keeps links that point at
  // directories, which is_directory alone would skip. Each line is "/" plus the path under
  // destdir, the prefix-absolute form without DESTDIR.
  for (const auto& entry : fs::recursive_directory_iterator(destdir.path())) {
    if (!entry.is_directory() || entry.is_symlink()) {
      manifest += "/" + entry.path().lexically_relative(destdir.path()).string() + "\n";
    }
  }
  test::TempDir work;
  // The temporary stream closes at the end of the statement, so the file is complete before cmake
  // reads it.
  std::ofstream(work / "installed-files.txt") << manifest;
  // This file is not in the manifest. It must survive and keep bin/ in place.
  fs::path other = destdir.path() / kPrefix.substr(1) / "bin/other-program";
  std::ofstream(other) << "not ours\n";

  // Script mode (-P) runs Uninstall.cmake with MANIFEST defined and DESTDIR in the environment, as
  // `make uninstall` would.
  auto uninstall =
      test::runProcess({VEXILO_TEST_CMAKE, "-DMANIFEST=" + (work / "installed-files.txt").string(),
                        "-P", VEXILO_TEST_SOURCE_DIR "/cmake/Uninstall.cmake"},
                       {{"DESTDIR", destdir.path().string()}});
  EXPECT_EQ(uninstall.status, 0) << uninstall.err;
  std::vector<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(destdir.path())) {
    if (!entry.is_directory() || entry.is_symlink()) {
      left.push_back(entry.path().string());
    }
  }
  // Exactly one file may remain, and it must be the foreign one.
  EXPECT_EQ(left, std::vector<std::string>{other.string()});
  // The project's own directories must be gone, not just emptied.
  EXPECT_FALSE(fs::exists(destdir.path() / kPrefix.substr(1) / "lib/vexilo"));
  EXPECT_FALSE(fs::exists(destdir.path() / kPrefix.substr(1) / "share/doc/vexilo"));
}

}  // namespace
}  // namespace vexilo
