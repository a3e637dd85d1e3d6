#include "platform/url/UrlComponents.h"

#include <memory>

#include "platform/curl/Curl.h"

namespace vexilo::platform {

namespace {

// libcurl reads "https:/host/p" and "https:///host/p" as naming the host
// "host"; neither writes an authority, so neither has a host to be checked
// against anything.
bool writesAuthority(std::string_view address, std::string_view scheme) {
  std::size_t colon = address.find(':');
  if (colon != scheme.size()) {
    return false;
  }
  std::string_view rest = address.substr(colon + 1);
  if (!rest.starts_with("//") || rest.size() == 2) {
    return false;
  }
  char first = rest[2];
  return first != '/' && first != '?' && first != '#';
}

std::optional<std::string> part(CURLU* url, CURLUPart which) {
  char* raw = nullptr;
  CURLUcode code = ::curl_url_get(url, which, &raw, 0);
  curl::CurlText text(raw);
  if (code != CURLUE_OK || !text) {
    return std::nullopt;
  }
  return std::string(text.get());
}

}  // namespace

std::optional<UrlComponents> urlComponents(std::string_view address) {
  // libcurl reads a C string: an embedded NUL would hide everything after it
  // from the checks while the full text travels on.
  if (address.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  // Without libcurl's set-up no address can be parsed, so none is accepted.
  if (!curl::initialized()) {
    return std::nullopt;
  }
  curl::UrlHandle url(::curl_url());
  if (!url) {
    return std::nullopt;
  }
  // A fresh handle has no base, so a relative reference fails to parse here
  // instead of being completed from somewhere.
  std::string text(address);
  if (::curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    return std::nullopt;
  }
  UrlComponents parts;
  parts.scheme = part(url.get(), CURLUPART_SCHEME);
  parts.user = part(url.get(), CURLUPART_USER);
  parts.password = part(url.get(), CURLUPART_PASSWORD);
  parts.host = part(url.get(), CURLUPART_HOST);
  parts.port = part(url.get(), CURLUPART_PORT);
  parts.path = part(url.get(), CURLUPART_PATH);
  parts.query = part(url.get(), CURLUPART_QUERY);
  parts.fragment = part(url.get(), CURLUPART_FRAGMENT);
  if (!parts.scheme || !writesAuthority(address, *parts.scheme)) {
    parts.user.reset();
    parts.password.reset();
    parts.host.reset();
    parts.port.reset();
  }
  // libcurl drops an empty fragment; the "#" still marks one, and nothing
  // else in an address may contain that character unencoded.
  if (!parts.fragment && address.find('#') != std::string_view::npos) {
    parts.fragment = std::string();
  }
  return parts;
}

namespace {

// The character classes of RFC 3986, section 2 and 3.
bool isAlpha(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

bool isHexDigit(char c) {
  return isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

bool isUnreserved(char c) {
  return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

bool isSubDelimiter(char c) {
  return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}

// Every character is unreserved, a sub-delimiter, one of `extra`, or the
// start of a complete percent-encoding.
bool consistsOf(std::string_view text, std::string_view extra) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size()) {
        return false;
      }
      if (!isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) {
        return false;
      }
      i += 2;
      continue;
    }
    if (!isUnreserved(c) && !isSubDelimiter(c) && extra.find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

bool isScheme(std::string_view text) {
  if (text.empty() || !isAlpha(text[0])) {
    return false;
  }
  for (char c : text) {
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') {
      return false;
    }
  }
  return true;
}

// authority = [ userinfo "@" ] host [ ":" port ]
bool isAuthority(std::string_view text) {
  if (std::size_t at = text.rfind('@'); at != std::string_view::npos) {
    if (!consistsOf(text.substr(0, at), ":")) {
      return false;
    }
    text.remove_prefix(at + 1);
  }
  std::string_view host = text;
  std::string_view port;
  if (text.starts_with('[')) {
    std::size_t close = text.find(']');
    if (close == std::string_view::npos) {
      return false;
    }
    // IPv6 or a future form: its exact grammar is the connecting side's
    // business; only characters that can belong to one pass.
    if (!consistsOf(text.substr(1, close - 1), ":")) {
      return false;
    }
    std::string_view after = text.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) {
      return false;
    }
    host = {};
    port = after.empty() ? after : after.substr(1);
  } else if (std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  for (char c : port) {
    if (!isDigit(c)) {
      return false;
    }
  }
  return consistsOf(host, "");
}

}  // namespace

bool isURIReference(std::string_view text) {
  std::string_view rest = text;
  if (std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    if (!consistsOf(rest.substr(hash + 1), ":@/?")) {
      return false;
    }
    rest = rest.substr(0, hash);
  }
  if (std::size_t question = rest.find('?'); question != std::string_view::npos) {
    if (!consistsOf(rest.substr(question + 1), ":@/?")) {
      return false;
    }
    rest = rest.substr(0, question);
  }
  // A colon before the first slash ends a scheme; in a relative reference
  // the first segment may not hold one (it would read as a scheme).
  std::size_t colon = rest.find(':');
  if (colon != std::string_view::npos && colon < rest.find('/')) {
    if (!isScheme(rest.substr(0, colon))) {
      return false;
    }
    rest.remove_prefix(colon + 1);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    std::size_t slash = rest.find('/');
    if (!isAuthority(rest.substr(0, slash))) {
      return false;
    }
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  return consistsOf(rest, ":@/");
}

}  // namespace vexilo::platform
