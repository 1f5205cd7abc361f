/*
 * Prepares the database and then wires the web server's routes. The constructor opens the file,
 * upgrades it and takes a backup before it starts the background work and registers routes, so
 * those parts meet tables that are already up to date. The upgrade takes its tables, seed steps
 * and hooks from the registry and keeps a copy to fall back on. An exception from a step leaves
 * the constructor and ends the start.
 */
#include "app/app.h"

#include <stdexcept>
#include <vector>

#include <httplib.h>

#include "core/backup.h"
#include "core/cloud_backup.h"
#include "core/db/schema.h"
#include "core/log.h"
#include "core/restore_boot.h"
#include "core/http/errors.h"
#include "app/registry.h"

namespace pellory {

namespace fs = std::filesystem;

namespace {

http::Reply redirect(const std::string& location) {
  http::Reply r;
  r.status = 307;
  r.content_type.clear();
  r.headers.emplace_back("Location", location);
  return r;
}

// "/link?t=abc" keeps its query string, unchanged.
http::Reply redirect_keeping_query(const std::string& location, const httplib::Request& raw) {
  auto q = raw.target.find('?');
  // A bare trailing question mark counts as no query: "/link?" has it at index 5 and a size of 6,
  // so the redirect goes out without it.
  if (q == std::string::npos || q + 1 == raw.target.size()) return redirect(location);
  return redirect(location + "?" + raw.target.substr(q + 1));
}

// Brings the file up to date. An existing file that needs work is copied first, and the copy is put back when the
// work fails, so a failed upgrade never costs the shop its file.
void upgrade_database(const config::Config& cfg) {
  const std::vector<db::Table> tables = app::all_tables();
  fs::path copy;
  // A new file has nothing worth copying. In that case, or when no work is due, the path stays
  // empty, and the handler below reads this as nothing to put back.
  if (db::has_tables() && db::needs_work(tables)) {
    try {
      copy = backup::premigrate_copy(cfg.db_file, cfg.backup_dir);
    } catch (const std::exception& e) {
      throw StartFailure("数据库需要升级，但升级前的备份没写成（" + std::string(e.what()) + "），数据没有动。");
    }
    log::get()->info("数据库需要升级，升级前的副本：" + copy.filename().string());
  }
  try {
    db::init(tables, app::seed_steps(), app::upgrade_hooks());
  } catch (const std::exception& e) {
    if (copy.empty()) throw;
    // Only a StepError knows which step failed; for other exceptions the message falls back to a
    // general word.
    const auto* failed = dynamic_cast<const db::StepError*>(&e);
    db::open(cfg.db_file);  // closes every connection to the half-changed file
    restore_boot::put_back(copy, cfg.db_file);
    throw StartFailure("数据库升级失败（" + (failed ? failed->step : std::string("启动")) + "：" + e.what() +
                       "），数据文件已恢复成升级前的样子，副本在 backup/premigrate/" + copy.filename().string() +
                       "。请把 logs/app.log 发给技术支持。");
  }
}

}  // namespace

App::App(const config::Config& cfg) {
  // Checked before the database is opened, so an incomplete installation stops without touching
  // the shop's data.
  fs::path web = config::bundle_dir() / "web";
  if (!fs::is_regular_file(web / "index.html"))
    throw std::runtime_error("前端文件缺失：" + (web / "index.html").string());

  db::open(cfg.db_file);
  upgrade_database(cfg);
  // A backup that fails here is logged and returns no path instead of throwing, so it does not
  // stop the start.
  backup::backup_now(cfg.db_file, cfg.backup_dir);
  backup::start(cfg.db_file, cfg.backup_dir);
  cloud::start({cfg.data_dir, cfg.db_file});
  refresher_ = std::make_unique<receivable::CacheRefresher>();

  app::register_routes(router_);

  fs::path shop = cfg.data_dir / "shop";
  fs::create_directories(shop);
  router_.mount("/shopfiles", shop);
  router_.mount("/web", web, {{"Cache-Control", "no-cache, must-revalidate"}});

  router_.get("/", [](http::Request&) { return redirect("/web/index.html"); });
  for (const char* path : {"/link", "/link.html"})
    router_.get(path, [](http::Request& req) { return redirect_keeping_query("/web/link.html", req.raw()); });
  router_.get("/api/health", [](http::Request&) {
    return http::json_reply({{"code", 200}, {"app", config::APP_NAME}, {"version", config::VERSION}});
  });
}

}  // namespace pellory
