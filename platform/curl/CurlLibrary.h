// libcurl, loaded when the first transfer starts rather than when the program
// starts. Linking it would make every start load some thirty shared libraries
// (TLS, HTTP/2, LDAP, SSH, Kerberos...) that "--version" and the indicator
// never use; measured, that multiplies the start-up time of the program by five.
#pragma once

#include <curl/curl.h>

#include <string>

#include "core/UniqueCPtr.h"

namespace vexilo::platform::curl {

// The entry points this module uses, typed by libcurl's own declarations.
struct CurlLibrary {
  decltype(&::curl_global_init) globalInit;
  decltype(&::curl_easy_init) easyInit;
  decltype(&::curl_easy_setopt) easySetopt;
  decltype(&::curl_easy_getinfo) easyGetinfo;
  decltype(&::curl_easy_cleanup) easyCleanup;
  decltype(&::curl_easy_strerror) easyStrerror;
  decltype(&::curl_easy_header) easyHeader;
  decltype(&::curl_easy_pause) easyPause;
  decltype(&::curl_url) url;
  decltype(&::curl_url_set) urlSet;
  decltype(&::curl_url_get) urlGet;
  decltype(&::curl_url_cleanup) urlCleanup;
  decltype(&::curl_free) free;
  decltype(&::curl_multi_init) multiInit;
  decltype(&::curl_multi_add_handle) multiAddHandle;
  decltype(&::curl_multi_remove_handle) multiRemoveHandle;
  decltype(&::curl_multi_perform) multiPerform;
  decltype(&::curl_multi_poll) multiPoll;
  decltype(&::curl_multi_wakeup) multiWakeup;
  decltype(&::curl_multi_info_read) multiInfoRead;
  decltype(&::curl_multi_cleanup) multiCleanup;
};

// The loaded and globally initialised library, or nullptr; then `failure`
// (when given) receives the loader's reason. Loaded once per process.
const CurlLibrary* curlLibrary(std::string* failure = nullptr);

// Release functions for what the loaded library handed out. A handle exists
// only once the library has loaded, so each goes through the loaded table.
void cleanupEasy(CURL* easy);
void cleanupMulti(CURLM* multi);
void cleanupUrl(CURLU* url);
void freeText(char* text);

using EasyHandle = UniqueCPtr<CURL, &cleanupEasy>;
using MultiHandle = UniqueCPtr<CURLM, &cleanupMulti>;
using UrlHandle = UniqueCPtr<CURLU, &cleanupUrl>;
using CurlText = UniqueCPtr<char, &freeText>;

}  // namespace vexilo::platform::curl
