// The launcher over the real program: bad settings, handing over to a running instance, port choice, banner, exit.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "harness.h"

using namespace pellory::testing;
using namespace std::chrono_literals;

// Starts the real program as a child process and checks its printed text, its exit code and the
// files it leaves in its data folder. Tests that need a ready service use `Server`; starts
// expected to end by themselves go through `run_program`; `Launch` covers a start that must settle
// on a port other than the one asked for. `FakeBrowser` and `Squatter` shape the surroundings, so
// they must exist before the program starts: one turns browser openings into lines of text, the
// other occupies ports.
extern char** environ;

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string running_line(int port) { return "  Pellory 已经在运行（端口 " + std::to_string(port) + "）。\n"; }

// A folder for PATH holding a "chromium" that only notes how it was called, so nothing real ever opens.
struct FakeBrowser {
  FakeBrowser() : bin(temp_dir("bin")), calls(bin / "calls.txt") {
    fs::path script = bin / "chromium";
    // The temporary stream closes at the end of this statement, so the script is complete and no
    // longer open for writing when something executes it. `echo "$@"` puts all arguments on one
    // line, so one line stands for one browser start.
    std::ofstream(script) << "#!/bin/sh\necho \"$@\" >> '" << calls.string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
  }
  // The calls noted so far, after giving a detached browser start a moment to land.
  std::vector<std::string> seen(std::chrono::milliseconds settle = 300ms) const {
    std::this_thread::sleep_for(settle);
    std::vector<std::string> lines;
    std::istringstream in(read_file(calls));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  // Members are initialised in this order, so `bin` must stay ahead of `calls`, which is built
  // from it.
  fs::path bin, calls;
};

// A listening socket on 127.0.0.1:port that never answers; invalid when the port cannot be had.
struct Squatter {
  explicit Squatter(int port) {
    // Close-on-exec keeps the program under test from inheriting this socket; otherwise the port
    // could stay held after the destructor closes it here.
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Once listening, the kernel completes connections by itself although nobody accepts them, so
    // a probe connects and then waits for an answer that never comes.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ~Squatter() {
    if (fd >= 0) ::close(fd);
  }
  // A copy would close the same descriptor twice, which is why the tests hold these through
  // `optional` and `unique_ptr`.
  Squatter(const Squatter&) = delete;
  int fd = -1;
};

// Pellory started on a base port the test does not serve itself; the serving port is learnt from `.port`.
class Launch {
 public:
  Launch(fs::path data_dir, int base_port) : data_dir_(std::move(data_dir)), out_(temp_dir("out") / "stdout.txt") {
    std::vector<std::string> env;
    // `rfind(..., 0) != 0` is a prefix test: inherited KF_ settings are dropped, so the two added
    // below are the only ones the child sees.
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("KF_", 0) != 0) env.emplace_back(*e);
    env.push_back("KF_DATA_DIR=" + data_dir_.string());
    env.push_back("KF_PORT=" + std::to_string(base_port));
    std::vector<char*> envp;
    // These pointers lead into the strings of `env`, so they are taken only once it is complete; a
    // later `push_back` could move the strings.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char silent[] = "--silent";
    char* argv[] = {const_cast<char*>(program_path()), silent, nullptr};
    // Everything that allocates is done before the fork. The test process may have a server thread
    // running, and a child forked from it may only make simple system calls until `execve`.
    pid_ = ::fork();
    if (pid_ == 0) {
      // Both streams share one descriptor and so one file position, which keeps them from
      // overwriting each other.
      int fd = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::execve(program_path(), argv, envp.data());
      ::_exit(127);
    }
  }
  ~Launch() { stop(); }

  // The port it serves on once /api/health answers there, or 0.
  int serving_port() const {
    for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;) {
      std::string text = read_file(data_dir_ / ".port");
      if (!text.empty()) {
        int port = std::stoi(text);
        httplib::Client cli("127.0.0.1", port);
        // A refused connection gives an empty result and simply leads to another round, as does a
        // port file written before the service answers.
        if (auto res = cli.Get("/api/health"); res && res->status == 200) return port;
      }
      std::this_thread::sleep_for(50ms);
    }
    return 0;
  }
  std::string output() const { return read_file(out_); }
  int stop() {
    // Makes a second call harmless, such as the destructor's after an explicit stop. It also
    // matters because `kill` with -1 would signal every process the user may signal.
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGINT);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    // A death by signal maps to 128 plus its number, for example 9 to 137, so 0 can only mean an
    // orderly exit.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  fs::path data_dir_, out_;
  pid_t pid_ = -1;
};

