// Time from process start to the first answer of /api/health, over several starts on one existing data folder.
// Usage: startup_time PELLORY_BIN DATA_DIR PORT RUNS   (one extra start first creates the folder and database)
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

namespace {

using Clock = std::chrono::steady_clock;

// Starts the program silently, waits for its first health answer and stops it; seconds, or -1 when it never answered.
double one_start(const char* bin, int port) {
  const auto t0 = Clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 0);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    ::execl(bin, bin, "--silent", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  double seconds = -1;
  while (Clock::now() - t0 < std::chrono::seconds(30)) {
    httplib::Client cli("127.0.0.1", port);
    cli.set_connection_timeout(0, 200000);
    if (auto res = cli.Get("/api/health"); res && res->status == 200) {
      seconds = std::chrono::duration<double>(Clock::now() - t0).count();
      break;
    }
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ::kill(pid, SIGINT);
  ::waitpid(pid, nullptr, 0);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: startup_time PELLORY_BIN DATA_DIR PORT RUNS\n");
    return 2;
  }
  const char* bin = argv[1];
  const int port = std::atoi(argv[3]);
  const int runs = std::clamp(std::atoi(argv[4]), 1, 50);
  ::setenv("KF_DATA_DIR", argv[2], 1);
  ::setenv("KF_PORT", argv[3], 1);

  double first = one_start(bin, port);
  if (first < 0) {
    std::fprintf(stderr, "startup_time: pellory did not answer on port %d\n", port);
    return 1;
  }
  std::printf("first start (new data folder): %.3f s\n", first);
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    double t = one_start(bin, port);
    if (t < 0) {
      std::fprintf(stderr, "startup_time: start %d did not answer\n", i + 1);
      return 1;
    }
    times.push_back(t);
  }
  std::string all;
  for (double t : times) {
    char one[32];
    std::snprintf(one, sizeof one, " %.3f", t);
    all += one;
  }
  std::sort(times.begin(), times.end());
  std::printf("startup to first health: median %.3f s (runs:%s; goal < 0.3 s)\n", times[times.size() / 2],
              all.c_str());
  return 0;
}
