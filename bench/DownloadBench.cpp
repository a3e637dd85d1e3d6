// A 512 MiB release image over loopback HTTPS: UpdateDownload::fetch (which
// also hashes twice and syncs) against `curl -o` of the same file from the
// same server, alternated; then the peak resident memory of a process that
// does nothing but one whole download.
//
//   download_bench [runs]          prints download_wall_ratio=..., download_peak_rss_mib=...
//
// Runs as root in a network namespace of its own, with the server on port
// 443 of the update origin's host (see tests/support/PrivateNetwork.h).
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "platform/crypto/Random.h"
#include "platform/crypto/Sha256.h"
#include "platform/url/UrlComponents.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/PrivateNetwork.h"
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

double timeCurl(const std::string& url, const fs::path& ca, const fs::path& out) {
  auto start = Clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execlp("curl", "curl", "-s", "-f", "--cacert", ca.c_str(), "-o", out.c_str(), url.c_str(),
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  double took = seconds(Clock::now() - start);
  fs::remove(out);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::cerr << "curl failed\n";
    return -1;
  }
  return took;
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
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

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
  vexilo::test::HttpsTestServer::Options options;
  options.root = images.path();
  options.names = {host};
  options.port = 443;
  vexilo::test::HttpsTestServer server(options);
  if (!server.running()) {
    std::cerr << "server: " << server.missingComponent() << server.failure() << "\n";
    return 1;
  }
  ::setenv("SSL_CERT_FILE", server.caFile().c_str(), 1);
  std::string url = "https://" + host + "/image.dmg?file=image.dmg";
  auto update = vexilo::test::verifiedRelease(url, digest);
  if (!update) {
    return 1;
  }

  std::vector<double> fetchTimes;
  std::vector<double> curlTimes;
  for (int i = 0; i < runs; ++i) {
    double f = timeFetch(*update, base.path());
    double c = timeCurl(url, server.caFile(), base / "curl.out");
    if (f < 0 || c < 0) {
      return 1;
    }
    fetchTimes.push_back(f);
    curlTimes.push_back(c);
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

  std::printf("download_fetch_median_s=%.2f download_curl_median_s=%.2f runs=%d\n",
              median(fetchTimes), median(curlTimes), runs);
  std::printf("download_wall_ratio=%.2f (goal <= 1.3)\n", median(fetchTimes) / median(curlTimes));
  std::printf("download_peak_rss_mib=%.1f (goal <= 32)\n", usage.ru_maxrss / 1024.0);
  return 0;
}
