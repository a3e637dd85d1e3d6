// The image writer on real files: every byte in order under any chunking,
// memory held to its buffers when the producer is faster than the disk, and
// a failing file that stops the producer instead of stranding it.
#include "update/install/ImageWriter.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <semaphore>
#include <string>
#include <vector>

#include "core/UniqueFd.h"
#include "platform/crypto/Random.h"
#include "platform/crypto/Sha256.h"
#include "tests/support/TempDir.h"
#include "tests/update_install/DownloadKit.h"

namespace vexilo {
namespace {

using Offer = ImageWriter::Offer;

// Offers `body` in pieces of the given sizes (repeated), waiting for the
// writer's wake-up whenever a piece is refused, as the transfer does.
struct Producer {
  std::counting_semaphore<> space{0};
  std::int64_t refused = 0;

  std::function<void()> onSpace() {
    return [this] { space.release(); };
  }

  // False when the writer reported failure.
  bool feed(ImageWriter& writer, std::span<const std::uint8_t> body,
            const std::vector<std::size_t>& pieces) {
    std::size_t next = 0;
    while (!body.empty()) {
      auto piece = body.first(std::min(body.size(), pieces[next % pieces.size()]));
      switch (writer.offer(piece)) {
        case Offer::taken:
          body = body.subspan(piece.size());
          ++next;
          break;
        case Offer::full:
          ++refused;
          space.acquire();
          break;
        case Offer::failed:
          return false;
      }
    }
    return true;
  }
};

struct ChunkingCase {
  const char* name;
  std::size_t bufferBytes;
  std::size_t bufferCount;
  std::vector<std::size_t> pieces;
  // Buffers the writer may hold at once: its own, plus one chunk too large
  // for all of them together.
  std::size_t maxBuffers;
};

TEST(ImageWriterTest, EveryByteReachesTheFileAndTheHashInOrder) {
  const std::vector<ChunkingCase> cases = {
      {"single bytes", 4096, 2, {1}, 2},
      {"one short of a buffer", 4096, 2, {4095}, 2},
      {"exactly a buffer", 4096, 2, {4096}, 2},
      {"one over a buffer", 4096, 2, {4097}, 2},
      {"mixed", 4096, 3, {1, 5000, 17, 4096, 12000, 3}, 3},
      {"one buffer only", 4096, 1, {3000, 2000}, 1},
      {"larger than all buffers", 4096, 2, {9000, 1}, 3},
      {"default buffers, transfer-sized pieces", 1'048'576, 4, {16384, 524288}, 4},
  };
  const std::size_t kBodyBytes = 3 * 1024 * 1024 + 13;
  const auto body = platform::randomBytes(kBodyBytes).value();
  const std::string expected = platform::hexLower(*platform::sha256(body));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    UniqueFd fd(::open((dir / "image").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd);
    Producer producer;
    ImageWriter writer(fd.get(), {c.bufferBytes, c.bufferCount, {}, {}}, producer.onSpace());
    ASSERT_TRUE(producer.feed(writer, body, c.pieces));
    auto outcome = writer.finish();

    EXPECT_FALSE(outcome.writeFailed);
    ASSERT_TRUE(outcome.digest);
    EXPECT_EQ(platform::hexLower(*outcome.digest), expected);
    EXPECT_EQ(outcome.written, static_cast<std::int64_t>(kBodyBytes));
    EXPECT_EQ(test::readFile(dir / "image"), std::string(body.begin(), body.end()));
    EXPECT_LE(outcome.peakBuffers, c.maxBuffers);
    EXPECT_EQ(outcome.refusals, producer.refused);
  }
}

// A producer far faster than the file: the worker is held until the first
// refusal, then 64 MiB pass through two 64 KiB buffers.
TEST(ImageWriterTest, FasterProducerIsRefusedAndNeverHeldBeyondTheBuffers) {
  constexpr std::size_t kBuffer = 64 * 1024;
  constexpr std::size_t kPiece = 16 * 1024;
  constexpr std::size_t kBodyBytes = 64 * 1024 * 1024;
  const auto body = platform::randomBytes(kBodyBytes).value();
  test::TempDir dir;
  UniqueFd fd(::open((dir / "image").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(fd);

  std::binary_semaphore firstRefusal{0};
  std::atomic<bool> refusedOnce{false};
  std::atomic<bool> heldOnce{false};
  std::atomic<std::int64_t> takenBeforeRefusal{-1};
  std::int64_t taken = 0;
  ImageWriter::Options options{kBuffer, 2, {}, {}};
  options.beforeWrite = [&] {
    if (!heldOnce.exchange(true)) {
      firstRefusal.acquire();
    }
  };
  options.afterRefusal = [&] {
    if (!refusedOnce.exchange(true)) {
      takenBeforeRefusal = taken;
      firstRefusal.release();
    }
  };
  Producer producer;
  ImageWriter writer(fd.get(), options, producer.onSpace());
  std::span<const std::uint8_t> rest(body);
  while (!rest.empty()) {
    auto piece = rest.first(std::min(rest.size(), kPiece));
    switch (writer.offer(piece)) {
      case Offer::taken:
        taken += static_cast<std::int64_t>(piece.size());
        rest = rest.subspan(piece.size());
        break;
      case Offer::full:
        producer.space.acquire();
        break;
      case Offer::failed:
        FAIL() << "the writer failed";
    }
  }
  auto outcome = writer.finish();

  // Until the worker wrote anything, only its two buffers took bytes.
  EXPECT_EQ(takenBeforeRefusal.load(), static_cast<std::int64_t>(2 * kBuffer));
  EXPECT_GT(outcome.refusals, 0);
  EXPECT_EQ(outcome.peakBuffers, 2U);
  ASSERT_TRUE(outcome.digest);
  EXPECT_EQ(*outcome.digest, *platform::sha256(body));
  EXPECT_EQ(test::readFile(dir / "image"), std::string(body.begin(), body.end()));
}

TEST(ImageWriterTest, FullDiskStopsTheProducerAndYieldsNoDigest) {
  UniqueFd fd(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  if (!fd) {
    GTEST_SKIP() << "no /dev/full";
  }
  const auto body = platform::randomBytes(1024 * 1024).value();
  Producer producer;
  // One small buffer: the producer is refused before the failure is known
  // and must still be woken to learn of it.
  ImageWriter writer(fd.get(), {4096, 1, {}, {}}, producer.onSpace());
  EXPECT_FALSE(producer.feed(writer, body, {4096}));
  EXPECT_EQ(writer.offer(std::span(body).first(1)), Offer::failed);
  auto outcome = writer.finish();
  EXPECT_TRUE(outcome.writeFailed);
  EXPECT_FALSE(outcome.digest);
  EXPECT_EQ(outcome.written, 0);
}

}  // namespace
}  // namespace vexilo
