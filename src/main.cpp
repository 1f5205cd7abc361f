// The launcher entry: maintenance switches, single instance, port choice, then the service until it stops.
#include <atomic>
#include <iostream>
#include <memory>
#include <thread>

#include "app/app.h"
#include "core/config.h"
#include "core/http/server.h"
#include "core/log.h"
#include "core/restore_boot.h"
#include "launcher/launcher.h"
#include "platform/platform.h"

using namespace pellory;

namespace {

// Runs one instance from start to stop and returns the exit code. The order matters: the lock
// comes before the database swap, the swap before App is built, and the port is chosen before
// anything prints or listens on it.
int serve(int argc, char** argv, const config::Config& cfg) {
  launcher::Options opt;
  opt.silent = launcher::has_switch(argc, argv, "--silent");

  log::setup_file(cfg.data_dir);
  auto logger = log::get();

  if (!launcher::acquire_lock(cfg.data_dir)) {
    launcher::goto_running(cfg.data_dir, cfg.port, opt);
    return 0;
  }

  std::string restored;
  bool restore_failed = false;
  try {
    restored = restore_boot::apply_pending(cfg.data_dir, cfg.db_file);
  } catch (const restore_boot::RestoreRefused& e) {
    restored = e.what();  // logged at error level by the swap; the old database stays, nothing to retry
    restore_failed = true;
  } catch (const std::exception& e) {
    logger->error(log::with_failure("启动换库失败", e));
    restored = std::string(e.what()) +
               "\n\n数据还是恢复之前那一份，继续开单不受影响。要再试一次：设置 → 云端备份 → 云端备份记录 → 恢复这一份。";
    restore_failed = true;
  }
  // An empty text means there is nothing to tell. After a failed swap the start still goes on,
  // with the alert shown as an error.
  if (!restored.empty()) {
    logger->warn(restored);
    std::cout << "  " << restored << std::endl;
    if (!opt.silent) launcher::alert(restored, restore_failed);
  }

  int port = launcher::pick_port(cfg.data_dir, cfg.port, opt);
  // Written before the server listens, so a second launch can find the port early; goto_running
  // waits for the answer.
  launcher::write_port(cfg.data_dir, port);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/web/index.html";
  logger->info(std::string(config::APP_NAME) + " " + config::VERSION + " 启动：端口 " + std::to_string(port) +
               "，数据目录 " + cfg.data_dir.string());
  std::cout << launcher::banner(url, port, platform::lan_ip(), cfg.data_dir, opt.silent) << std::flush;

  std::unique_ptr<App> app;
  try {
    app = std::make_unique<App>(cfg);
  } catch (const std::exception& e) {
    // A StartFailure carries a text ready for the user; any other exception gets the application
    // name and a prefix.
    const bool own = dynamic_cast<const StartFailure*>(&e) != nullptr;
    launcher::alert(own ? std::string(e.what()) : std::string(config::APP_NAME) + " 启动失败：" + e.what());
    launcher::clear_port(cfg.data_dir);
    return 1;
  }
  http::Server server(app->router());
  platform::on_interrupt([&server] { server.stop(); });

  bool ok = server.bind("0.0.0.0", port);
  if (ok) {
    // Started before listen_after_bind, which holds this thread while the service runs. The thread
    // is detached, so it takes copies and no references to locals of serve.
    if (!opt.silent)
      std::thread([port, url, dir = cfg.data_dir] { launcher::open_when_ready(port, url, dir); }).detach();
    ok = server.listen_after_bind();
  }
  if (!ok) {
    logger->error("服务启动失败");
    launcher::alert(std::string(config::APP_NAME) + " 启动失败：端口 " + std::to_string(port) +
                    " 无法监听\n\n数据目录：" + cfg.data_dir.string() + "\n\n重启电脑再试一次；还不行请联系服务商。");
  }
  // Reached after a normal stop as well as a failure, so .port does not outlive the service.
  launcher::clear_port(cfg.data_dir);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  platform::bind_missing_std_streams();
  const config::Config* cfg = nullptr;
  try {
    cfg = &config::load();
  } catch (const config::ConfigError& e) {
    // Calls the platform directly because launcher::alert also logs, and the log file is set up
    // only in serve, from the configuration that failed to load.
    platform::alert(std::string(config::APP_NAME) + " 无法启动：" + e.what(), true, config::APP_NAME);
    return 2;
  }
  try {
    return serve(argc, argv, *cfg);
  } catch (const std::exception& e) {
    log::get()->error(log::with_failure("程序异常退出", e));
    std::cerr << "程序异常退出：" << e.what() << std::endl;
    return 1;
  }
}
