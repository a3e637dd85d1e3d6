#include "update/install/UpdateStageOperation.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <system_error>

#include "platform/Bundle.h"
#include "update/install/ArchiveDownload.h"
#include "update/install/ArchiveVerification.h"
#include "vexilo/BuildSettings.h"

namespace vexilo {

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::string_view kVanished = "объект операции исчез: ";
constexpr std::string_view kBadTarget = "неверная установленная сборка";
constexpr std::string_view kUnbound = "не удалось привязать загруженный образ; оставлен каталог ";
constexpr std::string_view kWrongTypes = "неверный тип объектов операции";
constexpr std::string_view kIdentityChanged = "изменилась идентичность операции или цели";
constexpr std::string_view kUsed = "операция уже использована";
constexpr std::string_view kNoSpace = "недостаточно места";
constexpr std::string_view kPrepareClosed =
    "подготовка отключена: журнал и восстановление монтирования не реализованы";
constexpr std::string_view kStillMounted = "размонтирование не подтверждено; оставлен ";
constexpr std::string_view kMountLeft = "точка монтирования не пуста; оставлен ";
constexpr std::string_view kStagingReplaced = "staging подменён; очистка отменена";
constexpr std::string_view kCleanupIncomplete = "очистка не завершена: ";

constexpr const char* kStagedBundleName = "Vexilo.app";
constexpr auto kDownloadTimeout = 300s;

StageError refusal(std::string message) {
  return UpdateFailure{UpdateFailure::Kind::stage, std::move(message)};
}

StageError refusal(std::string_view message) {
  return refusal(std::string(message));
}

// The build installed at `target`: the bundle must be ours and carry a build
// number of at least 1 in canonical decimal text.
std::optional<std::int64_t> installedBuild(const fs::path& target) {
  platform::Bundle bundle = platform::bundleAt(target);
  auto identifier = bundle.identifier();
  if (!identifier || *identifier != build::applicationBundleID) {
    return std::nullopt;
  }
  auto version = bundle.infoString("CFBundleVersion");
  if (!version) {
    return std::nullopt;
  }
  auto number = canonicalBuildNumber(*version);
  if (!number || *number < 1) {
    return std::nullopt;
  }
  return number;
}

}  // namespace

std::string stageErrorText(const StageError& error) {
  if (const auto* failure = std::get_if<UpdateFailure>(&error)) {
    return failure->description();
  }
  if (const auto* trust = std::get_if<UpdateTrust::Failure>(&error)) {
    return std::string(UpdateTrust::caseName(*trust));
  }
  return std::get<std::error_code>(error).message();
}

Result<UpdateStageOperation::Identity, StageError> UpdateStageOperation::identityOf(
    const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    return refusal(std::string(kVanished) + path.string());
  }
  return Identity{info.st_dev, static_cast<std::uint64_t>(info.st_ino),
                  static_cast<std::uint16_t>(info.st_mode & S_IFMT)};
}

Result<void, StageError> UpdateStageOperation::checkOwned() const {
  const std::pair<const fs::path*, const Identity*> owned[] = {
      {&directory, &directoryIdentity},
      {&image, &imageIdentity},
      {&target, &targetIdentity},
  };
  for (const auto& [path, recorded] : owned) {
    auto now = identityOf(*path);
    if (!now) {
      return now.error();
    }
    if (now.value() != *recorded) {
      return refusal(kIdentityChanged);
    }
  }
  return {};
}

