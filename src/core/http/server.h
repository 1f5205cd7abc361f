// The HTTP transport: cpp-httplib with the settings we measured, handing every request to the Router.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "core/http/router.h"

namespace httplib {
class Server;
}

namespace pellory::http {

// What the transport reads at most; each route's own limit is checked before its body is read.
inline constexpr size_t kMaxBodyBytes = kMaxUploadBody;

class Server {
 public:
  explicit Server(const Router& router);
  ~Server();

  // Binds host:port; false when the port cannot be had.
  bool bind(const std::string& host, int port);
  // Serves until stop(); false when the server failed.
  bool listen_after_bind();
  void stop();
  bool is_running() const;

 private:
  const Router& router_;
  std::unique_ptr<httplib::Server> svr_;
  int listen_fd_ = -1;
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> finished_{false};
};

// Applies the measured settings to a cpp-httplib server (shared with the bare server of the benchmark).
void harden(httplib::Server& svr, int* listen_fd);

}  // namespace pellory::http
