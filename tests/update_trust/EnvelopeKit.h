// Builds signed update envelopes for tests, with a key made at test time.
#pragma once

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/crypto/Base64.h"
#include "platform/crypto/Ed25519.h"
#include "tools/ReleaseTool.h"
#include "update/check/UpdateTrust.h"
#include "vexilo/BuildSettings.h"

namespace vexilo::test {

inline std::string jsonQuoted(const std::string& text) {
  return nlohmann::json(text).dump();
}

inline std::string repeated(char c, std::size_t count) {
  return std::string(count, c);
}

inline const std::string kArchiveDigest(
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
inline const std::string kBundleDigest(
    "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210");

// A manifest as an ordered list of members whose values are raw JSON text,
// so that a test can write exactly the token it means ("1.0", "\"36\"").
class ManifestText {
 public:
  static ManifestText feed() {
    ManifestText m;
    m.members_ = {
        {"schema", "1"},
        {"type", "\"ota-dmg-v1\""},
        {"version", "\"2.7.4\""},
        {"build", "37"},
        {"url", "\"https://updates.example.com/Vexilo-2.7.4.dmg\""},
        {"sha256", jsonQuoted(kArchiveDigest)},
        {"bundleSHA256", jsonQuoted(kBundleDigest)},
        {"bundleID", jsonQuoted(build::applicationBundleID)},
        {"notes", "\"Исправлена смена раскладки\""},
        {"minOS", "\"13.0\""},
    };
    return m;
  }
  static ManifestText manual() {
    ManifestText m;
    m.members_ = {
        {"schema", "1"},
        {"type", "\"manual-bundle-v1\""},
        {"version", "\"2.7.4\""},
        {"build", "37"},
        {"bundleID", jsonQuoted(build::applicationBundleID)},
        {"bundleSHA256", jsonQuoted(kBundleDigest)},
        {"minOS", "\"13.0\""},
    };
    return m;
  }

  // Replaces a member's raw value, or adds the member at the end.
  ManifestText& set(const std::string& key, std::string raw) {
    for (auto& member : members_) {
      if (member.first == key) {
        member.second = std::move(raw);
        return *this;
      }
    }
    members_.emplace_back(key, std::move(raw));
    return *this;
  }
  ManifestText& setString(const std::string& key, const std::string& value) {
    return set(key, jsonQuoted(value));
  }
  // Adds a member even when the key is already there (a repeated key).
  ManifestText& append(const std::string& key, std::string raw) {
    members_.emplace_back(key, std::move(raw));
    return *this;
  }
  ManifestText& remove(const std::string& key) {
    std::erase_if(members_, [&](const auto& member) { return member.first == key; });
    return *this;
  }

  std::string text() const {
    std::string out = "{";
    for (std::size_t i = 0; i < members_.size(); ++i) {
      out += (i ? ", " : "") + jsonQuoted(members_[i].first) + ": " + members_[i].second;
    }
    return out + "}";
  }

 private:
  std::vector<std::pair<std::string, std::string>> members_;
};

// One signing key per test program, made by OpenSSL when first needed.
inline const platform::Ed25519PrivateKey& testKey() {
  static const platform::Ed25519PrivateKey key = *platform::Ed25519PrivateKey::generate();
  return key;
}

inline std::vector<std::uint8_t> testPublicKey() {
  auto bytes = testKey().publicKey();
  return {bytes.begin(), bytes.end()};
}

inline std::string signatureText(const std::string& manifest,
                                 const platform::Ed25519PrivateKey& key = testKey()) {
  auto signature = key.sign(UpdateTrust::bytesOf(manifest));
  return platform::base64Encode(*signature);
}

inline std::string manifestText64(const std::string& manifest) {
  return platform::base64Encode(UpdateTrust::bytesOf(manifest));
}

// The envelope exactly as the release tool writes it.
inline std::string envelopeFor(const std::string& manifest,
                               const platform::Ed25519PrivateKey& key = testKey()) {
  return *release::makeEnvelope(UpdateTrust::bytesOf(manifest), key);
}

}  // namespace vexilo::test
