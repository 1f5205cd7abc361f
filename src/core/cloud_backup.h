// The cloud backup service: its settings, upload with the key box, listing, download, staging a restore for the
// next start, the nightly loop and the dashboard's alert line.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/cloud_archive.h"

namespace pellory::cloud {

using json = nlohmann::ordered_json;

inline constexpr int UPLOAD_HOUR = 3;
inline constexpr int UPLOAD_MINUTE = 5;
inline constexpr int KEEP_LOCAL = 5;
inline constexpr int RETRIES = 3;
inline constexpr int RETRY_GAP = 300;      // seconds
inline constexpr int CATCHUP_DELAY = 180;  // seconds
inline constexpr const char* ACCESS_CODE_PREFIX = "KB1.";

// Where the data lives: the data folder and the database file.
struct Place {
  fs::path data_dir;
  fs::path db_file;
  static Place current();
};

struct Settings {
  bool on = false;
  std::string url;    // trimmed as stored
  std::string token;  // trimmed
  std::string node;   // as stored; node() gives the one used in paths
  std::string last_ok;
  std::string last_err;
};

Settings read_settings();
// Writes setting rows; only keys beginning "cloud_" are accepted. Commits at once.
void write_settings(const std::map<std::string, std::string>& values);

// "http://" in front when no scheme is given, no trailing "/".
std::string base_url(const std::string& url);
std::string node_of(const Settings& s, const Place& p);
std::string mask(const std::string& token);

// What the boss pasted into the token field: a bare token, or an access code carrying the token and perhaps the
// server's address. Throws CloudError with the user's text when an access code cannot be read.
struct Access {
  std::string token;
  std::optional<std::string> url;
};
Access read_token_field(const std::string& field);

// The state the settings screen shows; makes the backup key when the machine has none.
json state(const Place& p, const Settings& s);

json upload_once(const Place& p, const std::optional<Settings>& given, bool keep_local);
json retry_upload(const Place& p);
json upload_keybox(const Place& p, const Settings& s);
json restore_key(const Place& p, const Settings& s);
// The server's list; throws CloudError with the server's text.
json list_remote(const Place& p, const Settings& s);
json test_conn(const Place& p, const Settings& s);
// Downloads, decrypts and unpacks into restore/{stamp}; the unpacked database file.
fs::path download(const Place& p, const std::string& name, const Settings& s);
json stage_restore(const Place& p, const std::string& name, const Settings& s);

// Whether the day's upload is still owed at `now`, given the last success.
bool catchup_due(const std::string& last_ok, std::chrono::system_clock::time_point now);
// A one-line alert for the dashboard, or empty text when all is well.
std::string alert_text(const Place& p, const Settings& s, std::chrono::system_clock::time_point now);
// The dashboard's `cloud_alert`: the alert for the stored settings now, and empty text on any failure.
std::string dashboard_alert();

// Starts the background loop in the thread "cloud-backup", which ends with the process.
void start(const Place& p);

}  // namespace pellory::cloud
