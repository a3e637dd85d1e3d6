// Ed25519 signatures (RFC 8032: pure Ed25519, no context, no pre-hashing).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// OpenSSL's key type (EVP_PKEY), declared here so that callers need no
// OpenSSL header.
struct evp_pkey_st;

namespace vexilo::platform {

using Ed25519PublicKeyBytes = std::array<std::uint8_t, 32>;
using Ed25519Signature = std::array<std::uint8_t, 64>;

class Ed25519PublicKey {
 public:
  // From the 32 raw key bytes; nullopt for any other length or bytes the
  // library will not take as a key.
  static std::optional<Ed25519PublicKey> fromRaw(std::span<const std::uint8_t> bytes);

  // True only for a 64-byte signature that verifies over exactly `message`.
  // Every other outcome, library errors included, is false.
  bool isValidSignature(std::span<const std::uint8_t> signature,
                        std::span<const std::uint8_t> message) const;

 private:
  explicit Ed25519PublicKey(std::shared_ptr<::evp_pkey_st> key) : key_(std::move(key)) {}
  std::shared_ptr<::evp_pkey_st> key_;
};

// The signing half, for the vendor's release tool and for tests. Key material
// stays inside the library; only pem() hands it out, for writing the key file.
class Ed25519PrivateKey {
 public:
  static std::optional<Ed25519PrivateKey> generate();
  // An unencrypted PKCS#8 PEM private key ("BEGIN PRIVATE KEY"), as written by
  // `openssl genpkey -algorithm ed25519`. Encrypted keys are refused without
  // asking for a passphrase; keys of other algorithms are refused.
  static std::optional<Ed25519PrivateKey> fromPem(std::string_view pem);
  // From the 32-byte RFC 8032 secret (the seed).
  static std::optional<Ed25519PrivateKey> fromSeed(std::span<const std::uint8_t> seed);

  // PKCS#8 PEM text. The caller must wipe it (OPENSSL_cleanse or similar)
  // once written.
  std::optional<std::string> pem() const;
  Ed25519PublicKeyBytes publicKey() const;
  std::optional<Ed25519Signature> sign(std::span<const std::uint8_t> message) const;

 private:
  Ed25519PrivateKey(std::shared_ptr<::evp_pkey_st> key, const Ed25519PublicKeyBytes& publicKey)
      : key_(std::move(key)), publicKey_(publicKey) {}
  static std::optional<Ed25519PrivateKey> adopt(std::shared_ptr<::evp_pkey_st> key);
  std::shared_ptr<::evp_pkey_st> key_;
  Ed25519PublicKeyBytes publicKey_;
};

// Overwrites a buffer that held secret material, in a way the compiler does
// not remove.
void wipe(std::string& secret);

}  // namespace vexilo::platform
