// Declarative request validation: a handler lists its fields, gets a typed Input or a 422 with every problem.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/http/request.h"

namespace pellory::http {

using json = nlohmann::ordered_json;

enum class Type { Str, Int, Num, Bool, StrList, Any };

struct Field {
  std::string name;
  Type type = Type::Str;
  bool required = false;
  json fallback = nullptr;        // value when the member is not sent
  bool nullable = true;           // whether null is accepted
  std::optional<double> ge, le;   // bounds of numbers
  std::optional<size_t> min_len;  // bounds of texts, in characters
  std::optional<size_t> max_len;
};

// Shorthands: a required field, and an optional one with its value when not sent.
Field required(std::string name, Type type);
Field optional(std::string name, Type type, json fallback = nullptr);

class Input {
 public:
  Input(json values, std::set<std::string> sent) : values_(std::move(values)), sent_(std::move(sent)) {}

  // Whether the client sent the member at all (for updates that apply only what was sent).
  bool sent(const std::string& name) const { return sent_.count(name) > 0; }
  bool is_null(const std::string& name) const;
  std::string str(const std::string& name) const;
  std::optional<std::string> opt_str(const std::string& name) const;
  long long i64(const std::string& name) const;
  std::optional<long long> opt_i64(const std::string& name) const;
  double num(const std::string& name) const;
  std::optional<double> opt_num(const std::string& name) const;
  bool flag(const std::string& name) const;
  std::vector<std::string> str_list(const std::string& name) const;
  const json& raw(const std::string& name) const;

 private:
  json values_;
  std::set<std::string> sent_;
};

// Checks a JSON object; `where` is the first location element ("body" or "query").
Input validate(const json& object, const std::vector<Field>& fields, const std::string& where);
Input parse_body(Request& req, const std::vector<Field>& fields);
Input parse_query(const Request& req, const std::vector<Field>& fields);

}  // namespace pellory::http
