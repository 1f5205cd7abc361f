// Starting and stopping the real program for a benchmark, and logging in to it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace bench {

class ServerProcess {
 public:
  ServerProcess(const std::string& bin, const std::string& data_dir, int port) : port_(port) {
    pid_ = ::fork();
    if (pid_ == 0) {
      int devnull = ::open("/dev/null", O_RDWR);
      ::dup2(devnull, 0);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
      ::setenv("KF_DATA_DIR", data_dir.c_str(), 1);
      ::setenv("KF_PORT", std::to_string(port).c_str(), 1);
      ::execl(bin.c_str(), bin.c_str(), "--silent", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 600; ++i) {
      httplib::Client cli("127.0.0.1", port_);
      if (auto res = cli.Get("/api/health"); res && res->status == 200) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("the program did not answer on port " + std::to_string(port));
  }
  ~ServerProcess() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  int port() const { return port_; }

  // Logs in and returns the token. An account still on its initial password, which the server lets do nothing
  // else, has it changed and changed back first, so that it can act and later logins keep the same password.
  std::string login(const std::string& user, const std::string& password) const {
    httplib::Client cli("127.0.0.1", port_);
    nlohmann::json body = {{"username", user}, {"password", password}};
    auto res = cli.Post("/api/auth/login", body.dump(), "application/json");
    if (!res || res->status != 200) throw std::runtime_error("login failed");
    const nlohmann::json data = nlohmann::json::parse(res->body)["data"];
    const std::string token = data["token"].get<std::string>();
    if (data.value("must_change_pwd", false)) {
      const httplib::Headers auth = {{"Authorization", "Bearer " + token}};
      for (const std::string& next : {password + "-first", password}) {
        auto changed = cli.Post("/api/auth/my-password", auth, nlohmann::json{{"password", next}}.dump(),
                                "application/json");
        if (!changed || changed->status != 200) throw std::runtime_error("changing the initial password failed");
      }
    }
    return token;
  }

 private:
  int port_;
  pid_t pid_ = -1;
};

inline double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}


// Requests per second that wrk reaches posting `body` to `path` from `clients` keep-alive connections for
// `seconds`; any refused request or socket error fails the run. The Lua script is written to `script`.
inline double wrk_post_rate(const ServerProcess& server, const std::string& path, const std::string& body,
                            const std::string& token, const std::filesystem::path& script, double seconds,
                            int clients) {
  {
    std::ofstream lua(script);
    lua << "wrk.method = \"POST\"\n"
        << "wrk.body = '" << body << "'\n"
        << "wrk.headers[\"Content-Type\"] = \"application/json\"\n"
        << "wrk.headers[\"Authorization\"] = \"Bearer " << token << "\"\n";
  }
  const std::string cmd = "wrk -t1 -c" + std::to_string(clients) + " -d" + std::to_string(static_cast<int>(seconds)) +
                          "s -s '" + script.string() + "' http://127.0.0.1:" + std::to_string(server.port()) + path;
  FILE* out = ::popen(cmd.c_str(), "r");
  if (!out) throw std::runtime_error("wrk did not start");
  std::string text;
  char buf[512];
  while (std::fgets(buf, sizeof buf, out)) text += buf;
  if (::pclose(out) != 0) throw std::runtime_error("wrk failed:\n" + text);
  if (text.find("Non-2xx") != std::string::npos || text.find("Socket errors") != std::string::npos)
    throw std::runtime_error("some requests failed:\n" + text);
  const auto at = text.find("Requests/sec:");
  if (at == std::string::npos) throw std::runtime_error("no rate in wrk's output:\n" + text);
  return std::atof(text.c_str() + at + 13);
}

}  // namespace bench
