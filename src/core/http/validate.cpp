#include "core/http/validate.h"

#include <cmath>

#include <httplib.h>

#include "core/http/errors.h"
#include "core/text.h"

namespace pellory::http {

Field required(std::string name, Type type) {
  Field f;
  f.name = std::move(name);
  f.type = type;
  f.required = true;
  f.nullable = false;
  return f;
}

Field optional(std::string name, Type type, json fallback) {
  Field f;
  f.name = std::move(name);
  f.type = type;
  f.fallback = std::move(fallback);
  return f;
}

namespace {

std::string bound_text(double v) {
  if (std::floor(v) == v && std::fabs(v) < 1e15) return std::to_string(static_cast<long long>(v));
  std::string s = std::to_string(v);
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

// Reads one value as the declared type; returns the message of the problem, or empty when it is fine.
std::string coerce(const Field& f, const json& in, json& out) {
  switch (f.type) {
    case Type::Str:
      if (!in.is_string()) return "必须是文本";
      out = in;
      break;
    case Type::Int: {
      long long v = 0;
      if (in.is_number_integer()) {
        v = in.get<long long>();
      } else if (in.is_number_float()) {
        double d = in.get<double>();
        if (!std::isfinite(d) || std::floor(d) != d || std::fabs(d) > 9e15) return "必须是整数";
        v = static_cast<long long>(d);
      } else if (in.is_string()) {
        if (!text::parse_int(text::trim(in.get<std::string>()), v)) return "必须是整数";
      } else {
        return "必须是整数";
      }
      out = v;
      break;
    }
    case Type::Num: {
      double d = 0;
      if (in.is_number()) d = in.get<double>();
      else if (!(in.is_string() && text::parse_number(in.get<std::string>(), d))) return "必须是数字";
      if (!std::isfinite(d)) return "必须是数字";
      out = d;
      break;
    }
    case Type::Bool:
      if (in.is_boolean()) out = in;
      else if (in.is_number_integer() && (in == 0 || in == 1)) out = in == 1;
      else if (in.is_string() && (in == "true" || in == "false" || in == "1" || in == "0"))
        out = (in == "true" || in == "1");
      else return "必须是 true 或 false";
      break;
    case Type::StrList:
      if (!in.is_array()) return "必须是列表";
      for (const auto& e : in)
        if (!e.is_string()) return "列表里只能是文本";
      out = in;
      break;
    case Type::Any:
      out = in;
      break;
  }
  if (out.is_number()) {
    double d = out.get<double>();
    if (f.ge && d < *f.ge) return "不能小于 " + bound_text(*f.ge);
    if (f.le && d > *f.le) return "不能大于 " + bound_text(*f.le);
  }
  if (out.is_string()) {
    size_t n = text::char_count(out.get_ref<const std::string&>());
    if (f.min_len && n < *f.min_len) return "至少 " + std::to_string(*f.min_len) + " 个字";
    if (f.max_len && n > *f.max_len) return "最多 " + std::to_string(*f.max_len) + " 个字";
  }
  return {};
}

}  // namespace

Input validate(const json& object, const std::vector<Field>& fields, const std::string& where) {
  if (!object.is_object()) throw ValidationError({where}, "必须是 JSON 对象");
  std::vector<Problem> problems;
  json values = json::object();
  std::set<std::string> sent;
  for (const auto& f : fields) {
    auto it = object.find(f.name);
    if (it == object.end()) {
      if (f.required) problems.push_back({{where, f.name}, "必填"});
      else values[f.name] = f.fallback;
      continue;
    }
    sent.insert(f.name);
    if (it->is_null()) {
      if (f.nullable) values[f.name] = nullptr;
      else problems.push_back({{where, f.name}, f.required ? "必填" : "不能为空"});
      continue;
    }
    json out;
    if (std::string msg = coerce(f, *it, out); !msg.empty()) problems.push_back({{where, f.name}, msg});
    else values[f.name] = std::move(out);
  }
  if (!problems.empty()) throw ValidationError(std::move(problems));
  return Input(std::move(values), std::move(sent));
}

Input parse_body(Request& req, const std::vector<Field>& fields) { return validate(req.json_body(), fields, "body"); }

Input parse_query(const Request& req, const std::vector<Field>& fields) {
  json object = json::object();
  for (const auto& f : fields)
    if (auto v = req.query(f.name)) object[f.name] = *v;
  return validate(object, fields, "query");
}

bool Input::is_null(const std::string& name) const {
  auto it = values_.find(name);
  return it == values_.end() || it->is_null();
}

const json& Input::raw(const std::string& name) const {
  static const json null_value;
  auto it = values_.find(name);
  return it == values_.end() ? null_value : *it;
}

std::string Input::str(const std::string& name) const {
  const json& v = raw(name);
  return v.is_string() ? v.get<std::string>() : std::string();
}

std::optional<std::string> Input::opt_str(const std::string& name) const {
  const json& v = raw(name);
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

long long Input::i64(const std::string& name) const { return opt_i64(name).value_or(0); }

std::optional<long long> Input::opt_i64(const std::string& name) const {
  const json& v = raw(name);
  if (!v.is_number()) return std::nullopt;
  return v.get<long long>();
}

double Input::num(const std::string& name) const { return opt_num(name).value_or(0.0); }

std::optional<double> Input::opt_num(const std::string& name) const {
  const json& v = raw(name);
  if (!v.is_number()) return std::nullopt;
  return v.get<double>();
}

bool Input::flag(const std::string& name) const {
  const json& v = raw(name);
  return v.is_boolean() ? v.get<bool>() : false;
}

std::vector<std::string> Input::str_list(const std::string& name) const {
  std::vector<std::string> out;
  const json& v = raw(name);
  if (v.is_array())
    for (const auto& e : v) out.push_back(e.get<std::string>());
  return out;
}

}  // namespace pellory::http
