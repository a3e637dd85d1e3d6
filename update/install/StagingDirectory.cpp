#include "update/install/StagingDirectory.h"

#include <errno.h>
#include <sys/stat.h>

#include <string>

#include "platform/crypto/Random.h"

namespace vexilo {

namespace {

// mkdtemp would do all of this, but glibc's replaces only the last six X of
// the template, leaving two literal ones in every name.
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// Bytes at or above the largest multiple of the alphabet's size are drawn
// again, so that every character is equally likely.
constexpr unsigned kUnbiasedBelow = 256 / kAlphabet.size() * kAlphabet.size();
// Names already taken are tried past only this often: beyond it someone is
// filling the directory on purpose.
constexpr int kAttempts = 100;

std::optional<std::string> randomName() {
  std::string name(stagingDirectoryPrefix);
  while (name.size() < stagingDirectoryPrefix.size() + stagingDirectoryRandomCharacters) {
    auto bytes = platform::randomBytes(stagingDirectoryRandomCharacters * 2);
    if (!bytes) {
      return std::nullopt;
    }
    for (std::uint8_t byte : *bytes) {
      if (byte < kUnbiasedBelow &&
          name.size() < stagingDirectoryPrefix.size() + stagingDirectoryRandomCharacters) {
        name += kAlphabet[byte % kAlphabet.size()];
      }
    }
  }
  return name;
}

}  // namespace

std::optional<std::filesystem::path> createStagingDirectory(const std::filesystem::path& base) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::optional<std::string> name = randomName();
    if (!name) {
      return std::nullopt;
    }
    std::filesystem::path directory = base / *name;
    // mkdir creates or fails; it never follows a link planted at the name.
    if (::mkdir(directory.c_str(), 0700) == 0) {
      return directory;
    }
    if (errno != EEXIST) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace vexilo
