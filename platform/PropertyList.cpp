#include "platform/PropertyList.h"

#include <plist/plist.h>

#include <limits>
#include <memory>

#include "platform/Files.h"

namespace vexilo::platform {

namespace {

struct PlistFree {
  void operator()(plist_t p) const { plist_free(p); }
};
using UniquePlist = std::unique_ptr<void, PlistFree>;

// Nesting deeper than this is refused rather than recursed into: a hostile
// file must not be able to exhaust the stack.
constexpr int kMaxDepth = 64;

std::optional<PlistValue> fromNode(plist_t node, int depth) {
  if (depth > kMaxDepth) {
    return std::nullopt;
  }
  switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
      char* s = nullptr;
      plist_get_string_val(node, &s);
      std::string text = s ? s : "";
      free(s);
      return PlistValue(std::move(text));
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
      char* bytes = nullptr;
      uint64_t length = 0;
      plist_get_data_val(node, &bytes, &length);
      PlistData data(bytes, bytes + length);
      free(bytes);
      return PlistValue(std::move(data));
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
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      if (!it) {
        return PlistValue(std::move(dict));
      }
      bool ok = true;
      for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(node, it, &key, &value);
        if (!value) {
          free(key);
          break;
        }
        auto item = fromNode(value, depth + 1);
        if (!item || !key) {
          free(key);
          ok = false;
          break;
        }
        dict.insert_or_assign(key, std::move(*item));
        free(key);
      }
      free(it);
      if (!ok) {
        return std::nullopt;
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

std::optional<PlistValue> parsePropertyList(const std::string& bytes) {
  if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max()) {
    return std::nullopt;
  }
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  if (!root) {
    return std::nullopt;
  }
  UniquePlist owner(root);
  return fromNode(root, 0);
}

std::string serializePropertyList(const PlistValue& value, PlistFormat format) {
  UniquePlist root(toNode(value));
  char* out = nullptr;
  uint32_t length = 0;
  if (format == PlistFormat::binary) {
    plist_to_bin(root.get(), &out, &length);
  } else {
    plist_to_xml(root.get(), &out, &length);
  }
  std::string bytes = out ? std::string(out, length) : std::string();
  if (format == PlistFormat::binary) {
    plist_to_bin_free(out);
  } else {
    plist_to_xml_free(out);
  }
  return bytes;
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
