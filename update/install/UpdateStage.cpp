#include "update/install/UpdateStage.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <string_view>
#include <system_error>

#include "platform/PropertyList.h"
#include "core/UniqueFd.h"
#include "update/install/BundleWalk.h"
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

// The first walk: early refusals that name the object at fault. It goes
// over the tree with the digest's own walker, so both meet the same objects
// under the same descriptor rules; the digest then applies its stricter
// rules on the second pass. This one only keeps links and special files
// from reaching the later steps.
class FirstWalk final : public BundleWalk::Client<BundleError> {
 public:
  explicit FirstWalk(const fs::path& bundle) : bundle_(bundle) {}

  Result<UniqueFd, BundleError> child(BundleWalk::DescriptorRoom& room, int parent,
                                                const std::string& name,
                                                const std::string& path) override {
    struct stat info {};
    if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      return refusal(std::string(kObjectUnreadable) + (bundle_ / path).string());
    }
    if (S_ISREG(info.st_mode)) {
      // total never exceeds the limit, so the difference cannot wrap.
      if (info.st_size < 0 || info.st_size > maxTotalBytes - total_) {
        return refusal(kTooLarge);
      }
      total_ += info.st_size;
      return UniqueFd();
    }
    if (!S_ISDIR(info.st_mode)) {
      return refusal(std::string(kForeignType) + (bundle_ / path).string());
    }
    UniqueFd directory =
        room.openAt(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NOCTTY);
    if (!directory) {
      return walkFailed(errno);
    }
    return directory;
  }

  BundleError namesUnreadable(const std::string& path, int error) override {
    (void)path;
    return walkFailed(error);
  }

  BundleError tooManyNames() override { return refusal(kTooManyObjects); }

 private:
  static BundleError walkFailed(int error) {
    return refusal(std::string(kWalkFailed) + std::system_category().message(error));
  }

  const fs::path& bundle_;
  std::int64_t total_ = 0;
};

Result<void, BundleError> walkTree(const fs::path& bundle) {
  UniqueFd root = BundleWalk::openRoot(bundle);
  if (!root) {
    return refusal(kUnreadable);
  }
  FirstWalk client(bundle);
  BundleWalk::Walk<BundleError> walk(client, static_cast<std::size_t>(maxObjects));
  if (auto failure = walk.run(std::move(root))) {
    return *failure;
  }
  return {};
}

// Every key must hold text equal to what the signed manifest announces; a
// number where text belongs is as wrong as a different value.
bool describesRelease(const fs::path& infoPlist, const UpdateTrust::Manifest& manifest) {
  // Read as every name is (platform::readWholeFile): no link followed, no
  // wait on a pipe, for the file may have been swapped since the first walk.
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

Result<void, BundleError> validateBundle(const fs::path& given,
                                         const UpdateTrust::VerifiedUpdate& verified,
                                         const ArchitectureVerifier& verifier) {
  const UpdateTrust::Manifest& manifest = verified.manifest();
  // A link to a bundle is refused, not followed: what is judged must be
  // what would be installed. "L.app/" would make lstat follow the link.
  const fs::path bundle = BundleWalk::withoutTrailingSlashes(given);
  struct stat info {};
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
