#include "platform/PropertyListShape.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <vector>

namespace vexilo::platform {

namespace {

// Counts what libplist makes and refuses past a limit; shared by both forms.
class Tally {
 public:
  explicit Tally(const PlistLimits& limits) : limits_(limits) {}

  // A value or key at `depth`; false once a limit is passed.
  bool element(std::size_t depth) {
    ++shape_.elements;
    // Each level is checked as it is entered: depth never passes the limit by more than one.
    shape_.nesting = std::max(shape_.nesting, static_cast<int>(depth));
    if (depth > static_cast<std::size_t>(limits_.nesting)) {
      return refuse(PlistVerdict::tooDeep);
    }
    if (shape_.elements > limits_.elements) {
      return refuse(PlistVerdict::tooManyElements);
    }
    return true;
  }

  bool payload(std::uint64_t bytes) {
    return add(shape_.payloadBytes, bytes, limits_.payloadBytes) ||
           refuse(PlistVerdict::tooMuchPayload);
  }

  bool unescape(std::uint64_t bytes) {
    return add(shape_.unescapeBytes, bytes, limits_.unescapeBytes) ||
           refuse(PlistVerdict::tooMuchUnescaping);
  }

  bool refuse(PlistVerdict verdict) {
    shape_.verdict = verdict;
    return false;
  }

  // An integer libplist would keep as another value than the bytes say.
  void clampedInteger() { ++shape_.clampedIntegers; }

  // The shape with `verdict`, unless a limit has already set another.
  PlistShape result(PlistVerdict verdict) {
    if (shape_.verdict == PlistVerdict::fits) {
      shape_.verdict = verdict;
    }
    return shape_;
  }

  PlistShape failed() const { return shape_; }

 private:
  // Adds without wrapping round; whether the total stays within `limit`.
  static bool add(std::uint64_t& total, std::uint64_t bytes, std::uint64_t limit) {
    total = bytes > UINT64_MAX - total ? UINT64_MAX : total + bytes;
    return total <= limit;
  }

  const PlistLimits& limits_;
  PlistShape shape_{PlistVerdict::fits};
};

// ---------------------------------------------------------------------------
// XML: libplist 2.2's reader (xplist.c, node_from_xml and its helpers)
// stepped through without building nodes. Every place where it finds a tag
// is found here alike, so that no container it opens goes unseen; where it
// reports an error the bytes are `malformed`, and where it stops reading
// (the root closed, a root that is no container, a second top-level
// <plist>) the walk stops too, as libplist ignores what follows.

// The text of an XML integer as libplist reads it, with strtoll (text that
// starts with '-') or strtoull, base 0: leading white space, a sign, "0x"
// for hexadecimal, a leading 0 for octal, then the longest run of digits.
// Fed in pieces as the reader gathers them; tells whether the value lies
// past what 64 bits hold, which those functions clamp without a word.
class IntegerText {
 public:
  void feed(std::string_view piece) {
    for (char c : piece) {
      step(c);
    }
  }
  bool clamped() const { return clamped_; }

 private:
  enum class State { space, sign, zero, prefix, digits, done };

  static int digit(char c, unsigned base) {
    int value = 16;
    if (c >= '0' && c <= '9') {
      value = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      value = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      value = c - 'A' + 10;
    }
    return value < static_cast<int>(base) ? value : -1;
  }

  void add(int value) {
    std::uint64_t next = 0;
    const bool wraps = __builtin_mul_overflow(value_, std::uint64_t{base_}, &next) ||
                       __builtin_add_overflow(next, static_cast<std::uint64_t>(value), &next);
    // strtoll takes down to -2^63, strtoull up to 2^64 - 1.
    if (wraps || (negative_ && next > (std::uint64_t{1} << 63))) {
      clamped_ = true;
      state_ = State::done;
      return;
    }
    value_ = next;
  }

