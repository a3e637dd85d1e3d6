/*
 * Wraps an OpenSSL SHA-256 digest context in a hasher whose hidden State holds the context and a
 * usable flag. Initialisation sets the flag, any failed call clears it, and finish() clears it for
 * good. sha256() runs one update and finish over a whole buffer, and hexLower renders bytes as
 * text.
 */
#include "platform/crypto/Sha256.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include "core/UniqueCPtr.h"

namespace vexilo::platform {

namespace {

using MdContext = UniqueCPtr<EVP_MD_CTX, &EVP_MD_CTX_free>;

}  // namespace

struct Sha256Hasher::State {
  MdContext context;
  bool usable = false;
};

Sha256Hasher::Sha256Hasher() : state_(std::make_unique<State>()) {
  state_->context.reset(EVP_MD_CTX_new());
  if (!state_->context) {
    return;
  }
  state_->usable = EVP_DigestInit_ex(state_->context.get(), EVP_sha256(), nullptr) == 1;
  if (!state_->usable) {
    ERR_clear_error();
  }
}

Sha256Hasher::~Sha256Hasher() = default;
Sha256Hasher::Sha256Hasher(Sha256Hasher&&) noexcept = default;
Sha256Hasher& Sha256Hasher::operator=(Sha256Hasher&&) noexcept = default;

bool Sha256Hasher::update(std::span<const std::uint8_t> bytes) {
  // state_ is null in a hasher that was moved from, so such a hasher fails instead of
  // dereferencing it.
  if (!state_ || !state_->usable) {
    return false;
  }
  if (bytes.empty()) {
    return true;
  }
  if (EVP_DigestUpdate(state_->context.get(), bytes.data(), bytes.size()) != 1) {
    ERR_clear_error();
    state_->usable = false;
    return false;
  }
  return true;
}

std::optional<Sha256Digest> Sha256Hasher::finish() {
  if (!state_ || !state_->usable) {
    return std::nullopt;
  }
  // Cleared before finishing, so the hasher is spent even when EVP_DigestFinal_ex fails.
  state_->usable = false;
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(state_->context.get(), digest.data(), &length) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  if (length != digest.size()) {
    return std::nullopt;
  }
  return digest;
}

std::optional<Sha256Digest> sha256(std::span<const std::uint8_t> bytes) {
  Sha256Hasher hasher;
  if (!hasher.update(bytes)) {
    return std::nullopt;
  }
  return hasher.finish();
}

std::string hexLower(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t byte : bytes) {
    // Example: byte 0x3A gives digits[3] then digits[10], which is "3a".
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 0x0f]);
  }
  return text;
}

}  // namespace vexilo::platform
