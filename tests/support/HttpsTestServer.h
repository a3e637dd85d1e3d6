// The repository's HTTPS test server (https_server.py) on a free loopback
// port, with its own test CA, for the life of one object.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/TempDir.h"

namespace vexilo::test {

class HttpsTestServer {
 public:
  struct Options {
    // Files served by "?file=NAME"; the server's state directory when empty.
    std::filesystem::path root;
    // Further DNS names for the server certificate.
    std::vector<std::string> names;
    std::string host = "127.0.0.1";
    int port = 0;
    // Further ports to listen on, same host and certificate.
    std::vector<int> alsoPorts;
  };

  HttpsTestServer() : HttpsTestServer(Options{}) {}
  explicit HttpsTestServer(Options options);
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  // Non-empty when python3 or openssl is not installed: a reason to skip.
  const std::string& missingComponent() const { return missing_; }
  bool running() const { return port_ > 0; }
  // Why the server did not start (with its standard error).
  const std::string& failure() const { return failure_; }

  int port() const { return port_; }
  // "https://" host ":" port, then `target` (path and query).
  std::string url(std::string_view target, std::string_view host = "localhost") const;
  // The test CA, as a file for SSL_CERT_FILE and as a hashed directory for
  // SSL_CERT_DIR.
  std::filesystem::path caFile() const { return state_.path() / "ca.pem"; }
  std::filesystem::path caDirectory() const { return state_.path() / "cadir"; }
  const std::filesystem::path& root() const { return root_; }

  // "connect" per accepted connection and "GET <target>" per request, in order.
  std::vector<std::string> log() const;
  int connections() const;

 private:
  TempDir state_;
  std::filesystem::path root_;
  std::string missing_;
  std::string failure_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// Skips the test when the server's tools are missing; fails it when the
// server does not start for another reason.
#define VEXILO_REQUIRE_SERVER(server)                      \
  do {                                                     \
    if (!(server).missingComponent().empty()) {            \
      GTEST_SKIP() << (server).missingComponent();         \
    }                                                      \
    ASSERT_TRUE((server).running()) << (server).failure(); \
  } while (false)

}  // namespace vexilo::test
