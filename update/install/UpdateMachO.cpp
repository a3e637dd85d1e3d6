#include "update/install/UpdateMachO.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/UniqueFd.h"

namespace vexilo::UpdateMachO {

namespace {

using Bytes = std::span<const std::uint8_t>;

enum class Endian { big, little };

constexpr std::uint32_t fatMagic = 0xCAFEBABE;
constexpr std::uint32_t fatCigam = 0xBEBAFECA;
constexpr std::uint32_t fatMagic64 = 0xCAFEBABF;
constexpr std::uint32_t fatCigam64 = 0xBFBAFECA;
constexpr std::uint32_t machMagic64 = 0xFEEDFACF;
constexpr std::uint32_t machCigam64 = 0xCFFAEDFE;

constexpr std::int64_t fatHeaderBytes = 8;
constexpr std::int64_t fatEntryBytes32 = 20;
constexpr std::int64_t fatEntryBytes64 = 32;
constexpr std::int64_t machHeaderBytes = 32;
constexpr std::int64_t loadCommandHeaderBytes = 8;
constexpr std::uint32_t executableFileType = 2;  // MH_EXECUTE
// Alignment is a power of two exponent; 2^63 does not fit a signed offset.
constexpr std::uint32_t maxAlignExponent = 62;

struct Slice {
  std::int64_t start = 0;
  std::int64_t end = 0;  // exclusive
  std::uint32_t cpu = 0;
  std::uint32_t subtype = 0;
};

// Where the bytes come from: memory, or an open file read with pread
// through one window of its own. The file is never held or mapped whole: a
// table of millions of entries costs the window, and a file that shrinks
// while it is read gives short reads, which are answered like missing
// bytes, rather than a fault on a mapped page.
class Source {
 public:
  explicit Source(Bytes bytes)
      : length_(static_cast<std::int64_t>(bytes.size())),
        window_(bytes.data()),
        windowEnd_(length_) {}
  Source(int fd, std::int64_t length) : fd_(fd), length_(length), buffer_(windowBytes) {}
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  // The length the file had when it was opened.
  std::int64_t length() const { return length_; }

  // The `width` bytes at `at`, which the caller has checked to lie inside
  // length(); nullptr when the file no longer holds them or cannot be read.
  const std::uint8_t* bytesAt(std::int64_t at, int width) {
    if (at < windowStart_ || windowEnd_ - at < width) {
      if (!fill(at, width)) {
        return nullptr;
      }
    }
    return window_ + (at - windowStart_);
  }

  // The system's error of a read that failed, if one did.
  std::error_code error() const { return error_; }

 private:
  static constexpr std::size_t windowBytes = 65'536;

  bool fill(std::int64_t at, int width) {
    if (fd_ < 0) {
      return false;
    }
    const auto wanted = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(buffer_.size()), length_ - at));
    std::size_t got = 0;
    while (got < wanted) {
      const ssize_t n = ::pread(fd_, buffer_.data() + got, wanted - got,
                                static_cast<off_t>(at + static_cast<std::int64_t>(got)));
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0) {
        error_ = {errno, std::generic_category()};
        return false;
      }
      if (n == 0) {
        break;
      }
      got += static_cast<std::size_t>(n);
    }
    window_ = buffer_.data();
    windowStart_ = at;
    windowEnd_ = at + static_cast<std::int64_t>(got);
    return windowEnd_ - at >= width;
  }

  int fd_ = -1;
  std::int64_t length_ = 0;
  std::vector<std::uint8_t> buffer_;
  const std::uint8_t* window_ = nullptr;
  std::int64_t windowStart_ = 0;
  std::int64_t windowEnd_ = 0;  // exclusive
  std::error_code error_;
};

