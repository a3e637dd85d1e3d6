/*
 * Checks how a bundle is found from an executable's path. A path inside Name.app/Contents/MacOS
 * makes the .app folder the bundle, and its Contents/Info.plist is read in XML or binary form. The
 * near-miss layouts tested instead make the executable's own directory the bundle, with no info
 * read. BundleTest builds each layout in a fresh temporary directory, and one test reads the app
 * the build produced. The process-info tests check kernel release parsing and the home and
 * temporary directories taken from the environment.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/Bundle.h"
#include "platform/ProcessInfo.h"
#include "platform/PropertyList.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"
#include "vexilo/BuildSettings.h"

namespace vexilo::platform {
namespace {

namespace fs = std::filesystem;

class BundleTest : public ::testing::Test {
 protected:
  // Lays out name/Contents/MacOS with an empty executable named Vexilo, and writes Info.plist only
  // when info is non-null, so a null info gives an app with no Info.plist at all. A failed write
  // marks the test failed through EXPECT_TRUE but lets it go on.
  fs::path makeApp(const std::string& name, const PlistValue* info, PlistFormat format) {
    fs::path app = dir_ / name;
    fs::create_directories(app / "Contents/MacOS");
    // The temporary ofstream creates the empty file and closes it at the end of the statement.
    std::ofstream(app / "Contents/MacOS/Vexilo") << "";
    if (info) {
      EXPECT_TRUE(writePropertyListFile(app / "Contents/Info.plist", *info, format));
    }
    return app;
  }
  test::TempDir dir_;
};

TEST_F(BundleTest, InsideAppReadsInfoPlistInEitherForm) {
  PlistValue info(PlistDictionary{{"CFBundleIdentifier", "com.example.vexilo"},
                                  {"CFBundleVersion", "36"},
                                  {"VXUpdateFeedURL", "https://feed.test/x"}});
  // Each form gets its own app folder, so the binary read can never pick up the file the XML pass
  // wrote.
  for (PlistFormat format : {PlistFormat::xml, PlistFormat::binary}) {
    fs::path app = makeApp(format == PlistFormat::xml ? "X.app" : "Y.app", &info, format);
    Bundle bundle = bundleForExecutable(app / "Contents/MacOS/Vexilo");
    EXPECT_TRUE(bundle.isAppBundle);
    EXPECT_EQ(bundle.bundlePath, app);
    EXPECT_EQ(bundle.identifier(), "com.example.vexilo");
    EXPECT_EQ(bundle.infoString("CFBundleVersion"), "36");
    EXPECT_EQ(bundle.infoString("VXUpdateFeedURL"), "https://feed.test/x");
    // A key absent from the dictionary gives nullopt rather than an empty string.
    EXPECT_EQ(bundle.infoString("Missing"), std::nullopt);
  }
}

TEST_F(BundleTest, AppWithoutIdentifierOrInfoPlistStillABundle) {
  // The identifier key is present but empty, and the bundle is still expected to report no
  // identifier.
  PlistValue noId(PlistDictionary{{"CFBundleVersion", "36"}, {"CFBundleIdentifier", ""}});
  fs::path app = makeApp("NoId.app", &noId, PlistFormat::xml);
  Bundle bundle = bundleForExecutable(app / "Contents/MacOS/Vexilo");
  EXPECT_TRUE(bundle.isAppBundle);
  EXPECT_EQ(bundle.identifier(), std::nullopt);

  // With no Info.plist at all, the folder layout alone makes it an app bundle, and its info
  // dictionary is empty.
  fs::path bare = makeApp("Bare.app", nullptr, PlistFormat::xml);
  Bundle bareBundle = bundleForExecutable(bare / "Contents/MacOS/Vexilo");
  EXPECT_TRUE(bareBundle.isAppBundle);
  EXPECT_TRUE(bareBundle.infoDictionary.empty());
}

TEST_F(BundleTest, OutsideAppTheBundleIsTheExecutablesDirectory) {
  PlistValue info(PlistDictionary{{"CFBundleIdentifier", "com.example.vexilo"}});
  // Almost-bundles: wrong extension, wrong folder names, a bare ".app".
  for (const char* layout : {"Vexilo/Contents/MacOS", "X.app/Contents/Bin", "X.app/Stuff/MacOS",
                             ".app/Contents/MacOS", "bin"}) {
    fs::path exeDir = dir_ / layout;
    fs::create_directories(exeDir);
    writePropertyListFile(exeDir.parent_path() / "Info.plist", info);
    Bundle bundle = bundleForExecutable(exeDir / "Vexilo");
    EXPECT_FALSE(bundle.isAppBundle) << layout;
    // Outside an app, bundlePath is the directory holding the executable, not its parent.
    EXPECT_EQ(bundle.bundlePath, exeDir) << layout;
    EXPECT_EQ(bundle.identifier(), std::nullopt) << layout;
  }
}

TEST(BuiltBundleTest, InfoPlistCarriesTheProductValues) {
  // VEXILO_TEST_BUNDLE_DIR names the app the build produced. The checks tie its Info.plist to the
  // version and build number compiled into build::.
  Bundle bundle = bundleForExecutable(fs::path(VEXILO_TEST_BUNDLE_DIR) / "Contents/MacOS/Vexilo");
  EXPECT_TRUE(bundle.isAppBundle);
  EXPECT_EQ(bundle.infoString("CFBundleExecutable"), "Vexilo");
  EXPECT_EQ(bundle.infoString("CFBundlePackageType"), "APPL");
  EXPECT_EQ(bundle.infoString("CFBundleShortVersionString"), build::version);
  EXPECT_EQ(bundle.infoString("CFBundleVersion"), std::to_string(build::buildNumber));
  // Only the presence of the minimum system version is checked, not its value.
  EXPECT_TRUE(bundle.infoString("LSMinimumSystemVersion").has_value());
}

struct ReleaseCase {
  const char* release;
  OperatingSystemVersion expected;
};

TEST(ProcessInfoTest, KernelReleaseComponents) {
  // Each release maps to its first three dot-separated numbers. A missing third number reads as 0,
  // and anything after the numbers (a dash suffix, a plus, a fourth number) is ignored. Text with
  // no leading number gives 0.0.0.
  const ReleaseCase cases[] = {
      {"6.1.0-27-amd64", {6, 1, 0}},
      {"5.15.153.1-microsoft-standard-WSL2", {5, 15, 153}},
      {"6.8", {6, 8, 0}},
      {"4.19.0+", {4, 19, 0}},
      {"6.12.3-arch1-1", {6, 12, 3}},
      {"", {0, 0, 0}},
      {"abc", {0, 0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseKernelRelease(c.release), c.expected) << c.release;
  }
}

TEST(ProcessInfoTest, HomeAndTemporaryDirectoryFollowEnvironment) {
  // Each ScopedEnvironment holds its override for its own lifetime, so the inner block ends the
  // TMPDIR override before the fallback check.
  test::ScopedEnvironment home("HOME", "/nonexistent/home");
  {
    test::ScopedEnvironment temporary("TMPDIR", "/nonexistent/tmp");
    EXPECT_EQ(homeDirectory(), "/nonexistent/home");
    EXPECT_EQ(temporaryDirectory(), "/nonexistent/tmp");
  }
  // With TMPDIR given as null, the expected directory is the /tmp fallback.
  test::ScopedEnvironment noTemporary("TMPDIR", nullptr);
  EXPECT_EQ(temporaryDirectory(), "/tmp");
}

}  // namespace
}  // namespace vexilo::platform
