#include "update/install/ImageWriter.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace vexilo {

namespace {

// Written bytes between two starts of write-back to the disk.
constexpr std::int64_t kWriteBackBytes = 8 * 1024 * 1024;

}  // namespace

ImageWriter::ImageWriter(int fd, Options options, std::function<void()> onSpace)
    : fd_(fd),
      options_(std::move(options)),
      bufferCount_(std::max<std::size_t>(1, options_.bufferCount)),
      onSpace_(std::move(onSpace)) {
  spare_.resize(bufferCount_);
  worker_ = std::thread([this] { work(); });
}

ImageWriter::~ImageWriter() {
  if (worker_.joinable()) {
    {
      std::lock_guard guard(lock_);
      closing_ = true;
      abandon_ = true;
    }
    ready_cv_.notify_one();
    worker_.join();
  }
}

std::size_t ImageWriter::buffersInUse() const {
  return bufferCount_ - spare_.size() + oversized_;
}

void ImageWriter::handOver() {
  ready_.push_back(Filled{std::move(filling_), true});
  filling_ = {};
  holdsFilling_ = false;
  ready_cv_.notify_one();
}

ImageWriter::Offer ImageWriter::offer(std::span<const std::uint8_t> bytes) {
  std::lock_guard guard(lock_);
  if (failed_) {
    return Offer::failed;
  }
  const std::size_t size = options_.bufferBytes;
  const std::size_t room = (holdsFilling_ ? size - filling_.size() : 0) + spare_.size() * size;
  if (bytes.size() <= room) {
    while (!bytes.empty()) {
      if (!holdsFilling_) {
        filling_ = std::move(spare_.back());
        spare_.pop_back();
        filling_.reserve(size);
        holdsFilling_ = true;
      }
      std::size_t take = std::min(bytes.size(), size - filling_.size());
      filling_.insert(filling_.end(), bytes.begin(), bytes.begin() + static_cast<long>(take));
      bytes = bytes.subspan(take);
      if (filling_.size() == size) {
        handOver();
      }
    }
    peakBuffers_ = std::max(peakBuffers_, buffersInUse());
    return Offer::taken;
  }
  // A chunk larger than all buffers together could never be taken in pieces;
  // it goes alone, once everything before it is written, so memory stays at
  // the larger of the buffers and the producer's own chunk.
  const bool idle = ready_.empty() && !writing_ && filling_.empty();
  if (bytes.size() > size * bufferCount_ && idle) {
    ready_.push_back(Filled{std::vector<std::uint8_t>(bytes.begin(), bytes.end()), false});
    ++oversized_;
    peakBuffers_ = std::max(peakBuffers_, buffersInUse());
    ready_cv_.notify_one();
    return Offer::taken;
  }
  // A partial buffer must move on too: with everything else free it would
  // be the one buffer the worker could give back.
  if (holdsFilling_ && !filling_.empty()) {
    handOver();
  }
  producerWaiting_ = true;
  ++refusals_;
  if (options_.afterRefusal) {
    options_.afterRefusal();
  }
  return Offer::full;
}

ImageWriter::Outcome ImageWriter::finish() {
  {
    std::lock_guard guard(lock_);
    if (holdsFilling_ && !filling_.empty()) {
      handOver();
    }
    closing_ = true;
  }
  ready_cv_.notify_one();
  if (worker_.joinable()) {
    worker_.join();
  }
  Outcome outcome;
  outcome.writeFailed = failed_;
  if (!failed_) {
    outcome.digest = hasher_.finish();
  }
  outcome.written = written_;
  outcome.peakBuffers = peakBuffers_;
  outcome.refusals = refusals_;
  return outcome;
}

void ImageWriter::work() {
  std::unique_lock guard(lock_);
  for (;;) {
    ready_cv_.wait(guard, [this] { return !ready_.empty() || closing_; });
    if (abandon_ || ready_.empty()) {
      return;
    }
    Filled buffer = std::move(ready_.front());
    ready_.pop_front();
    writing_ = true;
    const bool skip = failed_;
    guard.unlock();

    bool ok = true;
    if (!skip) {
      if (options_.beforeWrite) {
        options_.beforeWrite();
      }
      ok = writeAll(buffer.bytes);
      if (ok) {
        written_ += static_cast<std::int64_t>(buffer.bytes.size());
        // The hash covers exactly the bytes that reached the file, in order.
        // A hasher that failed yields no digest, which no manifest matches.
        (void)hasher_.update(buffer.bytes);
        startWriteBack();
      }
    }

    guard.lock();
    writing_ = false;
    if (!ok) {
      failed_ = true;
    }
    if (buffer.pooled) {
      buffer.bytes.clear();
      spare_.push_back(std::move(buffer.bytes));
    } else {
      --oversized_;
    }
    // A producer that was refused waits for this call, also after a failure,
    // which it learns of on its next offer.
    const bool wake = producerWaiting_;
    producerWaiting_ = false;
    if (wake && onSpace_) {
      guard.unlock();
      onSpace_();
      guard.lock();
    }
  }
}

bool ImageWriter::writeAll(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return false;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return true;
}

void ImageWriter::startWriteBack() {
  if (written_ - writeBackStarted_ < kWriteBackBytes) {
    return;
  }
  // Only starts the disk writes, so that the fsync after the transfer finds
  // little left to do; that fsync remains the one check that counts, so a
  // failure here is of no consequence.
  (void)::sync_file_range(fd_, writeBackStarted_, written_ - writeBackStarted_,
                          SYNC_FILE_RANGE_WRITE);
  writeBackStarted_ = written_;
}

}  // namespace vexilo
