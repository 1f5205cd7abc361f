/*
 * Builds one process-wide configuration from environment variables and the disk. load() settles
 * the port first, then the data folder, since the database path, the backup path and the signing
 * key all hang from it, and reads the limits last. The result sits in a global that get() returns,
 * running load() on first use. Unusable settings or folders surface as ConfigError.
 */
#include "core/config.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/crypto.h"
#include "core/text.h"
#include "platform/platform.h"

namespace pellory::config {

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

fs::path expand_home(const std::string& path) {
  // Only a bare "~" or one followed by a separator is expanded: "~/shop" drops two characters and
  // joins "shop" to the home folder, while "~bob/shop" is returned as it is.
  if (!path.empty() && path[0] == '~' && (path.size() == 1 || path[1] == '/' || path[1] == '\\'))
    return platform::home_dir() / path.substr(path.size() > 1 ? 2 : 1);
  return path;
}

fs::path make_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir))
    throw ConfigError("无法创建数据目录：" + dir.string() + (ec ? "（" + ec.message() + "）" : ""));
  return dir;
}

Config g_config;
bool g_loaded = false;

}  // namespace

const char* init_password() { return PELLORY_INIT_PASSWORD; }
const char* init_staff_password() { return PELLORY_INIT_STAFF_PASSWORD; }

bool is_frozen() {
#ifdef PELLORY_PACKAGED
  return true;
#else
  return false;
#endif
}

fs::path app_dir() {
  if (is_frozen()) return platform::executable_path().parent_path();
  return PELLORY_SOURCE_DIR;
}

fs::path bundle_dir() { return app_dir(); }

bool can_write(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return false;
  // The process id in the name keeps two processes probing the same folder from removing each
  // other's file.
  fs::path probe = folder / (".wtest-" + std::to_string(platform::process_id()));
  {
    std::ofstream out(probe, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << "ok";
    // Closing flushes the buffer, so a write that fails late, as on a full disk, shows up in the
    // check below.
    out.close();
    if (!out) return false;
  }
  return fs::remove(probe, ec) && !ec;
}

fs::path data_dir(const std::string& fallback_name) {
  if (std::string d = env("KF_DATA_DIR"); !d.empty()) return make_dir(expand_home(d));
  if (!is_frozen()) return make_dir(app_dir() / "data");
  // can_write() creates the folder as it probes, so a successful result needs no make_dir().
  if (fs::path beside = app_dir() / "data"; can_write(beside)) return beside;
  fs::path base;
  if (std::string v = env("LOCALAPPDATA"); !v.empty()) base = v;
  else if (std::string x = env("XDG_DATA_HOME"); !x.empty()) base = x;
  else base = platform::home_dir() / ".local" / "share";
  return make_dir(base / fallback_name / "data");
}

int port_from_env() {
  std::string raw = env("KF_PORT");
  if (raw.empty()) return kDefaultPort;
  std::string t = text::trim(raw);
  long long value = 0;
  if (!text::parse_int(t, value) || value < 1 || value > 65535)
    throw ConfigError("环境变量 KF_PORT 必须是 1~65535 的整数端口号，现在是「" + raw + "」");
  return static_cast<int>(value);
}

Limits limits_from_env() {
  Limits out;
  const std::string raw = env("KF_LIMITS");
  const std::pair<const char*, Limit*> named[] = {{"register_per_address", &out.register_per_address},
                                                  {"new_customers", &out.new_customers},
                                                  {"link_token", &out.link_token},
                                                  {"login_account", &out.login_account},
                                                  {"login_address", &out.login_address}};
  // For "link_token=3/1", eq is 10 and slash is 12, so the count is read from position 11 and the
  // seconds from 13. Empty items are skipped, which allows a trailing comma, and a repeated name
  // takes its last value.
  size_t pos = 0;
  while (pos < raw.size()) {
    size_t end = raw.find(',', pos);
    if (end == std::string::npos) end = raw.size();
    const std::string item = text::trim(raw.substr(pos, end - pos));
    pos = end + 1;
    if (item.empty()) continue;
    const size_t eq = item.find('='), slash = item.find('/');
    long long count = 0, seconds = 0;
    Limit* limit = nullptr;
    if (eq != std::string::npos && slash != std::string::npos && slash > eq)
      for (const auto& [name, target] : named)
        if (item.substr(0, eq) == name) limit = target;
    // A null limit must be tested first: it also covers a missing "=" or "/", whose positions
    // would be meaningless in the substr calls. The upper bound on count keeps the cast to int
    // lossless.
    if (!limit || !text::parse_int(item.substr(eq + 1, slash - eq - 1), count) ||
        !text::parse_int(item.substr(slash + 1), seconds) || count < 1 || seconds < 1 || count > 1000000000 ||
        seconds > 86400)
      throw ConfigError("环境变量 KF_LIMITS 的「" + item + "」应写成 名称=次数/秒数");
    *limit = {static_cast<int>(count), static_cast<int>(seconds)};
  }
  return out;
}

std::string secret_key(const fs::path& data_dir) {
  if (std::string k = env("KF_SECRET_KEY"); !k.empty()) return k;
  fs::path file = data_dir / "secret.key";
  {
    std::ifstream in(file, std::ios::binary);
    if (in) {
      std::stringstream ss;
      ss << in.rdbuf();
      // A file holding nothing but whitespace counts as having no key, so a new one of 64 hex
      // digits replaces it below.
      if (std::string k = text::trim(ss.str()); !k.empty()) return k;
    }
  }
  std::string key = crypto::to_hex(crypto::random_bytes(32));
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << key;
    out.close();
    if (!out) throw ConfigError("无法写入密钥文件：" + file.string());
  }
  platform::set_owner_only(file);
  return key;
}

const Config& load() {
  // Filled locally and moved into the global at the end, so a throw part way leaves the earlier
  // configuration intact. Calling load() again changes what previously returned references show.
  Config c;
  c.port = port_from_env();
  c.data_dir = data_dir(FALLBACK_DIR);
  c.db_file = c.data_dir / "korvane_store.db";
  c.backup_dir = c.data_dir / "backup";
  c.secret_key = secret_key(c.data_dir);
  c.limits = limits_from_env();
  g_config = std::move(c);
  g_loaded = true;
  return g_config;
}

const Config& get() {
  if (!g_loaded) load();
  return g_config;
}

}  // namespace pellory::config
