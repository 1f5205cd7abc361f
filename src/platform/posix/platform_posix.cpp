// Linux implementation of the platform layer.
#include "platform/platform.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>
#include <mutex>
#include <thread>

// The C library defines this at global scope. spawn_detached hands it to execve so that a started
// browser keeps the session's environment.
extern char** environ;

namespace pellory::platform {

fs::path executable_path() {
  std::error_code ec;
  // The kernel keeps this link pointing at the running binary, whatever the working directory or
  // argv[0]. An empty path means it could not be read.
  auto p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
}

fs::path home_dir() {
  // An empty HOME counts as unset and falls through to the user database.
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

int process_id() { return static_cast<int>(getpid()); }

bool set_owner_only(const fs::path& file) { return ::chmod(file.c_str(), 0600) == 0; }

LockResult lock_for_process_life(const fs::path& file) {
  // Without O_CLOEXEC a browser started later would inherit the descriptor and go on holding the
  // lock after this process has ended.
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return LockResult::Unavailable;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size == 0) {
    if (::write(fd, "1", 1) != 1) { /* the lock still works on an empty file */ }
  }
  // LOCK_NB makes a second instance fail at once instead of waiting for the first to end.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return LockResult::Busy;
  }
  return LockResult::Acquired;  // fd stays open until the process ends; the OS releases the lock then
}

void alert(const std::string& message, bool /*error*/, const std::string& /*caption*/) {
  std::cout << message << std::endl;
}

bool tcp_port_answers(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On loopback a port with no listener refuses at once, so this normally does not wait.
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

std::string lan_ip() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "127.0.0.1";
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(80);
  ::inet_pton(AF_INET, "8.8.8.8", &addr.sin_addr);  // nothing is sent; this only picks the outgoing interface
  std::string ip = "127.0.0.1";
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    sockaddr_in local{};
    socklen_t len = sizeof local;
    char buf[INET_ADDRSTRLEN] = {};
    // Connecting a datagram socket fixes its local address, which is read back here. With no
    // route, connect fails and the loopback default stays.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 &&
        ::inet_ntop(AF_INET, &local.sin_addr, buf, sizeof buf))
      ip = buf;
  }
  ::close(fd);
  return ip;
}

void set_reuse_addr(int socket_fd) {
  int yes = 1;
  ::setsockopt(socket_fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

// On Linux, calling listen again on a listening socket just changes its backlog.
void set_listen_backlog(int socket_fd, int backlog) { ::listen(socket_fd, backlog); }

namespace {

fs::path find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string all = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // The <= lets an empty last entry be tried as well: "/a:" gives "/a" and then "", which stands
  // for the current directory. The next start, 4, is past the size of 3 and ends the loop.
  while (start <= all.size()) {
    size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    fs::path candidate = fs::path(all.substr(start, end - start)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

// Starts a detached child so that it never becomes a zombie of the serving process.
bool spawn_detached(const std::vector<std::string>& argv) {
  // Forks twice. The first child exits at once and is reaped below; the grandchild is then adopted
  // by another process, which reaps it, so this one need not wait for the browser.
  pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    ::setsid();
    pid_t grandchild = ::fork();
    if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
    int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      ::dup2(devnull, 0);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // execve needs a null pointer as the end mark, and it does not search PATH, so argv[0] must
    // already be a full path.
    args.push_back(nullptr);
    ::execve(args[0], args.data(), environ);
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Status 0 comes from the first child and means that the second fork worked.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::vector<fs::path> browser_candidates() {
  std::vector<fs::path> found;
  // The order here is the order of preference that callers see.
  for (const char* name : {"chromium", "chromium-browser", "google-chrome", "google-chrome-stable"}) {
    fs::path p = find_on_path(name);
    if (!p.empty()) found.push_back(p);
  }
  return found;
}

bool open_app_window(const fs::path& browser, const std::string& url, const fs::path& profile_dir) {
  std::error_code ec;
  fs::create_directories(profile_dir, ec);
  return spawn_detached({browser.string(), "--app=" + url, "--user-data-dir=" + profile_dir.string(),
                         "--no-first-run", "--no-default-browser-check"});
}

bool open_default_browser(const std::string& url) {
  fs::path opener = find_on_path("xdg-open");
  if (opener.empty()) return false;
  return spawn_detached({opener.string(), url});
}

namespace {
std::function<void()> g_on_interrupt;
std::once_flag g_interrupt_once;
int g_interrupt_pipe[2] = {-1, -1};

// Only async-signal-safe calls such as write are allowed in a handler, so it just sends a byte;
// the thread made by on_interrupt runs the callback.
void interrupt_signal(int) {
  char b = 1;
  if (::write(g_interrupt_pipe[1], &b, 1) < 0) { /* nothing to do in a signal handler */ }
}
}  // namespace

void on_interrupt(std::function<void()> callback) {
  std::call_once(g_interrupt_once, [] {
    if (::pipe2(g_interrupt_pipe, O_CLOEXEC) != 0) return;
    std::thread([] {
      char b;
      // A read cut short by a signal is tried again. After one byte the thread runs the callback
      // and ends, so further signals do not call it a second time.
      while (::read(g_interrupt_pipe[0], &b, 1) != 1) {}
      if (g_on_interrupt) g_on_interrupt();
    }).detach();
  });
  // Set before the handlers are installed, so that a signal arriving right afterwards finds a
  // callback.
  g_on_interrupt = std::move(callback);
  // SIGINT and SIGTERM share this handler. SIGPIPE is ignored, so a write to a closed connection
  // returns an error instead of ending the process.
  struct sigaction sa {};
  sa.sa_handler = interrupt_signal;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}

void bind_missing_std_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1) {
      int devnull = ::open("/dev/null", O_RDWR);
      // open returns the lowest free number. When that is fd itself, the gap is already filled and
      // the descriptor must stay open. A gap left here could be taken by a later file, which would
      // then receive printed output.
      if (devnull >= 0 && devnull != fd) {
        ::dup2(devnull, fd);
        ::close(devnull);
      }
    }
  }
}

std::tm local_time(std::time_t t) {
  std::tm tm{};
  // Fills the caller's own struct; plain localtime shares one static buffer between threads.
  localtime_r(&t, &tm);
  return tm;
}

bool stdout_is_terminal() { return ::isatty(1) == 1; }

}  // namespace pellory::platform
