// Writes and hashes a downloaded image on a worker thread of its own, so that
// the transfer's thread only receives and decrypts.
//
// Bytes are copied into a few fixed buffers; the worker writes each full
// buffer to the file, feeds it to SHA-256 and returns it. When no buffer has
// room for a chunk, the chunk is refused whole and nothing of it is kept: the
// producer pauses its transfer, and the worker calls `onSpace` as soon as a
// buffer is free again (or the writing has failed), so that the producer
// resumes. Memory therefore stays at `bufferCount` buffers however fast the
// body arrives.
//
// One producer thread calls offer() and finish(); the worker is the only
// thread that touches the file.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "platform/crypto/Sha256.h"

namespace vexilo {

class ImageWriter {
 public:
  struct Options {
    std::size_t bufferBytes = 1'048'576;
    std::size_t bufferCount = 4;
    // Tests hold the worker back with these to see the producer refused;
    // the program passes none. beforeWrite runs on the worker before each
    // write, afterRefusal on the producer's thread when a chunk is refused.
    std::function<void()> beforeWrite;
    std::function<void()> afterRefusal;
  };

  enum class Offer {
    // Copied; the caller may reuse its bytes.
    taken,
    // No room now; nothing was kept. onSpace follows.
    full,
    // The file takes no more; nothing was kept.
    failed,
  };

  struct Outcome {
    // A write failed; bytes after the failing one never reached the file.
    bool writeFailed = false;
    // The hash of what was written; absent after any failure.
    std::optional<platform::Sha256Digest> digest;
    std::int64_t written = 0;
    // Most buffers holding data at one time.
    std::size_t peakBuffers = 0;
    // Chunks refused for want of room.
    std::int64_t refusals = 0;
  };

  // `fd` stays the caller's and must outlive this object. `onSpace` runs on
  // the worker's thread, never under the writer's lock.
  ImageWriter(int fd, Options options, std::function<void()> onSpace);
  // Stops the worker; whatever it has not written yet is dropped.
  ~ImageWriter();
  ImageWriter(const ImageWriter&) = delete;
  ImageWriter& operator=(const ImageWriter&) = delete;

  Offer offer(std::span<const std::uint8_t> bytes);
  // Hands over the last partial buffer and waits until the worker has
  // written everything. Once only; no offer() afterwards.
  Outcome finish();

 private:
  void work();
  // Moves the buffer being filled to the worker's queue. Needs `lock_`.
  void handOver();
  std::size_t buffersInUse() const;
  bool writeAll(std::span<const std::uint8_t> bytes);
  void startWriteBack();

  const int fd_;
  const Options options_;
  const std::size_t bufferCount_;
  const std::function<void()> onSpace_;

  std::mutex lock_;
  std::condition_variable ready_cv_;
  // Empty buffers with their capacity reserved once.
  std::vector<std::vector<std::uint8_t>> spare_;
  // The producer's buffer; empty with no capacity while it holds none.
  std::vector<std::uint8_t> filling_;
  bool holdsFilling_ = false;
  struct Filled {
    std::vector<std::uint8_t> bytes;
    // False for a chunk too large for the buffers, which goes back to no pool.
    bool pooled = true;
  };
  std::deque<Filled> ready_;
  // Chunks too large for the buffers, with the worker now.
  std::size_t oversized_ = 0;
  bool writing_ = false;
  bool closing_ = false;
  bool abandon_ = false;
  bool failed_ = false;
  bool producerWaiting_ = false;
  std::size_t peakBuffers_ = 0;
  std::int64_t refusals_ = 0;

  // The worker's own; read by finish() after the join.
  platform::Sha256Hasher hasher_;
  std::int64_t written_ = 0;
  std::int64_t writeBackStarted_ = 0;

  std::thread worker_;
};

}  // namespace vexilo
