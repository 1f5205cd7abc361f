#include "core/http/server.h"

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <httplib.h>

#include "core/http/errors.h"
#include "platform/platform.h"

namespace pellory::http {

namespace {

constexpr int kWorkers = 64;
constexpr int kBacklog = 1024;

// The workers that serve connections. Our own queue rather than the library's ThreadPool: that class is
// compiled into the library as well, and deleting the one we make from inside the library mismatches sizes.
class WorkerPool final : public httplib::TaskQueue {
 public:
  explicit WorkerPool(size_t n) {
    for (size_t i = 0; i < n; ++i) threads_.emplace_back([this] { work(); });
  }
  ~WorkerPool() override { shutdown(); }
  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard lk(mutex_);
      jobs_.push_back(std::move(fn));
    }
    cond_.notify_one();
  }
  void shutdown() override {
    {
      std::lock_guard lk(mutex_);
      if (stopping_) return;
      stopping_ = true;
    }
    cond_.notify_all();
    for (auto& t : threads_) t.join();
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lk(mutex_);
        cond_.wait(lk, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }
  std::vector<std::thread> threads_;
  std::deque<std::function<void()>> jobs_;
  std::mutex mutex_;
  std::condition_variable cond_;
  bool stopping_ = false;
};

void write(const Reply& r, httplib::Response& res) {
  res.status = r.status;
  for (const auto& [k, v] : r.headers) res.set_header(k, v);
  if (!r.body.empty() || !r.content_type.empty()) res.set_content(r.body, r.content_type);
}

bool lower_equals(std::string a, const char* b) {
  for (auto& c : a) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return a == b;
}

}  // namespace

void harden(httplib::Server& svr, int* listen_fd) {
  svr.set_tcp_nodelay(true);
  // SO_REUSEADDR only: SO_REUSEPORT would let a second instance bind the same port unnoticed.
  svr.set_socket_options([listen_fd](socket_t sock) {
    platform::set_reuse_addr(static_cast<int>(sock));
    if (listen_fd) *listen_fd = static_cast<int>(sock);
  });
  svr.new_task_queue = [] { return new WorkerPool(kWorkers); };
  svr.set_keep_alive_timeout(2);
  svr.set_keep_alive_max_count(100);
  svr.set_payload_max_length(kMaxBodyBytes);
}

Server::Server(const Router& router) : router_(router), svr_(std::make_unique<httplib::Server>()) {
  harden(*svr_, &listen_fd_);

  svr_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    // Refused before the body is read: we take plain bodies of a known length only.
    if (req.has_header("Transfer-Encoding")) {
      write(error_reply(411, "请求内容需要给出长度"), res);
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.has_header("Content-Encoding") && !lower_equals(req.get_header_value("Content-Encoding"), "identity")) {
      write(error_reply(415, "不支持压缩的请求内容"), res);
      return httplib::Server::HandlerResponse::Handled;
    }
    auto& mutable_req = const_cast<httplib::Request&>(req);
    // A body that will not be read (too large for its route, or sent with a method whose body the transport
    // skips) would be taken for the next request on the connection, so the answer asks the client to close it.
    auto close_after = [&res] { res.set_header("Connection", "close"); };
    if (req.has_header("Content-Length")) {
      unsigned long long length = 0;
      const std::string text = req.get_header_value("Content-Length");
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
      bool parsed = ec == std::errc() && end == text.data() + text.size();
      // The largest body a route takes is refused before it is read.
      if ((parsed && length > router_.max_body(req.method, req.path)) || ec == std::errc::result_out_of_range) {
        write(error_reply(413, "请求内容太大"), res);
        close_after();
        return httplib::Server::HandlerResponse::Handled;
      }
      if (length > 0 && (req.method == "GET" || req.method == "HEAD" || req.method == "OPTIONS")) close_after();
    }
    // The transport would compress answers (brotli at its slowest setting) whenever a client accepts it;
    // on the shop's network that costs far more time than it saves, so answers go out as they are.
    mutable_req.headers.erase("Accept-Encoding");
    // Without a length or a transfer coding a request has no body (RFC 9112); say so, so the transport
    // does not refuse a bodiless POST such as a void.
    if (!req.has_header("Content-Length")) mutable_req.set_header("Content-Length", "0");
    // Cross-origin pre-flight: any origin, method and header are allowed (no credentials).
    if (req.method == "OPTIONS" && req.has_header("Origin") && req.has_header("Access-Control-Request-Method")) {
      res.status = 200;
      res.set_header("Access-Control-Allow-Methods", "DELETE, GET, HEAD, OPTIONS, PATCH, POST, PUT");
      res.set_header("Access-Control-Max-Age", "600");
      if (req.has_header("Access-Control-Request-Headers"))
        res.set_header("Access-Control-Allow-Headers", req.get_header_value("Access-Control-Request-Headers"));
      res.set_content("OK", "text/plain; charset=utf-8");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  httplib::Server::Handler dispatch = [this](const httplib::Request& req, httplib::Response& res) {
    write(router_.handle(req), res);
  };
  svr_->Get(".*", dispatch);
  svr_->Options(".*", dispatch);
  svr_->Post(".*", dispatch);
  svr_->Put(".*", dispatch);
  svr_->Patch(".*", dispatch);
  svr_->Delete(".*", dispatch);

  svr_->set_post_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    if (req.has_header("Origin")) res.set_header("Access-Control-Allow-Origin", "*");
  });

  // Answers the transport produced itself (malformed request, body too large) still carry a detail.
  svr_->set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    const char* detail = res.status == 413 ? "请求内容太大" : res.status == 404 ? "Not Found" : "Bad Request";
    res.set_content(dump({{"detail", detail}}), "application/json");
    return httplib::Server::HandlerResponse::Handled;
  }));
  svr_->set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    write(error_reply(500, unexpected_detail("")), res);
  });
}

Server::~Server() = default;

bool Server::bind(const std::string& host, int port) {
  if (!svr_->bind_to_port(host, port)) return false;
  if (listen_fd_ >= 0) platform::set_listen_backlog(listen_fd_, kBacklog);
  return true;
}

bool Server::listen_after_bind() {
  // The transport ignores a stop asked for before it listens (a Ctrl+C during start-up); pass it on late.
  std::thread late([this] {
    while (!svr_->is_running() && !finished_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (stop_requested_ && !finished_) svr_->stop();
  });
  bool ok = svr_->listen_after_bind();
  finished_ = true;
  late.join();
  return ok;
}

void Server::stop() {
  stop_requested_ = true;
  svr_->stop();
}
bool Server::is_running() const { return svr_->is_running(); }

}  // namespace pellory::http
