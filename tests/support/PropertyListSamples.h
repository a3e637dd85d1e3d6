// Property lists of a chosen shape (deep, wide, shared, cyclic), written out
// byte by byte in both forms, so that tests make large and hostile inputs
// at run time instead of keeping them in the repository.
#pragma once

#include <plist/plist.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/UniqueCPtr.h"

namespace vexilo::test {

// `piece` written `times` times over.
inline std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) {
    out += piece;
  }
  return out;
}

// The deepest node and the number of nodes of libplist's own tree, walked
// without recursion.
inline std::pair<int, std::uint64_t> treeShape(plist_t root) {
  std::vector<std::pair<plist_t, int>> pending{{root, 0}};
  int deepest = 0;
  std::uint64_t nodes = 0;
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    ++nodes;
    deepest = std::max(deepest, depth);
    if (plist_get_node_type(node) == PLIST_ARRAY) {
      plist_array_iter rawIterator = nullptr;
      plist_array_new_iter(node, &rawIterator);
      MallocPtr<void> iterator(rawIterator);
      for (plist_t item = nullptr; iterator;) {
        plist_array_next_item(node, rawIterator, &item);
        if (!item) {
          break;
        }
        pending.emplace_back(item, depth + 1);
      }
    } else if (plist_get_node_type(node) == PLIST_DICT) {
      plist_dict_iter rawIterator = nullptr;
      plist_dict_new_iter(node, &rawIterator);
      MallocPtr<void> iterator(rawIterator);
      for (plist_t item = nullptr; iterator;) {
        plist_dict_next_item(node, rawIterator, nullptr, &item);
        if (!item) {
          break;
        }
        // The key, then its value.
        ++nodes;
        pending.emplace_back(item, depth + 1);
      }
    }
  }
  return {deepest, nodes};
}

// `levels` arrays inside one another around `inner`; empty, the innermost
// array is empty, and the deepest value is levels - 1 below the outermost.
inline std::string nestedArrays(std::size_t levels, std::string_view inner = "") {
  std::string xml;
  xml.reserve(levels * 15 + inner.size());
  for (std::size_t i = 0; i < levels; ++i) {
    xml += "<array>";
  }
  xml += inner;
  for (std::size_t i = 0; i < levels; ++i) {
    xml += "</array>";
  }
  return xml;
}

// An XML property list with the usual prolog around `root`.
inline std::string xmlPlist(std::string_view root) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">" +
         std::string(root) + "</plist>\n";
}

// nestedArrays() as the whole property list: the root is the outermost
// array, at 0.
inline std::string nestedArraysXml(std::size_t levels, std::string_view inner = "") {
  return xmlPlist(nestedArrays(levels, inner));
}

// A binary property list put together object by object: references and
// offsets four bytes wide, the first object the root unless said otherwise.
class BinaryPlist {
 public:
  // Each add returns the new object's index.
  std::uint32_t add(std::string object) {
    objects_.push_back(std::move(object));
    return static_cast<std::uint32_t>(objects_.size() - 1);
  }
  std::uint32_t addTrue() { return add("\x09"); }
  std::uint32_t addAscii(std::string_view text) { return add(header(0x50, text.size()) += text); }
  std::uint32_t addArray(const std::vector<std::uint32_t>& items) {
    std::string object = header(0xA0, items.size());
    for (std::uint32_t item : items) {
      object += reference(item);
    }
    return add(std::move(object));
  }
  std::uint32_t addDictionary(const std::vector<std::uint32_t>& keys,
                              const std::vector<std::uint32_t>& values) {
    std::string object = header(0xD0, keys.size());
    for (std::uint32_t key : keys) {
      object += reference(key);
    }
    for (std::uint32_t value : values) {
      object += reference(value);
    }
    return add(std::move(object));
  }
  // An object added later, referred to before it exists.
  std::uint32_t next() const { return static_cast<std::uint32_t>(objects_.size()); }

  std::string bytes(std::uint32_t root = 0) const {
    std::string out = "bplist00";
    std::vector<std::uint32_t> offsets;
    for (const std::string& object : objects_) {
      offsets.push_back(static_cast<std::uint32_t>(out.size()));
      out += object;
    }
    const std::uint64_t table = out.size();
    for (std::uint32_t offset : offsets) {
      out += reference(offset);
    }
    out += std::string(6, '\0');
    out += '\x04';  // offset width
    out += '\x04';  // reference width
    out += bigEndian(objects_.size(), 8) + bigEndian(root, 8) + bigEndian(table, 8);
    return out;
  }

  static std::string bigEndian(std::uint64_t value, int width) {
    std::string out;
    for (int i = width - 1; i >= 0; --i) {
      out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    return out;
  }

 private:
  static std::string reference(std::uint32_t index) { return bigEndian(index, 4); }
  // A marker with its count, the count as an integer object past 14.
  static std::string header(unsigned type, std::size_t count) {
    if (count < 15) {
      return std::string(1, static_cast<char>(type | count));
    }
    return std::string(1, static_cast<char>(type | 0x0F)) + '\x13' + bigEndian(count, 8);
  }

  std::vector<std::string> objects_;
};

// `levels` arrays inside one another, the innermost one empty: the deepest
// value is at levels - 1.
inline std::string nestedArraysBinary(std::size_t levels) {
  BinaryPlist plist;
  for (std::size_t i = 0; i + 1 < levels; ++i) {
    plist.addArray({plist.next() + 1});
  }
  plist.addArray({});
  return plist.bytes();
}

// An array of `items` references to one and the same true.
inline std::string wideArrayBinary(std::size_t items) {
  BinaryPlist plist;
  plist.addArray(std::vector<std::uint32_t>(items, 1));
  plist.addTrue();
  return plist.bytes();
}

// `levels` arrays, each holding the next one twice, around a true: a few
// hundred bytes that unfold into 2^(levels + 1) - 1 values.
inline std::string sharedArraysBinary(std::size_t levels) {
  BinaryPlist plist;
  for (std::size_t i = 0; i < levels; ++i) {
    plist.addArray({plist.next() + 1, plist.next() + 1});
  }
  plist.addTrue();
  return plist.bytes();
}

// An array of `items` strings of `length` bytes, each one object shared by
// every reference.
inline std::string sharedTextBinary(std::size_t items, std::size_t length) {
  BinaryPlist plist;
  plist.addArray(std::vector<std::uint32_t>(items, 1));
  plist.addAscii(std::string(length, 'x'));
  return plist.bytes();
}

// `length` arrays, each holding the next, and the last the first.
inline std::string cyclicBinary(std::size_t length) {
  BinaryPlist plist;
  for (std::size_t i = 0; i < length; ++i) {
    plist.addArray({static_cast<std::uint32_t>((i + 1) % length)});
  }
  return plist.bytes();
}

}  // namespace vexilo::test
