/*
 * Turns untyped JSON into checked Input objects by walking a list of Field declarations.
 * parse_body and parse_query both end in validate, which runs check_object; that hands scalars to
 * coerce and lists to read_list, which calls check_object again for elements that are objects.
 * Problems gather in one shared vector along the way, each with its location, and validate throws
 * them together at the end. A handler therefore holds an Input only when no problem was found, and
 * its accessors rely on that. Members that no Field declares are ignored.
 */
#include "core/http/validate.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/days.h"
#include "core/http/errors.h"
#include "core/text.h"

namespace pellory::http {

// Required also means not nullable: a missing member and an explicit null are both refused.
Field required(std::string name, Type type) {
  Field f;
  f.name = std::move(name);
  f.type = type;
  f.required = true;
  f.nullable = false;
  return f;
}

// The field stays nullable, and the fallback stands in only for a missing member; an explicit null
// is kept as null.
Field optional(std::string name, Type type, json fallback) {
  Field f;
  f.name = std::move(name);
  f.type = type;
  f.fallback = std::move(fallback);
  return f;
}

// A non-empty `elements` is what makes read_list treat the entries as objects; the results are
// then read through Input::list.
Field object_list(std::string name, std::vector<Field> elements, ListLimit limit) {
  Field f = required(std::move(name), Type::List);
  f.elements = std::move(elements);
  f.limit = std::move(limit);
  return f;
}

Field int_list(std::string name, ListLimit limit) {
  Field f = required(std::move(name), Type::List);
  f.element_type = Type::Int;
  f.limit = std::move(limit);
  return f;
}

Field limit_field(std::string name, long long fallback) {
  Field f = optional(std::move(name), Type::Int, fallback);
  f.ge = 0;
  f.le = static_cast<double>(kMaxLimit);
  return f;
}

namespace {

using Loc = std::vector<std::string>;

// Whole bounds print without decimals, and the size test keeps the cast within range. Others lose
// their trailing zeros: 0.5 becomes "0.500000", then "0.5".
std::string bound_text(double v) {
  if (std::floor(v) == v && std::fabs(v) < 1e15) return std::to_string(static_cast<long long>(v));
  std::string s = std::to_string(v);
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

// Both ends are allowed: exactly max or -max passes. An empty text means no problem.
std::string magnitude_problem(long double v, long long max) {
  if (v > max) return "不能超过 " + std::to_string(max);
  if (v < -max) return "不能低于 -" + std::to_string(max);
  return {};
}

// Tells why parse_int failed: "99999999999999999999" is all digits and so out of range, while
// "12a" or a lone "-" is no whole number.
bool all_digits(const std::string& s) {
  size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
  if (i == s.size()) return false;
  for (; i < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// A whole number within 64 bits: JSON integers, integral reals and numeric text. Beyond 64 bits is out of range,
// never wrapped.
std::string read_int(const json& in, long long& v) {
  // 2^63 is exact as a double but the largest long long is not, so the upper test below is >=
  // while the lower one still admits -2^63.
  constexpr double kTwo63 = 9223372036854775808.0;
  // Must come before the is_number_integer branch, which is also true for unsigned values and
  // would wrap those above the signed maximum.
  if (in.is_number_unsigned()) {
    auto u = in.get<unsigned long long>();
    if (u > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) return "超出范围";
    v = static_cast<long long>(u);
  } else if (in.is_number_integer()) {
    v = in.get<long long>();
  } else if (in.is_number_float()) {
    double d = in.get<double>();
    if (!std::isfinite(d)) return "必须是整数";
    if (d >= kTwo63 || d < -kTwo63) return "超出范围";
    if (std::floor(d) != d) return "必须是整数";
    v = static_cast<long long>(d);
  } else if (in.is_string()) {
    std::string t = text::trim(in.get<std::string>());
    if (!text::parse_int(t, v)) return all_digits(t) ? "超出范围" : "必须是整数";
  } else {
    return "必须是整数";
  }
  return {};
}

// The finite check covers numbers and numeric text alike, and comes before the magnitude test
// because NaN would pass every comparison there.
std::string read_real(const json& in, double& d) {
  if (in.is_number()) d = in.get<double>();
  else if (!(in.is_string() && text::parse_number(in.get<std::string>(), d))) return "必须是数字";
  if (!std::isfinite(d)) return "必须是数字";
  if (std::fabs(d) > kMaxReal) return magnitude_problem(d, static_cast<long long>(kMaxReal));
  return {};
}

// Reads one value as the declared scalar type; returns the message of the problem, or empty when it is fine.
std::string coerce(const Field& f, const json& in, json& out) {
  switch (f.type) {
    case Type::Str: {
      if (!in.is_string()) return "必须是文本";
      // Lengths are counted in characters, not bytes, so a Chinese text is not charged three times
      // per character.
      size_t n = text::char_count(in.get_ref<const std::string&>());
      if (f.min_len && n < *f.min_len) return "至少 " + std::to_string(*f.min_len) + " 个字";
      if (size_t max = f.max_len.value_or(kMaxText); n > max) return "不能超过 " + std::to_string(max) + " 个字";
      out = in;
      break;
    }
    case Type::Day: {
      if (!in.is_string()) return kBadDay;
      const auto& day = in.get_ref<const std::string&>();
      // A cleared date picker sends an empty text: the day was not given.
      if (day.empty() && !f.required) out = f.fallback;
      else if (days::parse(day)) out = in;
      else return kBadDay;
      break;
    }
    case Type::Int:
    case Type::Qty:
    case Type::Money: {
      long long v = 0;
      // read_int settles the 64-bit range first; the narrower bounds of Qty and Money are then
      // applied to a value that cannot have wrapped.
      if (std::string msg = read_int(in, v); !msg.empty()) return msg;
      if (f.type == Type::Qty)
        if (std::string msg = magnitude_problem(v, kMaxQty); !msg.empty()) return msg;
      if (f.type == Type::Money)
        if (std::string msg = magnitude_problem(v, kMaxMoney); !msg.empty()) return msg;
      out = v;
      break;
    }
    case Type::Num:
    case Type::RealQty: {
      double d = 0;
      if (std::string msg = read_real(in, d); !msg.empty()) return msg;
      if (f.type == Type::RealQty)
        if (std::string msg = magnitude_problem(d, kMaxQty); !msg.empty()) return msg;
      out = d;
      break;
    }
    // Takes true and false, the integers 0 and 1, and their four text forms, which is what lets
    // query values work; 1.0 is refused because it is a float.
    case Type::Bool:
      if (in.is_boolean()) out = in;
      else if (in.is_number_integer() && (in == 0 || in == 1)) out = in == 1;
      else if (in.is_string() && (in == "true" || in == "false" || in == "1" || in == "0"))
        out = (in == "true" || in == "1");
      else return "必须是 true 或 false";
      break;
    case Type::StrList:  // read by read_list
    case Type::List:
    case Type::Any:
      out = in;
      break;
  }
  // Bounds are tested on the converted value, not the input, so the text "5" is compared as the
  // number 5. Both bounds are inclusive.
  if (out.is_number()) {
    double d = out.get<double>();
    if (f.ge && d < *f.ge) return "不能小于 " + bound_text(*f.ge);
    if (f.le && d > *f.le) return "不能大于 " + bound_text(*f.le);
  }
  return {};
}

Loc joined(const Loc& base, const std::string& name) {
  Loc loc = base;
  loc.push_back(name);
  return loc;
}

Input check_object(const json& object, const std::vector<Field>& fields, const Loc& where,
                   std::vector<Problem>& problems);

// A list: its length first (before any element is read), then every element, problems located by index.
void read_list(const Field& f, const json& in, const Loc& loc, json& values, std::vector<Input>& elements,
               std::vector<Problem>& problems) {
  if (!in.is_array()) {
    problems.push_back({loc, "必须是列表"});
    return;
  }
  // A limit with a status other than 422 throws at once, and the problems gathered so far are
  // dropped in favour of that one answer.
  if (in.size() > f.limit.max) {
    if (f.limit.status != 422) throw HttpError(f.limit.status, f.limit.text);
    problems.push_back({loc, "最多 " + std::to_string(f.limit.max) + " 条"});
    return;
  }
  json out = json::array();
  for (size_t i = 0; i < in.size(); ++i) {
    Loc at = joined(loc, std::to_string(i));
    if (!f.elements.empty()) {
      // The count before and after shows whether this element added a problem; only elements
      // without one are kept.
      size_t before = problems.size();
      Input e = check_object(in[i], f.elements, at, problems);
      if (problems.size() == before) elements.push_back(std::move(e));
      continue;
    }
    // Only the type and the maximum length reach the elements; ge, le and min_len set on the list
    // field are not applied to them.
    Field scalar;
    scalar.type = f.type == Type::StrList ? Type::Str : f.element_type;
    scalar.max_len = f.max_len;
    json v;
    if (in[i].is_null()) problems.push_back({at, "不能为空"});
    else if (std::string msg = coerce(scalar, in[i], v); !msg.empty()) problems.push_back({at, msg});
    else out.push_back(std::move(v));
  }
  // For a list of objects this is an empty array, since the checked elements went into `elements`
  // instead.
  values = std::move(out);
}

// Builds one Input level. Every declared field ends up with a value or a problem, which is why
// Input::raw can take a missing name for an undeclared one.
Input check_object(const json& object, const std::vector<Field>& fields, const Loc& where,
                   std::vector<Problem>& problems) {
  if (!object.is_object()) {
    problems.push_back({where, "必须是 JSON 对象"});
    return Input(json::object(), {});
  }
  json values = json::object();
  std::set<std::string> sent;
  std::map<std::string, std::vector<Input>> lists;
  for (const auto& f : fields) {
    auto it = object.find(f.name);
    // Creates the entry even when the list is not sent, so Input::list returns an empty list
    // instead of throwing.
    if (f.type == Type::List) lists[f.name];
    if (it == object.end()) {
      if (f.required) problems.push_back({joined(where, f.name), "必填"});
      values[f.name] = f.fallback;
      continue;
    }
    // Recorded before the null test: an explicit null counts as sent, so an update can tell "clear
    // this" from "leave it alone".
    sent.insert(f.name);
    if (it->is_null()) {
      if (f.nullable) values[f.name] = nullptr;
      else problems.push_back({joined(where, f.name), f.required ? "必填" : "不能为空"});
      continue;
    }
    if (f.type == Type::List || f.type == Type::StrList) {
      read_list(f, *it, joined(where, f.name), values[f.name], lists[f.name], problems);
      continue;
    }
    json out;
    if (std::string msg = coerce(f, *it, out); !msg.empty()) problems.push_back({joined(where, f.name), msg});
    else values[f.name] = std::move(out);
  }
  return Input(std::move(values), std::move(sent), std::move(lists));
}

}  // namespace

// Throws after the full walk, so the client gets the problems of all fields in one answer.
Input validate(const json& object, const std::vector<Field>& fields, const std::string& where) {
  std::vector<Problem> problems;
  Input in = check_object(object, fields, {where}, problems);
  if (!problems.empty()) throw ValidationError(std::move(problems));
  return in;
}

Input parse_body(Request& req, const std::vector<Field>& fields) { return validate(req.json_body(), fields, "body"); }

// Query values arrive as text and rely on coerce to convert them: "20" for an Int field becomes
// 20. Text that is not valid UTF-8 is refused at once, before it is placed in the JSON object.
Input parse_query(const Request& req, const std::vector<Field>& fields) {
  json object = json::object();
  for (const auto& f : fields)
    if (auto v = req.query(f.name)) {
      if (!text::valid_utf8(*v)) throw ValidationError({"query", f.name}, "不是有效的文字");
      object[f.name] = *v;
    }
  return validate(object, fields, "query");
}

// The range is tested while the value is still a long double, so the cast cannot overflow. The
// cast drops any fraction: 1999.7 becomes 1999.
long long checked_money(long double value, std::vector<std::string> loc) {
  if (std::string msg = magnitude_problem(value, kMaxMoney); !msg.empty())
    throw ValidationError(std::move(loc), "金额" + msg);
  return static_cast<long long>(value);
}

long long checked_qty(long double value, std::vector<std::string> loc) {
  if (std::string msg = magnitude_problem(value, kMaxQty); !msg.empty()) throw ValidationError(std::move(loc), "数量" + msg);
  return static_cast<long long>(value);
}

// The reference points into this Input and must not outlive it.
const json& Input::raw(const std::string& name) const {
  auto it = values_.find(name);
  if (it == values_.end()) throw std::logic_error("field not declared in the request schema: " + name);
  return *it;
}

bool Input::is_null(const std::string& name) const { return raw(name).is_null(); }

// Null reads as an empty text; use opt_str where the two must differ.
std::string Input::str(const std::string& name) const {
  const json& v = raw(name);
  return v.is_string() ? v.get<std::string>() : std::string();
}

std::optional<std::string> Input::opt_str(const std::string& name) const {
  const json& v = raw(name);
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

// Null reads as 0; opt_i64 keeps the difference.
long long Input::i64(const std::string& name) const { return opt_i64(name).value_or(0); }

std::optional<long long> Input::opt_i64(const std::string& name) const {
  const json& v = raw(name);
  if (!v.is_number()) return std::nullopt;
  // A real value loses its fraction here: 2.9 reads as 2.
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

// A null list reads as empty. The elements must already be texts, as StrList ensures; get throws
// on another type.
std::vector<std::string> Input::str_list(const std::string& name) const {
  std::vector<std::string> out;
  const json& v = raw(name);
  if (v.is_array())
    for (const auto& e : v) out.push_back(e.get<std::string>());
  return out;
}

// Meant for lists declared with whole-number elements, where coerce has already turned numeric
// text into numbers.
std::vector<long long> Input::int_list(const std::string& name) const {
  std::vector<long long> out;
  const json& v = raw(name);
  if (v.is_array())
    for (const auto& e : v) out.push_back(e.get<long long>());
  return out;
}

const std::vector<Input>& Input::list(const std::string& name) const {
  auto it = lists_.find(name);
  if (it == lists_.end()) throw std::logic_error("list not declared in the request schema: " + name);
  return it->second;
}

}  // namespace pellory::http