// The one way any byte of the file is read: `width` bytes (4 or 8) at `at`,
// only if they lie inside both [at, bound) and the file.
std::optional<std::uint64_t> read(Source& source, std::int64_t at, std::int64_t bound, int width,
                                  Endian endian) {
  if (at < 0) {
    return std::nullopt;
  }
  if (bound < at) {
    return std::nullopt;
  }
  if (bound - at < width) {
    return std::nullopt;
  }
  if (source.length() < bound) {
    return std::nullopt;
  }
  const std::uint8_t* bytes = source.bytesAt(at, width);
  if (bytes == nullptr) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (int i = 0; i < width; ++i) {
    const int index = endian == Endian::big ? i : width - 1 - i;
    value = (value << 8) | bytes[index];
  }
  return value;
}

std::optional<std::uint32_t> u32(Source& source, std::int64_t at, std::int64_t bound,
                                 Endian endian) {
  auto value = read(source, at, bound, 4, endian);
  if (!value) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(*value);
}

std::optional<std::uint64_t> u64(Source& source, std::int64_t at, std::int64_t bound,
                                 Endian endian) {
  return read(source, at, bound, 8, endian);
}

// A slice's own header and load commands, read within the slice only.
bool sliceIsSound(Source& bytes, const Slice& slice) {
  const auto magic = u32(bytes, slice.start, slice.end, Endian::big);
  if (!magic) {
    return false;
  }
  Endian endian;
  if (*magic == machCigam64) {
    endian = Endian::little;
  } else if (*magic == machMagic64) {
    endian = Endian::big;
  } else {
    return false;
  }
  if (slice.end - slice.start < machHeaderBytes) {
    return false;
  }
  const auto cputype = u32(bytes, slice.start + 4, slice.end, endian);
  const auto cpusubtype = u32(bytes, slice.start + 8, slice.end, endian);
  const auto filetype = u32(bytes, slice.start + 12, slice.end, endian);
  const auto ncmds = u32(bytes, slice.start + 16, slice.end, endian);
  const auto sizeofcmds = u32(bytes, slice.start + 20, slice.end, endian);
  if (!cputype || !cpusubtype || !filetype || !ncmds || !sizeofcmds) {
    return false;
  }
  // A universal file's table must not announce one processor and hold another.
  if (*cputype != slice.cpu || *cpusubtype != slice.subtype) {
    return false;
  }
  if (*filetype != executableFileType) {
    return false;
  }
  const std::int64_t commandsSize = *sizeofcmds;
  if (commandsSize > slice.end - slice.start - machHeaderBytes) {
    return false;
  }
  if (commandsSize >= loadCommandHeaderBytes) {
    if (*ncmds > commandsSize / loadCommandHeaderBytes) {
      return false;
    }
  } else if (*ncmds != 0) {
    return false;
  }
  const std::int64_t commandsStart = slice.start + machHeaderBytes;
  const std::int64_t commandsEnd = commandsStart + commandsSize;
  std::int64_t position = commandsStart;
  for (std::uint32_t i = 0; i < *ncmds; ++i) {
    // position never passes commandsEnd, which lies inside the file, so
    // position + 4 cannot wrap; the read checks that 8 bytes remain.
    const auto cmdsize = u32(bytes, position + 4, commandsEnd, endian);
    if (!cmdsize) {
      return false;
    }
    const std::int64_t size = *cmdsize;
    if (size < loadCommandHeaderBytes) {
      return false;
    }
    if (size % 8 != 0) {
      return false;
    }
    if (size > commandsEnd - position) {
      return false;
    }
    position += size;
  }
  return position == commandsEnd;
}

bool matches(const Slice& slice, Architecture architecture) {
  return slice.cpu == cpu(architecture) && slice.subtype == subtype(architecture);
}

Result<void, ValidationError> validateThin(Source& bytes, Endian endian,
                                           Architecture architecture) {
  const std::int64_t length = bytes.length();
  const auto cputype = u32(bytes, 4, length, endian);
  const auto cpusubtype = u32(bytes, 8, length, endian);
  if (!cputype || !cpusubtype) {
    return ValidationError::malformed;
  }
  const Slice whole{0, length, *cputype, *cpusubtype};
  if (!sliceIsSound(bytes, whole)) {
    return ValidationError::malformed;
  }
  if (!matches(whole, architecture)) {
    return ValidationError::incompatible;
  }
  return {};
}

