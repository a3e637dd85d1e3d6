#include "update/install/UpdateMachO.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "core/UniqueFd.h"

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

// A `width`-byte unsigned number in the file's byte order.
std::uint64_t decode(const std::uint8_t* bytes, int width, Endian endian) {
  std::uint64_t value = 0;
  for (int i = 0; i < width; ++i) {
    value = (value << 8) | bytes[endian == Endian::big ? i : width - 1 - i];
  }
  return value;
}

// The one way a single number of the file is read: `width` bytes at `at`,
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
  return decode(bytes, width, endian);
}

std::optional<std::uint32_t> u32(Source& source, std::int64_t at, std::int64_t bound,
                                 Endian endian) {
  auto value = read(source, at, bound, 4, endian);
  if (!value) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(*value);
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

// Where a universal file's table lies and how its entries read.
struct Table {
  Endian endian = Endian::big;
  bool wide = false;
  std::int64_t count = 0;
  std::int64_t end = 0;  // the offset just past the last entry
};

// The bytes of entry `index`, or nullptr when the file no longer holds them.
// The table lies inside the file (checked once its count was read), so one
// read covers the entry.
const std::uint8_t* entryAt(Source& bytes, const Table& table, std::int64_t index) {
  const std::int64_t entryBytes = table.wide ? fatEntryBytes64 : fatEntryBytes32;
  return bytes.bytesAt(fatHeaderBytes + index * entryBytes, static_cast<int>(entryBytes));
}

// An entry with its own fields checked: nullopt when it describes no slice
// that could lie behind the table.
std::optional<Slice> sliceOf(const std::uint8_t* entry, const Table& table, std::int64_t length) {
  const Endian e = table.endian;
  const auto cputype = static_cast<std::uint32_t>(decode(entry, 4, e));
  const auto cpusubtype = static_cast<std::uint32_t>(decode(entry + 4, 4, e));
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t align = 0;
  std::uint64_t reserved = 0;
  if (table.wide) {
    offset = decode(entry + 8, 8, e);
    size = decode(entry + 16, 8, e);
    align = decode(entry + 24, 4, e);
    reserved = decode(entry + 28, 4, e);
  } else {
    offset = decode(entry + 8, 4, e);
    size = decode(entry + 12, 4, e);
    align = decode(entry + 16, 4, e);
  }
  // Unsigned values above the file length are refused before they are
  // taken as signed offsets, so none can turn negative.
  if (offset > static_cast<std::uint64_t>(length)) {
    return std::nullopt;
  }
  const auto start = static_cast<std::int64_t>(offset);
  if (start < table.end) {
    return std::nullopt;
  }
  if (align > maxAlignExponent) {
    return std::nullopt;
  }
  if (size < static_cast<std::uint64_t>(machHeaderBytes)) {
    return std::nullopt;
  }
  if (size > static_cast<std::uint64_t>(length - start)) {
    return std::nullopt;
  }
  if (start % (std::int64_t{1} << align) != 0) {
    return std::nullopt;
  }
  if (reserved != 0) {
    return std::nullopt;
  }
  return Slice{start, start + static_cast<std::int64_t>(size), cputype, cpusubtype};
}

// The two orders the slices of a table are checked in.
enum class Order { file, processor };

std::uint64_t keyOf(const Slice& slice, Order order) {
  return order == Order::file ? static_cast<std::uint64_t>(slice.start)
                              : std::uint64_t{slice.cpu} << 32 | slice.subtype;
}

// The same key read straight from an entry's bytes, so that an entry that
// has no place in the batch being gathered is passed over without being
// taken apart.
std::uint64_t keyOf(const std::uint8_t* entry, const Table& table, Order order) {
  if (order == Order::processor) {
    return decode(entry, 4, table.endian) << 32 | decode(entry + 4, 4, table.endian);
  }
  return table.wide ? decode(entry + 8, 8, table.endian) : decode(entry + 8, 4, table.endian);
}

// Hands the table's slices to `visit` in ascending `order`, in batches of
// at most `limit` (at least 2), each sorted. Each pass over the table keeps,
// in a heap, the smallest keys above those already handed on, so the memory
// is that of one batch however long the table is; a table within one batch
// is read once. Every slice is checked on its own as it joins a batch.
// False as soon as an entry is unsound, two slices share a key or `visit`
// says false.
template <typename Visit>
bool inOrder(Source& bytes, const Table& table, Order order, std::size_t limit, Visit visit) {
  auto before = [order](const Slice& a, const Slice& b) {
    return keyOf(a, order) < keyOf(b, order);
  };
  std::vector<Slice> batch;
  batch.reserve(static_cast<std::size_t>(
      std::min<std::int64_t>(table.count, static_cast<std::int64_t>(limit))));
  std::optional<std::uint64_t> handed;  // the largest key handed on so far
  for (;;) {
    batch.clear();
    bool more = false;  // some slice for a later batch was left out of this one
    for (std::int64_t i = 0; i < table.count; ++i) {
      const std::uint8_t* entry = entryAt(bytes, table, i);
      if (entry == nullptr) {
        return false;
      }
      const std::uint64_t key = keyOf(entry, table, order);
      if (handed && key <= *handed) {
        continue;
      }
      const bool full = batch.size() == limit;
      if (full) {
        more = true;
        if (key >= keyOf(batch.front(), order)) {
          continue;
        }
      }
      const auto slice = sliceOf(entry, table, bytes.length());
      if (!slice) {
        return false;
      }
      if (full) {
        std::pop_heap(batch.begin(), batch.end(), before);
        batch.pop_back();
      }
      batch.push_back(*slice);
      std::push_heap(batch.begin(), batch.end(), before);
    }
    std::sort_heap(batch.begin(), batch.end(), before);
    if (more) {
      // Slices that share the batch's largest key may have been left out
      // beside the ones kept: all of them wait for the next batch. A batch
      // of nothing but one key already shows two slices sharing it.
      const std::uint64_t largest = keyOf(batch.back(), order);
      while (!batch.empty() && keyOf(batch.back(), order) == largest) {
        batch.pop_back();
      }
      if (batch.empty()) {
        return false;
      }
    }
    for (std::size_t i = 1; i < batch.size(); ++i) {
      if (keyOf(batch[i], order) == keyOf(batch[i - 1], order)) {
        return false;
      }
    }
    if (!visit(std::span<const Slice>(batch))) {
      return false;
    }
    if (!more) {
      return true;
    }
    handed = keyOf(batch.back(), order);
  }
}

Result<void, ValidationError> validateUniversal(Source& bytes, Endian endian, bool wideTable,
                                                Architecture architecture, std::size_t sliceBatch) {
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
  // refused before any entry is read.
  if (n > (length - fatHeaderBytes) / (entryBytes + machHeaderBytes)) {
    return ValidationError::malformed;
  }
  const Table table{endian, wideTable, n, fatHeaderBytes + n * entryBytes};
  const std::size_t limit = std::max<std::size_t>(sliceBatch, 2);

  // In file order: no two slices may share a byte (equal starts share the
  // first), and every slice must be sound, not only the one that will run:
  // a file broken anywhere was not produced by a working toolchain. The
  // reads go forward through the file.
  std::int64_t previousEnd = table.end;
  const bool laidOut = inOrder(bytes, table, Order::file, limit, [&](std::span<const Slice> batch) {
    for (const Slice& slice : batch) {
      if (slice.start < previousEnd || !sliceIsSound(bytes, slice)) {
        return false;
      }
      previousEnd = slice.end;
    }
    return true;
  });
  if (!laidOut) {
    return ValidationError::malformed;
  }
  // No two slices may announce one processor.
  bool found = false;
  const bool distinct =
      inOrder(bytes, table, Order::processor, limit, [&](std::span<const Slice> batch) {
        for (const Slice& slice : batch) {
          found = found || matches(slice, architecture);
        }
        return true;
      });
  if (!distinct) {
    return ValidationError::malformed;
  }
  if (!found) {
    return ValidationError::incompatible;
  }
  return {};
}

// Dispatches on the magic number.
Result<void, ValidationError> validateSource(Source& bytes, Architecture architecture,
                                             std::size_t sliceBatch = defaultSliceBatch) {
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
      return validateUniversal(bytes, Endian::big, false, architecture, sliceBatch);
    case fatCigam:
      return validateUniversal(bytes, Endian::little, false, architecture, sliceBatch);
    case fatMagic64:
      return validateUniversal(bytes, Endian::big, true, architecture, sliceBatch);
    case fatCigam64:
      return validateUniversal(bytes, Endian::little, true, architecture, sliceBatch);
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
  return validate(bytes, architecture, defaultSliceBatch);
}

Result<void, ValidationError> validate(std::span<const std::uint8_t> bytes,
                                       Architecture architecture, std::size_t sliceBatch) {
  Source source(bytes);
  return validateSource(source, architecture, sliceBatch);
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
  UniqueFd fd(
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
