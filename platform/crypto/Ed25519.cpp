#include "platform/crypto/Ed25519.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <climits>

#include "core/UniqueCPtr.h"

namespace vexilo::platform {

namespace {

using EvpPkey = UniqueCPtr<EVP_PKEY, &EVP_PKEY_free>;
using MdContext = UniqueCPtr<EVP_MD_CTX, &EVP_MD_CTX_free>;
using PkeyContext = UniqueCPtr<EVP_PKEY_CTX, &EVP_PKEY_CTX_free>;
using Bio = UniqueCPtr<BIO, &BIO_free>;

// OpenSSL leaves reasons on a per-thread queue; a refusal is an answer here,
// not something to report later from an unrelated call.
template <typename T>
T failed(T value) {
  ERR_clear_error();
  return value;
}

// The library wants a non-null pointer even for an empty message.
const unsigned char* dataOrEmpty(std::span<const std::uint8_t> bytes) {
  static const unsigned char empty = 0;
  return bytes.empty() ? &empty : bytes.data();
}

// Refuses encrypted keys instead of letting OpenSSL prompt on the terminal.
int noPassphrase(char*, int, int, void*) {
  return -1;
}

}  // namespace

std::optional<Ed25519PublicKey> Ed25519PublicKey::fromRaw(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != 32) {
    return std::nullopt;
  }
  EvpPkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes.data(), bytes.size()));
  if (!key) {
    return failed(std::nullopt);
  }
  return Ed25519PublicKey(std::move(key));
}

bool Ed25519PublicKey::isValidSignature(std::span<const std::uint8_t> signature,
                                        std::span<const std::uint8_t> message) const {
  if (signature.size() != 64) {
    return false;
  }
  MdContext context(EVP_MD_CTX_new());
  if (!context) {
    return failed(false);
  }
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1) {
    return failed(false);
  }
  // 1 is the only "valid"; 0 is a bad signature and negative values are
  // errors, which must never read as success.
  int verdict = EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                                 dataOrEmpty(message), message.size());
  if (verdict != 1) {
    return failed(false);
  }
  return true;
}

std::optional<Ed25519PrivateKey> Ed25519PrivateKey::adopt(std::shared_ptr<evp_pkey_st> key) {
  if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
    return failed(std::nullopt);
  }
  Ed25519PublicKeyBytes publicKey{};
  std::size_t length = publicKey.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), publicKey.data(), &length) != 1 ||
      length != publicKey.size()) {
    return failed(std::nullopt);
  }
  return Ed25519PrivateKey(std::move(key), publicKey);
}

std::optional<Ed25519PrivateKey> Ed25519PrivateKey::generate() {
  PkeyContext context(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
  if (!context || EVP_PKEY_keygen_init(context.get()) != 1) {
    return failed(std::nullopt);
  }
  EVP_PKEY* raw = nullptr;
  if (EVP_PKEY_keygen(context.get(), &raw) != 1) {
    return failed(std::nullopt);
  }
  return adopt(EvpPkey(raw));
}

std::optional<Ed25519PrivateKey> Ed25519PrivateKey::fromPem(std::string_view pem) {
  if (pem.size() > static_cast<std::size_t>(INT_MAX)) {
    return std::nullopt;
  }
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) {
    return failed(std::nullopt);
  }
  EvpPkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, nullptr));
  return adopt(std::move(key));
}

std::optional<Ed25519PrivateKey> Ed25519PrivateKey::fromSeed(std::span<const std::uint8_t> seed) {
  if (seed.size() != 32) {
    return std::nullopt;
  }
  return adopt(
      EvpPkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size())));
}

std::optional<std::string> Ed25519PrivateKey::pem() const {
  // Secure-heap memory BIO: its buffer is cleared when freed.
  Bio bio(BIO_new(BIO_s_secmem()));
  if (!bio) {
    return failed(std::nullopt);
  }
  if (PEM_write_bio_PrivateKey(bio.get(), key_.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return failed(std::nullopt);
  }
  char* data = nullptr;
  long length = BIO_get_mem_data(bio.get(), &data);
  if (length <= 0 || data == nullptr) {
    return failed(std::nullopt);
  }
  return std::string(data, static_cast<std::size_t>(length));
}

Ed25519PublicKeyBytes Ed25519PrivateKey::publicKey() const {
  return publicKey_;
}

std::optional<Ed25519Signature> Ed25519PrivateKey::sign(
    std::span<const std::uint8_t> message) const {
  MdContext context(EVP_MD_CTX_new());
  if (!context) {
    return failed(std::nullopt);
  }
  if (EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1) {
    return failed(std::nullopt);
  }
  Ed25519Signature signature{};
  std::size_t length = signature.size();
  if (EVP_DigestSign(context.get(), signature.data(), &length, dataOrEmpty(message),
                     message.size()) != 1) {
    return failed(std::nullopt);
  }
  if (length != signature.size()) {
    return std::nullopt;
  }
  return signature;
}

void wipe(std::string& secret) {
  // The whole buffer, not just the current text: a string that was cut
  // shorter keeps the rest of the secret beyond its end.
  secret.resize(secret.capacity());
  OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

}  // namespace vexilo::platform
