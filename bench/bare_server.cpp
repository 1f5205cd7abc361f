// The benchmark's yardstick: a bare cpp-httplib server with the service's transport settings, answering
// GET /api/health with the same body. Usage: bare_server PORT
#include <cstdio>
#include <cstdlib>

#include <httplib.h>

#include "core/config.h"
#include "core/http/reply.h"
#include "core/http/server.h"
#include "platform/platform.h"

using namespace pellory;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bare_server PORT\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const std::string body =
      http::dump({{"code", 200}, {"app", config::APP_NAME}, {"version", config::VERSION}});

  httplib::Server svr;
  int listen_fd = -1;
  http::harden(svr, &listen_fd);
  svr.Get("/api/health", [&body](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/json");
  });
  if (!svr.bind_to_port("127.0.0.1", port)) {
    std::fprintf(stderr, "bare_server: port %d is taken\n", port);
    return 1;
  }
  platform::set_listen_backlog(listen_fd, 1024);  // as the service does
  return svr.listen_after_bind() ? 0 : 1;
}
