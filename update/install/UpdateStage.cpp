#include "update/install/UpdateStage.h"

#include <sys/stat.h>

#include <array>
#include <string_view>

#include "platform/PropertyList.h"
#include "vexilo/BuildSettings.h"

namespace vexilo::UpdateStage {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNotABundle = "бандл отсутствует или является ссылкой";
constexpr std::string_view kUnreadable = "не удалось прочитать бандл";
constexpr std::string_view kTooManyObjects = "превышен лимит числа объектов бандла";
constexpr std::string_view kObjectUnreadable = "ошибка чтения объекта: ";
constexpr std::string_view kForeignType = "ссылка или недопустимый тип внутри бандла: ";
constexpr std::string_view kTooLarge = "превышен лимит бандла";
constexpr std::string_view kWalkFailed = "ошибка обхода бандла: ";
constexpr std::string_view kBadMetadata = "неверные метаданные бандла";
constexpr std::string_view kNoExecutable = "нет исполняемого файла";
constexpr std::string_view kDigestMismatch = "хеш содержимого бандла не совпадает";
constexpr std::string_view kPrepareClosed = "подготовка по произвольным путям отключена";

constexpr const char* kExecutableName = "Vexilo";

BundleError refusal(std::string message) {
  return UpdateFailure{UpdateFailure::Kind::stage, std::move(message)};
}

BundleError refusal(std::string_view message) {
  return refusal(std::string(message));
}

// The first walk: early refusals that name the object at fault. The digest
// walks the tree again through descriptors with stricter rules; this one
// only keeps links and special files from reaching the later steps.
Result<void, BundleError> walkTree(const fs::path& bundle) {
  std::error_code error;
  // No options: links are listed as links and never followed, and an
  // unreadable directory is an error rather than skipped.
  fs::recursive_directory_iterator walk(bundle, error);
  if (error) {
    return refusal(kUnreadable);
  }
  std::int64_t count = 0;
  std::int64_t total = 0;
  for (const fs::recursive_directory_iterator end; walk != end;) {
    if (count >= maxObjects) {
      return refusal(kTooManyObjects);
    }
    const fs::path& path = walk->path();
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
      return refusal(std::string(kObjectUnreadable) + path.string());
    }
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
      return refusal(std::string(kForeignType) + path.string());
    }
    if (S_ISREG(info.st_mode)) {
      // total never exceeds the limit, so the difference cannot wrap.
      if (info.st_size < 0 || info.st_size > maxTotalBytes - total) {
        return refusal(kTooLarge);
      }
      total += info.st_size;
    }
    ++count;
    // A failed step ends the walk: what it did not reach was never judged.
    walk.increment(error);
    if (error) {
      return refusal(std::string(kWalkFailed) + error.message());
    }
  }
  return {};
}

// Every key must hold text equal to what the signed manifest announces; a
// number where text belongs is as wrong as a different value.
bool describesRelease(const fs::path& infoPlist, const UpdateTrust::Manifest& manifest) {
  auto info = platform::readPropertyListFile(infoPlist);
  if (!info || !info->dictionary()) {
    return false;
  }
  const platform::PlistDictionary& dictionary = *info->dictionary();
  const std::array<std::pair<const char*, std::string>, 6> expected{{
      {"CFBundlePackageType", "APPL"},
      {"CFBundleIdentifier", build::applicationBundleID},
      {"CFBundleVersion", std::to_string(manifest.build)},
      {"CFBundleShortVersionString", manifest.version},
      {"LSMinimumSystemVersion", manifest.minOS},
      {"CFBundleExecutable", kExecutableName},
  }};
  for (const auto& [key, value] : expected) {
    auto found = dictionary.find(key);
    if (found == dictionary.end() || found->second.string() == nullptr ||
        *found->second.string() != value) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string bundleErrorText(const BundleError& error) {
  if (const auto* failure = std::get_if<UpdateFailure>(&error)) {
    return failure->message;
  }
  if (const auto* machO = std::get_if<UpdateMachO::ValidationError>(&error)) {
    return std::string(UpdateMachO::caseName(*machO));
  }
  if (const auto* inventory = std::get_if<UpdateBundleInventory::Failure>(&error)) {
    return std::string(UpdateBundleInventory::caseName(*inventory));
  }
  return std::get<std::error_code>(error).message();
}

Result<void, UpdateMachO::FileError> verifyHostArchitecture(const fs::path& executable) {
  return UpdateMachO::validate(executable);
}

Result<void, BundleError> validateBundle(const fs::path& bundle,
                                         const UpdateTrust::VerifiedUpdate& verified,
                                         const ArchitectureVerifier& verifier) {
  const UpdateTrust::Manifest& manifest = verified.manifest();
  struct stat info {};
  // A link to a bundle is refused, not followed: what is judged must be
  // what would be installed.
  if (::lstat(bundle.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return refusal(kNotABundle);
  }
  if (auto walked = walkTree(bundle); !walked) {
    return walked.error();
  }
  if (!describesRelease(bundle / "Contents" / "Info.plist", manifest)) {
    return refusal(kBadMetadata);
  }
  const fs::path executable = bundle / "Contents" / "MacOS" / kExecutableName;
  if (::lstat(executable.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
      (info.st_mode & 0111) == 0) {
    return refusal(kNoExecutable);
  }
  if (auto accepted = verifier(executable); !accepted) {
    return std::visit([](const auto& error) { return BundleError(error); }, accepted.error());
  }
  auto digest = UpdateBundleInventory::digest(bundle);
  if (!digest) {
    return BundleError(digest.error());
  }
  if (digest.value() != manifest.bundleSHA256) {
    return refusal(kDigestMismatch);
  }
  return {};
}

Result<fs::path, UpdateFailure> prepare(const fs::path& archive,
                                        const UpdateTrust::VerifiedUpdate& verified,
                                        const fs::path& directory) {
  (void)archive;
  (void)verified;
  (void)directory;
  return UpdateFailure{UpdateFailure::Kind::stage, std::string(kPrepareClosed)};
}

}  // namespace vexilo::UpdateStage
