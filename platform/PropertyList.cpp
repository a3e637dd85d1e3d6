#include "platform/PropertyList.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Files.h"
#include "platform/PropertyListNodes.h"
#include "platform/PropertyListShape.h"
#include "platform/TextEncoding.h"

namespace vexilo::platform {

namespace {

// The program's values go this deep (the root at 0); a value holding a
// deeper one is no value, rather than recursed into. Files nest deeper than
// this only up to the limit of every property list read (128, see
// PropertyListShape.h), which the defaults keep through their rewrites.
constexpr int kMaxDepth = 64;

// Calls `visit` with each item of an array in turn. By iterator, not by
// index: libplist finds an item by index by walking the list from its start
// unless the array was built one append at a time, which its binary reader
// does not do.
template <typename Visit>
void forEachItem(plist_t array, Visit visit) {
  plist_array_iter rawIterator = nullptr;
  plist_array_new_iter(array, &rawIterator);
  MallocPtr<void> iterator(rawIterator);
  while (iterator) {
    plist_t item = nullptr;
    plist_array_next_item(array, rawIterator, &item);
    if (!item) {
      break;
    }
    visit(item);
  }
}

std::optional<PlistValue> fromNode(plist_t node, int depth) {
  if (depth > kMaxDepth) {
    return std::nullopt;
  }
  switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
      char* raw = nullptr;
      plist_get_string_val(node, &raw);
      MallocPtr<char> text(raw);
      return PlistValue(std::string(text ? text.get() : ""));
    }
    case PLIST_UINT: {
      uint64_t v = 0;
      plist_get_uint_val(node, &v);
      // libplist keeps integers as 64-bit patterns; property lists mean them signed.
      return PlistValue(static_cast<std::int64_t>(v));
    }
    case PLIST_REAL: {
      double v = 0;
      plist_get_real_val(node, &v);
      return PlistValue(v);
    }
    case PLIST_BOOLEAN: {
      uint8_t v = 0;
      plist_get_bool_val(node, &v);
      return PlistValue(v != 0);
    }
    case PLIST_DATA: {
      char* raw = nullptr;
      uint64_t length = 0;
      plist_get_data_val(node, &raw, &length);
      MallocPtr<char> bytes(raw);
      if (!bytes) {
        return PlistValue(PlistData());
      }
      return PlistValue(PlistData(bytes.get(), bytes.get() + length));
    }
    case PLIST_ARRAY: {
      PlistArray array;
      bool kept = true;
      forEachItem(node, [&](plist_t item) {
        auto value = kept ? fromNode(item, depth + 1) : std::nullopt;
        kept = value.has_value();
        if (kept) {
          array.push_back(std::move(*value));
        }
      });
      if (!kept) {
        return std::nullopt;
      }
      return PlistValue(std::move(array));
    }
    case PLIST_DICT: {
      PlistDictionary dict;
      plist_dict_iter rawIterator = nullptr;
      plist_dict_new_iter(node, &rawIterator);
      MallocPtr<void> iterator(rawIterator);
      if (!iterator) {
        return PlistValue(std::move(dict));
      }
      for (;;) {
        char* rawKey = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(node, rawIterator, &rawKey, &value);
        MallocPtr<char> key(rawKey);
        if (!value) {
          break;
        }
        auto item = fromNode(value, depth + 1);
        if (!item || !key) {
          return std::nullopt;
        }
        dict.insert_or_assign(key.get(), std::move(*item));
      }
      return PlistValue(std::move(dict));
    }
    default:
      return std::nullopt;
  }
}

