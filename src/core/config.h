// Paths and process-wide settings, fixed once when the program loads.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace pellory::config {

namespace fs = std::filesystem;

inline constexpr const char* APP_NAME = "Pellory";
inline constexpr const char* VERSION = "0.3.11";
inline constexpr const char* FALLBACK_DIR = "KorvaneStore";
inline constexpr int kDefaultPort = 8010;

// Initial passwords are deployment settings supplied by the build.
const char* init_password();
const char* init_staff_password();

// A configuration that cannot be used; the program stops at load with this message.
struct ConfigError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// At most `count` events within `seconds`.
struct Limit {
  int count = 0;
  int seconds = 0;
};

// How hard the doors anyone can reach may be knocked at: the customers' link and the staff login. Staff routes,
// health and the static files have no limit here.
struct Limits {
  Limit register_per_address{10, 600};      // registration requests per client address
  Limit new_customers{200, 3600};           // customers that registration creates, over all addresses
  Limit link_token{10, 1};                  // requests per link token
  Limit login_account{5, 600};              // wrong passwords per account name
  Limit login_address{20, 600};             // wrong logins per client address, unknown names included
};

struct Config {
  fs::path data_dir;
  fs::path db_file;
  fs::path backup_dir;
  int port = kDefaultPort;
  std::string secret_key;
  Limits limits;
};

// Computes the configuration (creating the data folder and secret.key when needed). Throws ConfigError.
const Config& load();
// The configuration computed by load().
const Config& get();

bool is_frozen();
fs::path bundle_dir();
fs::path app_dir();
fs::path data_dir(const std::string& fallback_name);
bool can_write(const fs::path& folder);

// The base port from KF_PORT (default 8010); a value that is not a whole number is a ConfigError.
int port_from_env();
// The limits above, changed by KF_LIMITS for tests that need lower (or higher) ones: comma-separated
// "name=count/seconds" with the member names of Limits, e.g. "login_account=2/600,link_token=3/1". A malformed
// value is a ConfigError.
Limits limits_from_env();
// The signing key: KF_SECRET_KEY, else secret.key in the data folder, else a new random key written there.
std::string secret_key(const fs::path& data_dir);

}  // namespace pellory::config
