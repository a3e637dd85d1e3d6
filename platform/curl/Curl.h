// libcurl as its two users here (addresses in platform/url, transfers in
// platform/https) need it: set up once per process, its handles owned.
//
// The main executable links neither user. libcurl and the thirty-odd
// libraries behind it (TLS, HTTP/2, LDAP, SSH, Kerberos...) come in with the
// update module, which only the modes that reach the feed load; "--version"
// and the indicator never pay for them at start.
#pragma once

#include <curl/curl.h>

#include <string>

#include "core/UniqueCPtr.h"

namespace vexilo::platform::curl {

// libcurl's global set-up, run once per process before the first handle.
// False when it failed; then `failure` (when given) receives libcurl's reason.
bool initialized(std::string* failure = nullptr);

using EasyHandle = UniqueCPtr<CURL, &::curl_easy_cleanup>;
using MultiHandle = UniqueCPtr<CURLM, &::curl_multi_cleanup>;
using UrlHandle = UniqueCPtr<CURLU, &::curl_url_cleanup>;
using CurlText = UniqueCPtr<char, &::curl_free>;

}  // namespace vexilo::platform::curl
