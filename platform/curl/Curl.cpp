#include "platform/curl/Curl.h"

#include <mutex>

namespace vexilo::platform::curl {

namespace {

struct GlobalSetup {
  bool done = false;
  std::string failure;
};

GlobalSetup setUp() {
  // Never undone: libcurl keeps global state (OpenSSL, the resolver) for the
  // life of the process.
  CURLcode result = ::curl_global_init(CURL_GLOBAL_DEFAULT);
  if (result != CURLE_OK) {
    return GlobalSetup{false, ::curl_easy_strerror(result)};
  }
  return GlobalSetup{true, {}};
}

}  // namespace

bool initialized(std::string* failure) {
  static std::once_flag once;
  static GlobalSetup setup;
  std::call_once(once, [] { setup = setUp(); });
  if (!setup.done && failure != nullptr) {
    *failure = setup.failure;
  }
  return setup.done;
}

}  // namespace vexilo::platform::curl
