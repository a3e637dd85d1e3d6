// Brings the disk image of a verified release into a private, fresh
// directory and proves that the bytes on disk are exactly the bytes the
// signed manifest names, before anything else may use them.
//
// The body goes from the transfer to the file through a few fixed buffers,
// written and hashed on a worker of its own (see ImageWriter); when they are
// full the transfer pauses, so the body is never held in memory. Redirects stay on the update
// origin's host and port. Every file-system object that fetch creates is identified by device and
// inode when created and removed only while it still carries that identity, so a file that someone
// put in its place is never touched.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "core/UniqueFd.h"
#include "platform/crypto/Sha256.h"
#include "platform/https/Session.h"
#include "update/check/Result.h"
#include "update/check/TransferDelegate.h"
#include "update/check/UpdateFailure.h"
#include "update/check/UpdateTrust.h"
#include "update/install/ImageLimits.h"
#include "update/install/ImageWriter.h"

namespace vexilo {

// Why fetch gave up: a failure in words, a trust check of the archive
// address or of the finished file, or a file-system error on the base
// directory.
using DownloadError = std::variant<UpdateFailure, UpdateTrust::Failure, std::error_code>;

// Hooks for the few conditions a test cannot bring about for real (an exact
// amount of free space, a file swapped in between two system calls, a
// completion that never comes). The program itself never passes any.
struct FetchSeams {
  // Stands in for the free space measured on the base directory.
  std::optional<std::int64_t> freeBytes;
  // Runs on fetch's thread once the staging directory has been created and
  // its identity taken, before anything is done with it.
  std::function<void(const std::filesystem::path& directory)> afterStagingCreated;
  // Runs on the transfer's thread as the completion callback begins.
  std::function<void()> beforeCompletion;
  // Runs on fetch's thread when the wait for the completion has timed out,
  // after the session has been invalidated.
  std::function<void()> afterWaitTimedOut;
  // Runs on fetch's thread after the image has been synced and before its
  // identity is checked again.
  std::function<void(const std::filesystem::path& image)> beforeIdentityCheck;
  // Stands in for the writer's buffers (a small queue shows back-pressure).
  std::optional<ImageWriter::Options> writer;
  // Runs on the transfer's thread once the writer has finished.
  std::function<void(const ImageWriter::Outcome&)> afterWriting;
};

// Free space on the file system of `directory` for an unprivileged writer,
// in bytes, saturated at the largest signed 64-bit value; the seams'
// stand-in, when given, replaces the measured figure (the measurement must
// still succeed). The system's error when the file system cannot be asked.
Result<std::int64_t, std::error_code> freeBytes(const std::filesystem::path& directory,
                                                const FetchSeams* seams = nullptr);

// Removes the staging directories, with their images, that fetch made in
// this process and that still stand, whether the download is under way,
// finished or left after a time-out: for a process that is being ended
// before it is done. Only objects that still carry the identities fetch
// recorded are removed. Any thread; a fetch under way waits meanwhile.
void removeOwnDownloads();

// The delegate of one image transfer, and the download operation built on it.
class UpdateDownload final : public TransferDelegate {
 public:
  // Ceiling for the announced body length and for the bytes written.
  static constexpr std::int64_t maxBytes = maxImageBytes;
  // Free space the base directory's file system must offer before a
  // download starts: twice the largest image.
  static constexpr std::int64_t minimumFreeBytes = 1'073'741'824;

  // Takes ownership of the image's descriptor, open for writing; it is
  // closed when the object goes away.
  explicit UpdateDownload(UniqueFd fd);
  UpdateDownload() = delete;
  UpdateDownload(const UpdateDownload&) = delete;
  UpdateDownload& operator=(const UpdateDownload&) = delete;

  // Downloads the release's archive into a new "vexilo-update-XXXXXXXX"
  // directory under `baseDirectory` and returns the address of its
  // "image.dmg", hashed twice against the manifest. Blocks until the transfer
  // completes, or at most `timeout` plus 5 seconds, plus 10 more to see a
  // cancelled transfer wind down. On failure everything it created is
  // removed, except when it cannot tell that the transfer has stopped
  // writing (the message then names the directory left behind). On success
  // the directory and the image belong to the caller.
  static Result<std::filesystem::path, DownloadError> fetch(
      const UpdateTrust::VerifiedUpdate& update, const std::filesystem::path& baseDirectory,
      std::chrono::milliseconds timeout = std::chrono::seconds(300),
      platform::https::Configuration configuration = platform::https::Configuration::ephemeral(),
      const FetchSeams* seams = nullptr);

 private:
  // Called by the session on the transfer's thread, never by the program.
  platform::https::RedirectDecision willPerformRedirection(
      const platform::https::Response& response, const std::string& newURL) override;
  platform::https::Disposition didReceiveResponse(
      const platform::https::Response& response) override;
  platform::https::Disposition didReceiveData(std::span<const std::uint8_t> bytes) override;
  void didComplete(const std::optional<platform::https::TransportError>& error) override;

  // The digest of what was written, or the empty image's failure.
  void finishLocked() override;

  const UniqueFd fd;
  // Writes and hashes the body off the transfer's thread; goes before fd
  // is closed. Made by fetch before the transfer starts.
  std::unique_ptr<ImageWriter> writer;
  // What the writer did, once it has finished (on the transfer's thread,
  // before the completion).
  ImageWriter::Outcome written;
  // Bytes handed to the writer so far. Guarded by `lock`, like the failure.
  std::int64_t count = 0;
  std::optional<std::string> digest;
  std::int64_t redirects = 0;
  std::function<void()> beforeCompletion;
  std::function<void(const ImageWriter::Outcome&)> afterWriting;
};

}  // namespace vexilo
