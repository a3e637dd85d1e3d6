// Feeds arbitrary bytes to the settings store's reader: libplist's XML and
// binary parsers behind our own walk of the tree, and the store itself over
// a real file. What is promised:
//  - a value the program keeps, written in either form and read again, is
//    the same value; only text that is not UTF-8 has no binary form;
//  - a dictionary the store writes back unchanged (the rewrite that keeps
//    values the program never reads) reads back as the same tree;
//  - the store's whole-file read agrees with the program's reading of the
//    tree, leaving out only the keys of values it does not keep;
//  - no tree read is deeper or larger than the limits of every property
//    list read (PropertyListShape.h), and the measure taken before libplist
//    reads the bytes never counts less than libplist then builds (exactly
//    as much for the binary form), nor finds fault where libplist finds
//    none.
// Besides bytes as they are, two forms of input reach sizes and depths that
// the fuzzer's inputs cannot hold (see stretch() and graph()): text with
// parts repeated up to a million times, and binary property lists made from
// a short description of their objects, checked against a count of their
// own.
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
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/PropertyList.h"
#include "platform/PropertyListNodes.h"
#include "platform/PropertyListShape.h"
#include "platform/TextEncoding.h"
#include "platform/UserDefaults.h"
#include "tests/support/PropertyListSamples.h"

