#include "platform/url/UrlComponents.h"

#include <curl/curl.h>

#include <memory>

namespace vexilo::platform {

namespace {

struct UrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Url = std::unique_ptr<CURLU, UrlFree>;

struct CurlStringFree {
  void operator()(char* text) const { curl_free(text); }
};
using CurlString = std::unique_ptr<char, CurlStringFree>;

std::optional<std::string> part(CURLU* url, CURLUPart which) {
  char* raw = nullptr;
  CURLUcode code = curl_url_get(url, which, &raw, 0);
  CurlString text(raw);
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
  Url url(curl_url());
  if (!url) {
    return std::nullopt;
  }
  // A fresh handle has no base, so a relative reference fails to parse here
  // instead of being completed from somewhere.
  std::string text(address);
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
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
  // libcurl drops an empty fragment; the "#" still marks one, and nothing
  // else in an address may contain that character unencoded.
  if (!parts.fragment && address.find('#') != std::string_view::npos) {
    parts.fragment = std::string();
  }
  return parts;
}

}  // namespace vexilo::platform
