/*
 * Walks an update document once the JSON library has accepted its syntax, applying the stricter
 * rules on top. value recurses through arrays and objects, string reads one string literal and
 * unescapes it, and whitespace skips between tokens. All three advance the shared position_ over
 * bytes_. While walking, value stores each root member's number or literal token in rootScalars_.
 */
#include "update/check/JSONScanner.h"

#include <nlohmann/json.hpp>

#include <set>

#include "platform/utf8/Utf8.h"

namespace vexilo {

namespace {

bool isWhitespace(char c) {
  return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

bool endsToken(char c) {
  return isWhitespace(c) || c == ',' || c == ']' || c == '}';
}

}  // namespace

bool JSONScanner::scan() {
  // UTF-8 is checked first, so every later byte comparison works on valid text.
  if (!platform::isValidUtf8(bytes_)) {
    return false;
  }
  // The grammar (numbers, literals, escapes, control characters) is left to
  // the JSON library; the walk below only relies on its verdict.
  if (!nlohmann::json::accept(bytes_.begin(), bytes_.end())) {
    return false;
  }
  whitespace();
  // A byte-order mark, an array or a bare scalar at the root stops here.
  if (atEnd() || current() != '{') {
    return false;
  }
  // The root object is depth 0 and its members' values are depth 1.
  if (!value(0, nullptr)) {
    return false;
  }
  whitespace();
  // Only white space may follow the root object.
  return atEnd();
}

bool JSONScanner::value(int depth, const std::string* rootKey) {
  // A value at depth 64 is still accepted; one at depth 65 is refused before it is read.
  if (depth > maxDepth) {
    return false;
  }
  whitespace();
  if (atEnd()) {
    return false;
  }
  if (current() == '"') {
    return string().has_value();
  }
  if (current() == '[') {
    ++position_;
    whitespace();
    if (!atEnd() && current() == ']') {
      ++position_;
      return true;
    }
    while (true) {
      if (!value(depth + 1, nullptr)) {
        return false;
      }
      whitespace();
      if (atEnd()) {
        return false;
      }
      if (current() == ',') {
        ++position_;
        continue;
      }
      if (current() == ']') {
        ++position_;
        return true;
      }
      return false;
    }
  }
  if (current() == '{') {
    ++position_;
    whitespace();
    if (!atEnd() && current() == '}') {
      ++position_;
      return true;
    }
    std::set<std::string> keys;
    whitespace();
    std::optional<std::string> key = string();
    while (true) {
      if (!key) {
        return false;
      }
      if (!keys.insert(*key).second) {
        return false;
      }
      whitespace();
      if (atEnd() || current() != ':') {
        return false;
      }
      ++position_;
      // Only members of the root object pass their key down, so only they fill rootScalars_.
      if (!value(depth + 1, depth == 0 ? &*key : nullptr)) {
        return false;
      }
      whitespace();
      if (atEnd()) {
        return false;
      }
      if (current() == ',') {
        ++position_;
        whitespace();
        key = string();
        continue;
      }
      if (current() == '}') {
        ++position_;
        return true;
      }
      return false;
    }
  }
  // Anything other than a string, array or object is a number or literal. It is taken up to the
  // next white space or structural byte.
  std::size_t start = position_;
  while (!atEnd() && !endsToken(current())) {
    ++position_;
  }
  if (position_ == start) {
    return false;
  }
  if (rootKey) {
    // A repeated root key is refused before its value is read, so this assignment never replaces
    // an earlier value.
    rootScalars_[*rootKey] = std::string(bytes_.substr(start, position_ - start));
  }
  return true;
}

std::optional<std::string> JSONScanner::string() {
  if (atEnd() || current() != '"') {
    return std::nullopt;
  }
  std::size_t open = position_;
  std::size_t i = open + 1;
  bool escaped = false;
  while (true) {
    if (i >= bytes_.size()) {
      return std::nullopt;
    }
    // A backslash skips the byte after it, so an escaped quote does not end the string. What the
    // escape means is left to the decoder below.
    if (bytes_[i] == '\\') {
      if (i + 1 >= bytes_.size()) {
        return std::nullopt;
      }
      escaped = true;
      i += 2;
      continue;
    }
    if (bytes_[i] == '"') {
      break;
    }
    ++i;
  }
  std::size_t close = i;
  position_ = close + 1;
  std::string_view literal = bytes_.substr(open, close - open + 1);
  // Without a backslash the text between the quotes is already the value
  // (the document passed the syntax check, so it holds no raw control
  // characters); only escaped strings need the decoder.
  if (!escaped) {
    return std::string(literal.substr(1, literal.size() - 2));
  }
  // Parsing the literal with its quotes gives the unescaped text. Exceptions are off, so a failure
  // comes back as a discarded value, which is_string rejects.
  nlohmann::json decoded = nlohmann::json::parse(literal.begin(), literal.end(), nullptr, false);
  if (!decoded.is_string()) {
    return std::nullopt;
  }
  return decoded.get<std::string>();
}

void JSONScanner::whitespace() {
  while (!atEnd() && isWhitespace(current())) {
    ++position_;
  }
}

}  // namespace vexilo
