#include "update/install/UpdateDownload.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <limits>
#include <list>
#include <memory>
#include <mutex>

#include "platform/url/UrlComponents.h"
#include "update/install/ArchiveVerification.h"
#include "update/install/StagingDirectory.h"
#include "vexilo/BuildSettings.h"

namespace vexilo {

namespace {

using namespace std::chrono_literals;
namespace https = platform::https;
namespace fs = std::filesystem;

// Messages, as the user reads them after the failure's prefix; in the order
// in which a download meets them.
constexpr std::string_view kNoSpace = "недостаточно свободного места";
constexpr std::string_view kNoStaging = "не удалось создать private staging";
constexpr std::string_view kDirectoryUnchecked = "не удалось проверить каталог";
constexpr std::string_view kDirectoryUnprotected = "не удалось защитить каталог";
constexpr std::string_view kImageNotCreated = "не удалось создать образ";
constexpr std::string_view kImageUnchecked = "не удалось проверить образ";
constexpr std::string_view kRedirectRefused = "запрещён redirect или превышен лимит переходов";
constexpr std::string_view kBadResponse = "недопустимый ответ или размер";
constexpr std::string_view kTooLarge = "превышен лимит размера";
constexpr std::string_view kWriteFailed = "ошибка записи образа";
constexpr std::string_view kEmptyImage = "пустой образ";
constexpr std::string_view kDigestMismatch = "хеш DMG не совпадает";
constexpr std::string_view kSyncFailed = "ошибка сохранения образа";
constexpr std::string_view kImageReplaced = "образ подменён";
constexpr std::string_view kTimedOut = "таймаут загрузки";
constexpr std::string_view kTimedOutLeft =
    "таймаут загрузки; завершение callback не подтверждено, сохранён ";

constexpr std::string_view kImageName = stagingImageName;
constexpr std::int64_t kMaxRedirects = 5;
// libcurl's largest receive buffer (its ceiling in the versions we meet).
constexpr long kReceiveBufferBytes = 512 * 1024;
// How long the waiting thread gives the transfer beyond its own time-out,
// and then, after cancelling it, for its completion to come in.
constexpr auto kCompletionMargin = 5s;
constexpr auto kWindDownWait = 10s;

using FetchResult = Result<fs::path, DownloadError>;

FetchResult downloadFailure(std::string_view message) {
  return DownloadError(UpdateFailure{UpdateFailure::Kind::download, std::string(message)});
}

using platform::FileIdentity;

// Removes what fetch created, and only that: the image while it is still the
// very file fetch created (looked up in the directory fetch opened, never
// through a name that may lead elsewhere by now), then the directory while
// it is still fetch's and empty. Errors are ignored; an object that cannot
// be identified stays.
void cleanUp(const fs::path& directory, const FileIdentity& directoryIdentity,
             const UniqueFd& directoryFd,
             const std::optional<FileIdentity>& imageIdentity) {
  struct stat info {};
  if (imageIdentity && directoryFd &&
      ::fstatat(directoryFd.get(), kImageName.data(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
      imageIdentity->matches(info) && S_ISREG(info.st_mode)) {
    (void)::unlinkat(directoryFd.get(), kImageName.data(), 0);
  }
  if (::lstat(directory.c_str(), &info) == 0 && directoryIdentity.matches(info) &&
      S_ISDIR(info.st_mode)) {
    (void)::rmdir(directory.c_str());
  }
}

// The staging directory as fetch created it, opened once: every later step
// works through this descriptor, so a directory swapped for a link or for
// another directory after its identity was taken cannot redirect the image.
UniqueFd openStagingDirectory(const fs::path& directory, const FileIdentity& identity) {
  UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!fd || ::fstat(fd.get(), &info) != 0 || !identity.matches(info) || !S_ISDIR(info.st_mode)) {
    return {};
  }
  return fd;
}

// The staging directories fetch made in this process that are still ours:
// those of downloads under way, of finished ones (which belong to the caller
// for the rest of the process) and of ones whose end was never confirmed.
// Entries are made and the objects they name are created under the one
// lock, so that removeOwnDownloads never misses an object already made.
struct OwnDownload {
  fs::path directory;
  FileIdentity directoryIdentity;
  std::optional<FileIdentity> imageIdentity;
};

std::mutex& ownDownloadsLock() {
  static std::mutex lock;
  return lock;
}

std::list<OwnDownload>& ownDownloads() {
  static std::list<OwnDownload> downloads;
  return downloads;
}

std::string lowercasedASCII(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return text;
}

// A transfer may be sent to `url` only when it is plain https on the update
// origin's host (compared in lower case), with no port or port 443.
bool isAdmissibleRedirect(std::string_view url) {
  if (!UpdateTrust::requireHTTPS(url)) {
    return false;
  }
  auto parts = platform::urlComponents(url);
  auto origin = platform::urlComponents(build::updateOrigin);
  if (!parts || !parts->host || !origin || !origin->host) {
    return false;
  }
  if (lowercasedASCII(*parts->host) != *origin->host) {
    return false;
  }
  return !parts->port || *parts->port == "443";
}

}  // namespace

Result<std::int64_t, std::error_code> freeBytes(const fs::path& directory,
                                                const FetchSeams* seams) {
  struct statvfs info {};
  if (::statvfs(directory.c_str(), &info) != 0) {
    return std::error_code(errno, std::system_category());
  }
  if (seams != nullptr && seams->freeBytes) {
    return *seams->freeBytes;
  }
  unsigned long long bytes = 0;
  if (__builtin_mul_overflow(static_cast<unsigned long long>(info.f_bavail),
                             static_cast<unsigned long long>(info.f_frsize), &bytes) ||
      bytes > static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max())) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return static_cast<std::int64_t>(bytes);
}

UpdateDownload::UpdateDownload(UniqueFd fd) : fd(std::move(fd)) {}

https::RedirectDecision UpdateDownload::willPerformRedirection(const https::Response& response,
                                                               const std::string& newURL) {
  std::lock_guard guard(lock);
  ++redirects;
  // Where a redirect comes from is judged as well as where it leads: the
  // archive address itself may be on another port of the origin, which is
  // no place to be sent on from.
  if (redirects <= kMaxRedirects && response.url && isAdmissibleRedirect(*response.url) &&
      isAdmissibleRedirect(newURL)) {
    return https::RedirectDecision::follow;
  }
  // Refused, the redirect response becomes the final one, which the
  // response callback turns away.
  recordFailureLocked(kRedirectRefused);
  return https::RedirectDecision::refuse;
}

https::Disposition UpdateDownload::didReceiveResponse(const https::Response& response) {
  // A length the server does not announce (-1) passes here; the data
  // callback still counts every byte.
  bool acceptable = response.url && UpdateTrust::requireHTTPS(*response.url).ok() &&
                    response.statusCode >= 200 && response.statusCode <= 299 &&
                    response.expectedContentLength <= maxBytes;
  if (acceptable) {
    return https::Disposition::proceed;
  }
  recordFailure(kBadResponse);
  return https::Disposition::cancel;
}

https::Disposition UpdateDownload::didReceiveData(std::span<const std::uint8_t> bytes) {
  std::lock_guard guard(lock);
  if (failure) {
    return https::Disposition::cancel;
  }
  // count never exceeds maxBytes, so the difference cannot wrap.
  if (bytes.size() > static_cast<std::uint64_t>(maxBytes - count)) {
    recordFailureLocked(kTooLarge);
    return https::Disposition::cancel;
  }
  switch (writer->offer(bytes)) {
    case ImageWriter::Offer::full:
      // The chunk comes again once the writer has room; memory stays at its
      // buffers however fast the body arrives.
      return https::Disposition::pause;
    case ImageWriter::Offer::failed:
      recordFailureLocked(kWriteFailed);
      return https::Disposition::cancel;
    case ImageWriter::Offer::taken:
      break;
  }
  count += static_cast<std::int64_t>(bytes.size());
  return https::Disposition::proceed;
}

void UpdateDownload::didComplete(const std::optional<https::TransportError>& error) {
  if (beforeCompletion) {
    beforeCompletion();
  }
  // Everything taken reaches the file before fetch may look at it. The
  // worker ends here, on the transfer's thread, so it never outlives the
  // task that its wake-ups point at.
  written = writer->finish();
  if (afterWriting) {
    afterWriting(written);
  }
  // A write that failed on bytes already taken came before any later
  // transfer error; a failure recorded by a callback stays first.
  if (written.writeFailed) {
    recordFailure(kWriteFailed);
  }
  TransferDelegate::didComplete(error);
}

void UpdateDownload::finishLocked() {
  if (count == 0) {
    recordFailureLocked(kEmptyImage);
    return;
  }
  // A hasher that failed yields no digest, which no manifest matches.
  if (written.digest) {
    digest = platform::hexLower(*written.digest);
  }
}

Result<fs::path, DownloadError> UpdateDownload::fetch(const UpdateTrust::VerifiedUpdate& update,
                                                      const fs::path& baseDirectory,
                                                      std::chrono::milliseconds timeout,
                                                      https::Configuration configuration,
                                                      const FetchSeams* seams) {
  const std::string& url = update.archiveURL();
  if (auto https = UpdateTrust::requireHTTPS(url); !https) {
    return DownloadError(https.error());
  }

  // Checked before a single byte is written: the image and its second
  // reading must both fit, with room to spare for everything else.
  auto space = freeBytes(baseDirectory, seams);
  if (!space) {
    return DownloadError(space.error());
  }
  if (space.value() < minimumFreeBytes) {
    return downloadFailure(kNoSpace);
  }

  std::unique_lock registering(ownDownloadsLock());
  std::optional<fs::path> created = createStagingDirectory(baseDirectory);
  if (!created) {
    return downloadFailure(kNoStaging);
  }
  const fs::path directory = *created;
  struct stat info {};
  if (::lstat(directory.c_str(), &info) != 0) {
    // Left in place: what cannot be identified is never removed.
    return downloadFailure(kDirectoryUnchecked);
  }
  const FileIdentity directoryIdentity = FileIdentity::of(info);
  const auto own =
      ownDownloads().insert(ownDownloads().end(), OwnDownload{directory, directoryIdentity, {}});
  registering.unlock();
  UniqueFd directoryFd;
  std::optional<FileIdentity> imageIdentity;
  auto fail = [&](FetchResult result) {
    std::lock_guard guard(ownDownloadsLock());
    cleanUp(directory, directoryIdentity, directoryFd, imageIdentity);
    ownDownloads().erase(own);
    return result;
  };
  if (seams != nullptr && seams->afterStagingCreated) {
    seams->afterStagingCreated(directory);
  }

  // Created 0700 already; set again so that no umask or file-system quirk
  // decides who may look inside.
  directoryFd = openStagingDirectory(directory, directoryIdentity);
  if (!directoryFd || ::fchmod(directoryFd.get(), 0700) != 0) {
    return fail(downloadFailure(kDirectoryUnprotected));
  }
  const fs::path image = directory / kImageName;
  // Exclusive and no-follow: the name must be a new file of ours, never an
  // existing file or a link planted to make us write elsewhere.
  registering.lock();
  UniqueFd imageFd(::openat(directoryFd.get(), kImageName.data(),
                                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (imageFd && ::fstat(imageFd.get(), &info) == 0 && S_ISREG(info.st_mode)) {
    imageIdentity = FileIdentity::of(info);
    own->imageIdentity = imageIdentity;
  }
  registering.unlock();
  if (!imageFd) {
    return fail(downloadFailure(kImageNotCreated));
  }
  if (!imageIdentity) {
    imageFd.reset();
    return fail(downloadFailure(kImageUnchecked));
  }

  auto download = std::make_shared<UpdateDownload>(std::move(imageFd));
  if (seams != nullptr) {
    download->beforeCompletion = seams->beforeCompletion;
    download->afterWriting = seams->afterWriting;
  }
  const int fd = download->fd.get();

  // The session keeps no cache, cookie or credential store of any kind;
  // only the time-outs are ours to set.
  configuration.requestTimeout = timeout;
  configuration.resourceTimeout = timeout;
  configuration.receiveBufferBytes = kReceiveBufferBytes;
  https::Session session(configuration, download);
  https::Task task = session.dataTask(url);
  download->writer = std::make_unique<ImageWriter>(
      fd, seams != nullptr && seams->writer ? *seams->writer : ImageWriter::Options{},
      task.resumer());
  task.resume();

  if (!download->waitForCompletion(timeout + kCompletionMargin)) {
    task.cancel();
    session.invalidateAndCancel();
    if (seams != nullptr && seams->afterWaitTimedOut) {
      seams->afterWaitTimedOut();
    }
    if (download->waitForCompletion(kWindDownWait)) {
      return fail(downloadFailure(kTimedOut));
    }
    // The transfer may still write into the image: nothing may be removed
    // while that is possible, so the directory stays and is named.
    return downloadFailure(std::string(kTimedOutLeft) + directory.string());
  }
  session.invalidateAndCancel();
  std::optional<std::string> failure;
  std::optional<std::string> digest;
  {
    std::lock_guard guard(download->lock);
    failure = download->failure;
    digest = download->digest;
  }
  if (failure) {
    return fail(downloadFailure(*failure));
  }
  if (!digest || *digest != update.manifest().sha256) {
    return fail(
        DownloadError(UpdateFailure{UpdateFailure::Kind::checksum, std::string(kDigestMismatch)}));
  }
  if (::fsync(fd) != 0) {
    return fail(downloadFailure(kSyncFailed));
  }
  if (seams != nullptr && seams->beforeIdentityCheck) {
    seams->beforeIdentityCheck(image);
  }
  // The name handed back must still lead to the file we wrote, through the
  // directory we made: otherwise the second hash below, and whoever uses the
  // image after us, would read another file.
  struct stat byDescriptor {};
  struct stat byName {};
  struct stat directoryByName {};
  if (::fstat(fd, &byDescriptor) != 0 || ::lstat(directory.c_str(), &directoryByName) != 0 ||
      ::lstat(image.c_str(), &byName) != 0 || !imageIdentity->matches(byDescriptor) ||
      !directoryIdentity.matches(directoryByName) || !S_ISDIR(directoryByName.st_mode) ||
      !imageIdentity->matches(byName) || !S_ISREG(byName.st_mode)) {
    return fail(downloadFailure(kImageReplaced));
  }
  if (auto verified = UpdateTrust::verifyArchive(image, update, *imageIdentity); !verified) {
    return fail(DownloadError(verified.error()));
  }
  return image;
}

void removeOwnDownloads() {
  std::lock_guard guard(ownDownloadsLock());
  for (const OwnDownload& own : ownDownloads()) {
    UniqueFd directoryFd = openStagingDirectory(own.directory, own.directoryIdentity);
    cleanUp(own.directory, own.directoryIdentity, directoryFd, own.imageIdentity);
  }
  ownDownloads().clear();
}

}  // namespace vexilo
