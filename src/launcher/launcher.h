// The launcher's pieces: single instance, port choice, handing over to a running instance, the banner, opening.
#pragma once

#include <filesystem>
#include <string>

namespace pellory::launcher {

inline constexpr int kPortSpan = 20;

struct Options {
  bool silent = false;
};

// The switches present on the command line (exact matches; others ignored).
bool has_switch(int argc, char** argv, const char* name);

// Shows `msg` to the user and writes it to the log.
void alert(const std::string& msg, bool error = true);

// Whether this application answers /api/health on 127.0.0.1:port within 2 s.
bool already_running(int port);
bool port_free(int port);

bool acquire_lock(const std::filesystem::path& data_dir);
int read_port(const std::filesystem::path& data_dir, int base_port);
void write_port(const std::filesystem::path& data_dir, int port);
void clear_port(const std::filesystem::path& data_dir);

// Goes to the instance named by .port: waits up to 5 s for it, then opens its interface (unless silent).
void goto_running(const std::filesystem::path& data_dir, int base_port, const Options& opt);

// The port to serve on; hands over and exits 0 when this application already serves the base port,
// alerts and exits 1 when the base port and the 20 after it are all taken.
int pick_port(const std::filesystem::path& data_dir, int base_port, const Options& opt);

// The start banner lines.
std::string banner(const std::string& url, int port, const std::string& lan_ip,
                   const std::filesystem::path& data_dir, bool silent);

// Opens the interface in an app window (private profile under browser/), else the default browser.
void open_url(const std::string& url, const std::filesystem::path& data_dir);

// Waits up to 90 s for the service to answer, then opens the interface; alerts when it never answers.
void open_when_ready(int port, const std::string& url, const std::filesystem::path& data_dir);

}  // namespace pellory::launcher
