// How far a property list's bytes would unfold in libplist, measured in one
// bounded pass before libplist builds anything: how deep its values nest,
// how many values and keys it makes, and the work its readers do that grows
// faster than the bytes. libplist recurses as deep as a file nests (into a
// stack overflow), unfolds shared objects of a binary file into copies, and
// has readers that are quadratic in a dictionary's size or a text's entities;
// none of it may happen for a file that is to be refused anyway. Only
// platform sources, their tests, the fuzz target and the benchmark include
// this header.
#pragma once

#include <cstdint>
#include <string_view>

namespace vexilo::platform {

struct PlistLimits {
  // The deepest value, the root being at 0 and a dictionary's keys one
  // below the dictionary, like its values.
  int nesting = 0;
  // Values and keys, each counted as often as libplist makes it: a shared
  // object of a binary file once for every reference that reaches it.
  std::uint64_t elements = 0;
  // Binary: the bytes of text and data that libplist copies out, counted
  // likewise once per reference.
  std::uint64_t payloadBytes = 0;
  // XML: the bytes libplist's reader moves while it replaces entities in
  // text; it moves the rest of a text once for every entity in it.
  std::uint64_t unescapeBytes = 0;
};

// The limits every property list the program reads is held to.
//  - 128 levels: twice the program's own values (64, see PropertyList.cpp),
//    so that a value the program wrote under a key of its defaults (65 in
//    the file) reads back, and a defaults file keeps, as before, values
//    deeper than the program reads; libplist recurses once per level.
//  - 4,096 values and keys: the program's own files hold a few dozen (its
//    Info.plist about fifteen; its defaults one flag choice per input
//    source, and xkeyboard-config knows some 580 layouts and variants, so
//    even a choice for every one of them is under 1,200). libplist is
//    quadratic in a dictionary's size when a key repeats or keys share a
//    hash bucket, and its binary writer in the number of values whose
//    hashes collide: at this size the worst of the readers takes some tens
//    of milliseconds, of the writer a few tenths of a second
//    (bench/PropertyListBench.cpp).
//  - 32 MiB of text and data: twice the largest file read (16 MiB), so
//    only a file that shares one object among many references reaches it.
//  - 256 MiB of entity work: a 1 MiB text with 256 entities spread over it
//    costs 128 MiB; memory moves that much in a few tens of milliseconds.
inline constexpr PlistLimits kPlistLimits{128, 4096, 32u << 20, 256u << 20};

enum class PlistVerdict {
  // Within the limits; libplist may still refuse the bytes.
  fits,
  // libplist would refuse the bytes (found before it reads them).
  malformed,
  // A binary object that contains itself; libplist refuses it as well.
  cycle,
  tooDeep,
  tooManyElements,
  tooMuchPayload,
  tooMuchUnescaping,
};

struct PlistShape {
  PlistVerdict verdict = PlistVerdict::malformed;
  // What was seen up to the verdict: all of it for `fits`.
  int nesting = 0;
  std::uint64_t elements = 0;
  std::uint64_t payloadBytes = 0;
  std::uint64_t unescapeBytes = 0;
  // Integers past 64 bits, which libplist reads as another value (XML text
  // clamped to the nearest end of the range, a binary 16-byte integer cut
  // to its low half) and would write back so. Not a limit: a file that is
  // only read may hold them; one that is to be written back may not.
  std::uint64_t clampedIntegers = 0;
};

// Measures the bytes as libplist 2.2's readers would take them, in time and
// memory linear in their size (plus the limits): the binary reader when they
// start with "bplist00", else the XML reader; fewer than 8 bytes are no
// property list. The walk follows libplist's own: the XML tokenizer with its
// comments, CDATA, processing instructions, DOCTYPE, quoting and
// self-closing tags, and the binary offset table and references, without
// recursion. It never counts less than libplist would build; the fuzz
// target holds it to that.
PlistShape measurePropertyList(std::string_view bytes, const PlistLimits& limits = kPlistLimits);

}  // namespace vexilo::platform
