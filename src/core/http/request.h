// The request as handlers see it: method, path, matched path parameters, query, headers and JSON body.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace httplib {
struct Request;
}

namespace pellory::http {

class Request {
 public:
  Request(const httplib::Request& raw, std::vector<std::pair<std::string, std::string>> path_params);

  const std::string& method() const;
  const std::string& path() const;
  std::string header(const std::string& name) const;
  // The address of the peer that sent the request.
  const std::string& client_address() const;
  std::optional<std::string> query(const std::string& name) const;
  const std::string& body() const;
  // The body read as JSON; an empty body is an empty object. A body that is not JSON is a 422.
  const nlohmann::ordered_json& json_body();
  // The content of the file sent in field `name` of a multipart form; null when the form has no such file.
  const std::string* file(const std::string& name) const;

  // The raw text of a path parameter of the matched route.
  const std::string& path_param(const std::string& name) const;
  // A path parameter read as a whole number; anything else is a 422.
  long long path_int(const std::string& name) const;

  const httplib::Request& raw() const { return raw_; }

 private:
  const httplib::Request& raw_;
  std::vector<std::pair<std::string, std::string>> path_params_;
  std::optional<nlohmann::ordered_json> body_json_;
};

}  // namespace pellory::http
