// The parts of an absolute address, as written (nothing is percent-decoded).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vexilo::platform {

// A part is absent when the address does not write it, and present but empty
// when it writes only the delimiter ("https://@host/" has an empty user,
// "https://host/#" an empty fragment).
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

}  // namespace vexilo::platform