Result<void, ValidationError> validateUniversal(Source& bytes, Endian endian, bool wideTable,
                                                Architecture architecture) {
  const std::int64_t length = bytes.length();
  const std::int64_t entryBytes = wideTable ? fatEntryBytes64 : fatEntryBytes32;
  const auto count = u32(bytes, 4, length, endian);
  if (!count) {
    return ValidationError::malformed;
  }
  const std::int64_t n = *count;
  if (n < 1) {
    return ValidationError::malformed;
  }
  // Compared by division, so a huge count cannot overflow the product.
  if (n > (length - fatHeaderBytes) / entryBytes) {
    return ValidationError::malformed;
  }
  // Every entry needs a slice of at least a header's 32 bytes behind the
  // table, none sharing a byte; a count that leaves no room for them is
  // refused before memory is taken for each entry.
  if (n > (length - fatHeaderBytes) / (entryBytes + machHeaderBytes)) {
    return ValidationError::malformed;
  }
  const std::int64_t tableEnd = fatHeaderBytes + n * entryBytes;

  std::vector<Slice> slices;
  slices.reserve(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) {
    const std::int64_t entry = fatHeaderBytes + i * entryBytes;
    const auto cputype = u32(bytes, entry, length, endian);
    const auto cpusubtype = u32(bytes, entry + 4, length, endian);
    std::optional<std::uint64_t> offset;
    std::optional<std::uint64_t> size;
    std::optional<std::uint32_t> align;
    std::optional<std::uint32_t> reserved = 0;
    if (wideTable) {
      offset = u64(bytes, entry + 8, length, endian);
      size = u64(bytes, entry + 16, length, endian);
      align = u32(bytes, entry + 24, length, endian);
      reserved = u32(bytes, entry + 28, length, endian);
    } else {
      offset = u32(bytes, entry + 8, length, endian);
      size = u32(bytes, entry + 12, length, endian);
      align = u32(bytes, entry + 16, length, endian);
    }
    if (!cputype || !cpusubtype || !offset || !size || !align || !reserved) {
      return ValidationError::malformed;
    }
    // Unsigned values above the file length are refused before they are
    // taken as signed offsets, so none can turn negative.
    if (*offset > static_cast<std::uint64_t>(length)) {
      return ValidationError::malformed;
    }
    const auto start = static_cast<std::int64_t>(*offset);
    if (start < tableEnd) {
      return ValidationError::malformed;
    }
    if (*align > maxAlignExponent) {
      return ValidationError::malformed;
    }
    if (*size < static_cast<std::uint64_t>(machHeaderBytes)) {
      return ValidationError::malformed;
    }
    if (*size > static_cast<std::uint64_t>(length - start)) {
      return ValidationError::malformed;
    }
    const auto sliceBytes = static_cast<std::int64_t>(*size);
    if (start % (std::int64_t{1} << *align) != 0) {
      return ValidationError::malformed;
    }
    if (*reserved != 0) {
      return ValidationError::malformed;
    }
    slices.push_back({start, start + sliceBytes, *cputype, *cpusubtype});
  }
  // No two slices may share a byte or a processor, and every slice must be
  // sound. Every such fault is `malformed`, whichever entry shows it first,
  // so the one list is sorted in place for each question: a table of a
  // million entries costs n log n, not n squared, and no second copy.
  std::sort(slices.begin(), slices.end(),
            [](const Slice& a, const Slice& b) { return a.start < b.start; });
  for (std::size_t i = 1; i < slices.size(); ++i) {
    if (slices[i].start < slices[i - 1].end) {
      return ValidationError::malformed;
    }
  }
  // Every slice, not only the one that will run: a file that is broken
  // anywhere was not produced by a working toolchain. In file order, so
  // the reads go forward through the file.
  for (const Slice& slice : slices) {
    if (!sliceIsSound(bytes, slice)) {
      return ValidationError::malformed;
    }
  }
  auto processor = [](const Slice& slice) {
    return std::uint64_t{slice.cpu} << 32 | slice.subtype;
  };
  std::sort(slices.begin(), slices.end(),
            [&](const Slice& a, const Slice& b) { return processor(a) < processor(b); });
  for (std::size_t i = 1; i < slices.size(); ++i) {
    if (processor(slices[i]) == processor(slices[i - 1])) {
      return ValidationError::malformed;
    }
  }
  for (const Slice& slice : slices) {
    if (matches(slice, architecture)) {
      return {};
    }
  }
  return ValidationError::incompatible;
}

