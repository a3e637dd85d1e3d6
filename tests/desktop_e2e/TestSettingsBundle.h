// A bundle for update checks end to end: the test settings' program and
// update module (their release key; without one no check touches the
// network, and the key lives only in the update module) with the product's
// desktop module.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

namespace vexilo::test {

// Assembles it as `directory`/Vexilo.app and returns its path; nothing
// (and a failure) when the test-settings program has not been built.
inline std::filesystem::path assembleTestSettingsBundle(const std::filesystem::path& directory) {
  namespace fs = std::filesystem;
  const fs::path product = VEXILO_TEST_BUNDLE_DIR;
  const fs::path testSettings = VEXILO_TEST_SETTINGS_BUNDLE_DIR;
  if (!fs::exists(testSettings / "Contents/PlugIns/libvexilo-update.so")) {
    ADD_FAILURE() << "the test-settings program is missing; build the vexilo_test_bundle target";
    return {};
  }
  fs::path bundle = directory / "Vexilo.app";
  fs::create_directories(bundle / "Contents/MacOS");
  fs::create_directories(bundle / "Contents/PlugIns");
  fs::copy_file(testSettings / "Contents/MacOS/Vexilo", bundle / "Contents/MacOS/Vexilo");
  fs::copy_file(testSettings / "Contents/Info.plist", bundle / "Contents/Info.plist");
  fs::copy_file(testSettings / "Contents/PlugIns/libvexilo-update.so",
                bundle / "Contents/PlugIns/libvexilo-update.so");
  fs::copy_file(product / "Contents/PlugIns/libvexilo-desktop.so",
                bundle / "Contents/PlugIns/libvexilo-desktop.so");
  return bundle;
}

}  // namespace vexilo::test
