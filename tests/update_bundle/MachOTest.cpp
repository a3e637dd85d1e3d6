// The Mach-O architecture check on real executables made by clang and lld,
// and on one mutation of them per rule.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/Files.h"
#include "tests/support/TempDir.h"
#include "update/install/UpdateMachO.h"

namespace vexilo {
namespace {

namespace fs = std::filesystem;
using UpdateMachO::Architecture;
using UpdateMachO::ValidationError;
using Bytes = std::vector<std::uint8_t>;

// Processor types as they appear in universal-table entries and in thin headers. CaseNames checks
// that UpdateMachO::cpu(arm64) equals cpuArm64, so these and the check agree.
constexpr std::uint32_t cpuX86_64 = 0x01000007;
constexpr std::uint32_t cpuArm64 = 0x0100000C;
// Apple's and LLVM's linkers mark x86_64 executables with the LIB64
// capability bit in the subtype.
constexpr std::uint32_t lib64 = 0x80000000;

// Byte order for get32/put32/put64. The toolchain samples are little-endian; hand-built universal
// tables default to big-endian.
enum class Endian { big, little };

// Builds the word most significant byte first. For little-endian, the index walks at+3 down to at,
// so bytes 0C 00 00 01 at offset 4 read as 0x0100000C. bytes.at throws std::out_of_range past the
// end, so a short buffer fails the test instead of reading beyond it.
std::uint32_t get32(const Bytes& bytes, std::size_t at, Endian endian) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    const std::size_t index = at + (endian == Endian::big ? i : 3 - i);
    value = (value << 8) | bytes.at(index);
  }
  return value;
}