  void step(char c) {
    switch (state_) {
      case State::space:
        if (c == ' ' || (c >= '\t' && c <= '\r')) {
          return;
        }
        state_ = State::sign;
        if (c == '+' || c == '-') {
          negative_ = c == '-';
          return;
        }
        step(c);
        return;
      case State::sign:
        if (c == '0') {
          state_ = State::zero;
        } else if (digit(c, 10) > 0) {
          state_ = State::digits;
          add(digit(c, 10));
        } else {
          state_ = State::done;
        }
        return;
      case State::zero:
        if (c == 'x' || c == 'X') {
          state_ = State::prefix;
        } else if (digit(c, 8) >= 0) {
          base_ = 8;
          state_ = State::digits;
          add(digit(c, 8));
        } else {
          state_ = State::done;
        }
        return;
      case State::prefix:
        // "0x" without a hexadecimal digit behind it reads as 0.
        if (digit(c, 16) >= 0) {
          base_ = 16;
          state_ = State::digits;
          add(digit(c, 16));
        } else {
          state_ = State::done;
        }
        return;
      case State::digits:
        if (digit(c, base_) >= 0) {
          add(digit(c, base_));
        } else {
          state_ = State::done;
        }
        return;
      case State::done:
        return;
    }
  }

  State state_ = State::space;
  bool negative_ = false;
  unsigned base_ = 10;
  std::uint64_t value_ = 0;
  bool clamped_ = false;
};

class XmlWalk {
 public:
  XmlWalk(std::string_view bytes, const PlistLimits& limits) : s_(bytes), tally_(limits) {}

  PlistShape run();

 private:
  bool at(std::size_t where, std::string_view word) const {
    return s_.size() - where >= word.size() && s_.compare(where, word.size(), word) == 0;
  }
  void skipWhitespace() {
    while (pos_ < s_.size() && isSpace(s_[pos_])) {
      ++pos_;
    }
  }
  static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
  void findChar(char c) { pos_ = std::min(s_.find(c, pos_), s_.size()); }
  // find_str: stops before the last possible place of `word`, which the
  // callers then check themselves.
  void findString(std::string_view word, bool skipQuotes) {
    if (!skipQuotes) {
      if (pos_ < s_.size() && s_.size() - pos_ > word.size()) {
        const std::size_t last = s_.size() - word.size();
        pos_ = std::min(s_.find(word, pos_), last);
      }
      return;
    }
    while (pos_ < s_.size() && s_.size() - pos_ > word.size()) {
      if (s_.compare(pos_, word.size(), word) == 0) {
        break;
      }
      if (skipQuotes && s_[pos_] == '"') {
        ++pos_;
        findChar('"');
        if (pos_ >= s_.size()) {
          return;
        }
      }
      ++pos_;
    }
  }
  void findNext(std::string_view chars, bool skipQuotes) {
    while (pos_ < s_.size()) {
      if (skipQuotes && s_[pos_] == '"') {
        ++pos_;
        findChar('"');
        if (pos_ >= s_.size()) {
          return;
        }
      }
      if (chars.find(s_[pos_]) != std::string_view::npos) {
        return;
      }
      ++pos_;
    }
  }
  // Whether `word` is at the current position, where the caller's own
  // search for it ended (the "pos > end - len || strncmp" checks).
  bool found(std::string_view word) const { return at(pos_, word); }

  bool textParts(std::string_view tag, bool skipSpaceFirst, bool unescapes);
  bool textPart(std::size_t begin, std::size_t end, bool unescapes);

