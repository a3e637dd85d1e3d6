// Start-up cost of "Vexilo --version" against a C hello-world.
//
// The two programs are run alternately, so that any drift of the machine
// (frequency, cache, other load) touches both alike; the figure is the ratio
// of the median wall times.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

double runOnce(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) {
    args.push_back(const_cast<char*>(a.c_str()));
  }
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  timespec start{}, end{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
    std::fprintf(stdout, "error=spawn program=%s\n", args[0]);
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  clock_gettime(CLOCK_MONOTONIC, &end);
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stdout, "error=status program=%s\n", args[0]);
    std::exit(1);
  }
  return (end.tv_sec - start.tv_sec) * 1e3 + (end.tv_nsec - start.tv_nsec) / 1e6;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stdout, "usage: startup_bench HELLO VEXILO [RUNS]\n");
    return 2;
  }
  int runs = argc > 3 ? std::atoi(argv[3]) : 400;
  std::vector<std::string> hello{argv[1]};
  std::vector<std::string> vexilo{argv[2], "--version"};
  for (int i = 0; i < 20; ++i) {  // warm the page cache for both
    runOnce(hello);
    runOnce(vexilo);
  }
  std::vector<double> helloTimes, vexiloTimes;
  for (int i = 0; i < runs; ++i) {
    helloTimes.push_back(runOnce(hello));
    vexiloTimes.push_back(runOnce(vexilo));
  }
  double h = median(helloTimes);
  double v = median(vexiloTimes);
  std::printf(
      "startup runs=%d hello_median_ms=%.3f vexilo_version_median_ms=%.3f ratio=%.2f goal=1.50\n",
      runs, h, v, v / h);
  return 0;
}
