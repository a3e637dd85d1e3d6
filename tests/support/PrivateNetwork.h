// A network of its own for tests that need fixed ports (the update origin's
// 443) or host names that must lead to the loopback server.
#pragma once

#include <string>
#include <vector>

namespace vexilo::test {

// Moves this process into a new network namespace with only loopback, up,
// and a new mount namespace whose /etc/hosts names `hostNames` (and
// localhost) as 127.0.0.1. Threads and child processes started afterwards
// share both; nothing outside sees them, so port 443 is free and no real
// host is ever reached. Once per process; a later call must name the same
// hosts. Needs root (see mayMakeNamespaces). Returns an empty text on
// success, else why it failed.
std::string enterPrivateLoopback(const std::vector<std::string>& hostNames);

bool mayMakeNamespaces();

// Skips the test when the process may not make namespaces (not root), fails
// it when making them went wrong otherwise.
#define VEXILO_REQUIRE_PRIVATE_LOOPBACK(hostNames)                                      \
  do {                                                                                  \
    if (!::vexilo::test::mayMakeNamespaces()) {                                         \
      GTEST_SKIP() << "a private network namespace needs root (CI runs tests as root)"; \
    }                                                                                   \
    std::string failure = ::vexilo::test::enterPrivateLoopback(hostNames);              \
    ASSERT_TRUE(failure.empty()) << failure;                                            \
  } while (false)

}  // namespace vexilo::test
