/*
 * Starts the HTTPS test server script as a child process with its state in a temporary directory,
 * and learns the port it listens on from the first line the child prints. The constructor sets
 * missing_ when python3 or openssl is absent, or failure_ when the pipe or the start fails; port_
 * then stays 0, so running() is false. The destructor stops and reaps the child. log() reads the
 * requests.log the server writes into the state directory, and connections() counts its lines.
 */
#include "tests/support/HttpsTestServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/support/Files.h"

namespace vexilo::test {

namespace {

const char* const kScript = VEXILO_TEST_SOURCE_DIR "/tests/support/https_server.py";
constexpr int kStartTimeoutMs = 20000;

// Checks each PATH directory for an executable named program, falling back to /usr/bin and /bin
// when PATH is unset; empty entries such as the middle of "a::b" are skipped.
bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

HttpsTestServer::HttpsTestServer(Options options)
    : root_(options.root.empty() ? state_.path() : options.root) {
  const std::string python = VEXILO_TEST_PYTHON;
  // Python is checked before openssl, so when both are absent missing_ names python3.
  if (python.empty() || ::access(python.c_str(), X_OK) != 0) {
    missing_ = "python3 is not installed (scripts/install-deps.sh installs it)";
    return;
  }
  if (!onPath("openssl")) {
    missing_ = "openssl is not installed (scripts/install-deps.sh installs it)";
    return;
  }
  std::vector<std::string> argv = {
      python,         kScript,  "--state",    state_.path(), "--root",
      root_.string(), "--host", options.host, "--port",      std::to_string(options.port)};
  for (const auto& name : options.names) {
    argv.push_back("--name");
    argv.push_back(name);
  }
  for (int port : options.alsoPorts) {
    argv.push_back("--also-port");
    argv.push_back(std::to_string(port));
  }
  int out[2];
  // O_CLOEXEC keeps the read end out of the executed server; dup2 in the child makes a copy on fd
  // 1 without that flag, so stdout survives execv.
  if (::pipe2(out, O_CLOEXEC) != 0) {
    failure_ = "pipe failed";
    return;
  }
  // Standard error goes to a file in the state directory so that a failed start can quote it.
  const std::string errPath = (state_.path() / "server.err").string();
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(out[1], 1);
    int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(err, 2);
    std::vector<char*> args;
    for (auto& a : argv) {
      args.push_back(a.data());
    }
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  // Reads until a newline arrives. EOF from an exited child ends the wait, and so does
  // kStartTimeoutMs (20 s) without data; that limit applies to each poll, not to the whole wait.
  std::string line;
  pollfd fd{out[0], POLLIN, 0};
  while (line.find('\n') == std::string::npos && ::poll(&fd, 1, kStartTimeoutMs) > 0) {
    char buf[256];
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) {
      break;
    }
    line.append(buf, static_cast<size_t>(n));
  }
  ::close(out[0]);
  // For "port=8443\n", atoi reads from just past "port=" and stops at the newline, giving 8443;
  // any other first line leaves port_ at 0.
  if (line.rfind("port=", 0) == 0) {
    port_ = std::atoi(line.c_str() + 5);
  }
  if (port_ <= 0) {
    failure_ = "test server did not start: " + readFile(errPath);
  }
}

// The child gets SIGTERM and is reaped here, before members such as state_ are destroyed.
HttpsTestServer::~HttpsTestServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

std::string HttpsTestServer::url(std::string_view target, std::string_view host) const {
  return "https://" + std::string(host) + ":" + std::to_string(port_) + std::string(target);
}

std::vector<std::string> HttpsTestServer::log() const {
  std::vector<std::string> lines;
  std::ifstream in(state_.path() / "requests.log");
  std::string line;
  while (std::getline(in, line)) {
    lines.push_back(line);
  }
  return lines;
}

int HttpsTestServer::connections() const {
  int count = 0;
  for (const auto& line : log()) {
    count += line == "connect" ? 1 : 0;
  }
  return count;
}

}  // namespace vexilo::test
