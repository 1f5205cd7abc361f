// Starts the real pellory program on a free port with its own data folder, and talks to it over HTTP.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace pellory::testing {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

struct Answer {
  int status = 0;
  json body;
  std::string text;
  httplib::Headers headers;
  std::string header(const std::string& name) const;
};

// A fresh folder under the system's temp folder, removed by the caller when wanted.
fs::path temp_dir(const std::string& tag);
// The whole content of a file (empty when it cannot be read).
std::string read_file(const fs::path& p);
// A TCP port nothing listens on right now.
int free_port();

class Server {
 public:
  // Starts the program with KF_DATA_DIR, KF_PORT and the extra environment; waits until /api/health answers.
  explicit Server(std::map<std::string, std::string> env = {}, std::vector<std::string> args = {"--silent"},
                  fs::path data_dir = {});
  ~Server();
  explicit Server(std::initializer_list<std::pair<const std::string, std::string>> env)
      : Server(std::map<std::string, std::string>(env)) {}
  Server(const Server&) = delete;

  // Ends the process with SIGINT and returns its exit code.
  int stop();

  Answer call(const std::string& method, const std::string& path, const json& body = nullptr,
              const std::string& token = "", const httplib::Headers& extra = {}) const;
  Answer get(const std::string& path, const std::string& token = "") const { return call("GET", path, nullptr, token); }
  Answer post(const std::string& path, const json& body, const std::string& token = "") const {
    return call("POST", path, body, token);
  }
  // Posts a multipart form (files) with the token.
  Answer upload(const std::string& path, const httplib::MultipartFormDataItems& items,
                const std::string& token = "") const;
  // Logs in and returns the token (fails the test when the login is refused). An account still on its initial
  // password, which the server lets do nothing else, has it changed and changed back first: the account can act,
  // and later logins with the same password still work. A test of the first login itself posts to the route.
  std::string login(const std::string& user, const std::string& password) const;

  int port() const { return port_; }
  int pid() const { return pid_; }
  const fs::path& data_dir() const { return data_dir_; }
  std::string output() const;  // what the program printed so far

 private:
  fs::path data_dir_;
  fs::path out_file_;
  int port_ = 0;
  int pid_ = -1;
};

// Runs the program to completion (for switches that exit) and returns its exit code; output goes to `out`.
int run_program(const std::map<std::string, std::string>& env, const std::vector<std::string>& args,
                std::string& out, int timeout_s = 30);

// Starts the program without waiting for it; its output goes to `out_file`. Returns its process id.
int start_program(const std::map<std::string, std::string>& env, const std::vector<std::string>& args,
                  const fs::path& out_file);

const char* program_path();

}  // namespace pellory::testing
