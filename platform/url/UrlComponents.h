// The parts of an absolute address, as written (nothing is percent-decoded).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vexilo::platform {

// A part is absent when the address does not write it, and present but empty
// when it writes only the delimiter ("https://@host/" has an empty user,
// "https://host/#" an empty fragment). There is a host only where the
// address writes an authority: "//" and a host name after the scheme.
struct UrlComponents {
  std::optional<std::string> scheme;
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::optional<std::string> host;
  std::optional<std::string> port;  // digits as the parser normalised them ("0443" gives "443")
  std::optional<std::string> path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

// Splits an absolute address without resolving it against any base: a
// relative reference, or text that does not parse, gives nullopt. Any scheme
// is parsed; judging it is the caller's business.
std::optional<UrlComponents> urlComponents(std::string_view address);

// Whether `text` is a URI reference (RFC 3986, section 4.1): an absolute
// address or a relative one ("feed.json", "/a?b", "//host/x", and the empty
// text). Checks the syntax only; nothing is resolved or looked up.
bool isURIReference(std::string_view text);

}  // namespace vexilo::platform