plist_t toNode(const PlistValue& value) {
  struct Visitor {
    plist_t operator()(const std::string& s) const { return plist_new_string(s.c_str()); }
    plist_t operator()(std::int64_t i) const { return plist_new_uint(static_cast<uint64_t>(i)); }
    plist_t operator()(double d) const { return plist_new_real(d); }
    plist_t operator()(bool b) const { return plist_new_bool(b ? 1 : 0); }
    plist_t operator()(const PlistDictionary& d) const {
      plist_t node = plist_new_dict();
      for (const auto& [key, item] : d) {
        plist_dict_set_item(node, key.c_str(), toNode(item));
      }
      return node;
    }
    plist_t operator()(const PlistArray& a) const {
      plist_t node = plist_new_array();
      for (const auto& item : a) {
        plist_array_append_item(node, toNode(item));
      }
      return node;
    }
    plist_t operator()(const PlistData& d) const {
      return plist_new_data(reinterpret_cast<const char*>(d.data()), d.size());
    }
  };
  return std::visit(Visitor{}, value.value);
}

std::uint64_t bigEndian(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  }
  return value;
}

// Whether some UTF-16 string object of a binary property list holds U+0000.
// libplist keeps such a string at its full length but hands it out as a C
// string, and its own getters abort the process on the mismatch (for keys
// too, in every dictionary walk): a file holding one would stop the program
// at every start. Objects the table does not reach, or cannot hold, are
// libplist's to refuse. All the strings together are read for at most as
// many bytes as the file holds: those of a well-formed file lie side by
// side, while a table may point many times into one long string, and a file
// whose strings would take longer is refused too.
bool binaryTextHoldsNul(std::string_view bytes) {
  constexpr std::size_t trailerBytes = 32;
  if (bytes.size() < 8 + trailerBytes) {
    return false;
  }
  const std::size_t trailer = bytes.size() - trailerBytes;
  const std::size_t offsetWidth = static_cast<unsigned char>(bytes[trailer + 6]);
  const std::uint64_t objects = bigEndian(bytes, trailer + 8, 8);
  const std::uint64_t table = bigEndian(bytes, trailer + 24, 8);
  if (offsetWidth < 1 || offsetWidth > 8 || table > trailer) {
    return false;
  }
  std::uint64_t budget = bytes.size();
  const std::uint64_t entries = std::min<std::uint64_t>(objects, (trailer - table) / offsetWidth);
  for (std::uint64_t i = 0; i < entries; ++i) {
    const std::uint64_t at = bigEndian(bytes, table + i * offsetWidth, offsetWidth);
    if (at >= trailer) {
      continue;
    }
    const unsigned char marker = static_cast<unsigned char>(bytes[at]);
    if ((marker >> 4) != 0x6) {
      continue;
    }
    std::uint64_t units = marker & 0xf;
    std::uint64_t start = at + 1;
    if (units == 0xf) {
      // The length follows as an integer object of 1, 2, 4 or 8 bytes.
      if (start >= trailer || (static_cast<unsigned char>(bytes[start]) >> 4) != 0x1) {
        continue;
      }
      const std::size_t width = std::size_t{1} << (bytes[start] & 0x3);
      if (trailer - start - 1 < width) {
        continue;
      }
      units = bigEndian(bytes, start + 1, width);
      start += 1 + width;
    }
    if (start > trailer || units > (trailer - start) / 2) {
      continue;
    }
    if (2 * units > budget) {
      return true;
    }
    budget -= 2 * units;
    for (std::uint64_t unit = 0; unit < units; ++unit) {
      if (bytes[start + 2 * unit] == 0 && bytes[start + 2 * unit + 1] == 0) {
        return true;
      }
    }
  }
  return false;
}