  std::string_view s_;
  std::size_t pos_ = 0;
  Tally tally_;
  // The integer whose text is being read, if it is one.
  IntegerText* integer_ = nullptr;
};

// A stretch of text that libplist's reader unescapes in place: for each
// '&' it moves the rest of the stretch.
bool XmlWalk::textPart(std::size_t begin, std::size_t end, bool unescapes) {
  if (integer_ != nullptr) {
    integer_->feed(s_.substr(begin, end - begin));
  }
  if (!unescapes) {
    return true;
  }
  std::uint64_t work = 0;
  const std::string_view part = s_.substr(begin, end - begin);
  for (std::size_t i = part.find('&'); i != std::string_view::npos; i = part.find('&', i + 1)) {
    work += part.size() - i;
  }
  return work == 0 || tally_.unescape(work);
}

// get_text_parts: the text of an element up to its closing tag, with
// comments and CDATA sections inside it. False when libplist reports an
// error, or past a limit.
bool XmlWalk::textParts(std::string_view tag, bool skipSpaceFirst, bool unescapes) {
  const std::size_t end = s_.size();
  if (skipSpaceFirst) {
    skipWhitespace();
  }
  std::size_t p = 0;
  std::size_t q = 0;
  for (;;) {
    p = pos_;
    findChar('<');
    if (pos_ >= end) {
      return false;
    }
    q = pos_;
    ++pos_;
    if (pos_ >= end) {
      return false;
    }
    if (s_[pos_] == '!') {
      ++pos_;
      if (pos_ + 1 >= end) {
        return false;
      }
      if (s_[pos_] == '-' && s_[pos_ + 1] == '-') {
        if (!textPart(p, q, unescapes)) {
          return false;
        }
        pos_ += 2;
        findString("-->", false);
        if (!found("-->")) {
          return false;
        }
        pos_ += 3;
      } else if (s_[pos_] == '[') {
        ++pos_;
        if (pos_ + 8 >= end || !at(pos_, "CDATA[")) {
          return false;
        }
        if (!textPart(p, q, unescapes)) {
          return false;
        }
        pos_ += 6;
        const std::size_t content = pos_;
        findString("]]>", false);
        if (!found("]]>")) {
          return false;
        }
        if (integer_ != nullptr) {
          integer_->feed(s_.substr(content, pos_ - content));
        }
        pos_ += 3;
      } else {
        return false;
      }
    } else if (s_[pos_] == '/') {
      break;
    } else {
      return false;
    }
  }
  ++pos_;
  if (pos_ + tag.size() >= end || !at(pos_, tag)) {
    return false;
  }
  pos_ += tag.size();
  skipWhitespace();
  if (pos_ >= end || s_[pos_] != '>') {
    return false;
  }
  ++pos_;
  return textPart(p, q, unescapes);
}

PlistShape XmlWalk::run() {
  const std::size_t end = s_.size();
  // The reader's open elements (its node_path): 'p' for <plist>, 'a' and
  // 'd' for containers.
  std::vector<char> open;
  // The containers from the root to the one that takes the next value (its
  // `parent` chain). Apart from `open`: an empty root <array/> or <dict/>
  // still takes the values that follow it.
  std::vector<char> parents;
  bool haveRoot = false;
  bool haveKey = false;
  bool hasContent = false;
  const auto malformed = [&] { return tally_.result(PlistVerdict::malformed); };
  const auto stop = [&] { return tally_.result(PlistVerdict::fits); };

  while (pos_ < end) {
    skipWhitespace();
    if (pos_ >= end) {
      break;
    }
    if (s_[pos_] != '<') {
      return malformed();
    }
    ++pos_;
    if (pos_ >= end) {
      return malformed();
    }
    if (s_[pos_] == '?') {
      findString("?>", true);
      if (!found("?>")) {
        return malformed();
      }
      pos_ += 2;
      continue;
    }
    if (s_[pos_] == '!') {
      if (end - pos_ > 3 && at(pos_, "!--")) {
        pos_ += 3;
        findString("-->", false);
        if (!found("-->")) {
          return malformed();
        }
        pos_ += 3;
      } else if (end - pos_ > 8 && at(pos_, "!DOCTYPE")) {
        bool embedded = false;
        pos_ += 8;
        while (pos_ < end) {
          findNext(" \t\r\n[>", true);
          if (pos_ >= end) {
            return malformed();
          }
          if (s_[pos_] == '[') {
            embedded = true;
            break;
          }
          if (s_[pos_] == '>') {
            ++pos_;
            break;
          }
          skipWhitespace();
        }
        if (embedded) {
          findString("]>", true);
          if (!found("]>")) {
            return malformed();
          }
          pos_ += 2;
        }
      } else {
        return malformed();
      }
      continue;
    }

    const std::size_t nameStart = pos_;
    findNext(" \r\n\t<>", false);
    if (pos_ >= end) {
      return malformed();
    }
    std::string_view tag = s_.substr(nameStart, pos_ - nameStart);
    const std::size_t nameLength = tag.size();
    if (s_[pos_] != '>') {
      findNext("<>", true);
    }
    if (pos_ >= end || s_[pos_] != '>') {
      return malformed();
    }
    bool empty = false;
    if (s_[pos_ - 1] == '/') {
      if (pos_ - nameStart - 1 < nameLength) {
        tag = tag.substr(0, pos_ - nameStart - 1);
      }
      empty = true;
    }
    ++pos_;

    if (tag == "plist") {
      hasContent = false;
      if (open.empty() && haveRoot) {
        return stop();
      }
      if (empty) {
        return malformed();
      }
      open.push_back('p');
      continue;
    }
    if (tag == "/plist") {
      if (!hasContent || open.empty() || open.back() != 'p') {
        return malformed();
      }
      open.pop_back();
      continue;
    }
    hasContent = true;

    if (!tag.empty() && tag[0] == '/') {
      const std::string_view closes = tag.substr(1);
      const char kind = closes == "array" ? 'a' : closes == "dict" ? 'd' : 'x';
      if (open.empty() || open.back() != kind) {
        return malformed();
      }
      open.pop_back();
      parents.pop_back();
      if (parents.empty()) {
        // The root is closed: libplist reads no further.
        return stop();
      }
      haveKey = false;
      continue;
    }

    const bool container = tag == "array" || tag == "dict";
    // The text of these starts after any white space; that of a string or
    // key as it is, with its entities replaced.
    const bool skipsSpace = tag == "integer" || tag == "real" || tag == "data" || tag == "date" ||
                            tag == "true" || tag == "false";
    const bool text = tag == "string" || tag == "key";
    if (!container && !skipsSpace && !text) {
      return malformed();
    }
    if (!tally_.element(parents.size())) {
      return tally_.failed();
    }
    IntegerText integer;
    integer_ = tag == "integer" ? &integer : nullptr;
    const bool read = empty || container || textParts(tag, skipsSpace, text);
    integer_ = nullptr;
    if (!read) {
      return tally_.failed().verdict == PlistVerdict::fits ? malformed() : tally_.failed();
    }
    if (integer.clamped()) {
      tally_.clampedInteger();
    }
    if (!empty && tag == "key" && !haveKey && !parents.empty() && parents.back() == 'd') {
      // The name of the next value; the dictionary makes the key node.
      haveKey = true;
      continue;
    }
    const char kind = tag == "dict" ? 'd' : 'a';
    if (!haveRoot) {
      haveRoot = true;
      if (!container) {
        // A root that is no container is all there is.
        return stop();
      }
      parents.push_back(kind);
      if (!empty) {
        open.push_back(kind);
      }
    } else {
      if (parents.back() == 'd' && !haveKey) {
        return malformed();
      }
      if (container && !empty) {
        open.push_back(kind);
        parents.push_back(kind);
      }
    }
    haveKey = false;
  }
  if (!open.empty() || !haveRoot) {
    return malformed();
  }
  return stop();
}

// ---------------------------------------------------------------------------
// Binary: libplist 2.2's reader (bplist.c) checks the trailer, then parses
// the root object and, depth first, every object each array, set or
// dictionary refers to, anew for every reference: an object that several
// references reach is made as often. It refuses an object that refers back
// to one it is inside of. The walk here takes the same references in the
// same order on an explicit stack, counting each visit.

// libplist's UINT_TO_HOST: a big-endian number of `width` bytes, of which
// only the last eight count.
std::uint64_t bigEndian(std::string_view bytes, std::uint64_t at, std::uint64_t width) {
  if (width > 8) {
    at += width - 8;
    width = 8;
  }
  std::uint64_t value = 0;
  for (std::uint64_t i = 0; i < width; ++i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  }
  return value;
}

enum : unsigned {
  kInteger = 0x10,
  kData = 0x40,
  kAscii = 0x50,
  kUtf16 = 0x60,
  kArray = 0xA0,
  kSet = 0xC0,
  kDict = 0xD0,
};

class BinaryWalk {
 public:
  BinaryWalk(std::string_view bytes, const PlistLimits& limits) : s_(bytes), tally_(limits) {}

