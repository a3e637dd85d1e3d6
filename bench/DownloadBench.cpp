// A 512 MiB release image over loopback HTTPS: UpdateDownload::fetch (which
// hashes while receiving, syncs and hashes the file again from disk) against
// its floor, `curl -o` of the same file followed by `openssl dgst -sha256` of
// what curl wrote (OpenSSL's fast SHA-256, as fetch uses; coreutils'
// sha256sum is far slower and would flatter the ratio). The three are
// alternated run by run; medians are printed. Then the peak resident memory
// of a process that does nothing but one whole download.
//
//   download_bench [runs]   prints download_fetch_median_s=... download_curl_median_s=...
//                           download_curl_hash_median_s=... download_floor_ratio=...
//                           download_peak_rss_mib=...
//
// The file is served by `openssl s_server -WWW`, which keeps up with any of
// the three; the repository's Python test server does not and would hide
// the difference. Runs as root in a network namespace of its own, with the
// server on port 443 of the update origin's host (see
// tests/support/PrivateNetwork.h).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/crypto/Random.h"
#include "platform/crypto/Sha256.h"
#include "platform/url/UrlComponents.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"
#include "tests/update_install/DownloadKit.h"
#include "update/install/UpdateDownload.h"
#include "vexilo/BuildSettings.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kImageBytes = 536'870'912;
constexpr std::size_t kPiece = 8 * 1024 * 1024;

// Random bytes, written piece by piece; returns their hex SHA-256.
std::string writeImage(const fs::path& path) {
  vexilo::platform::Sha256Hasher hasher;
  std::ofstream out(path, std::ios::binary);
  for (std::size_t written = 0; written < kImageBytes; written += kPiece) {
    auto piece = vexilo::platform::randomBytes(kPiece).value();
    hasher.update(piece);
    out.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(kPiece));
  }
  return vexilo::platform::hexLower(*hasher.finish());
}

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// One fetch into `base`; the wall time, or a negative number on failure.
double timeFetch(const vexilo::UpdateTrust::VerifiedUpdate& update, const fs::path& base) {
  auto start = Clock::now();
  auto image = vexilo::UpdateDownload::fetch(update, base);
  double took = seconds(Clock::now() - start);
  if (!image) {
    std::cerr << "fetch failed: " << vexilo::test::textOf(image) << "\n";
    return -1;
  }
  fs::remove_all(image.value().parent_path());
  return took;
}

// Runs a command to its end; its wall time, or a negative number on failure.
double timeCommand(std::vector<std::string> argv) {
  auto start = Clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (auto& a : argv) {
      args.push_back(a.data());
    }
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  double took = seconds(Clock::now() - start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::cerr << argv[0] << " failed\n";
    return -1;
  }
  return took;
}

// `openssl s_server -WWW` on port 443, serving the files of `root`.
pid_t startFileServer(const fs::path& root, const fs::path& certificate, const fs::path& key) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(root.c_str()) != 0) {
      ::_exit(127);
    }
    ::execlp("openssl", "openssl", "s_server", "-quiet", "-WWW", "-accept", "443", "-cert",
             certificate.c_str(), "-key", key.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

// Waits (bounded) until something accepts connections on 127.0.0.1:443.
bool listening() {
  for (int attempt = 0; attempt < 200; ++attempt) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(443);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (ok) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // The child that measures memory: one download, nothing else.
  if (argc == 5 && std::string(argv[1]) == "--fetch-once") {
    auto update = vexilo::test::verifiedRelease(argv[2], argv[3]);
    return update && timeFetch(*update, argv[4]) >= 0 ? 0 : 1;
  }
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;

  auto origin = vexilo::platform::urlComponents(vexilo::build::updateOrigin);
  if (!origin || !origin->host || !vexilo::test::mayMakeNamespaces()) {
    std::cout << "download_bench=skipped (needs root and an update origin on port 443)\n";
    return 0;
  }
  std::string host = vexilo::test::lowercased(*origin->host);
  if (auto failure = vexilo::test::enterPrivateLoopback({host}); !failure.empty()) {
    std::cerr << failure << "\n";
    return 1;
  }
  vexilo::test::TempDir images;
  vexilo::test::TempDir base;
  std::string digest = writeImage(images / "image.dmg");
  // The Python server only makes the test CA and the server's certificate;
  // s_server serves.
  vexilo::test::HttpsTestServer::Options options;
  options.root = images.path();
  options.names = {host};
  vexilo::test::HttpsTestServer certificates(options);
  if (!certificates.running()) {
    std::cerr << "server: " << certificates.missingComponent() << certificates.failure() << "\n";
    return 1;
  }
  const fs::path state = certificates.caFile().parent_path();
  pid_t server = startFileServer(images.path(), state / "server.pem", state / "server.key");
  struct StopServer {
    pid_t pid;
    ~StopServer() {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  } stopServer{server};
  if (!listening()) {
    std::cerr << "openssl s_server did not start\n";
    return 1;
  }
  const std::string ca = certificates.caFile().string();
  vexilo::test::ScopedEnvironment trust("SSL_CERT_FILE", ca);
  std::string url = "https://" + host + "/image.dmg";
  auto update = vexilo::test::verifiedRelease(url, digest);
  if (!update) {
    return 1;
  }

  std::vector<double> fetchTimes;
  std::vector<double> curlTimes;
  std::vector<double> hashTimes;
  std::vector<double> floorTimes;
  const std::string out = (base / "curl.out").string();
  for (int i = 0; i < runs; ++i) {
    double f = timeFetch(*update, base.path());
    double c = timeCommand({"curl", "-s", "-f", "--cacert", ca, "-o", out, url});
    double h = timeCommand({"openssl", "dgst", "-sha256", "-out", "/dev/null", out});
    fs::remove(out);
    if (f < 0 || c < 0 || h < 0) {
      return 1;
    }
    fetchTimes.push_back(f);
    curlTimes.push_back(c);
    hashTimes.push_back(h);
    floorTimes.push_back(c + h);
  }

  pid_t child = ::fork();
  if (child == 0) {
    ::execl("/proc/self/exe", argv[0], "--fetch-once", url.c_str(), digest.c_str(),
            base.path().c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::cerr << "the measured download failed\n";
    return 1;
  }

  const double floor = median(floorTimes);
  std::printf(
      "download_fetch_median_s=%.2f download_curl_median_s=%.2f download_hash_median_s=%.2f "
      "download_curl_hash_median_s=%.2f runs=%d\n",
      median(fetchTimes), median(curlTimes), median(hashTimes), floor, runs);
  std::printf("download_floor_ratio=%.2f (goal <= 1.1)\n", median(fetchTimes) / floor);
  std::printf("download_peak_rss_mib=%.1f (goal <= 32)\n", usage.ru_maxrss / 1024.0);
  return 0;
}