// Leaves each dictionary with the last value of any key it holds more than
// once, as libplist's XML reader does on its own. Its binary reader keeps
// every one, and then lookups (and replacements) find the first while a walk
// meets them all: reads of one key and of all keys, and a value just
// written, would disagree. Each dictionary is settled before its values are
// visited, so none that goes is visited.
void keepLastOfRepeatedKeys(plist_t root) {
  std::vector<plist_t> pending{root};
  while (!pending.empty()) {
    plist_t node = pending.back();
    pending.pop_back();
    if (plist_get_node_type(node) == PLIST_ARRAY) {
      forEachItem(node, [&](plist_t item) { pending.push_back(item); });
      continue;
    }
    if (plist_get_node_type(node) != PLIST_DICT) {
      continue;
    }
    struct Seen {
      plist_t last;
      int times;
    };
    std::map<std::string, Seen> seen;
    plist_dict_iter rawIterator = nullptr;
    plist_dict_new_iter(node, &rawIterator);
    MallocPtr<void> iterator(rawIterator);
    while (iterator) {
      char* rawKey = nullptr;
      plist_t value = nullptr;
      plist_dict_next_item(node, rawIterator, &rawKey, &value);
      MallocPtr<char> key(rawKey);
      if (!value || !key) {
        break;
      }
      Seen& entry = seen.try_emplace(key.get(), Seen{value, 0}).first->second;
      entry.last = value;
      ++entry.times;
    }
    // The kept values are copied before anything changes and put back after
    // every repetition is gone: lookups go by key, and once libplist indexes
    // a large dictionary they no longer find repetitions in order.
    std::vector<std::pair<std::string, PlistNode>> kept;
    for (const auto& [key, entry] : seen) {
      if (entry.times > 1) {
        kept.emplace_back(key, PlistNode(plist_copy(entry.last)));
      }
    }
    for (const auto& [key, value] : kept) {
      for (int i = 0; i < seen.at(key).times; ++i) {
        plist_dict_remove_item(node, key.c_str());
      }
    }
    for (auto& [key, value] : kept) {
      plist_dict_set_item(node, key.c_str(), value.release());
    }
    plist_dict_new_iter(node, &rawIterator);
    iterator.reset(rawIterator);
    while (iterator) {
      plist_t value = nullptr;
      plist_dict_next_item(node, rawIterator, nullptr, &value);
      if (!value) {
        break;
      }
      pending.push_back(value);
    }
  }
}

// Whether every string and key in the tree is well-formed UTF-8. Walked
// without recursion: the tree may be nested as deep as its file allows.
bool holdsOnlyUtf8Text(plist_t root) {
  std::vector<plist_t> pending{root};
  while (!pending.empty()) {
    plist_t node = pending.back();
    pending.pop_back();
    switch (plist_get_node_type(node)) {
      case PLIST_STRING: {
        char* raw = nullptr;
        plist_get_string_val(node, &raw);
        MallocPtr<char> text(raw);
        if (text && !isUtf8(text.get())) {
          return false;
        }
        break;
      }
      case PLIST_ARRAY:
        forEachItem(node, [&](plist_t item) { pending.push_back(item); });
        break;
      case PLIST_DICT: {
        plist_dict_iter rawIterator = nullptr;
        plist_dict_new_iter(node, &rawIterator);
        MallocPtr<void> iterator(rawIterator);
        while (iterator) {
          char* rawKey = nullptr;
          plist_t value = nullptr;
          plist_dict_next_item(node, rawIterator, &rawKey, &value);
          MallocPtr<char> key(rawKey);
          if (!value) {
            break;
          }
          if (key && !isUtf8(key.get())) {
            return false;
          }
          pending.push_back(value);
        }
        break;
      }
      default:
        break;
    }
  }
  return true;
}

// libplist's XML as every XML reader takes it back. A carriage return is
// written as it is, and an XML reader turns it into a line feed, so it is
// written as a character reference; a year before 1000 is written with
// fewer than the four digits a date must have, so it is padded. libplist's
// own reader takes both forms back to the same value.
std::string portableXml(std::string xml) {
  std::string out;
  out.reserve(xml.size());
  constexpr std::string_view kDate = "<date>";
  for (std::size_t i = 0; i < xml.size(); ++i) {
    const char c = xml[i];
    if (c == '\r') {
      out += "&#13;";
      continue;
    }
    out += c;
    if (c == '>' && out.size() >= kDate.size() &&
        std::string_view(out).substr(out.size() - kDate.size()) == kDate) {
      std::size_t digits = 0;
      while (i + 1 + digits < xml.size() &&
             std::isdigit(static_cast<unsigned char>(xml[i + 1 + digits]))) {
        ++digits;
      }
      if (digits > 0 && digits < 4 && i + 1 + digits < xml.size() && xml[i + 1 + digits] == '-') {
        out.append(4 - digits, '0');
      }
    }
  }
  return out;
}

}  // namespace

