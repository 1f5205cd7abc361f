/*
 * Defines the tables for settings, dictionary entries and audit lines, fills the first two with
 * defaults, and answers the endpoints that read settings, change them, make backups and show the
 * audit log. The seeds work on the caller's session, need the tables to exist and do not commit.
 * Every handler starts with security::require; changing a setting and both backup calls then
 * narrow the caller to the boss. Reads of the database open a reader session, while the one
 * handler that writes opens a writer session and commits before it answers.
 */
#include "modules/system/system.h"

#include <cmath>

#include "core/backup.h"
#include "core/config.h"
#include "core/http/errors.h"
#include "core/http/validate.h"
#include "core/security.h"

namespace pellory::modules::system {

using http::HttpError;
using http::json;
using http::Type;

// Both tables and indexes use IF NOT EXISTS, so running these statements again leaves a filled
// database as it is. For the same reason a column added here does not reach a table that already
// exists.
std::vector<db::Table> tables() {
  return {
      {"app_setting",
       "CREATE TABLE IF NOT EXISTS app_setting (key VARCHAR(50) NOT NULL PRIMARY KEY, value VARCHAR(500))",
       {}},
      {"dict_item",
       "CREATE TABLE IF NOT EXISTS dict_item (id INTEGER NOT NULL PRIMARY KEY, kind VARCHAR(30) NOT NULL, "
       "name VARCHAR(50) NOT NULL, sort INTEGER DEFAULT 0, active INTEGER DEFAULT 1)",
       {"CREATE INDEX IF NOT EXISTS ix_dict_item_kind ON dict_item (kind)"}},
      {"audit_log",
       "CREATE TABLE IF NOT EXISTS audit_log (id INTEGER NOT NULL PRIMARY KEY, ts DATETIME, "
       "username VARCHAR(50), action VARCHAR(50) NOT NULL, target VARCHAR(50), row_id INTEGER, detail TEXT)",
       {"CREATE INDEX IF NOT EXISTS ix_audit_log_ts ON audit_log (ts)"}},
  };
}

void seed_dictionaries(db::Session& s) {
  // A single row of any kind stops the seeding. Entries that were renamed or removed are therefore
  // not brought back, and a kind added to the list below reaches only an empty table.
  if (!db::empty(s, "dict_item")) return;
  const std::pair<const char*, std::vector<const char*>> kinds[] = {
      {"pay_method", {"现金", "微信", "水票", "对公", "赊账"}},
      {"loss_type", {"生产损耗", "出库损耗", "回收损坏", "运输损耗", "盘亏", "盘盈"}},
      {"settle_type", {"现结", "月结", "账期", "水票"}},
      {"customer_type", {"水店", "单位", "批发", "零售", "经销商"}},
      {"region", {"直营", "其他"}},
      {"product_category", {"桶装水", "瓶装水", "箱装水", "膜包水", "定制水"}},
      {"container_type", {"三环桶", "异型桶", "一次性桶", "24瓶箱", "24瓶膜包", "周转筐"}},
  };
  auto q = s.prepare("INSERT INTO dict_item (kind, name, sort, active) VALUES (?, ?, ?, 1)");
  for (const auto& [kind, names] : kinds) {
    for (size_t i = 0; i < names.size(); ++i) {
      q.bind(1, kind);
      q.bind(2, names[i]);
      // The position in the list is the sort value and restarts at 0 for each kind: in pay_method,
      // 现金 gets 0 and 赊账 gets 4.
      q.bind(3, static_cast<int>(i));
      q.exec();
      // SQLite refuses new bindings on a statement that has run and was not reset.
      q.reset();
    }
  }
}

void seed_settings(db::Session& s) {
  // Added on its own, so that a database from before the setting existed shows it on the poster screen too.
  s.exec("INSERT OR IGNORE INTO app_setting (key, value) VALUES ('link_match_existing', '1')");
  // An existing factory_name row ends the seeding here, so template_seeded is written only on the
  // run that also sets the default name.
  auto q = s.prepare("SELECT 1 FROM app_setting WHERE key = 'factory_name'");
  if (q.executeStep()) return;
  s.exec("INSERT OR IGNORE INTO app_setting (key, value) VALUES ('factory_name', '我的水站')");
  s.exec("INSERT OR IGNORE INTO app_setting (key, value) VALUES ('template_seeded', '1')");
}

namespace {

// Settings only the boss may read: the online pass and the credentials of outward connections.
bool boss_only_key(const std::string& key) {
  // The match is exact and case-sensitive. A new credential setting has to be added here, or
  // get_settings shows it to every account that can read.
  static const char* const BOSS_ONLY_KEYS[] = {"online_pass", "cloud_token", "hub_token", "fx_token", "fx_pass"};
  for (const char* k : BOSS_ONLY_KEYS)
    if (key == k) return true;
  return false;
}

http::Reply get_settings(http::Request& req) {
  auto u = security::require(req, "read");
  db::Session s = db::Session::reader();
  auto q = s.prepare("SELECT key, value FROM app_setting ORDER BY key");
  json out = json::object();
  while (q.executeStep()) {
    std::string key = q.getColumn(0).getString();
    // The key is left out instead of being blanked, so the answer does not tell other accounts
    // whether it is set.
    if (!security::is_boss(u) && boss_only_key(key)) continue;
    out[key] = q.isColumnNull(1) ? json(nullptr) : json(q.getColumn(1).getString());
  }
  return http::ok(out);
}

http::Reply put_setting(http::Request& req) {
  auto u = security::require(req, "read");
  security::require_role(u, {security::Role::Boss}, "仅老板可改参数");
  // The limits repeat the column widths of app_setting, which SQLite does not enforce by itself.
  auto in = http::parse_body(req, {http::required("key", Type::Str).up_to(50),
                                   http::required("value", Type::Str).up_to(500)});
  db::Session s = db::Session::writer();
  // One statement covers both a new and an existing key, so no lookup is needed first.
  auto q = s.prepare("INSERT INTO app_setting (key, value) VALUES (?, ?) "
                     "ON CONFLICT (key) DO UPDATE SET value = excluded.value");
  q.bind(1, in.str("key"));
  q.bind(2, in.str("value"));
  q.exec();
  s.commit();
  return http::ok_message("已保存");
}

http::Reply make_backup(http::Request& req) {
  auto u = security::require(req, "read");
  security::require_role(u, {security::Role::Boss}, "仅老板可备份");
  const auto& cfg = config::get();
  if (!std::filesystem::exists(cfg.db_file)) throw HttpError(400, "数据库文件还不存在");
  backup::Made made = backup::on_demand(cfg.db_file, cfg.backup_dir);
  // Rounds to the nearest whole KB for the message only: 1536 bytes read as 2 KB and 500 bytes as
  // 0 KB. The size member keeps the exact bytes.
  long long kb = std::llround(static_cast<double>(made.size) / 1024.0);
  return http::ok({{"file", made.file.string()}, {"size", made.size}, {"cleaned", made.cleaned}},
                  "已备份 " + made.file.filename().string() + "（" + std::to_string(kb) + " KB）");
}

// The local copies, by name only: where the data folder lies is no business of the screen.
http::Reply list_backups(http::Request& req) {
  auto u = security::require(req, "read");
  security::require_role(u, {security::Role::Boss}, "仅老板可备份");
  json out = json::array();
  for (const auto& c : backup::list_copies(config::get().backup_dir))
    out.push_back({{"name", c.name}, {"kind", c.kind}, {"size", c.size}, {"time", c.time}});
  return http::ok(out);
}

http::Reply audit_list(http::Request& req) {
  security::require(req, "read");
  auto in = http::parse_query(req, {http::limit_field("limit", 100)});
  db::Session s = db::Session::reader();
  auto q = s.prepare("SELECT id, ts, username, action, target, row_id, detail FROM audit_log ORDER BY id DESC LIMIT ?");
  q.bind(1, static_cast<int64_t>(in.i64("limit")));
  json out = json::array();
  // Reads from whatever row q stands on, so it is only valid inside the loop below.
  auto text = [&](int c) { return q.isColumnNull(c) ? json(nullptr) : json(q.getColumn(c).getString()); };
  while (q.executeStep()) {
    // Nineteen characters hold YYYY-MM-DD HH:MM:SS, which drops fractions of a second. A NULL time
    // becomes an empty string, unlike the other nullable columns, which become null.
    std::string ts = q.isColumnNull(1) ? "" : q.getColumn(1).getString().substr(0, 19);
    out.push_back({{"id", q.getColumn(0).getInt64()},
                   {"ts", ts},
                   {"username", text(2)},
                   {"action", text(3)},
                   {"target", text(4)},
                   {"row_id", q.isColumnNull(5) ? json(nullptr) : json(q.getColumn(5).getInt64())},
                   {"detail", text(6)}});
  }
  return http::ok(out);
}

}  // namespace

void routes(http::Router& r) {
  r.get("/api/system/settings", get_settings);
  r.put("/api/system/settings", put_setting);
  r.post("/api/system/backup", make_backup);
  r.get("/api/system/backups", list_backups);
  r.get("/api/system/audit", audit_list);
}

}  // namespace pellory::modules::system
