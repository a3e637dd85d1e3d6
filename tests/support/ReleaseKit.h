// Release manifests and signed envelopes for tests, made with the release
// tool exactly as a vendor would make them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "tests/support/Process.h"
#include "vexilo/BuildSettings.h"

namespace vexilo::test {

// By default a release newer than this build. Only the build number orders
// releases; the version is a label the client shows.
struct ManifestFields {
  std::string version = "2.8.0";
  std::int64_t build = vexilo::build::buildNumber + 1;
  std::string url;
  std::string sha256 = std::string(64, 'a');
  std::string bundleSHA256 = std::string(64, 'b');
  std::string bundleID;
  std::string notes = "Исправления";
  std::string minOS = "1";
};

// An "ota-dmg-v1" manifest document.
inline std::string manifestJSON(const ManifestFields& f) {
  return "{\"schema\": 1, \"type\": \"ota-dmg-v1\", \"version\": \"" + f.version +
         "\", \"build\": " + std::to_string(f.build) + ", \"url\": \"" + f.url +
         "\", \"sha256\": \"" + f.sha256 + "\", \"bundleSHA256\": \"" + f.bundleSHA256 +
         "\", \"bundleID\": \"" + f.bundleID + "\", \"notes\": \"" + f.notes + "\", \"minOS\": \"" +
         f.minOS + "\"}";
}

#ifdef VEXILO_TEST_RELEASE_TOOL
// A fresh release key in `keyFile`; returns its public half as base64 text.
inline std::optional<std::string> makeReleaseKey(const std::filesystem::path& keyFile) {
  auto result = runProcess({VEXILO_TEST_RELEASE_TOOL, "keygen", "--out", keyFile.string()});
  if (result.status != 0) {
    return std::nullopt;
  }
  while (!result.out.empty() && (result.out.back() == '\n' || result.out.back() == '\r')) {
    result.out.pop_back();
  }
  return result.out;
}

// The envelope of `manifest` signed with `keyFile`, checked by the tool
// against `origin`; nullopt when the tool refuses.
inline std::optional<std::string> signManifest(const std::string& manifest,
                                               const std::filesystem::path& keyFile,
                                               const std::string& origin,
                                               const std::filesystem::path& workDir) {
  auto manifestFile = workDir / "manifest.json";
  std::ofstream(manifestFile, std::ios::binary) << manifest;
  auto result = runProcess({VEXILO_TEST_RELEASE_TOOL, "sign", "--key", keyFile.string(), "--origin",
                            origin, manifestFile.string()});
  if (result.status != 0) {
    return std::nullopt;
  }
  return result.out;
}
#endif

}  // namespace vexilo::test