  PlistShape run();

 private:
  // An array, set or dictionary being walked: its object, where its
  // references start, how many entries it has and which comes next (for a
  // dictionary, key and value alternate), and whether it is a dictionary's
  // key (which libplist reads whole before it refuses it as one).
  struct Frame {
    std::uint64_t object;
    std::uint64_t refs;
    std::uint64_t entries;
    std::uint64_t next;
    bool dictionary;
    bool key;
  };

  enum class Step { leaf, container, refuse };
  // Reads object `index` as parse_bin_node_at_index does; pushes a frame
  // for a container.
  Step visit(std::uint64_t index, bool key);
  Step refuse(PlistVerdict verdict) {
    tally_.refuse(verdict);
    return Step::refuse;
  }
  std::uint64_t reference(std::uint64_t at) const { return bigEndian(s_, at, refSize_); }

  std::string_view s_;
  Tally tally_;
  std::uint64_t offsetSize_ = 0;
  std::uint64_t refSize_ = 0;
  std::uint64_t objects_ = 0;
  std::uint64_t table_ = 0;
  std::vector<Frame> stack_;
  // The objects of the frames on the stack, for libplist's cycle check.
  std::unordered_set<std::uint64_t> inside_;
};

BinaryWalk::Step BinaryWalk::visit(std::uint64_t index, bool key) {
  const std::uint64_t offset = bigEndian(s_, table_ + index * offsetSize_, offsetSize_);
  if (offset >= table_) {
    return refuse(PlistVerdict::malformed);
  }
  if (inside_.count(index) != 0) {
    return refuse(PlistVerdict::cycle);
  }
  const unsigned marker = static_cast<unsigned char>(s_[offset]);
  const unsigned type = marker & 0xF0;
  std::uint64_t size = marker & 0x0F;
  std::uint64_t body = offset + 1;
  const bool sized = type == kData || type == kAscii || type == kUtf16 || type == kArray ||
                     type == kSet || type == kDict;
  const bool container = type == kArray || type == kSet || type == kDict;
  if (key && !container && type != kAscii && type != kUtf16) {
    // Read, then refused as a key: nothing more to walk.
    return refuse(PlistVerdict::malformed);
  }
  if (!sized) {
    // libplist keeps the low half of a 16-byte integer and drops the rest.
    constexpr std::uint64_t kWide = 16;
    if (type == kInteger && size == 4 && body + kWide <= table_ &&
        bigEndian(s_, body, kWide / 2) != 0) {
      tally_.clampedInteger();
    }
    return Step::leaf;
  }
  if (size == 0x0F) {
    // The size follows as an integer object.
    const unsigned sizeMarker = static_cast<unsigned char>(s_[body]);
    if ((sizeMarker & 0xF0) != 0x10) {
      return refuse(PlistVerdict::malformed);
    }
    ++body;
    const std::uint64_t width = std::uint64_t{1} << (sizeMarker & 0x0F);
    if (body + width > table_) {
      return refuse(PlistVerdict::malformed);
    }
    size = bigEndian(s_, body, width);
    body += width;
  }
  std::uint64_t span = size;
  if (type == kUtf16) {
    if (size > UINT64_MAX / 2) {
      return refuse(PlistVerdict::malformed);
    }
    span = size * 2;
  }
  if (span > table_ - body) {
    return refuse(PlistVerdict::malformed);
  }
  if (type == kData || type == kAscii || type == kUtf16) {
    return tally_.payload(span) ? Step::leaf : Step::refuse;
  }
  stack_.push_back(Frame{index, body, size, 0, type == kDict, key});
  inside_.insert(index);
  return Step::container;
}

PlistShape BinaryWalk::run() {
  // plist_from_bin's checks of the trailer.
  constexpr std::size_t kHeader = 8;
  constexpr std::size_t kTrailer = 32;
  if (s_.size() < kHeader + kTrailer) {
    return tally_.result(PlistVerdict::malformed);
  }
  const std::size_t trailer = s_.size() - kTrailer;
  offsetSize_ = static_cast<unsigned char>(s_[trailer + 6]);
  refSize_ = static_cast<unsigned char>(s_[trailer + 7]);
  objects_ = bigEndian(s_, trailer + 8, 8);
  const std::uint64_t root = bigEndian(s_, trailer + 16, 8);
  table_ = bigEndian(s_, trailer + 24, 8);
  if (objects_ == 0 || offsetSize_ == 0 || refSize_ == 0 || root >= objects_ || table_ < kHeader ||
      table_ >= trailer || objects_ > (trailer - table_) / offsetSize_) {
    return tally_.result(PlistVerdict::malformed);
  }

  if (!tally_.element(0) || visit(root, false) == Step::refuse) {
    return tally_.failed();
  }
  while (!stack_.empty()) {
    Frame& frame = stack_.back();
    const std::uint64_t children = frame.dictionary ? 2 * frame.entries : frame.entries;
    if (frame.next == children) {
      if (frame.key) {
        // libplist reads a container as a key whole, then refuses it.
        return tally_.result(PlistVerdict::malformed);
      }
      inside_.erase(frame.object);
      stack_.pop_back();
      continue;
    }
    const std::uint64_t child = frame.next++;
    std::uint64_t at = 0;
    bool key = false;
    if (frame.dictionary) {
      const std::uint64_t entry = child / 2;
      key = child % 2 == 0;
      const std::uint64_t keyAt = frame.refs + entry * refSize_;
      const std::uint64_t valueAt = frame.refs + (entry + frame.entries) * refSize_;
      if (key) {
        // Both references of the entry are checked before its key is read.
        if (valueAt + refSize_ > table_ || reference(keyAt) >= objects_ ||
            reference(valueAt) >= objects_) {
          return tally_.result(PlistVerdict::malformed);
        }
      }
      at = key ? keyAt : valueAt;
    } else {
      at = frame.refs + child * refSize_;
      if (at + refSize_ > table_ || reference(at) >= objects_) {
        return tally_.result(PlistVerdict::malformed);
      }
    }
    // `frame` is not used past this point: visit() may grow the stack.
    if (!tally_.element(stack_.size()) || visit(reference(at), key) == Step::refuse) {
      return tally_.failed();
    }
  }
  return tally_.result(PlistVerdict::fits);
}

}  // namespace

PlistShape measurePropertyList(std::string_view bytes, const PlistLimits& limits) {
  // plist_from_memory's own first checks.
  if (bytes.size() < 8) {
    return PlistShape{PlistVerdict::malformed};
  }
  if (bytes.substr(0, 8) == "bplist00") {
    return BinaryWalk(bytes, limits).run();
  }
  return XmlWalk(bytes, limits).run();
}

}  // namespace vexilo::platform
