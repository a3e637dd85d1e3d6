#include "platform/PropertyList.h"

#include <limits>

#include "platform/Files.h"
#include "platform/PropertyListNodes.h"

namespace vexilo::platform {

namespace {

// Nesting deeper than this is refused rather than recursed into: a hostile
// file must not be able to exhaust the stack.
constexpr int kMaxDepth = 64;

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
      uint32_t n = plist_array_get_size(node);
      for (uint32_t i = 0; i < n; ++i) {
        auto item = fromNode(plist_array_get_item(node, i), depth + 1);
        if (!item) {
          return std::nullopt;
        }
        array.push_back(std::move(*item));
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

}  // namespace

PlistNode parsePropertyListNode(const std::string& bytes) {
  if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max()) {
    return nullptr;
  }
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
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
    plist_to_bin(node, &raw, &length);
  } else {
    plist_to_xml(node, &raw, &length);
  }
  // Both of libplist's writers hand over malloc'd memory.
  MallocPtr<char> out(raw);
  return out ? std::string(out.get(), length) : std::string();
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