// i counts from the least significant byte. Big-endian stores that byte at at+3, so 0xCAFEBABE
// written big-endian at 0 gives CA FE BA BE.
void put32(Bytes& bytes, std::size_t at, std::uint32_t value, Endian endian) {
  for (int i = 0; i < 4; ++i) {
    const std::size_t index = at + (endian == Endian::big ? 3 - i : i);
    bytes.at(index) = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

// Splits the value into two 32-bit halves. Big-endian puts the high half first and little-endian
// the low half first, so the eight bytes form one 64-bit word in that order.
void put64(Bytes& bytes, std::size_t at, std::uint64_t value, Endian endian) {
  const std::size_t high = endian == Endian::big ? at : at + 4;
  const std::size_t low = endian == Endian::big ? at + 4 : at;
  put32(bytes, high, static_cast<std::uint32_t>(value >> 32), endian);
  put32(bytes, low, static_cast<std::uint32_t>(value), endian);
}

Bytes readBytes(const fs::path& path) {
  std::string text = test::readFile(path);
  return Bytes(text.begin(), text.end());
}

// Offsets inside a 64-bit Mach-O header.
constexpr std::size_t subtypeAt = 8;
constexpr std::size_t filetypeAt = 12;
constexpr std::size_t ncmdsAt = 16;
constexpr std::size_t sizeofcmdsAt = 20;
// The 64-bit header is 32 bytes long, so the first load command follows it directly. Each
// command's second word is its cmdsize, which commandOffsets follows from one command to the next.
constexpr std::size_t firstCommandAt = 32;

// The thin samples as made by the toolchain (little-endian).
struct Samples {
  Bytes x86_64;  // subtype 0x80000003, as the linker writes it
  Bytes arm64;
  // The llvm-lipo universal file with an x86_64 and an arm64 slice. Its x86_64 table entry keeps
  // the LIB64 bit.
  Bytes universal;
  // x86_64 with the plain subtype 3 the check requires.
  Bytes x86_64Plain() const {
    Bytes bytes = x86_64;
    // Overwrites the whole subtype word, so 0x80000003 becomes 3. The copy on the line above
    // leaves the loaded sample untouched.
    put32(bytes, subtypeAt, 3, Endian::little);
    return bytes;
  }
};

const Samples* samples() {
  // Loaded once, on the first call, by a function-local static. A missing directory, or one
  // without "universal", leaves this empty so that tests skip instead of failing.
  static const std::optional<Samples> loaded = []() -> std::optional<Samples> {
    const fs::path dir = VEXILO_TEST_MACHO_DIR;
    if (dir.empty() || !fs::exists(dir / "universal")) {
      return std::nullopt;
    }
    return Samples{readBytes(dir / "x86_64"), readBytes(dir / "arm64"),
                   readBytes(dir / "universal")};
  }();
  // The pointer refers into the static and stays valid for the rest of the program.
  return loaded ? &*loaded : nullptr;
}

// GTEST_SKIP returns from the test body. This must come before any *samples() in a test, because
// samples() returns null when the files are absent.
#define REQUIRE_SAMPLES()                                                                      \
  if (samples() == nullptr) {                                                                  \
    GTEST_SKIP() << "clang, ld64.lld or llvm-lipo missing; scripts/install-deps.sh adds them"; \
  }

// The offset just past the last load command, and the offset of each.
std::vector<std::size_t> commandOffsets(const Bytes& thin, Endian endian) {
  std::vector<std::size_t> offsets;
  std::size_t at = firstCommandAt;
  const std::uint32_t count = get32(thin, ncmdsAt, endian);
  for (std::uint32_t i = 0; i < count; ++i) {
    offsets.push_back(at);
    // Each command's size is its second word, four bytes in. A first command at 32 with cmdsize 72
    // puts the next at 104. Only intact samples are walked here.
    at += get32(thin, at + 4, endian);
  }
  // One start offset per command, ncmds entries in all. The position just past the last command is
  // not among them.
  return offsets;
}

// The same executable with its header and load-command words in big-endian
// order, as a big-endian toolchain would write it (only the words the check
// reads are converted).
Bytes bigEndian(const Bytes& thin) {
  Bytes bytes = thin;
  // Converts all eight header words, which covers the magic. A byte-reversed magic is how a reader
  // tells the file's byte order.
  for (std::size_t at = 0; at < firstCommandAt; at += 4) {
    put32(bytes, at, get32(thin, at, Endian::little), Endian::big);
  }
  // Offsets are walked in the little-endian original because bytes is being rewritten. Only cmd
  // and cmdsize are swapped in each command, which is enough for the header and command walk.
  for (std::size_t at : commandOffsets(thin, Endian::little)) {
    put32(bytes, at, get32(thin, at, Endian::little), Endian::big);
    put32(bytes, at + 4, get32(thin, at + 4, Endian::little), Endian::big);
  }
  return bytes;
}

// One slice of a hand-assembled universal file.
struct Part {
  // cpu and subtype go into the table entry only. The slice's own header is whatever bytes holds,
  // so the two can be made to disagree.
  std::uint32_t cpu = 0;
  std::uint32_t subtype = 0;
  Bytes bytes;
  // The power of two the offset is rounded to. The default 12 gives 4096, and 0 gives 1, which
  // packs slices with no gap.
  std::uint32_t align = 12;
  std::optional<std::uint64_t> offset;  // default: next aligned offset
  std::optional<std::uint64_t> size;    // default: the bytes' size
  // Written only into 64-bit entries; 32-bit entries have no such field.
  std::uint32_t reserved = 0;
};

// The four table forms: 20-byte or 32-byte entries, each in big or little byte order.
enum class Table { fat32Big, fat32Little, fat64Big, fat64Little };

// Lays out an 8-byte header (magic, count), then one entry per part, then the slices. A 32-bit
// entry holds cpu, subtype, offset, size and align. A 64-bit entry widens offset and size to 64
// bits and adds a reserved word.
Bytes universal(const std::vector<Part>& parts, Table table) {
  const bool wide = table == Table::fat64Big || table == Table::fat64Little;
  const Endian endian =
      table == Table::fat32Big || table == Table::fat64Big ? Endian::big : Endian::little;
  const std::size_t entryBytes = wide ? 32 : 20;
  Bytes bytes(8 + parts.size() * entryBytes, 0);
  // The magic is always written big-endian first. For little tables it is then overwritten
  // byte-reversed, and the count and entries follow in the table's own order.
  put32(bytes, 0, wide ? 0xCAFEBABF : 0xCAFEBABE, Endian::big);
  if (endian == Endian::little) {
    put32(bytes, 0, wide ? 0xCAFEBABF : 0xCAFEBABE, Endian::little);
  }
  put32(bytes, 4, static_cast<std::uint32_t>(parts.size()), endian);
  // Slices start behind the table. With one 32-bit entry the table ends at 28, so a default slice
  // lands at 4096.
  std::uint64_t next = bytes.size();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const Part& part = parts[i];
    const std::uint64_t alignment = std::uint64_t{1} << part.align;
    const std::uint64_t offset =
        part.offset.value_or((next + alignment - 1) / alignment * alignment);
    const std::uint64_t size = part.size.value_or(part.bytes.size());
    // The buffer only ever grows. A slice placed inside the table keeps its bytes there until its
    // entry is written over them below.
    if (bytes.size() < offset + part.bytes.size()) {
      bytes.resize(offset + part.bytes.size(), 0);
    }
    std::copy(part.bytes.begin(), part.bytes.end(), bytes.begin() + static_cast<long>(offset));
    // next follows the bytes actually copied, not the announced size. A later default slice
    // therefore starts right after the real bytes, even when an entry claims more.
    next = offset + part.bytes.size();
    const std::size_t entry = 8 + i * entryBytes;
    put32(bytes, entry, part.cpu, endian);
    put32(bytes, entry + 4, part.subtype, endian);
    if (wide) {
      put64(bytes, entry + 8, offset, endian);
      put64(bytes, entry + 16, size, endian);
      put32(bytes, entry + 24, part.align, endian);
      put32(bytes, entry + 28, part.reserved, endian);
    } else {
      // 32-bit entries keep only the low 32 bits of offset and size.
      put32(bytes, entry + 8, static_cast<std::uint32_t>(offset), endian);
      put32(bytes, entry + 12, static_cast<std::uint32_t>(size), endian);
      put32(bytes, entry + 16, part.align, endian);
    }
  }
  return bytes;
}

// Default align 12, with offset and size left to universal().
Part makePart(std::uint32_t cpu, std::uint32_t subtype, Bytes bytes) {
  Part part;
  part.cpu = cpu;
  part.subtype = subtype;
  part.bytes = std::move(bytes);
  return part;
}
// `count` slices of nothing but a little-endian executable header with no
// load commands, each for another processor (arm64 first), packed without
// gaps behind the table.
std::vector<Part> headerOnlyParts(std::uint32_t count) {
  std::vector<Part> parts;
  for (std::uint32_t i = 0; i < count; ++i) {
    Bytes header(32, 0);
    // Gives each slice its own processor: 0x0100000C, then 0x0100010C, and so on. This keeps the
    // table free of duplicate cpu/subtype pairs.
    const std::uint32_t cpu = cpuArm64 + 0x100 * i;
    put32(header, 0, 0xFEEDFACF, Endian::little);
    put32(header, 4, cpu, Endian::little);
    // Filetype 2, the value the check accepts (1 and 6 are refused in
    // ThinHeaderAndLoadCommandRefusals). ncmds and sizeofcmds stay 0, a form the "no commands at
    // all" case shows is accepted.
    put32(header, filetypeAt, 2, Endian::little);
    Part part = makePart(cpu, 0, header);
    // Packs the slices. Three parts behind a 32-bit table, which ends at 8+60=68, sit at 68, 100
    // and 132.
    part.align = 0;
    parts.push_back(part);
  }
  return parts;
}
Part x86Part(const Samples& s) {
  // Subtype 3 in the entry matches the subtype x86_64Plain writes in the header. A mismatch would
  // be refused as malformed.
  return makePart(cpuX86_64, 3, s.x86_64Plain());
}
Part armPart(const Samples& s) {
  return makePart(cpuArm64, 0, s.arm64);
}

std::optional<ValidationError> verdict(const Bytes& bytes, Architecture architecture,
                                       std::size_t sliceBatch) {
  // sliceBatch is passed through so tests can vary how many slices validate holds at once.
  auto result =
      UpdateMachO::validate(std::span<const std::uint8_t>(bytes), architecture, sliceBatch);
  // Collapses the result into an optional error, where nullopt means accepted.
  if (result) {
    return std::nullopt;
  }
  return result.error();
}

// The verdict, which must not depend on how many slices are held at once.
std::optional<ValidationError> verdict(const Bytes& bytes, Architecture architecture) {
  const auto whole = verdict(bytes, architecture, UpdateMachO::defaultSliceBatch);
  // Batches of 2 and 3 split even short tables. A differing verdict is a non-fatal failure, and
  // the default-batch verdict is still returned.
  for (std::size_t batch : {2, 3}) {
    EXPECT_EQ(verdict(bytes, architecture, batch), whole) << "in batches of " << batch;
  }
  return whole;
}

std::string describe(std::optional<ValidationError> outcome) {
  // Strings make failure messages show case names instead of enum numbers.
  return outcome ? std::string(UpdateMachO::caseName(*outcome)) : "ok";
}

// One row: a builder from the samples, the architecture demanded, and the expected error, or
// nullopt for acceptance.
struct Case {
  const char* name;
  std::function<Bytes(const Samples&)> make;
  Architecture architecture;
  std::optional<ValidationError> expected;
};

void runCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Dereferences samples(), so any test calling runCases must have passed REQUIRE_SAMPLES.
    const Bytes bytes = c.make(*samples());
    EXPECT_EQ(describe(verdict(bytes, c.architecture)), describe(c.expected)) << c.name;
  }
}

