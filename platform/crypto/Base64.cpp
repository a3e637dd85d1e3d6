#include "platform/crypto/Base64.h"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <cstddef>

namespace vexilo::platform {

namespace {

bool isAlphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

}  // namespace

std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) {
    return std::nullopt;
  }
  // EVP_DecodeBlock takes an int length.
  if (text.size() > static_cast<std::size_t>(INT_MAX)) {
    return std::nullopt;
  }
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') {
    padding = 1;
    if (text[text.size() - 2] == '=') {
      padding = 2;
    }
  }
  // EVP_DecodeBlock skips surrounding white space and accepts "=" in odd
  // places; the strict form is checked here before it runs.
  for (std::size_t i = 0; i < text.size() - padding; ++i) {
    if (!isAlphabet(text[i])) {
      return std::nullopt;
    }
  }
  if (text.empty()) {
    return std::vector<std::uint8_t>{};
  }
  std::vector<std::uint8_t> bytes(text.size() / 4 * 3);
  int written = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (written < 0 || static_cast<std::size_t>(written) != bytes.size()) {
    return std::nullopt;
  }
  // EVP_DecodeBlock counts the padding positions as zero bytes.
  bytes.resize(bytes.size() - padding);
  return bytes;
}

std::string base64Encode(std::span<const std::uint8_t> bytes) {
  // EVP_EncodeBlock takes an int length; whole groups of three per call keep
  // the pieces joinable without padding in between.
  constexpr std::size_t chunk = 3 * 16384;
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::vector<unsigned char> out(chunk / 3 * 4 + 1);
  for (std::size_t offset = 0; offset < bytes.size(); offset += chunk) {
    std::size_t length = std::min(chunk, bytes.size() - offset);
    int written = EVP_EncodeBlock(out.data(), bytes.data() + offset, static_cast<int>(length));
    text.append(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(written));
  }
  return text;
}

}  // namespace vexilo::platform
