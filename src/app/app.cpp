#include "app/app.h"

#include <stdexcept>

#include <httplib.h>

#include "core/backup.h"
#include "core/cloud_backup.h"
#include "core/db/schema.h"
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
  if (q == std::string::npos || q + 1 == raw.target.size()) return redirect(location);
  return redirect(location + "?" + raw.target.substr(q + 1));
}

}  // namespace

App::App(const config::Config& cfg) {
  fs::path web = config::bundle_dir() / "web";
  if (!fs::is_regular_file(web / "index.html"))
    throw std::runtime_error("前端文件缺失：" + (web / "index.html").string());

  db::open(cfg.db_file);
  db::init(app::all_tables(), app::seed_steps(), app::upgrade_hooks());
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
