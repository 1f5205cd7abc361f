// Login cost per request against the password derivation alone (120000 PBKDF2 iterations), in one run.
// Usage: login_cost PELLORY_BIN WORK_DIR PORT [LOGINS]
#include <cstdio>
#include <filesystem>

#include "core/config.h"
#include "core/security.h"
#include "server_process.h"

namespace fs = std::filesystem;
using namespace pellory;

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: login_cost PELLORY_BIN WORK_DIR PORT [LOGINS]\n");
    return 2;
  }
  const fs::path data = fs::path(argv[2]) / "login-data";
  const int logins = argc > 4 ? std::atoi(argv[4]) : 20;
  fs::create_directories(data);
  bench::ServerProcess server(argv[1], data.string(), std::atoi(argv[3]));
  double login = 0, hash = 0;
  const std::string stored = security::hash_password(config::init_password());
  // The first login also replaces the initial password (and puts it back); the timed ones are plain logins.
  server.login("admin", config::init_password());
  for (int i = 0; i < logins; ++i) {
    auto t = std::chrono::steady_clock::now();
    server.login("admin", config::init_password());
    login += bench::seconds_since(t);
    t = std::chrono::steady_clock::now();
    security::verify_password(config::init_password(), stored);
    hash += bench::seconds_since(t);
  }
  std::printf("login: %.1f ms per request, password derivation alone %.1f ms (%.0f%% of the request)\n",
              login / logins * 1000, hash / logins * 1000, hash / login * 100);
  return 0;
}
