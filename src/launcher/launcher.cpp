/*
 * Decides whether this process serves or hands over to one already running, and opens the
 * interface in a browser. Two files in the data directory carry the state shared between
 * processes: .instance.lock is held by the live instance, .port says where it serves.
 * already_running accepts only an HTTP answer that names this application, while port_free just
 * asks whether anything answers on the port. goto_running and open_when_ready poll the first of
 * these against a deadline before they call open_url, and alert the user when the time runs out.
 */
#include "launcher/launcher.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "core/config.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/platform.h"

namespace pellory::launcher {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool has_switch(int argc, char** argv, const char* name) {
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == name) return true;
  return false;
}

void alert(const std::string& msg, bool error) {
  platform::alert(msg, error, config::APP_NAME);
  if (error) log::get()->error(msg);
  else log::get()->info(msg);
}

bool already_running(int port) {
  httplib::Client cli("127.0.0.1", port);
  cli.set_connection_timeout(2);
  cli.set_read_timeout(2);
  auto res = cli.Get("/api/health");
  if (!res || res->status != 200) return false;
  // With exceptions off, a body that is not JSON becomes a discarded value, which is no object; a
  // missing "app" compares as null. Both count as another program.
  auto body = nlohmann::ordered_json::parse(res->body, nullptr, false);
  return body.is_object() && body.value("app", nlohmann::ordered_json()) == config::APP_NAME;
}

bool port_free(int port) { return !platform::tcp_port_answers(port); }

bool acquire_lock(const fs::path& data_dir) {
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  // Only Busy refuses the start. Any other result lets it go on, and a directory that could not be
  // created is not reported here.
  return platform::lock_for_process_life(data_dir / ".instance.lock") != platform::LockResult::Busy;
}

int read_port(const fs::path& data_dir, int base_port) {
  std::ifstream in(data_dir / ".port", std::ios::binary);
  if (!in) return base_port;
  std::stringstream ss;
  ss << in.rdbuf();
  long long v = 0;
  // The range is checked while the value is still a long long, so the cast below cannot change it:
  // "0", "70000" and "abc" all give base_port.
  if (!text::parse_int(text::trim(ss.str()), v) || v < 1 || v > 65535) return base_port;
  return static_cast<int>(v);
}

void write_port(const fs::path& data_dir, int port) {
  std::ofstream out(data_dir / ".port", std::ios::binary | std::ios::trunc);
  out << port;
}

void clear_port(const fs::path& data_dir) {
  std::error_code ec;
  fs::remove(data_dir / ".port", ec);
}

static std::string local_url(int port) { return "http://127.0.0.1:" + std::to_string(port) + "/web/index.html"; }

void goto_running(const fs::path& data_dir, int base_port, const Options& opt) {
  int port = read_port(data_dir, base_port);
  auto deadline = std::chrono::steady_clock::now() + 5s;
  // The first probe comes before any sleep, so an instance that is up is opened at once; the loop
  // is for one that has not begun to answer.
  bool up = already_running(port);
  while (!up && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(300ms);
    up = already_running(port);
  }
  if (!up) {
    alert(std::string(config::APP_NAME) + " 已经在运行，但连不上（端口 " + std::to_string(port) +
          "）。\n\n请重启电脑后再试。\n数据目录：" + data_dir.string());
    return;
  }
  if (!opt.silent) open_url(local_url(port), data_dir);
  std::cout << "  " << config::APP_NAME << " 已经在运行（端口 " << port << "）。" << std::endl;
}

int pick_port(const fs::path& data_dir, int base_port, const Options& opt) {
  // Must come before port_free: our own instance occupies the port too, and would otherwise pass
  // for another program and get a second copy beside it.
  if (already_running(base_port)) {
    goto_running(data_dir, base_port, opt);
    std::exit(0);
  }
  if (port_free(base_port)) return base_port;
  for (int port = base_port + 1; port <= base_port + kPortSpan; ++port) {
    if (port_free(port)) {
      std::cout << "  [提示] 端口 " << base_port << " 被别的程序占用，改用 " << port << "。" << std::endl;
      return port;
    }
  }
  alert("端口 " + std::to_string(base_port) + "~" + std::to_string(base_port + kPortSpan - 1) +
        " 全被占用，程序起不来。\n\n请重启电脑后再试；还不行请联系服务商。\n数据目录：" + data_dir.string());
  std::exit(1);
}

std::string banner(const std::string& url, int port, const std::string& lan_ip, const fs::path& data_dir,
                   bool silent) {
  const std::string rule(52, '=');
  std::string out = rule + "\n";
  out += std::string("  ") + config::APP_NAME + " 已启动" + (silent ? "（静默，随开机运行）" : "") + "\n";
  out += "  本机访问：" + url + "\n";
  out += "  局域网访问：http://" + lan_ip + ":" + std::to_string(port) + "/web/index.html\n";
  out += "  数据目录：" + data_dir.string() + "\n";
  out += "  右下角托盘图标：双击打开界面，右键可退出（数据已实时落盘）\n";
  out += rule + "\n";
  return out;
}

void open_url(const std::string& url, const fs::path& data_dir) {
  // The first candidate that opens ends the search. When the default browser fails as well, the
  // address goes to the log only, without a dialog.
  for (const auto& browser : platform::browser_candidates())
    if (platform::open_app_window(browser, url, data_dir / "browser" / "chrome")) return;
  if (!platform::open_default_browser(url))
    log::get()->warn("没有找到可以打开界面的浏览器，请手动打开 " + url);
}

void open_when_ready(int port, const std::string& url, const fs::path& data_dir) {
  auto deadline = std::chrono::steady_clock::now() + 90s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (already_running(port)) {
      open_url(url, data_dir);
      return;
    }
    std::this_thread::sleep_for(250ms);
  }
  alert(std::string(config::APP_NAME) + " 没能启动（端口 " + std::to_string(port) + "）。\n\n数据目录：" +
        data_dir.string() + "\n日志文件：" + (data_dir / "logs" / "app.log").string() +
        "\n\n先重启电脑再试一次；还不行把这个日志文件发给服务商。");
}

}  // namespace pellory::launcher