Result<std::unique_ptr<UpdateStageOperation>, StageError> UpdateStageOperation::download(
    UpdateTrust::Bytes envelope, UpdateTrust::Bytes publicKey, const fs::path& target,
    const fs::path& baseDirectory, platform::https::Configuration configuration,
    const StageSeams* seams) {
  // The identity is taken before the bundle is read, so that a target given
  // as a link is judged as the link it is, not as what it points to.
  auto targetIdentity = identityOf(target);
  if (!targetIdentity) {
    return targetIdentity.error();
  }
  if (targetIdentity.value().mode != S_IFDIR) {
    return refusal(kBadTarget);
  }
  auto currentBuild = installedBuild(target);
  if (!currentBuild) {
    return refusal(kBadTarget);
  }

  auto verified = UpdateTrust::verify(envelope, publicKey, *currentBuild);
  if (!verified) {
    return StageError(verified.error());
  }
  auto image = UpdateDownload::fetch(verified.value(), baseDirectory, kDownloadTimeout,
                                     configuration, seams != nullptr ? &seams->fetch : nullptr);
  if (!image) {
    return image.error();
  }
  if (seams != nullptr && seams->beforeBinding) {
    seams->beforeBinding(image.value());
  }

  std::unique_ptr<UpdateStageOperation> operation(new UpdateStageOperation());
  operation->envelope.assign(envelope.begin(), envelope.end());
  operation->publicKey.assign(publicKey.begin(), publicKey.end());
  operation->currentBuild = *currentBuild;
  operation->target = target;
  operation->targetIdentity = targetIdentity.value();
  operation->image = image.value();
  operation->directory = image.value().parent_path();
  operation->seams = seams;

  // The download succeeded and its directory is the caller's now; an
  // operation that cannot prove what it holds does not take it over, and
  // says where it was left.
  auto unbound = [&](const StageError& inner) {
    return refusal(std::string(kUnbound) + operation->directory.string() + ": " +
                   stageErrorText(inner));
  };
  auto uuid = platform::randomUuid();
  if (!uuid) {
    return unbound(StageError(std::make_error_code(std::errc::resource_unavailable_try_again)));
  }
  operation->id_ = *uuid;
  auto directoryIdentity = identityOf(operation->directory);
  if (!directoryIdentity) {
    return unbound(directoryIdentity.error());
  }
  auto imageIdentity = identityOf(operation->image);
  if (!imageIdentity) {
    return unbound(imageIdentity.error());
  }
  if (directoryIdentity.value().mode != S_IFDIR || imageIdentity.value().mode != S_IFREG) {
    return unbound(refusal(kWrongTypes));
  }
  operation->directoryIdentity = directoryIdentity.value();
  operation->imageIdentity = imageIdentity.value();
  return operation;
}

Result<fs::path, StageError> UpdateStageOperation::prepare() {
  if (phase != fresh) {
    return refusal(kUsed);
  }
  // Used up from here on, whatever follows: a refused preparation is not
  // retried on the same objects.
  phase = used;
  if (auto owned = checkOwned(); !owned) {
    return owned.error();
  }
  auto verified = UpdateTrust::verify(envelope, publicKey, currentBuild);
  if (!verified) {
    return StageError(verified.error());
  }
  if (auto archive = UpdateTrust::verifyArchive(
          image, verified.value(),
          platform::FileIdentity{imageIdentity.device, imageIdentity.inode});
      !archive) {
    return StageError(archive.error());
  }
  auto space = freeBytes(directory, seams != nullptr ? &seams->fetch : nullptr);
  if (!space) {
    return StageError(space.error());
  }
  if (space.value() < UpdateDownload::minimumFreeBytes) {
    return refusal(kNoSpace);
  }
  return refusal(kPrepareClosed);
}

Result<void, StageError> UpdateStageOperation::cleanup() {
  if (auto owned = checkOwned(); !owned) {
    return owned.error();
  }
  const std::string left = directory.string();
  // A mounted image is in use: its file must stay until the unmount is
  // confirmed.
  if (mounted) {
    return refusal(std::string(kStillMounted) + left);
  }
  if (mount) {
    auto now = identityOf(*mount);
    if (!now) {
      return now.error();
    }
    // rmdir removes only an empty directory: a mount point that still shows
    // the image's contents, or anything put there, stays.
    if (!mountIdentity || *mountIdentity != now.value() || ::rmdir(mount->c_str()) != 0) {
      return refusal(std::string(kMountLeft) + left);
    }
    mount.reset();
  }
  if (stageIdentity) {
    auto now = identityOf(directory / kStagedBundleName);
    if (!now) {
      return now.error();
    }
    if (now.value() != *stageIdentity) {
      return refusal(kStagingReplaced);
    }
    std::error_code error;
    fs::remove_all(directory / kStagedBundleName, error);
    if (error) {
      return StageError(error);
    }
    stageIdentity.reset();
  }
  // rmdir fails on a directory that holds anything else: what someone else
  // put there is never removed with it.
  if (::unlink(image.c_str()) != 0 || ::rmdir(directory.c_str()) != 0) {
    return refusal(std::string(kCleanupIncomplete) + left);
  }
  phase = cleaned;
  return {};
}

}  // namespace vexilo
