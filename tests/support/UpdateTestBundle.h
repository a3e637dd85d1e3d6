// The indicator as the update end-to-end test and the memory soak run it:
// the test-settings program and update module (the release key lives only in
// the update module) beside the product's desktop module, and signed releases
// offered to it from the loopback feed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include "tests/support/HttpsTestServer.h"
#include "tests/support/ReleaseKit.h"
#include "vexilo/BuildSettings.h"

#ifdef VEXILO_TEST_RELEASE_TOOL
namespace vexilo::test {

// Whether the test-settings build (target vexilo_test_bundle) is there.
inline bool updateTestBundleBuilt() {
  return std::filesystem::exists(std::filesystem::path(VEXILO_TEST_SETTINGS_BUNDLE_DIR) /
                                 "Contents/PlugIns/libvexilo-update.so");
}

// Puts the mixed bundle at `bundle` (a "Vexilo.app" directory); false when a
// part is missing or cannot be copied.
inline bool assembleUpdateTestBundle(const std::filesystem::path& bundle) {
  namespace fs = std::filesystem;
  const fs::path testSettings = VEXILO_TEST_SETTINGS_BUNDLE_DIR;
  const fs::path product = VEXILO_TEST_BUNDLE_DIR;
  const std::pair<fs::path, const char*> parts[] = {
      {testSettings, "Contents/MacOS/Vexilo"},
      {testSettings, "Contents/Info.plist"},
      {testSettings, "Contents/PlugIns/libvexilo-update.so"},
      {product, "Contents/PlugIns/libvexilo-desktop.so"},
  };
  std::error_code ec;
  for (const auto& [from, part] : parts) {
    fs::create_directories((bundle / part).parent_path(), ec);
    if (ec || !fs::copy_file(from / part, bundle / part, ec) || ec) {
      return false;
    }
  }
  return true;
}

// Serves a signed release of `version` and `build` as file `name` of the
// feed; the feed address that names it, or nothing when signing failed.
inline std::optional<std::string> offerRelease(const HttpsTestServer& feed, const std::string& name,
                                               const std::string& version, std::int64_t build,
                                               const std::filesystem::path& workDir) {
  ManifestFields fields;
  fields.version = version;
  fields.build = build;
  fields.url = std::string(VEXILO_TEST_UPDATE_ORIGIN) + "/vexilo-" + version + ".dmg";
  fields.bundleID = build::applicationBundleID;
  auto envelope = signManifest(manifestJSON(fields), VEXILO_TEST_RELEASE_KEY_FILE,
                               VEXILO_TEST_UPDATE_ORIGIN, workDir);
  if (!envelope) {
    return std::nullopt;
  }
  std::ofstream(feed.root() / name, std::ios::binary) << *envelope;
  return feed.url("/feed?file=" + name);
}

}  // namespace vexilo::test
#endif
