#include "platform/url/UrlComponents.h"

#include <memory>

#include "platform/curl/CurlLibrary.h"

namespace vexilo::platform {

namespace {

using curl::CurlLibrary;

struct UrlFree {
  const CurlLibrary* curl;
  void operator()(CURLU* url) const { curl->urlCleanup(url); }
};
using Url = std::unique_ptr<CURLU, UrlFree>;

struct CurlStringFree {
  const CurlLibrary* curl;
  void operator()(char* text) const { curl->free(text); }
};
using CurlString = std::unique_ptr<char, CurlStringFree>;

std::optional<std::string> part(const CurlLibrary& curl, CURLU* url, CURLUPart which) {
  char* raw = nullptr;
  CURLUcode code = curl.urlGet(url, which, &raw, 0);
  CurlString text(raw, CurlStringFree{&curl});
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
  // Loaded on first use, like every user of libcurl here; an address that
  // cannot be parsed is refused.
  const CurlLibrary* curl = curl::curlLibrary();
  if (curl == nullptr) {
    return std::nullopt;
  }
  Url url(curl->url(), UrlFree{curl});
  if (!url) {
    return std::nullopt;
  }
  // A fresh handle has no base, so a relative reference fails to parse here
  // instead of being completed from somewhere.
  std::string text(address);
  if (curl->urlSet(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  UrlComponents parts;
  parts.scheme = part(*curl, url.get(), CURLUPART_SCHEME);
  parts.user = part(*curl, url.get(), CURLUPART_USER);
  parts.password = part(*curl, url.get(), CURLUPART_PASSWORD);
  parts.host = part(*curl, url.get(), CURLUPART_HOST);
  parts.port = part(*curl, url.get(), CURLUPART_PORT);
  parts.path = part(*curl, url.get(), CURLUPART_PATH);
  parts.query = part(*curl, url.get(), CURLUPART_QUERY);
  parts.fragment = part(*curl, url.get(), CURLUPART_FRAGMENT);
  // libcurl drops an empty fragment; the "#" still marks one, and nothing
  // else in an address may contain that character unencoded.
  if (!parts.fragment && address.find('#') != std::string_view::npos) {
    parts.fragment = std::string();
  }
  return parts;
}

}  // namespace vexilo::platform