// Short aliases keep each case row compact.
constexpr auto malformed = ValidationError::malformed;
constexpr auto incompatible = ValidationError::incompatible;
constexpr auto x86 = Architecture::x86_64;
constexpr auto arm = Architecture::arm64;

TEST(MachOTest, ThinExecutablesAsTheToolchainMakesThem) {
  REQUIRE_SAMPLES();
  // Guards the premise of the LIB64 case below. If the linker stops setting the bit, the test
  // stops here instead of reporting a misleading verdict.
  ASSERT_EQ(get32(samples()->x86_64, subtypeAt, Endian::little), lib64 | 3);
  runCases({
      {"arm64 for arm64", [](const Samples& s) { return s.arm64; }, arm, std::nullopt},
      {"arm64 for x86_64", [](const Samples& s) { return s.arm64; }, x86, incompatible},
      {"x86_64 subtype 3 for x86_64", [](const Samples& s) { return s.x86_64Plain(); }, x86,
       std::nullopt},
      {"x86_64 subtype 3 for arm64", [](const Samples& s) { return s.x86_64Plain(); }, arm,
       incompatible},
      // All 32 bits of the subtype count: the capability bit the linker sets
      // makes its own x86_64 output incompatible.
      {"x86_64 with LIB64 bit", [](const Samples& s) { return s.x86_64; }, x86, incompatible},
      {"big-endian arm64", [](const Samples& s) { return bigEndian(s.arm64); }, arm, std::nullopt},
      {"big-endian arm64 for x86_64", [](const Samples& s) { return bigEndian(s.arm64); }, x86,
       incompatible},
  });
}

