/*
 * Turns an available release into a downloaded image. The built-in release key, the release's
 * signed envelope and the installed bundle's build number are gathered first. The envelope is then
 * verified again for that build, and only the resulting VerifiedUpdate is handed to the fetch.
 * Every failure becomes an UpdateFailure of kind download: trust failures show their case name,
 * file-system errors show the system's text.
 */
#include "update/install/ArchiveDownload.h"

#include <charconv>
#include <string>
#include <system_error>
#include <variant>

#include "platform/Bundle.h"
#include "platform/ProcessInfo.h"
#include "update/check/UpdateTrust.h"
#include "update/install/UpdateDownload.h"
#include "vexilo/BuildSettings.h"

namespace vexilo {

namespace {

using namespace std::chrono_literals;

constexpr const char* kBundleVersionKey = "CFBundleVersion";
constexpr std::string_view kNoTrustedInputs =
    "нет доверенного ключа, конверта или номера установленной сборки";
constexpr std::string_view kRefused = "проверка или загрузка отклонена: ";
constexpr auto kDownloadTimeout = 300s;

// Every refusal carries the same leading text, so a trust failure and a download error read alike.
UpdateFailure refused(std::string_view reason) {
  return UpdateFailure{UpdateFailure::Kind::download, std::string(kRefused) + std::string(reason)};
}

// An UpdateFailure passes unchanged; a trust check shows as its case name,
// a file-system error as the system's text for it.
UpdateFailure asUpdateFailure(const DownloadError& error) {
  if (const auto* failure = std::get_if<UpdateFailure>(&error)) {
    return *failure;
  }
  if (const auto* trust = std::get_if<UpdateTrust::Failure>(&error)) {
    return refused(UpdateTrust::caseName(*trust));
  }
  // Reached only when the variant holds neither an UpdateFailure nor a trust failure, which leaves
  // the error_code.
  return refused(std::get<std::error_code>(error).message());
}

}  // namespace

std::optional<std::int64_t> canonicalBuildNumber(std::string_view text) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value);
  // Refuses empty text, a leading '+' or space, trailing characters such as "42a", and values out
  // of range for 64 bits.
  if (error != std::errc() || stop != end) {
    return std::nullopt;
  }
  // from_chars accepts "036" as 36, but 36 prints back as "36", which differs, so the text is
  // refused.
  if (std::to_string(value) != text) {
    return std::nullopt;
  }
  return value;
}

// Any missing piece gives nothing. The order is key, envelope, CFBundleVersion, then canonical
// build.
std::optional<TrustedInputs> trustedInputs(const UpdateInfo& release,
                                           const platform::Bundle& installed) {
  auto key = decodeReleaseKey(build::releaseKey);
  if (!key) {
    return std::nullopt;
  }
  if (!release.signedEnvelope) {
    return std::nullopt;
  }
  auto version = installed.infoString(kBundleVersionKey);
  if (!version) {
    return std::nullopt;
  }
  auto build = canonicalBuildNumber(*version);
  if (!build) {
    return std::nullopt;
  }
  return TrustedInputs{std::move(*key), *release.signedEnvelope, *build};
}

Result<std::filesystem::path, UpdateFailure> downloadUpdateArchive(const UpdateInfo& release,
                                                                   const platform::Bundle& installed) {
  auto inputs = trustedInputs(release, installed);
  if (!inputs) {
    return UpdateFailure{UpdateFailure::Kind::download, std::string(kNoTrustedInputs)};
  }
  // The feed check verified this envelope already, but only against build 0;
  // the download acts on it, so it is judged again for the installed build.
  auto verified = UpdateTrust::verify(inputs->envelope, inputs->publicKey, inputs->currentBuild);
  // A failure here is reported by its case name, the same way the fetch reports trust failures.
  if (!verified) {
    return refused(UpdateTrust::caseName(verified.error()));
  }
  auto image =
      UpdateDownload::fetch(verified.value(), platform::temporaryDirectory(), kDownloadTimeout);
  if (!image) {
    return asUpdateFailure(image.error());
  }
  return image.value();
}

std::filesystem::path updateCacheDirectory() {
  // The creation error is ignored and the path is returned either way, so a missing directory only
  // shows up when a later file operation fails.
  std::filesystem::path directory = std::filesystem::path(platform::cachesDirectory()) / "Vexilo";
  std::error_code ignored;
  std::filesystem::create_directories(directory, ignored);
  return directory;
}

}  // namespace vexilo
