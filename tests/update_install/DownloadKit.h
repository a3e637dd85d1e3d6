// Helpers of the download and install tests: images, releases signed with a
// test key, and readable outcomes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "platform/crypto/Random.h"
#include "platform/crypto/Sha256.h"
#include "platform/url/UrlComponents.h"
#include "tests/support/Files.h"
#include "tests/update_trust/EnvelopeKit.h"
#include "update/install/UpdateDownload.h"
#include "vexilo/BuildSettings.h"

namespace vexilo::test {

inline std::string lowercased(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

inline std::string uppercased(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// A second name of the loopback server: a host that is not the origin.
inline constexpr const char* kMirrorHost = "mirror.example.net";

// The update origin's host, lower-cased, when the origin is https on port
// 443 (the only port a download may be redirected to).
inline std::optional<std::string> originHostOn443() {
  auto origin = platform::urlComponents(build::updateOrigin);
  if (!origin || !origin->host || (origin->port && *origin->port != "443")) {
    return std::nullopt;
  }
  return lowercased(*origin->host);
}

// Every host name that the private loopback network of these tests leads to
// the test server (localhost always does).
inline std::vector<std::string> loopbackHostNames() {
  std::vector<std::string> names{kMirrorHost};
  if (auto origin = originHostOn443()) {
    names.insert(names.begin(), *origin);
  }
  return names;
}

// A file of `size` random bytes; returns the hex SHA-256 of its contents.
inline std::string writeRandomFile(const std::filesystem::path& path, std::size_t size) {
  std::vector<std::uint8_t> bytes = platform::randomBytes(size).value();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(size));
  return platform::hexLower(*platform::sha256(bytes));
}

// The hex SHA-256 of `size` bytes of "x", the test server's filler body.
inline std::string fillerDigest(std::size_t size) {
  platform::Sha256Hasher hasher;
  const std::string piece(1 << 20, 'x');
  for (std::size_t left = size; left > 0;) {
    std::size_t n = std::min(left, piece.size());
    hasher.update({reinterpret_cast<const std::uint8_t*>(piece.data()), n});
    left -= n;
  }
  return platform::hexLower(*hasher.finish());
}

// Sorted names in a directory.
inline std::vector<std::string> entriesOf(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// For a query value: everything but unreserved characters percent-encoded.
inline std::string percentEncoded(const std::string& text) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

// The outcome of a fetch as one line: "ok", a failure's description, a
// trust case name or a system error's text.
inline std::string textOf(const Result<std::filesystem::path, DownloadError>& result) {
  if (result) {
    return "ok";
  }
  const DownloadError& error = result.error();
  if (const auto* failure = std::get_if<UpdateFailure>(&error)) {
    return failure->description();
  }
  if (const auto* trust = std::get_if<UpdateTrust::Failure>(&error)) {
    return std::string(UpdateTrust::caseName(*trust));
  }
  return std::get<std::error_code>(error).message();
}

// A release of the image at `url` with the given hash, signed with the test
// key and verified as the download step verifies it (installed build 36).
inline std::optional<UpdateTrust::VerifiedUpdate> verifiedRelease(const std::string& url,
                                                                  const std::string& sha256) {
  std::string manifest = ManifestText::feed()
                             .setString("url", url)
                             .setString("sha256", sha256)
                             .setString("minOS", "1")
                             .text();
  std::string envelope = envelopeFor(manifest);
  auto verified = UpdateTrust::verify(UpdateTrust::bytesOf(envelope), testPublicKey(), 36);
  if (!verified) {
    ADD_FAILURE() << "test release refused: " << UpdateTrust::caseName(verified.error());
    return std::nullopt;
  }
  return verified.value();
}

}  // namespace vexilo::test
