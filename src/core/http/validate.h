// Declarative request validation: a handler lists its fields (lists with their elements included), gets a typed
// Input or a 422 with every problem.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/http/request.h"

namespace pellory::http {

using json = nlohmann::ordered_json;

// Bounds that keep arithmetic safe; they never decide a sign (handlers keep their own "must be above 0" rules).
inline constexpr long long kMaxQty = 1'000'000'000;          // |quantity|
inline constexpr long long kMaxMoney = 1'000'000'000'000;    // |money|, in cents
inline constexpr double kMaxReal = 1e12;                     // |real|
inline constexpr size_t kMaxListItems = 1000;                // a list without a limit of its own
inline constexpr long long kMaxPage = 1'000'000;
inline constexpr long long kMaxLimit = 100'000;
inline constexpr size_t kMaxText = 2000;                     // characters of a text without a column size

// Str: a text of at most `max_len` characters, kMaxText unless the field gives its column's size; Day: a business
// day, a real calendar date written YYYY-MM-DD (an empty text is no day: the field's fallback, unless required);
// Int: any 64-bit integer (ids, flags); Qty and Money: integers within their bounds; Num: a finite real within
// kMaxReal; RealQty: a real quantity (materials, losses) within kMaxQty; StrList: a list of texts, each bounded like
// a Str; List: a list whose elements are objects (`elements`) or values of `element_type`.
enum class Type { Str, Day, Int, Qty, Money, Num, RealQty, Bool, StrList, List, Any };

// The refusal of a day that is not a real calendar date in the one accepted form.
inline constexpr const char* kBadDay = "日期格式应为 YYYY-MM-DD";

// How long a list may be, checked before any element is read. A list with a limit of its own says how it is
// refused (its status and text); any other list answers 422 beyond kMaxListItems.
struct ListLimit {
  size_t max = kMaxListItems;
  int status = 422;
  std::string text;
};

struct Field {
  std::string name;
  Type type = Type::Str;
  bool required = false;
  json fallback = nullptr;        // value when the member is not sent
  bool nullable = true;           // whether null is accepted
  std::optional<double> ge, le;   // bounds of numbers
  std::optional<size_t> min_len;  // bounds of texts, in characters; without max_len a text stops at kMaxText
  std::optional<size_t> max_len;
  // Lists only.
  std::vector<Field> elements;    // the members of each element, for lists of objects
  Type element_type = Type::Any;  // the type of each element, for lists of values
  ListLimit limit;

  // The same field holding at most `chars` characters: the size of the column it is stored in.
  Field up_to(size_t chars) const {
    Field f = *this;
    f.max_len = chars;
    return f;
  }
};

// Shorthands: a required field, and an optional one with its value when not sent.
Field required(std::string name, Type type);
Field optional(std::string name, Type type, json fallback = nullptr);
// A required list of objects, each checked against `elements`.
Field object_list(std::string name, std::vector<Field> elements, ListLimit limit = {});
// A required list of whole numbers (numeric text accepted), such as the `ids` of a batch.
Field int_list(std::string name, ListLimit limit = {});
// A count limit of a query ("limit"): 0 to kMaxLimit.
Field limit_field(std::string name, long long fallback);

class Input {
 public:
  Input(json values, std::set<std::string> sent, std::map<std::string, std::vector<Input>> lists = {})
      : values_(std::move(values)), sent_(std::move(sent)), lists_(std::move(lists)) {}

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
  std::vector<long long> int_list(const std::string& name) const;
  // The checked elements of an object list, in order.
  const std::vector<Input>& list(const std::string& name) const;
  // The value as checked. Asking for a name the schema does not declare is a programming error and throws
  // std::logic_error (a 500), never a silent default.
  const json& raw(const std::string& name) const;

 private:
  json values_;
  std::set<std::string> sent_;
  std::map<std::string, std::vector<Input>> lists_;
};

// Checks a JSON object; `where` is the first location element ("body" or "query").
Input validate(const json& object, const std::vector<Field>& fields, const std::string& where);
Input parse_body(Request& req, const std::vector<Field>& fields);
Input parse_query(const Request& req, const std::vector<Field>& fields);

// Money derived from bounded fields (a line amount, a deposit, an order or payment total): beyond kMaxMoney the
// request is a 422 at `loc` (for example {"body", "items", "2", "qty"}), so no stored balance can overflow.
long long checked_money(long double value, std::vector<std::string> loc);
// A count derived from bounded fields (the tickets an order needs, a ticket balance after a sale): beyond kMaxQty the
// request is a 422 at `loc`, as for money.
long long checked_qty(long double value, std::vector<std::string> loc);

}  // namespace pellory::http
