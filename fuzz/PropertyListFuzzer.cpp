// Feeds arbitrary bytes to the settings store's reader: libplist's XML and
// binary parsers behind our own walk of the tree, and the store itself over
// a real file. What is promised:
//  - a value the program keeps, written in either form and read again, is
//    the same value; only text that is not UTF-8 has no binary form;
//  - a dictionary the store writes back unchanged (the rewrite that keeps
//    values the program never reads) reads back as the same tree;
//  - the store's whole-file read agrees with the program's reading of the
//    tree, leaving out only the keys of values it does not keep.
// A broken promise aborts, like a sanitizer report.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/PropertyList.h"
#include "platform/PropertyListNodes.h"
#include "platform/TextEncoding.h"
#include "platform/UserDefaults.h"

namespace {

using namespace vexilo::platform;

void require(bool promise, const char* what) {
  if (!promise) {
    std::fprintf(stderr, "broken promise: %s\n", what);
    std::abort();
  }
}

// Equality that holds a NaN equal to itself: a stored NaN is still the
// value the user had.
bool same(const PlistValue& a, const PlistValue& b) {
  if (a.value.index() != b.value.index()) {
    return false;
  }
  if (const double* x = a.real()) {
    const double y = *b.real();
    return (std::isnan(*x) && std::isnan(y)) || std::memcmp(x, &y, sizeof y) == 0;
  }
  if (const PlistArray* items = a.array()) {
    const PlistArray& others = *b.array();
    if (items->size() != others.size()) {
      return false;
    }
    for (std::size_t i = 0; i < items->size(); ++i) {
      if (!same((*items)[i], others[i])) {
        return false;
      }
    }
    return true;
  }
  if (const PlistDictionary* entries = a.dictionary()) {
    const PlistDictionary& others = *b.dictionary();
    if (entries->size() != others.size()) {
      return false;
    }
    for (auto i = entries->begin(), j = others.begin(); i != entries->end(); ++i, ++j) {
      if (i->first != j->first || !same(i->second, j->second)) {
        return false;
      }
    }
    return true;
  }
  return a == b;
}

bool onlyUtf8(const PlistValue& value) {
  if (const std::string* text = value.string()) {
    return isUtf8(*text);
  }
  if (const PlistArray* items = value.array()) {
    return std::all_of(items->begin(), items->end(), onlyUtf8);
  }
  if (const PlistDictionary* entries = value.dictionary()) {
    return std::all_of(entries->begin(), entries->end(), [](const auto& entry) {
      return isUtf8(entry.first) && onlyUtf8(entry.second);
    });
  }
  return true;
}

std::filesystem::path storeFile;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  storeFile = std::filesystem::temp_directory_path() /
              ("vexilo-plist-fuzz-" + std::to_string(::getpid()) + ".plist");
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove(storeFile, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  PlistNode tree = parsePropertyListNode(bytes);
  std::optional<PlistValue> value = parsePropertyList(bytes);
  require(tree || !value, "a value comes only from a tree");
  if (!tree) {
    return 0;
  }

  if (value) {
    for (PlistFormat format : {PlistFormat::xml, PlistFormat::binary}) {
      std::string written = serializePropertyList(*value, format);
      // The binary form has no place for text that is not UTF-8.
      if (format == PlistFormat::binary && !onlyUtf8(*value)) {
        require(written.empty(), "no binary form for text that is not UTF-8");
        continue;
      }
      require(!written.empty(), "a kept value can be written");
      require(formatOf(written) == format, "written in the form asked for");
      std::optional<PlistValue> again = parsePropertyList(written);
      require(again && same(*again, *value), "a kept value reads back the same");
    }
  }

  const bool dictionary = plist_get_node_type(tree.get()) == PLIST_DICT;
  if (dictionary) {
    // The store's rewrite: the tree in the file's own form, or in XML when
    // that is binary and cannot hold the text.
    std::string rewritten = serializePropertyListNode(tree.get(), formatOf(bytes));
    const bool fallback = rewritten.empty() && formatOf(bytes) == PlistFormat::binary;
    if (fallback) {
      rewritten = serializePropertyListNode(tree.get(), PlistFormat::xml);
    }
    require(!rewritten.empty(), "a dictionary can be written back");
    PlistNode reread = parsePropertyListNode(rewritten);
    require(reread && plist_get_node_type(reread.get()) == PLIST_DICT,
            "a rewritten dictionary reads back");
    if (!fallback) {
      // Compared in one writer's form: libplist's own comparison holds two
      // containers equal only when they are the same node.
      require(serializePropertyListNode(reread.get(), PlistFormat::xml) ==
                  serializePropertyListNode(tree.get(), PlistFormat::xml),
              "a rewritten dictionary reads back the same tree");
    } else {
      // The XML form has no text for a date beyond its writer's range;
      // every value the program reads must survive all the same.
      plist_dict_iter rawIterator = nullptr;
      plist_dict_new_iter(tree.get(), &rawIterator);
      MallocPtr<void> iterator(rawIterator);
      while (iterator) {
        char* rawKey = nullptr;
        plist_t node = nullptr;
        plist_dict_next_item(tree.get(), rawIterator, &rawKey, &node);
        MallocPtr<char> key(rawKey);
        if (!node || !key) {
          break;
        }
        if (std::optional<PlistValue> before = valueOfNode(node)) {
          std::optional<PlistValue> after =
              valueOfNode(plist_dict_get_item(reread.get(), key.get()));
          require(after && same(*before, *after), "a kept value survives the XML rewrite");
        }
      }
    }
  }

  {
    std::ofstream out(storeFile, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  UserDefaults store(storeFile);
  PlistDictionary all = store.all();
  require(dictionary || all.empty(), "only a dictionary holds settings");
  if (value && dictionary) {
    require(same(PlistValue(all), *value), "a fully kept dictionary is read whole");
  }
  for (const auto& [key, item] : all) {
    std::optional<PlistValue> one = store.object(key);
    require(one && same(*one, item), "one key reads as the whole file has it");
  }
  return 0;
}
