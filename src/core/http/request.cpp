/*
 * Gives handlers a view of the transport's request. It keeps a reference to that request and hands
 * out references into it, so the raw request must outlive this object. Input that cannot be read
 * is thrown as a ValidationError.
 */
#include "core/http/request.h"

#include <httplib.h>

#include "core/http/errors.h"
#include "core/text.h"

namespace pellory::http {

Request::Request(const httplib::Request& raw, std::vector<std::pair<std::string, std::string>> path_params)
    : raw_(raw), path_params_(std::move(path_params)) {}

const std::string& Request::method() const { return raw_.method; }
const std::string& Request::path() const { return raw_.path; }
std::string Request::header(const std::string& name) const { return raw_.get_header_value(name); }
const std::string& Request::client_address() const { return raw_.remote_addr; }

// Keeps an absent parameter (nullopt) apart from one sent with an empty value.
std::optional<std::string> Request::query(const std::string& name) const {
  if (!raw_.has_param(name)) return std::nullopt;
  return raw_.get_param_value(name);
}

const std::string& Request::body() const { return raw_.body; }

const std::string* Request::file(const std::string& name) const {
  auto it = raw_.files.find(name);
  return it == raw_.files.end() ? nullptr : &it->second.content;
}

const nlohmann::ordered_json& Request::json_body() {
  // Parsed on first use and kept, so later calls return the same object. A failed parse stores
  // nothing, and the next call throws again.
  if (!body_json_) {
    if (text::trim(raw_.body).empty()) {
      body_json_ = nlohmann::ordered_json::object();
    } else {
      // The false turns parse exceptions off; bad input comes back as a discarded value instead.
      auto parsed = nlohmann::ordered_json::parse(raw_.body, nullptr, false);
      if (parsed.is_discarded()) throw ValidationError({"body"}, "请求内容不是有效的 JSON");
      body_json_ = std::move(parsed);
    }
  }
  return *body_json_;
}

const std::string& Request::path_param(const std::string& name) const {
  for (const auto& [k, v] : path_params_)
    if (k == name) return v;
  // Static, because the caller gets a reference that must stay valid after the return.
  static const std::string empty;
  return empty;
}

long long Request::path_int(const std::string& name) const {
  long long v = 0;
  if (!text::parse_int(path_param(name), v)) throw ValidationError({"path", name}, "必须是整数");
  return v;
}

}  // namespace pellory::http