TEST(MachOTest, ThinHeaderAndLoadCommandRefusals) {
  REQUIRE_SAMPLES();
  // Turns a one-word change into a Case builder. change is captured by value, so the builder
  // outlives this call.
  auto arm64With = [](std::function<void(Bytes&)> change) {
    return [change](const Samples& s) {
      Bytes bytes = s.arm64;
      change(bytes);
      return bytes;
    };
  };
  // Taken from the intact sample and captured by copy in the cases below.
  const std::size_t lastCommand = commandOffsets(samples()->arm64, Endian::little).back();
  const std::uint32_t sizeofcmds = get32(samples()->arm64, sizeofcmdsAt, Endian::little);
  // Together the cases bound the command area. It must fit in the file: 32 + sizeofcmds bytes
  // suffice, one fewer does not. Commands must end exactly at sizeofcmds. cmdsize 0, 12 or
  // 0xFFFFFFF8 is refused; the last would wrap 32 + 0xFFFFFFF8 to 24 in 32-bit arithmetic.
  runCases({
      {"31 bytes", arm64With([](Bytes& b) { b.resize(31); }), arm, malformed},
      {"32 bytes, header only", arm64With([](Bytes& b) { b.resize(32); }), arm, malformed},
      {"empty", [](const Samples&) { return Bytes{}; }, arm, malformed},
      {"3 bytes of magic", arm64With([](Bytes& b) { b.resize(3); }), arm, malformed},
      {"32-bit Mach-O magic", arm64With([](Bytes& b) { put32(b, 0, 0xFEEDFACE, Endian::little); }),
       arm, malformed},
      {"unknown magic", arm64With([](Bytes& b) { b[0] = 0x7F; }), arm, malformed},
      {"dynamic library (filetype 6)",
       arm64With([](Bytes& b) { put32(b, filetypeAt, 6, Endian::little); }), arm, malformed},
      {"object file (filetype 1)",
       arm64With([](Bytes& b) { put32(b, filetypeAt, 1, Endian::little); }), arm, malformed},
      {"cmdsize 12", arm64With([](Bytes& b) { put32(b, firstCommandAt + 4, 12, Endian::little); }),
       arm, malformed},
      {"cmdsize 0", arm64With([](Bytes& b) { put32(b, firstCommandAt + 4, 0, Endian::little); }),
       arm, malformed},
      {"cmdsize wraps",
       arm64With([](Bytes& b) { put32(b, firstCommandAt + 4, 0xFFFFFFF8, Endian::little); }), arm,
       malformed},
      {"last command ends one byte before sizeofcmds",
       arm64With([=](Bytes& b) { put32(b, sizeofcmdsAt, sizeofcmds + 1, Endian::little); }), arm,
       malformed},
      {"last command runs past sizeofcmds",
       arm64With([=](Bytes& b) { put32(b, sizeofcmdsAt, sizeofcmds - 8, Endian::little); }), arm,
       malformed},
      {"last command grown by 8 past sizeofcmds", arm64With([=](Bytes& b) {
         // The header stays the same, so the last command now ends 8 bytes past sizeofcmds.
         put32(b, lastCommand + 4, get32(b, lastCommand + 4, Endian::little) + 8, Endian::little);
       }),
       arm, malformed},
      {"one command more than there are", arm64With([](Bytes& b) {
         // The walk then expects a further command beyond the sizeofcmds the header gives.
         put32(b, ncmdsAt, get32(b, ncmdsAt, Endian::little) + 1, Endian::little);
       }),
       arm, malformed},
      {"ncmds above sizeofcmds / 8",
       arm64With([=](Bytes& b) { put32(b, ncmdsAt, sizeofcmds / 8 + 1, Endian::little); }), arm,
       malformed},
      {"sizeofcmds beyond the file",
       arm64With([](Bytes& b) { put32(b, sizeofcmdsAt, 0xFFFFFFFF, Endian::little); }), arm,
       malformed},
      // Allowed by the count rule, but four bytes are left over.
      {"no commands, sizeofcmds 4", arm64With([](Bytes& b) {
         put32(b, ncmdsAt, 0, Endian::little);
         put32(b, sizeofcmdsAt, 4, Endian::little);
       }),
       arm, malformed},
      {"one command, sizeofcmds 4", arm64With([](Bytes& b) {
         // One command needs at least 8 bytes, and 1 > 4 / 8 = 0, so the count rule itself refuses
         // this.
         put32(b, ncmdsAt, 1, Endian::little);
         put32(b, sizeofcmdsAt, 4, Endian::little);
       }),
       arm, malformed},
      {"no commands at all", arm64With([](Bytes& b) {
         // Zero commands in zero bytes is accepted; headerOnlyParts relies on this.
         put32(b, ncmdsAt, 0, Endian::little);
         put32(b, sizeofcmdsAt, 0, Endian::little);
       }),
       arm, std::nullopt},
      {"commands fill the file exactly", arm64With([=](Bytes& b) { b.resize(32 + sizeofcmds); }),
       arm, std::nullopt},
      {"commands one byte past the file", arm64With([=](Bytes& b) { b.resize(31 + sizeofcmds); }),
       arm, malformed},
  });
}

