/*
 * Launches the program under test as a child process and talks to it over HTTP on the loopback
 * address. Every launch goes through spawn, which builds the child's environment and sends its
 * output to a file. Server picks a folder and a port, spawns, then polls the health route, so a
 * constructed Server is ready for requests. Each HTTP reply, or the lack of one, passes through
 * answer_of, which turns it into an Answer. pid_ records whether there is still a child to signal
 * and reap; -1 means none.
 */
#include "harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

extern char** environ;

namespace pellory::testing {

// A non-empty PELLORY_BIN in the environment wins over the path compiled in.
const char* program_path() {
  const char* p = std::getenv("PELLORY_BIN");
  return p && *p ? p : PELLORY_BIN_PATH;
}

// Header names are compared without regard to case, and the first match wins. An absent header
// gives the same empty string as one sent empty.
std::string Answer::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  return {};
}

fs::path temp_dir(const std::string& tag) {
  static std::mt19937_64 rng{std::random_device{}()};
  fs::path p = fs::temp_directory_path() / ("pellory-" + tag + "-" + std::to_string(rng() % 1000000000));
  fs::create_directories(p);
  return p;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  // The port stays 0 from the zeroed struct, so the kernel picks a free one at bind and
  // getsockname reads it back. The socket is closed before returning so that the program can bind
  // the number itself.
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

namespace {

// The environment strings are built before the fork; the child only redirects its streams, lays
// out the pointer arrays and calls execve. If execve fails, _exit gives code 127 without running
// the test process's exit handlers in the child.
pid_t spawn(const std::map<std::string, std::string>& env, const std::vector<std::string>& args,
            const fs::path& out_file) {
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    std::string key = kv.substr(0, kv.find('='));
    // KF_ settings from the shell that runs the tests are dropped, so only those the caller passes
    // reach the program.
    if (key.rfind("KF_", 0) == 0 || env.count(key)) continue;
    envs.push_back(kv);
  }
  // An empty value unsets a variable: the inherited copy was skipped above and nothing is added
  // here.
  for (const auto& [k, v] : env)
    if (!v.empty()) envs.push_back(k + "=" + v);
  pid_t pid = ::fork();
  if (pid == 0) {
    // Both output streams share this one open file and its offset, so they append after each other
    // instead of overwriting.
    int fd = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, 0);
    std::vector<char*> argv{const_cast<char*>(program_path())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    ::execve(program_path(), argv.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

Answer answer_of(const httplib::Result& res, const std::string& what) {
  Answer a;
  // With no reply the test is marked failed but goes on, and the caller sees status 0.
  if (!res) {
    ADD_FAILURE() << what << ": no answer";
    return a;
  }
  a.status = res->status;
  a.text = res->body;
  a.headers = res->headers;
  // Exceptions are off: a body that is not JSON gives a discarded value, while text keeps the raw
  // bytes.
  a.body = json::parse(res->body, nullptr, false);
  return a;
}

}  // namespace

Server::Server(std::map<std::string, std::string> env, std::vector<std::string> args, fs::path data_dir) {
  data_dir_ = data_dir.empty() ? temp_dir("api") : data_dir;
  out_file_ = temp_dir("out") / "stdout.txt";
  port_ = free_port();
  // emplace keeps an entry the caller already put in env, but data_dir_ and port_ do not follow
  // it; choose the folder through the data_dir argument.
  env.emplace("KF_DATA_DIR", data_dir_.string());
  env.emplace("KF_PORT", std::to_string(port_));
  pid_ = spawn(env, args, out_file_);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    httplib::Client cli("127.0.0.1", port_);
    cli.set_connection_timeout(1);
    if (auto res = cli.Get("/api/health"); res && res->status == 200) return;
    int status = 0;
    // A child that dies during startup is reaped here, so the test fails at once with its output
    // instead of waiting out the 60 seconds.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("pellory exited early:\n" + output());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  throw std::runtime_error("pellory did not answer:\n" + output());
}

Server::~Server() { stop(); }

// Waits up to 200 × 50 ms = 10 seconds after SIGINT, then kills and returns -1. Death by a signal
// gives 128 plus its number, e.g. 143 for SIGTERM (15). Clearing pid_ makes a second call, such as
// the destructor's, do nothing.
int Server::stop() {
  if (pid_ < 0) return -1;
  ::kill(pid_, SIGINT);
  int status = 0;
  for (int i = 0; i < 200; ++i) {
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  return -1;
}

std::string Server::output() const { return read_file(out_file_); }

Answer Server::call(const std::string& method, const std::string& path, const json& body, const std::string& token,
                    const httplib::Headers& extra) const {
  httplib::Client cli("127.0.0.1", port_);
  cli.set_read_timeout(60);
  httplib::Headers headers = extra;
  if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
  // A null body is sent as an empty payload; dump would send the text "null".
  std::string payload = body.is_null() ? "" : body.dump();
  // A method not listed below leaves this result empty, which answer_of reports as a failure.
  httplib::Result res{nullptr, httplib::Error::Unknown};
  if (method == "GET") res = cli.Get(path, headers);
  else if (method == "POST") res = cli.Post(path, headers, payload, "application/json");
  else if (method == "PUT") res = cli.Put(path, headers, payload, "application/json");
  else if (method == "PATCH") res = cli.Patch(path, headers, payload, "application/json");
  else if (method == "DELETE") res = cli.Delete(path, headers, payload, "application/json");
  else if (method == "HEAD") res = cli.Head(path, headers);
  else if (method == "OPTIONS") res = cli.Options(path, headers);
  return answer_of(res, method + " " + path);
}

Answer Server::upload(const std::string& path, const httplib::MultipartFormDataItems& items,
                      const std::string& token) const {
  httplib::Client cli("127.0.0.1", port_);
  cli.set_read_timeout(60);
  httplib::Headers headers;
  if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
  return answer_of(cli.Post(path, headers, items), "upload to " + path);
}

std::string Server::login(const std::string& user, const std::string& password) const {
  Answer a = post("/api/auth/login", {{"username", user}, {"password", password}});
  EXPECT_EQ(a.status, 200) << a.text;
  if (a.status != 200) return {};
  const std::string token = a.body["data"]["token"].get<std::string>();
  // For the password "abc" this sets "abc-first", then "abc" again, both with the token from the
  // first login.
  if (a.body["data"].value("must_change_pwd", false))
    for (const std::string& next : {password + "-first", password}) {
      Answer changed = post("/api/auth/my-password", {{"password", next}}, token);
      EXPECT_EQ(changed.status, 200) << "changing the initial password of " << user << ": " << changed.text;
    }
  return token;
}

int start_program(const std::map<std::string, std::string>& env, const std::vector<std::string>& args,
                  const fs::path& out_file) {
  return spawn(env, args, out_file);
}

int run_program(const std::map<std::string, std::string>& env, const std::vector<std::string>& args,
                std::string& out, int timeout_s) {
  fs::path out_file = temp_dir("run") / "stdout.txt";
  pid_t pid = spawn(env, args, out_file);
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  // Polls so that the timeout can be enforced; on timeout the child is killed and reaped before
  // its partial output is read, and -1 is returned.
  while (::waitpid(pid, &status, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      out = read_file(out_file);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  out = read_file(out_file);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace pellory::testing
