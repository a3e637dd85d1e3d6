// The strict reading of the update documents (envelope and manifests), on top
// of ordinary JSON syntax: valid UTF-8, an object at the root and nothing but
// white space after it, no key repeated within one object (compared after
// unescaping), and no value nested more than 64 levels below the root.
//
// Repeated keys are the point: parsers disagree on which of two "build"
// members wins, so a document that a vendor's tool and this program could
// read differently must not pass as signed.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vexilo {

class JSONScanner {
 public:
  static constexpr int maxDepth = 64;

  // The scanner reads `bytes` in place; they must outlive it.
  explicit JSONScanner(std::string_view bytes) : bytes_(bytes) {}

  // One forward pass over the whole document. Call once.
  bool scan();

  // For each member of the root object whose value is a number, true, false
  // or null: that value's token exactly as written ("build": 36 gives
  // "build" -> "36"). Lets callers tell 1 from 1.0 or 1e0, which decoding
  // alone cannot.
  const std::map<std::string, std::string>& rootScalars() const { return rootScalars_; }

 private:
  bool value(int depth, const std::string* rootKey);
  std::optional<std::string> string();
  void whitespace();
  bool atEnd() const { return position_ >= bytes_.size(); }
  char current() const { return bytes_[position_]; }

  std::string_view bytes_;
  std::size_t position_ = 0;
  std::map<std::string, std::string> rootScalars_;
};

}  // namespace vexilo