namespace {

using namespace vexilo::platform;
using vexilo::MallocPtr;
using vexilo::test::treeShape;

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

// Limits far above the program's, under which libplist itself still reads
// any input in a moment and within the stack: for comparing the measure
// with what libplist builds.
constexpr PlistLimits kGenerous{2000, 50'000, 64u << 20, 1u << 30};

bool binaryForm(const std::string& bytes) {
  return bytes.size() >= 8 && bytes.compare(0, 8, "bplist00") == 0;
}

// The measure against libplist itself, and what the program reads against
// the limits.
void checkShape(const std::string& bytes) {
  const PlistShape shape = measurePropertyList(bytes);
  if (PlistNode tree = parsePropertyListNode(bytes)) {
    require(shape.verdict == PlistVerdict::fits, "a tree is read only from bytes that fit");
    const auto [depth, nodes] = treeShape(tree.get());
    require(depth <= kPlistLimits.nesting, "no tree read is deeper than the limit");
    require(nodes <= kPlistLimits.elements, "no tree read is larger than the limit");
  }
  const PlistShape generous = measurePropertyList(bytes, kGenerous);
  if (shape.verdict == PlistVerdict::fits) {
    require(generous.verdict == PlistVerdict::fits && generous.nesting == shape.nesting &&
                generous.elements == shape.elements,
            "the measure does not depend on the limits it stays within");
  }
  if (generous.verdict != PlistVerdict::fits && generous.verdict != PlistVerdict::malformed &&
      generous.verdict != PlistVerdict::cycle) {
    return;
  }
  if (bytes.size() < 8) {
    // No property list for plist_from_memory, whose readers would take
    // "<true/>" on their own.
    return;
  }
  if (!binaryForm(bytes) && bytes.find('\0') < bytes.find_last_not_of('\0')) {
    // XML holding NUL never reaches libplist (parsePropertyListNode), whose
    // reader takes the bytes as C strings in some places and not in others.
    return;
  }
  // Within the generous limits, or refused before reaching them: libplist
  // reads as much as the measure did at most.
  plist_t raw = nullptr;
  if (binaryForm(bytes)) {
    plist_from_bin(bytes.data(), static_cast<uint32_t>(bytes.size()), &raw);
  } else {
    plist_from_xml(bytes.data(), static_cast<uint32_t>(bytes.size()), &raw);
  }
  PlistNode tree(raw);
  if (generous.verdict != PlistVerdict::fits) {
    require(!tree, "libplist refuses what the measure finds malformed");
    return;
  }
  if (!tree) {
    return;
  }
  const auto [depth, nodes] = treeShape(tree.get());
  require(depth <= generous.nesting && nodes <= generous.elements,
          "libplist builds no more than the measure counted");
  if (binaryForm(bytes)) {
    require(depth == generous.nesting && nodes == generous.elements,
            "libplist builds exactly what the measure counted");
  }
}

// Inputs that start with 0xFE: text with two parts repeated, for depth and
// width beyond the fuzzer's input size. After the marker: a count (two
// bytes, little-endian, times 16 when the next byte is odd), then the
// lengths of three parts A, B and C (one byte each), the parts, and the
// rest D. The text is A, B count times, C, D count times: "<plist>",
// "<array>", "", "</array>" nests; "<array>", "<true/>", "</array>", ""
// widens. At most 1 MiB: every byte costs the fuzzer's instrumentation.
std::optional<std::string> stretch(const std::uint8_t* data, std::size_t size) {
  if (size < 7 || data[0] != 0xFE) {
    return std::nullopt;
  }
  std::size_t count = data[1] | (data[2] << 8);
  if (data[3] & 1) {
    count *= 16;
  }
  const std::size_t a = data[4];
  const std::size_t b = data[5];
  const std::size_t c = data[6];
  data += 7;
  size -= 7;
  if (a + b + c > size) {
    return std::nullopt;
  }
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string_view head = text.substr(0, a);
  const std::string_view open = text.substr(a, b);
  const std::string_view middle = text.substr(a + b, c);
  const std::string_view close = text.substr(a + b + c);
  constexpr std::size_t kMost = 1u << 20;
  const std::size_t unit = open.size() + close.size();
  if (unit > 0) {
    count = std::min(count, kMost / unit);
  }
  std::string out;
  out.reserve(head.size() + middle.size() + count * unit);
  out += head;
  for (std::size_t i = 0; i < count; ++i) {
    out += open;
  }
  out += middle;
  for (std::size_t i = 0; i < count; ++i) {
    out += close;
  }
  return out;
}

// Inputs that start with 0xFD: a binary property list described object by
// object, the first one its root. Each object is an operation byte and its
// arguments:
//   0  true
//   1  text: a length byte, then as many bytes of text
//   2  array: a count byte, then as many references
//   3  dictionary: a count byte, then as many key and as many value references
//   4  chain: two bytes (little-endian) n, then one reference: n arrays each
//      holding the next, the last holding what the reference names
//   5  fan: two bytes n, then one reference: an array holding it n times
//      (16,384 references in all the fans of a graph at most)
// A graph holds 20,000 objects at most (a chain stops there).
// A reference is one signed byte, relative to the object that holds it and
// taken round the number of objects made: 0 is the object itself. What it
// unfolds into is counted here on the objects' graph, apart from the
// measure, with the cycles, depth, size and text it reaches.
struct Graph {
  std::string bytes;
  bool cycle = false;
  bool badKey = false;
  std::uint64_t height = 0;
  std::uint64_t size = 0;
  std::uint64_t payload = 0;
};

std::optional<Graph> graph(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || data[0] != 0xFD) {
    return std::nullopt;
  }
  struct Object {
    int kind;  // 0 true, 1 text, 2 array, 3 dictionary
    std::string text;
    std::vector<std::int64_t> keys;  // relative until resolved
    std::vector<std::int64_t> items;
  };
  // Enough to pass every limit, and little enough to build in a moment.
  constexpr std::size_t kMostObjects = 20'000;
  constexpr std::size_t kMostFanned = 16'384;
  std::size_t fanned = 0;
  std::vector<Object> objects;
  std::size_t at = 1;
  auto next = [&]() -> int { return at < size ? data[at++] : 0; };
  auto reference = [&]() { return static_cast<std::int64_t>(static_cast<std::int8_t>(next())); };
  while (at < size && objects.size() < kMostObjects) {
    const int operation = next() % 6;
    const auto self = static_cast<std::int64_t>(objects.size());
    Object object;
    switch (operation) {
      case 0:
        object.kind = 0;
        break;
      case 1: {
        object.kind = 1;
        const int length = next();
        for (int i = 0; i < length; ++i) {
          object.text += static_cast<char>(next());
        }
        break;
      }
      case 2: {
        object.kind = 2;
        const int count = next();
        for (int i = 0; i < count; ++i) {
          object.items.push_back(self + reference());
        }
        break;
      }
      case 3: {
        object.kind = 3;
        const int count = next();
        for (int i = 0; i < count; ++i) {
          object.keys.push_back(self + reference());
        }
        for (int i = 0; i < count; ++i) {
          object.items.push_back(self + reference());
        }
        break;
      }
      case 4: {
        std::size_t length = next();
        length |= static_cast<std::size_t>(next()) << 8;
        length = std::max<std::size_t>(1, std::min(length, kMostObjects - objects.size()));
        const std::int64_t last = reference();
        for (std::size_t i = 0; i < length; ++i) {
          Object link;
          link.kind = 2;
          const auto index = static_cast<std::int64_t>(objects.size());
          link.items.push_back(i + 1 < length ? index + 1 : index + last);
          objects.push_back(std::move(link));
        }
        continue;
      }
      case 5: {
        std::size_t count = next();
        count |= static_cast<std::size_t>(next()) << 8;
        count = std::min(count, kMostFanned - fanned);
        fanned += count;
        object.kind = 2;
        object.items.assign(count, self + reference());
        break;
      }
    }
    objects.push_back(std::move(object));
  }
  if (objects.empty()) {
    return std::nullopt;
  }
  const auto n = static_cast<std::int64_t>(objects.size());
  auto resolve = [n](std::int64_t index) {
    return static_cast<std::uint32_t>(((index % n) + n) % n);
  };
  vexilo::test::BinaryPlist plist;
  for (Object& object : objects) {
    for (auto& key : object.keys) {
      key = resolve(key);
    }
    for (auto& item : object.items) {
      item = resolve(item);
    }
    std::vector<std::uint32_t> keys(object.keys.begin(), object.keys.end());
    std::vector<std::uint32_t> items(object.items.begin(), object.items.end());
    switch (object.kind) {
      case 0:
        plist.addTrue();
        break;
      case 1:
        plist.addAscii(object.text);
        break;
      case 2:
        plist.addArray(items);
        break;
      case 3:
        plist.addDictionary(keys, items);
        break;
    }
  }
  Graph out;
  out.bytes = plist.bytes();

  // Height, unfolded size and text of every object reached from the root,
  // children first (saturating: a shared object may unfold past any count).
  constexpr std::uint64_t kSaturated = std::uint64_t{1} << 50;
  std::vector<int> state(objects.size(), 0);  // 0 new, 1 open, 2 done
  std::vector<std::uint64_t> height(objects.size()), unfolded(objects.size()), text(objects.size());
  std::vector<std::pair<std::size_t, std::size_t>> stack{{0, 0}};
  state[0] = 1;
  while (!stack.empty()) {
    auto& [index, child] = stack.back();
    const Object& object = objects[index];
    const std::size_t children = object.keys.size() + object.items.size();
    if (child < children) {
      const bool isKey = child < object.keys.size();
      const auto target = static_cast<std::size_t>(
          isKey ? object.keys[child] : object.items[child - object.keys.size()]);
      ++child;
      if (isKey && objects[target].kind != 1) {
        out.badKey = true;
      }
      if (state[target] == 1) {
        out.cycle = true;
      } else if (state[target] == 0) {
        state[target] = 1;
        stack.emplace_back(target, 0);
      }
      continue;
    }
    std::uint64_t h = 0;
    std::uint64_t s = 1;
    std::uint64_t t = object.kind == 1 ? object.text.size() : 0;
    for (const std::vector<std::int64_t>* list : {&object.keys, &object.items}) {
      for (std::int64_t target : *list) {
        h = std::max(h, height[target] + 1);
        s = std::min(kSaturated, s + unfolded[target]);
        t = std::min(kSaturated, t + text[target]);
      }
    }
    height[index] = h;
    unfolded[index] = s;
    text[index] = t;
    state[index] = 2;
    stack.pop_back();
  }
  out.height = height[0];
  out.size = unfolded[0];
  out.payload = text[0];
  return out;
}

void checkGraph(const Graph& g) {
  const bool within = !g.cycle && !g.badKey &&
                      g.height <= static_cast<std::uint64_t>(kPlistLimits.nesting) &&
                      g.size <= kPlistLimits.elements && g.payload <= kPlistLimits.payloadBytes;
  const PlistShape shape = measurePropertyList(g.bytes);
  require((shape.verdict == PlistVerdict::fits) == within,
          "the measure refuses a graph exactly when it passes a limit");
  if (!within) {
    require(!parsePropertyListNode(g.bytes), "a graph past the limits is not read");
    return;
  }
  require(shape.nesting == static_cast<int>(g.height) && shape.elements == g.size &&
              shape.payloadBytes == g.payload,
          "the measure counts what the graph unfolds into");
  require(parsePropertyListNode(g.bytes) != nullptr, "a graph within the limits is read");
  require(parsePropertyList(g.bytes).has_value() == (g.height <= 64),
          "the program's values go 64 levels deep");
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
  std::string bytes(reinterpret_cast<const char*>(data), size);
  if (auto stretched = stretch(data, size)) {
    bytes = std::move(*stretched);
  } else if (auto described = graph(data, size)) {
    checkGraph(*described);
    bytes = std::move(described->bytes);
  }
  checkShape(bytes);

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
  // Each read is of the whole file: the first keys stand for all of them,
  // or a wide dictionary would cost the square of its size.
  std::size_t keys = 0;
  for (const auto& [key, item] : all) {
    if (++keys > 16) {
      break;
    }
    std::optional<PlistValue> one = store.object(key);
    require(one && same(*one, item), "one key reads as the whole file has it");
  }
  return 0;
}
