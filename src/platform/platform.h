// The operating-system calls Pellory makes; one implementation per OS lives beside this header.
#pragma once

#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace pellory::platform {

namespace fs = std::filesystem;

// Full path of the running executable, links resolved.
fs::path executable_path();

// The user's home folder (empty when unknown).
fs::path home_dir();

int process_id();

// Restricts a file to its owner's reading and writing; false on failure.
bool set_owner_only(const fs::path& file);

// Takes an exclusive, non-blocking lock on the first byte of `file` and keeps it until the process ends.
enum class LockResult { Acquired, Busy, Unavailable };
LockResult lock_for_process_life(const fs::path& file);

// Shows a message to the user. A windowed build shows a box; every build prints it to standard output.
void alert(const std::string& message, bool error, const std::string& caption);

// Whether a TCP connection to 127.0.0.1:port succeeds.
bool tcp_port_answers(int port);

// The address of the interface the OS would use to reach the internet, or "127.0.0.1".
std::string lan_ip();

// Lets a listening socket rebind a port in TIME_WAIT, without sharing it with another process.
void set_reuse_addr(int socket_fd);

// Raises the listen backlog of a socket that is already listening.
void set_listen_backlog(int socket_fd, int backlog);

// Chromium-family browsers that can show the interface as an app window, best first.
std::vector<fs::path> browser_candidates();

// Opens `url` in an app window of `browser` with the private profile `profile_dir`; false when it could not start.
bool open_app_window(const fs::path& browser, const std::string& url, const fs::path& profile_dir);

// Opens `url` in the system's default browser; false when nothing could be started.
bool open_default_browser(const std::string& url);

// Calls `on_interrupt` once when the user interrupts the console (Ctrl+C) or the process is asked to end.
void on_interrupt(std::function<void()> on_interrupt);

// Binds each missing standard stream to the null device.
void bind_missing_std_streams();

// Broken-down local time of `t`.
std::tm local_time(std::time_t t);

// Whether standard output is a terminal.
bool stdout_is_terminal();

}  // namespace pellory::platform
