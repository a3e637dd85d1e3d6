/*
 * Opens libcurl with dlopen on first demand and resolves each entry point this module uses into a
 * CurlLibrary table. It then runs curl_global_init through that table. curlLibrary() does this
 * once per process under std::call_once, then hands out the table, or nullptr and the recorded
 * reason if any step failed. The cleanup and free functions reach libcurl's release calls through
 * the same table, so they can serve as deleters for handles obtained from it.
 */
#include "platform/curl/CurlLibrary.h"

#include <dlfcn.h>

#include <mutex>

namespace vexilo::platform::curl {

namespace {

// The OpenSSL flavour's name on Debian and most distributions; the GnuTLS and
// NSS flavours carry other names, so this also picks OpenSSL as the TLS
// library. The ABI behind this name has been stable since libcurl 7.16.
constexpr const char* kLibraryName = "libcurl.so.4";

// The outcome of one load: usable is set only after every symbol resolved and global
// initialisation succeeded; otherwise failure holds the reason.
struct Loaded {
  CurlLibrary library{};
  bool usable = false;
  std::string failure;
};

template <typename Function>
bool resolve(void* handle, const char* name, Function& slot, std::string& failure) {
  // dlsym returns void*; the cast gives the slot its function type as libcurl declares it.
  slot = reinterpret_cast<Function>(::dlsym(handle, name));
  if (slot == nullptr) {
    failure = std::string(kLibraryName) + ": " + name + " missing";
    return false;
  }
  return true;
}

Loaded load() {
  Loaded loaded;
  // Never closed: libcurl keeps global state (OpenSSL, the resolver) for the
  // life of the process.
  void* handle = ::dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = ::dlerror();
    // dlerror can return null, and then the library's name itself becomes the reason.
    loaded.failure = reason != nullptr ? reason : kLibraryName;
    return loaded;
  }
  CurlLibrary& c = loaded.library;
  std::string& f = loaded.failure;
  // The && chain stops at the first missing symbol, so failure names only that one and later slots
  // stay unresolved.
  bool ok = resolve(handle, "curl_global_init", c.globalInit, f) &&
            resolve(handle, "curl_easy_init", c.easyInit, f) &&
            resolve(handle, "curl_easy_setopt", c.easySetopt, f) &&
            resolve(handle, "curl_easy_getinfo", c.easyGetinfo, f) &&
            resolve(handle, "curl_easy_cleanup", c.easyCleanup, f) &&
            resolve(handle, "curl_easy_strerror", c.easyStrerror, f) &&
            resolve(handle, "curl_easy_header", c.easyHeader, f) &&
            resolve(handle, "curl_easy_pause", c.easyPause, f) &&
            resolve(handle, "curl_url", c.url, f) && resolve(handle, "curl_url_set", c.urlSet, f) &&
            resolve(handle, "curl_url_get", c.urlGet, f) &&
            resolve(handle, "curl_url_cleanup", c.urlCleanup, f) &&
            resolve(handle, "curl_free", c.free, f) &&
            resolve(handle, "curl_multi_init", c.multiInit, f) &&
            resolve(handle, "curl_multi_add_handle", c.multiAddHandle, f) &&
            resolve(handle, "curl_multi_remove_handle", c.multiRemoveHandle, f) &&
            resolve(handle, "curl_multi_perform", c.multiPerform, f) &&
            resolve(handle, "curl_multi_poll", c.multiPoll, f) &&
            resolve(handle, "curl_multi_wakeup", c.multiWakeup, f) &&
            resolve(handle, "curl_multi_info_read", c.multiInfoRead, f) &&
            resolve(handle, "curl_multi_cleanup", c.multiCleanup, f);
  if (!ok) {
    return loaded;
  }
  CURLcode init = c.globalInit(CURL_GLOBAL_DEFAULT);
  if (init != CURLE_OK) {
    // The reason is libcurl's own text for the init code, read through the table just resolved.
    f = c.easyStrerror(init);
    return loaded;
  }
  loaded.usable = true;
  return loaded;
}

}  // namespace

const CurlLibrary* curlLibrary(std::string* failure) {
  static std::once_flag once;
  static Loaded loaded;
  std::call_once(once, [] { loaded = load(); });
  if (!loaded.usable) {
    if (failure != nullptr) {
      *failure = loaded.failure;
    }
    return nullptr;
  }
  return &loaded.library;
}

void cleanupEasy(CURL* easy) {
  curlLibrary()->easyCleanup(easy);
}

void cleanupMulti(CURLM* multi) {
  curlLibrary()->multiCleanup(multi);
}

void cleanupUrl(CURLU* url) {
  curlLibrary()->urlCleanup(url);
}

void freeText(char* text) {
  curlLibrary()->free(text);
}

}  // namespace vexilo::platform::curl