TEST(MachOTest, UniversalFilesInEveryTableForm) {
  REQUIRE_SAMPLES();
  runCases({
      {"llvm-lipo output for arm64", [](const Samples& s) { return s.universal; }, arm,
       std::nullopt},
      // The linker's LIB64 bit is in lipo's table and in the slice.
      {"llvm-lipo output for x86_64", [](const Samples& s) { return s.universal; }, x86,
       incompatible},
  });
  // Each of the four table forms must give the same verdicts. The x86_64 slice here has the plain
  // subtype, unlike lipo's output.
  for (Table table : {Table::fat32Big, Table::fat32Little, Table::fat64Big, Table::fat64Little}) {
    SCOPED_TRACE(static_cast<int>(table));
    const Bytes both = universal({x86Part(*samples()), armPart(*samples())}, table);
    EXPECT_EQ(describe(verdict(both, x86)), "ok");
    EXPECT_EQ(describe(verdict(both, arm)), "ok");
    const Bytes armOnly = universal({armPart(*samples())}, table);
    // A file without a matching slice is incompatible, not malformed.
    EXPECT_EQ(describe(verdict(armOnly, x86)), "incompatible");
  }
}

TEST(MachOTest, UniversalTableRefusals) {
  REQUIRE_SAMPLES();
  // Wraps a parts builder into a Case builder; the default table is 32-bit big-endian.
  auto fat = [](std::function<std::vector<Part>(const Samples&)> parts,
                Table table = Table::fat32Big) {
    return [parts, table](const Samples& s) { return universal(parts(s), table); };
  };
  // Two slices that share or touch a boundary, with no alignment so the
  // offsets can be exact. The first slice's size is its own plus `extra`.
  auto adjacent = [](std::uint64_t extra) {
    return [extra](const Samples& s) {
      Part first = armPart(s);
      first.align = 0;
      // The first slice starts at 64, clear of the table, which ends at 8 + 2*20 = 48.
      first.offset = 64;
      // For an arm64 sample of N bytes, the first slice claims [64, 64+N+extra) while the second
      // starts at 64+N. An extra of 0 makes them touch and 1 makes them overlap.
      first.size = s.arm64.size() + extra;
      Part second = x86Part(s);
      second.align = 0;
      second.offset = 64 + s.arm64.size();
      return universal({first, second}, Table::fat32Big);
    };
  };
  // 4100 is a multiple of 4 (align 2) but not of 4096 (align 12).
  auto at = [](std::uint64_t offset, std::uint32_t align) {
    return [offset, align](const Samples& s) {
      Part part = armPart(s);
      part.offset = offset;
      part.align = align;
      return universal({part}, Table::fat32Big);
    };
  };
  // One field of the single entry of a 32-bit table, changed after the
  // file is laid out (the slice stays at 4096).
  auto patchedEntry = [](std::size_t field, std::uint32_t value) {
    return [field, value](const Samples& s) {
      Bytes b = universal({armPart(s)}, Table::fat32Big);
      // Field offsets inside a 20-byte entry: 8 is the offset, 12 the size, 16 the align. The
      // write is big-endian because the table is fat32Big.
      put32(b, 8 + field, value, Endian::big);
      return b;
    };
  };
  runCases({
      {"0 architectures", fat([](const Samples&) { return std::vector<Part>{}; }), arm, malformed},
      {"table does not fit",
       [](const Samples& s) {
         Bytes b = universal({armPart(s)}, Table::fat32Big);
         // One entry more than the bytes behind the header can hold. If b were 4128 bytes long,
         // (4120)/20+1 = 207 entries would need 4140 bytes.
         put32(b, 4, static_cast<std::uint32_t>((b.size() - 8) / 20 + 1), Endian::big);
         return b;
       },
       arm, malformed},
      {"2^32-1 architectures",
       [](const Samples& s) {
         Bytes b = universal({armPart(s)}, Table::fat64Little);
         // At 32 bytes per entry, 2^32-1 entries need far more bytes than the file has.
         put32(b, 4, 0xFFFFFFFF, Endian::little);
         return b;
       },
       arm, malformed},
      {"slices touching", adjacent(0), arm, std::nullopt},
      {"slices overlapping by one byte", adjacent(1), arm, malformed},
      {"offset 4096 align 12", at(4096, 12), arm, std::nullopt},
      {"offset 4100 align 12", at(4100, 12), arm, malformed},
      {"offset 4100 align 2", at(4100, 2), arm, std::nullopt},
      {"align 62", patchedEntry(16, 62), arm, malformed},
      {"align 63", patchedEntry(16, 63), arm, malformed},
      {"align 2^32-1", patchedEntry(16, 0xFFFFFFFF), arm, malformed},
      {"align 0", patchedEntry(16, 0), arm, std::nullopt},
      {"slice inside the table", at(8, 0), arm, malformed},
      {"slice of 31 bytes",
       [](const Samples& s) {
         Part part = armPart(s);
         // The announced size is below the 32-byte header, though all the bytes are present.
         part.size = 31;
         return universal({part}, Table::fat32Big);
       },
       arm, malformed},
      {"slice one byte past the end",
       [](const Samples& s) {
         Part part = armPart(s);
         // Claims one byte more than lies behind offset 4096.
         part.size = s.arm64.size() + 1;
         return universal({part}, Table::fat32Big);
       },
       arm, malformed},
      {"offset past the end", patchedEntry(8, 1u << 30), arm, malformed},
      {"offset 2^32-1", patchedEntry(8, 0xFFFFFFFF), arm, malformed},
      {"reserved not 0",
       [](const Samples& s) {
         Part part = armPart(s);
         // Only 64-bit entries carry the reserved word, hence fat64Big.
         part.reserved = 1;
         return universal({part}, Table::fat64Big);
       },
       arm, malformed},
      {"offset + size wraps",
       [](const Samples& s) {
         Part part = armPart(s);
         Bytes b = universal({part}, Table::fat64Big);
         // 0xFFFFFFFFFFFFF000 + 0x2000 wraps to 0x1000 in 64 bits, which would look in range if
         // added unchecked.
         put64(b, 8 + 8, 0xFFFFFFFFFFFFF000, Endian::big);
         put64(b, 8 + 16, 0x2000, Endian::big);
         return b;
       },
       arm, malformed},
      {"size wraps from a valid offset",
       [](const Samples& s) {
         Bytes b = universal({armPart(s)}, Table::fat64Big);
         // From offset 4096, a size of all ones makes the end wrap to 4095.
         put64(b, 8 + 16, 0xFFFFFFFFFFFFFFFF, Endian::big);
         return b;
       },
       arm, malformed},
      // Entry order and offset order differ: the third slice lies inside
      // the first, with the second in between in the table.
      {"first and third slices overlap",
       [](const Samples& s) {
         Part outer = armPart(s);
         outer.align = 0;
         outer.offset = 128;
         // Outer claims [128, 128+N+4096+M) for arm64 size N and x86_64 size M, so later, at
         // 128+N+4096, lies inside it.
         outer.size = s.arm64.size() + 4096 + s.x86_64.size();
         Part later = x86Part(s);
         later.align = 0;
         later.offset = 128 + s.arm64.size() + 4096;
         // Subtype 4, in the entry and in the header below, keeps this pair distinct from later's.
         // The overlap is then the only fault.
         Part other = makePart(cpuX86_64, 4, s.x86_64Plain());
         put32(other.bytes, subtypeAt, 4, Endian::little);
         other.align = 0;
         // Placed past outer's end, so only outer and later overlap, and they are not neighbours
         // in table order.
         other.offset = 128 + 2 * s.arm64.size() + 8192 + s.x86_64.size();
         return universal({outer, other, later}, Table::fat32Big);
       },
       arm, malformed},
      {"same pair twice", fat([](const Samples& s) {
         // Two entries with the same cpu/subtype pair are refused even though both slices are
         // sound.
         return std::vector<Part>{armPart(s), armPart(s)};
       }),
       arm, malformed},
      {"same cpu, other subtype", fat([](const Samples& s) {
         Part other = armPart(s);
         other.subtype = 1;
         // The header is patched to match the entry, so the only difference is the subtype, and
         // that is accepted.
         put32(other.bytes, subtypeAt, 1, Endian::little);
         return std::vector<Part>{armPart(s), other};
       }),
       arm, std::nullopt},
      {"slice header disagrees with its entry", fat([](const Samples& s) {
         Part part = armPart(s);
         // The entry says subtype 1 while the slice header still says 0.
         part.subtype = 1;
         return std::vector<Part>{part};
       }),
       arm, malformed},
      {"lipo's x86_64 table entry without LIB64 bit",
       [](const Samples& s) {
         Bytes b = s.universal;
         // Entry 0 is lipo's x86_64 entry. Its slice header keeps the LIB64 bit, so the
         // disagreement is reported as malformed before any compatibility verdict.
         put32(b, 8 + 4, 3, Endian::big);
         return b;
       },
       x86, malformed},
      {"a bad x86_64 slice with arm64 required", fat([](const Samples& s) {
         Part broken = x86Part(s);
         // An unwanted slice is still checked: a broken x86_64 slice makes the whole file
         // malformed even when arm64 is demanded.
         put32(broken.bytes, ncmdsAt, get32(broken.bytes, ncmdsAt, Endian::little) + 1,
               Endian::little);
         return std::vector<Part>{armPart(s), broken};
       }),
       arm, malformed},
      {"a dynamic library slice beside the executable", fat([](const Samples& s) {
         Part library = x86Part(s);
         put32(library.bytes, filetypeAt, 6, Endian::little);
         return std::vector<Part>{library, armPart(s)};
       }),
       arm, malformed},
      {"a universal file inside a universal file",
       [](const Samples& s) {
         // The slice's bytes begin with a universal magic instead of a thin header.
         Part nested = makePart(cpuArm64, 0, universal({armPart(s)}, Table::fat32Big));
         return universal({nested}, Table::fat32Big);
       },
       arm, malformed},
      // Every entry needs its own 32 bytes behind the table.
      {"as many bare-header slices as fit", fat([](const Samples&) { return headerOnlyParts(3); }),
       arm, std::nullopt},
      {"one entry more than slices can fit behind the table",
       [](const Samples&) {
         Bytes b = universal(headerOnlyParts(3), Table::fat32Big);
         // The three slices end at 164. Four entries would need 8+80 bytes of table plus 4*32
         // behind it, 216 bytes.
         put32(b, 4, 4, Endian::big);
         return b;
       },
       arm, malformed},
      {"100,000 entries announced, room for one slice",
       [](const Samples&) {
         Bytes b = universal(headerOnlyParts(1), Table::fat32Big);
         b.resize(8 + 100'000 * 20, 0);
         // The zero-filled file is exactly as long as the announced table, with no 32 bytes behind
         // it for each entry.
         put32(b, 4, 100'000, Endian::big);
         return b;
       },
       arm, malformed},
  });
}

// A long table is read in batches of slices in file order, then in order of
// processor. A fault must be found wherever it falls: inside one batch,
// across two, or in the last.
TEST(MachOTest, LongTablesReadInBatches) {
  // Needs no samples, since the slices are bare headers, so there is no REQUIRE_SAMPLES.
  constexpr std::uint32_t count = 40;
  // The size of a 32-bit entry; universal is always called with fat32Big here.
  constexpr std::size_t entryBytes = 20;
  // Header-only slices packed behind the table, listed in a scrambled
  // order so that table order is neither file order nor processor order.
  auto scrambled = [](std::vector<Part> parts) {
    Bytes b = universal(parts, Table::fat32Big);
    const Bytes table(b.begin() + 8, b.begin() + 8 + count * entryBytes);
    for (std::size_t i = 0; i < count; ++i) {
      // Since 17 and 40 share no factor, each source entry is used once. Entry 0 takes 5, entry 1
      // takes 22, entry 2 takes 39.
      const std::size_t from = (i * 17 + 5) % count;
      std::copy_n(table.begin() + static_cast<long>(from * entryBytes), entryBytes,
                  b.begin() + static_cast<long>(8 + i * entryBytes));
    }
    return b;
  };
  // The slice `to` (in file order) announced as the processor of `from`,
  // in its entry and its header alike.
  auto sameProcessor = [](std::size_t from, std::size_t to) {
    std::vector<Part> parts = headerOnlyParts(count);
    parts[to].cpu = parts[from].cpu;
    // Entry and header both change, so the shared processor is the only fault.
    put32(parts[to].bytes, 4, parts[from].cpu, Endian::little);
    return parts;
  };
  // Slice `at` one byte longer, into the slice behind it.
  auto oneByteInto = [](std::size_t at) {
    std::vector<Part> parts = headerOnlyParts(count);
    // The slices are packed 32 bytes apart, so 33 reaches one byte into the next.
    parts[at].size = 33;
    return parts;
  };
  struct Layout {
    const char* name;
    std::vector<Part> parts;
    std::optional<ValidationError> expected;
  };
  std::vector<Layout> layouts = {
      {"sound", headerOnlyParts(count), std::nullopt},
      {"first two share a processor", sameProcessor(0, 1), malformed},
      {"middle two share a processor", sameProcessor(19, 20), malformed},
      {"first and last share a processor", sameProcessor(0, count - 1), malformed},
      {"first slice runs into the second", oneByteInto(0), malformed},
      {"middle slice runs into the next", oneByteInto(20), malformed},
      {"last but one runs into the last", oneByteInto(count - 2), malformed},
  };
  {
    std::vector<Part> parts = headerOnlyParts(count);
    put32(parts[count - 1].bytes, filetypeAt, 6, Endian::little);
    layouts.push_back({"last slice a library", parts, malformed});
  }
  {
    std::vector<Part> parts = headerOnlyParts(count);
    // The table ends at 8+800=808 and slice k sits at 808+32k. The last slice is moved onto the
    // eighth, at 1032, and the slot it leaves stays empty.
    parts[count - 1].offset = 8 + count * entryBytes + 32 * 7;
    layouts.push_back({"last slice at the eighth's offset", parts, malformed});
  }
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    const Bytes bytes = scrambled(layout.parts);
    // Batches that split faults inside one batch, across two, or leave them in the last. 7 does
    // not divide 40, and 39, 40 and 41 sit around the table length.
    for (std::size_t batch : {2, 3, 4, 7, 39, 40, 41}) {
      EXPECT_EQ(describe(verdict(bytes, arm, batch)), describe(layout.expected))
          << "in batches of " << batch;
    }
  }
}

TEST(MachOTest, FilesFromDisk) {
  REQUIRE_SAMPLES();
  test::TempDir dir;
  // The plain subtype is written to disk because the on-disk x86_64 sample carries the LIB64 bit,
  // which would be refused.
  const fs::path plain = dir / "x86_64";
  {
    const Bytes bytes = samples()->x86_64Plain();
    std::ofstream(plain, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
  }
  // REQUIRE_SAMPLES above has shown this directory holds the samples.
  const fs::path dirSamples = VEXILO_TEST_MACHO_DIR;

  EXPECT_TRUE(UpdateMachO::validate(plain, Architecture::x86_64).ok());
  EXPECT_TRUE(UpdateMachO::validate(dirSamples / "universal", Architecture::arm64).ok());
  // The default is this program's own processor.
  ASSERT_TRUE(UpdateMachO::hostArchitecture.has_value());
  // Picks a sample matching the host, since validate without an architecture checks against it.
  const fs::path native =
      *UpdateMachO::hostArchitecture == Architecture::x86_64 ? plain : dirSamples / "arm64";
  EXPECT_TRUE(UpdateMachO::validate(native).ok());

  // Expects failure. On unexpected success it returns a default FileError, so the comparison fails
  // as well.
  auto verdictOf = [](const fs::path& file, std::optional<Architecture> architecture) {
    auto result = UpdateMachO::validate(file, architecture);
    EXPECT_FALSE(result.ok());
    return result.ok() ? UpdateMachO::FileError{} : result.error();
  };
  EXPECT_EQ(verdictOf(plain, Architecture::arm64),
            UpdateMachO::FileError{ValidationError::incompatible});
  // No architecture: refused before the file is looked at, even a missing one.
  EXPECT_EQ(verdictOf(dir / "missing", std::nullopt),
            UpdateMachO::FileError{ValidationError::unsupportedArchitecture});
  // A missing file surfaces the system error code instead of a validation error.
  EXPECT_EQ(verdictOf(dir / "missing", Architecture::arm64),
            UpdateMachO::FileError{std::make_error_code(std::errc::no_such_file_or_directory)});
  EXPECT_EQ(verdictOf(dir.path(), Architecture::arm64),
            UpdateMachO::FileError{std::make_error_code(std::errc::is_a_directory)});
  // An empty file is read fine and is not an executable.
  std::ofstream(dir / "empty").close();
  EXPECT_EQ(verdictOf(dir / "empty", Architecture::arm64),
            UpdateMachO::FileError{ValidationError::malformed});
  // A pipe at the path does not stall the check.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  // The pipe, which has no writer, is refused like the empty file.
  EXPECT_EQ(verdictOf(dir / "pipe", Architecture::arm64),
            UpdateMachO::FileError{ValidationError::malformed});
}

// The file is cut short after its length was taken and before any byte of
// it was read, the moment at which a mapped file would fault on its first
// page past the new end: the check answers, it is never ended by a signal.
TEST(MachOTest, FileThatShrinksWhileItIsChecked) {
  REQUIRE_SAMPLES();
  struct Cut {
    const char* name;
    std::function<Bytes(const Samples&)> make;
    Architecture architecture;
    std::optional<off_t> cutTo;  // none: left whole
    std::optional<ValidationError> expected;
  };
  auto thin = [](const Samples& s) { return s.x86_64Plain(); };
  auto fat = [](const Samples& s) { return s.universal; };
  const Cut cuts[] = {
      {"thin, left whole", thin, x86, std::nullopt, std::nullopt},
      {"thin, cut to nothing", thin, x86, 0, malformed},
      {"thin, cut inside its header", thin, x86, 20, malformed},
      {"universal, left whole", fat, arm, std::nullopt, std::nullopt},
      {"universal, cut behind its table", fat, arm, 4096, malformed},
  };
  test::TempDir dir;
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(cut.name);
    const fs::path file = dir / "executable";
    const Bytes bytes = cut.make(*samples());
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    // opened runs once the check holds the file descriptor. Truncating then cuts the file after
    // the check has opened it and before anything is read.
    UpdateMachO::Seams seams;
    seams.opened = [&](int) {
      if (cut.cutTo) {
        // An ASSERT inside the lambda returns only from the lambda. A failed truncate is recorded
        // and validate still runs.
        ASSERT_EQ(::truncate(file.c_str(), *cut.cutTo), 0);
      }
    };
    auto result = UpdateMachO::validate(file, cut.architecture, seams);
    if (!cut.expected) {
      // Left whole, the file must pass. continue skips the error comparison below.
      EXPECT_TRUE(result.ok());
      continue;
    }
    // Stops the test before result.error() is read from a success.
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), UpdateMachO::FileError{*cut.expected});
  }
}

// Pins the names the check reports, the architecture names it accepts, and the cpu and subtype it
// demands.
TEST(MachOTest, CaseNames) {
  EXPECT_EQ(UpdateMachO::caseName(ValidationError::malformed), "malformed");
  EXPECT_EQ(UpdateMachO::caseName(ValidationError::incompatible), "incompatible");
  EXPECT_EQ(UpdateMachO::caseName(ValidationError::unsupportedArchitecture),
            "unsupportedArchitecture");
  EXPECT_EQ(UpdateMachO::architectureNamed("x86_64"), Architecture::x86_64);
  EXPECT_EQ(UpdateMachO::architectureNamed("arm64"), Architecture::arm64);
  // Any other name, arm64e included, is unknown.
  EXPECT_EQ(UpdateMachO::architectureNamed("arm64e"), std::nullopt);
  EXPECT_EQ(UpdateMachO::cpu(Architecture::arm64), cpuArm64);
  // Plain 3, the value x86_64Plain writes, not the linker's 0x80000003.
  EXPECT_EQ(UpdateMachO::subtype(Architecture::x86_64), 3u);
}

}  // namespace
}  // namespace vexilo