TEST(Launcher, PortThatIsNotAWholeNumberStopsAtLoad) {
  fs::path data = temp_dir("badport") / "data";
  std::string out;
  int code = run_program({{"KF_PORT", "abc"}, {"KF_DATA_DIR", data.string()}}, {"--silent"}, out);
  EXPECT_NE(code, 0);
  EXPECT_LT(code, 128) << "an orderly exit, not a crash";
  EXPECT_TRUE(contains(out, "KF_PORT")) << out;
  EXPECT_TRUE(contains(out, "abc")) << out;
}

TEST(Launcher, BannerStartLineAndQuietStop) {
  FakeBrowser browser;
  // The explicit empty argument list gives a normal start; the default arguments give the silent
  // one.
  Server server({{"PATH", browser.bin.string()}}, {});
  const std::string port = std::to_string(server.port());
  const std::string data = server.data_dir().string();
  const std::string rule(52, '=');

  std::string out = server.output();
  // The matches point into the searched string, so `out` and later `log` must be named variables
  // that outlive their use.
  std::smatch m;
  // The port is only digits and can go in unescaped. The folder is captured and compared as plain
  // text, since a path may hold characters special to a regex.
  std::regex banner(rule + "\n  Pellory 已启动\n"
                    "  本机访问：http://127\\.0\\.0\\.1:" + port + "/web/index\\.html\n"
                    "  局域网访问：http://(\\d+\\.\\d+\\.\\d+\\.\\d+):" + port + "/web/index\\.html\n"
                    "  数据目录：([^\n]*)\n"
                    "  右下角托盘图标：双击打开界面，右键可退出（数据已实时落盘）\n" + rule + "\n");
  ASSERT_TRUE(std::regex_search(out, m, banner)) << out;
  EXPECT_EQ(m[2], data);

  std::string log = read_file(server.data_dir() / "logs" / "app.log");
  std::regex start_line("(^|\n)\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3} INFO \\[korvane_factory\\] "
                        "Pellory 0\\.3\\.11 启动：端口 " + port + "，数据目录 ([^\n]*)\n");
  ASSERT_TRUE(std::regex_search(log, m, start_line)) << log;
  EXPECT_EQ(m[2], data);

  // Opened once the service answers, in an app window with its own profile in the data folder.
  std::vector<std::string> calls;
  // The browser starts detached, so this polls for up to two seconds and stops at the first call.
  for (int i = 0; i < 20 && calls.empty(); ++i) calls = browser.seen(100ms);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(contains(calls[0], "--app=http://127.0.0.1:" + port + "/web/index.html")) << calls[0];
  EXPECT_TRUE(contains(calls[0], "--user-data-dir=" + data + "/browser/")) << calls[0];

  EXPECT_EQ(read_file(server.data_dir() / ".port"), port);
  EXPECT_EQ(server.stop(), 0);
  EXPECT_FALSE(fs::exists(server.data_dir() / ".port"));
  // Read again after the stop, so failures reported while shutting down count too.
  EXPECT_FALSE(contains(server.output(), "失败")) << server.output();
}

TEST(Launcher, SecondStartOnTheSameDataFolderHandsOver) {
  FakeBrowser browser;
  Server first({{"PATH", browser.bin.string()}});
  EXPECT_TRUE(contains(first.output(), "  Pellory 已启动（静默，随开机运行）\n")) << first.output();

  const fs::path port_file = first.data_dir() / ".port";
  struct Case {
    std::string port_file;  // "-" removes the file
    std::vector<std::string> args;
  };
  // In the last two rows the port file cannot name the running instance, which must still be
  // found; `KF_PORT` points at it.
  const std::vector<Case> cases = {
      {std::to_string(first.port()), {"--silent"}},
      {std::to_string(first.port()), {}},
      {"junk", {"--silent"}},
      {"-", {"--silent"}},
  };
  for (const auto& c : cases) {
    if (c.port_file == "-") fs::remove(port_file);
    else std::ofstream(port_file, std::ios::trunc) << c.port_file;
    std::string out;
    int code = run_program({{"KF_DATA_DIR", first.data_dir().string()},
                            {"KF_PORT", std::to_string(first.port())},
                            {"PATH", browser.bin.string()}},
                           c.args, out);
    EXPECT_EQ(code, 0) << c.port_file << "\n" << out;
    EXPECT_TRUE(contains(out, running_line(first.port()))) << c.port_file << "\n" << out;
    EXPECT_FALSE(contains(out, "已启动")) << out;
  }
  // Only the start without "--silent" brought the interface forward.
  auto calls = browser.seen();
  // Counts over the first silent start and all four later runs together.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(contains(calls[0], "--app=http://127.0.0.1:" + std::to_string(first.port()) + "/web/index.html"));
  EXPECT_EQ(first.get("/api/health").status, 200);
}

