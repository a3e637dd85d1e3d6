// One staged update as an object: the installed bundle it would replace (the
// target), the private directory and the image that the download put there,
// and the trusted inputs the release was verified from.
//
// The device, inode and file type of the target, the directory and the image
// are recorded when the operation is made; every later step first proves that
// the three are still the same objects, so that nothing can be swapped in
// between two steps. Preparing is closed: after its checks it refuses, since
// mounting the image needs a journal and a mount recovery that do not exist.
// Cleaning up removes exactly what the download created and refuses whenever
// an object does not carry its recorded identity.
//
// No lock: one thread owns an operation at a time.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/crypto/Random.h"
#include "platform/https/Session.h"
#include "update/check/Result.h"
#include "update/check/UpdateTrust.h"
#include "update/install/UpdateDownload.h"

namespace vexilo {

// Why a step of the operation stopped: a refusal in words (always the stage
// kind when the operation raises it itself), a trust check, or a file-system
// error; those of the download and the trust checks pass through unchanged.
using StageError = DownloadError;

// The text of a StageError: a failure's description, a trust check's case
// name, a system error's own text.
std::string stageErrorText(const StageError& error);

// Hooks for what a test cannot bring about for real. The program passes none.
struct StageSeams {
  // Given to the download; its free-space stand-in also stands in for the
  // space measured at prepare().
  FetchSeams fetch;
  // Runs after the download has returned the image and before the operation
  // takes the identities of the image and its directory.
  std::function<void(const std::filesystem::path& image)> beforeBinding;
};

// Lets the tests stand in for the mounting step that does not exist yet.
struct UpdateStageOperationProbe;

class UpdateStageOperation {
 public:
  // Verifies `envelope` with `publicKey` for the build installed at `target`,
  // downloads its image into a new directory under `baseDirectory` (see
  // UpdateDownload::fetch) and binds the three objects to the new operation.
  // The target is judged before any network access. `seams`, when given,
  // must outlive the operation.
  static Result<std::unique_ptr<UpdateStageOperation>, StageError> download(
      UpdateTrust::Bytes envelope, UpdateTrust::Bytes publicKey,
      const std::filesystem::path& target,
      const std::filesystem::path& baseDirectory = platform::temporaryDirectory(),
      platform::https::Configuration configuration = platform::https::Configuration::ephemeral(),
      const StageSeams* seams = nullptr);

  UpdateStageOperation(const UpdateStageOperation&) = delete;
  UpdateStageOperation& operator=(const UpdateStageOperation&) = delete;
  // Touches nothing on disk.
  ~UpdateStageOperation() = default;

  // Once per operation, whatever its outcome. Proves the identities, judges
  // the envelope and the image again and measures the free space, then
  // refuses: preparing is not available.
  Result<std::filesystem::path, StageError> prepare();

  // Removes the image and the directory, and whatever a mounting step
  // recorded, each only after proving its identity. Allowed after download()
  // and after prepare(); a failed cleanup may be repeated.
  Result<void, StageError> cleanup();

  const platform::Uuid& id() const { return id_; }

 private:
  friend struct UpdateStageOperationProbe;

  // What lstat says an object is: a symbolic link is recorded as a link and
  // never followed.
  struct Identity {
    dev_t device = 0;
    std::uint64_t inode = 0;
    // Only the file-type bits (mode & S_IFMT).
    std::uint16_t mode = 0;

    friend bool operator==(const Identity&, const Identity&) = default;
  };

  // Phases: fresh until prepare() begins, used from then on, cleaned once
  // cleanup() has removed everything.
  static constexpr std::int64_t fresh = 0;
  static constexpr std::int64_t used = 1;
  static constexpr std::int64_t cleaned = 3;

  UpdateStageOperation() = default;

  static Result<Identity, StageError> identityOf(const std::filesystem::path& path);
  Result<void, StageError> checkOwned() const;

  platform::Uuid id_;
  std::vector<std::uint8_t> envelope;
  std::vector<std::uint8_t> publicKey;
  std::int64_t currentBuild = 0;
  std::filesystem::path target;
  Identity targetIdentity;
  std::filesystem::path directory;
  Identity directoryIdentity;
  std::filesystem::path image;
  Identity imageIdentity;
  std::optional<std::filesystem::path> mount;
  std::optional<Identity> mountIdentity;
  bool mounted = false;
  std::optional<Identity> stageIdentity;
  std::int64_t phase = fresh;
  const StageSeams* seams = nullptr;
};

}  // namespace vexilo