PlistNode parsePropertyListNode(const std::string& bytes) {
  if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max()) {
    return nullptr;
  }
  // Before libplist sees them: it recurses once per level, makes a shared
  // object of a binary file once per reference, and some of its readers
  // are quadratic (PropertyListShape.h). Refused, they are no property list.
  if (measurePropertyList(bytes).verdict != PlistVerdict::fits) {
    return nullptr;
  }
  const bool binary = formatOf(bytes) == PlistFormat::binary;
  if (binary) {
    if (binaryTextHoldsNul(bytes)) {
      return nullptr;
    }
  } else if (bytes.find('\0') < bytes.find_last_not_of('\0')) {
    // XML has no NUL character, yet libplist copies one into the text it
    // reads, with the same fatal end as above. NULs after the document, as
    // some writers end it, are left to libplist, which ignores them.
    return nullptr;
  }
  // Each form by its own reader, as libplist 2.2's plist_from_memory does;
  // later versions also read JSON and OpenStep there, which the measure
  // above does not know.
  plist_t root = nullptr;
  const auto length = static_cast<uint32_t>(bytes.size());
  if (binary) {
    plist_from_bin(bytes.data(), length, &root);
  } else {
    plist_from_xml(bytes.data(), length, &root);
  }
  if (root != nullptr) {
    keepLastOfRepeatedKeys(root);
  }
  return PlistNode(root);
}

PlistFormat formatOf(const std::string& bytes) {
  if (bytes.size() <= std::numeric_limits<uint32_t>::max() &&
      plist_is_binary(bytes.data(), static_cast<uint32_t>(bytes.size()))) {
    return PlistFormat::binary;
  }
  return PlistFormat::xml;
}

std::string serializePropertyListNode(plist_t node, PlistFormat format) {
  char* raw = nullptr;
  uint32_t length = 0;
  if (format == PlistFormat::binary) {
    // The binary form holds text as ASCII or UTF-16 only, and libplist's
    // writer silently cuts a string at its first byte that is not UTF-8:
    // such a tree has no faithful binary form.
    if (!holdsOnlyUtf8Text(node)) {
      return {};
    }
    plist_to_bin(node, &raw, &length);
  } else {
    plist_to_xml(node, &raw, &length);
  }
  // Both of libplist's writers hand over malloc'd memory.
  MallocPtr<char> out(raw);
  if (!out) {
    return {};
  }
  std::string bytes(out.get(), length);
  return format == PlistFormat::xml ? portableXml(std::move(bytes)) : bytes;
}

std::optional<PlistValue> valueOfNode(plist_t node) {
  return fromNode(node, 0);
}

PlistNode nodeOfValue(const PlistValue& value) {
  return PlistNode(toNode(value));
}

std::optional<PlistValue> parsePropertyList(const std::string& bytes) {
  PlistNode root = parsePropertyListNode(bytes);
  if (!root) {
    return std::nullopt;
  }
  return valueOfNode(root.get());
}

std::string serializePropertyList(const PlistValue& value, PlistFormat format) {
  return serializePropertyListNode(nodeOfValue(value).get(), format);
}

std::optional<PlistValue> readPropertyListFile(const std::filesystem::path& path) {
  auto bytes = readWholeFile(path);
  if (!bytes) {
    return std::nullopt;
  }
  return parsePropertyList(*bytes);
}

bool writePropertyListFile(const std::filesystem::path& path, const PlistValue& value,
                           PlistFormat format) {
  std::string bytes = serializePropertyList(value, format);
  if (bytes.empty()) {
    return false;
  }
  return writeFileAtomically(path, bytes, 0600);
}

}  // namespace vexilo::platform