// Dispatches on the magic number.
Result<void, ValidationError> validateSource(Source& bytes, Architecture architecture) {
  const auto magic = u32(bytes, 0, bytes.length(), Endian::big);
  if (!magic) {
    return ValidationError::malformed;
  }
  switch (*magic) {
    case machMagic64:
      return validateThin(bytes, Endian::big, architecture);
    case machCigam64:
      return validateThin(bytes, Endian::little, architecture);
    case fatMagic:
      return validateUniversal(bytes, Endian::big, false, architecture);
    case fatCigam:
      return validateUniversal(bytes, Endian::little, false, architecture);
    case fatMagic64:
      return validateUniversal(bytes, Endian::big, true, architecture);
    case fatCigam64:
      return validateUniversal(bytes, Endian::little, true, architecture);
    default:
      return ValidationError::malformed;
  }
}

}  // namespace

std::string_view caseName(Architecture architecture) {
  switch (architecture) {
    case Architecture::arm64:
      return "arm64";
    case Architecture::x86_64:
      return "x86_64";
  }
  return "";
}

std::optional<Architecture> architectureNamed(std::string_view name) {
  for (Architecture architecture : {Architecture::arm64, Architecture::x86_64}) {
    if (caseName(architecture) == name) {
      return architecture;
    }
  }
  return std::nullopt;
}

std::string_view caseName(ValidationError error) {
  switch (error) {
    case ValidationError::malformed:
      return "malformed";
    case ValidationError::incompatible:
      return "incompatible";
    case ValidationError::unsupportedArchitecture:
      return "unsupportedArchitecture";
  }
  return "";
}

Result<void, ValidationError> validate(std::span<const std::uint8_t> bytes,
                                       Architecture architecture) {
  Source source(bytes);
  return validateSource(source, architecture);
}

Result<void, FileError> validate(const std::filesystem::path& file,
                                 std::optional<Architecture> architecture) {
  return validate(file, architecture, {});
}

Result<void, FileError> validate(const std::filesystem::path& file,
                                 std::optional<Architecture> architecture, const Seams& seams) {
  if (!architecture) {
    return FileError{ValidationError::unsupportedArchitecture};
  }
  // Without following a link, as every name the update code reads; and
  // non-blocking, so that a pipe at the name cannot stall the open. Only a
  // regular file is read: its type is taken from the descriptor, and
  // anything else (a pipe, a device) holds no executable.
  platform::UniqueFd fd(
      ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
  if (!fd) {
    return FileError{std::error_code(errno, std::generic_category())};
  }
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) {
    return FileError{std::error_code(errno, std::generic_category())};
  }
  if (S_ISDIR(status.st_mode)) {
    return FileError{std::make_error_code(std::errc::is_a_directory)};
  }
  if (!S_ISREG(status.st_mode)) {
    return FileError{ValidationError::malformed};
  }
  if (seams.opened) {
    seams.opened(fd.get());
  }
  Source source(fd.get(), status.st_size);
  auto verdict = validateSource(source, *architecture);
  // A read that failed leaves the verdict without ground: the system's
  // error is the answer.
  if (source.error()) {
    return FileError{source.error()};
  }
  if (!verdict) {
    return FileError{verdict.error()};
  }
  return {};
}

}  // namespace vexilo::UpdateMachO
