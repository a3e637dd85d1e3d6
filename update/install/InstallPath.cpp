/*
 * Runs download, staging and install in that order and returns the first failure unchanged.
 * Staging re-checks the trusted inputs and then always refuses, and installing always refuses, so
 * a successful download ends in a stage failure and no install is reached.
 */
#include "update/install/InstallPath.h"

#include <string>
#include <string_view>

#include "update/install/ArchiveDownload.h"

namespace vexilo {

namespace {

// Refusal texts carried in UpdateFailure; the two stage texts tell a lack of trusted inputs apart
// from staging being closed.
constexpr std::string_view kNoTrustedInputs = "нет доверенных данных установленной сборки";
constexpr std::string_view kStagingClosed =
    "подготовка через произвольный путь отключена до внедрения закрытой операции";
constexpr std::string_view kInstallClosed =
    "установка отключена до реализации безопасной проверки архива";

}  // namespace

Result<void, UpdateFailure> performUpdate(const UpdateInfo& release,
                                          const platform::Bundle& installed) {
  auto image = downloadUpdateArchive(release, installed);
  if (!image) {
    return image.error();
  }
  auto staged = stageUpdate(image.value(), release, installed);
  if (!staged) {
    return staged.error();
  }
  return installStagedUpdate(staged.value(), installed.bundlePath);
}

Result<std::filesystem::path, UpdateFailure> stageUpdate(const std::filesystem::path& image,
                                                         const UpdateInfo& release,
                                                         const platform::Bundle& installed) {
  (void)image;
  // Checked before the unconditional refusal, so a run without trusted inputs reports that cause
  // instead.
  if (!trustedInputs(release, installed)) {
    return UpdateFailure{UpdateFailure::Kind::stage, std::string(kNoTrustedInputs)};
  }
  return UpdateFailure{UpdateFailure::Kind::stage, std::string(kStagingClosed)};
}

Result<void, UpdateFailure> installStagedUpdate(const std::filesystem::path& stagedBundle,
                                                const std::filesystem::path& target) {
  (void)stagedBundle;
  (void)target;
  // Both paths are ignored; every call yields an install failure.
  return UpdateFailure{UpdateFailure::Kind::install, std::string(kInstallClosed)};
}

}  // namespace vexilo