TEST(Launcher, PellorySeenOnTheBasePortFromAnotherDataFolderHandsOver) {
  Server other;
  fs::path mine = temp_dir("mine");
  std::string out;
  int code = run_program({{"KF_DATA_DIR", mine.string()}, {"KF_PORT", std::to_string(other.port())}}, {"--silent"}, out);
  EXPECT_EQ(code, 0) << out;
  EXPECT_TRUE(contains(out, running_line(other.port()))) << out;
  EXPECT_FALSE(fs::exists(mine / ".port"));
  EXPECT_FALSE(contains(read_file(mine / "logs" / "app.log"), "启动：")) << "no second service";
}

TEST(Launcher, BasePortHeldByAnotherProgramMovesOn) {
  httplib::Server stranger;
  stranger.Get("/api/health", [](const httplib::Request&, httplib::Response& res) {
    // A 200 with well-formed JSON, so only the app name tells this service from Pellory.
    res.set_content(R"({"code":200,"app":"Other","version":"1"})", "application/json");
  });
  for (bool speaks_http : {false, true}) {
    SCOPED_TRACE(speaks_http ? "another web service" : "a silent socket");
    int base = free_port();
    std::optional<Squatter> squatter;
    std::thread serving;
    if (speaks_http) {
      // Binding before the thread starts means the port is already taken when Pellory launches,
      // and a failed bind returns with no thread left to join.
      ASSERT_TRUE(stranger.bind_to_port("127.0.0.1", base));
      serving = std::thread([&] { stranger.listen_after_bind(); });
    } else {
      squatter.emplace(base);
      ASSERT_GE(squatter->fd, 0);
    }

    fs::path data = temp_dir("moved");
    Launch pellory(data, base);
    int port = pellory.serving_port();
    EXPECT_GT(port, base) << pellory.output();
    EXPECT_LE(port, base + 20);
    EXPECT_TRUE(contains(pellory.output(), "  [提示] 端口 " + std::to_string(base) + " 被别的程序占用，改用 " +
                                               std::to_string(port) + "。\n"))
        << pellory.output();
    EXPECT_EQ(pellory.stop(), 0);
    EXPECT_FALSE(fs::exists(data / ".port"));

    if (speaks_http) {
      // Stopping makes the listening call return; the thread must then be joined, as destroying a
      // joinable one ends the test process.
      stranger.stop();
      serving.join();
    }
  }
}

TEST(Launcher, NoFreePortNearTheBaseGivesUp) {
  // Twenty-one ports in a row, all taken.
  std::vector<std::unique_ptr<Squatter>> held;
  int base = 0;
  // `free_port` vouches for one port, not its neighbours, so whole runs are tried until one can be
  // held completely, such as 40000 to 40020.
  for (int attempt = 0; attempt < 50 && held.size() < 21; ++attempt) {
    held.clear();
    base = free_port();
    // 65535 is the highest port, so 65515 is the last usable base.
    if (base + 20 > 65535) continue;
    for (int p = base; p <= base + 20; ++p) {
      held.push_back(std::make_unique<Squatter>(p));
      if (held.back()->fd < 0) break;
    }
    // A failure on the very last port would leave 21 entries with one invalid, and the size check
    // alone would take that for success.
    if (held.back()->fd < 0) held.clear();
  }
  ASSERT_EQ(held.size(), 21u);

  fs::path data = temp_dir("full");
  std::string out;
  int code = run_program({{"KF_DATA_DIR", data.string()}, {"KF_PORT", std::to_string(base)}}, {"--silent"}, out);
  EXPECT_EQ(code, 1) << out;
  EXPECT_TRUE(contains(out, "端口 " + std::to_string(base) + "~" + std::to_string(base + 19) +
                                " 全被占用，程序起不来。\n\n请重启电脑后再试；还不行请联系服务商。\n数据目录：" +
                                data.string()))
      << out;
  EXPECT_FALSE(fs::exists(data / ".port"));
}

}  // namespace
