// Hostile input against every route the modules register: broken JSON, wrong types, numbers beyond any range,
// huge texts and lists, bad bytes, bad tokens. No answer is a 5xx (save the three readable constraint texts),
// a refusal writes nothing, and the server stays up. The route list is read from the router itself, so a new
// route is covered without touching this file.
#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/registry.h"
#include "core/crypto.h"
#include "core/http/router.h"
#include "core/http/validate.h"
#include "fixtures.h"

using namespace pellory;
using namespace pellory::testing;

namespace {

const std::string kSecret = "hostile-test-secret";
const std::string kBossPassword = "qelmo482";

// The only texts a 500 may carry: database constraints turned into sentences.
const std::set<std::string> kConstraintTexts = {"编码或名称重复，请换一个", "关联的数据不存在或已被删除，请刷新后重试",
                                                "有必填项没填，请检查后重试"};

// Members that handlers read, by the kind of value a handler expects there.
enum class Kind { Id, Count, Money, Real, Flag, Text, Day, IdList, TextList, Lines };
struct Member {
  const char* name;
  Kind kind;
};
const Member kMembers[] = {
    {"id", Kind::Id},           {"product_id", Kind::Id},       {"customer_id", Kind::Id},
    {"dept_id", Kind::Id},      {"material_id", Kind::Id},      {"order_id", Kind::Id},
    {"worker_id", Kind::Id},    {"qty", Kind::Count},           {"damaged_qty", Kind::Count},
    {"returned_qty", Kind::Count}, {"damaged", Kind::Count},    {"page", Kind::Count},
    {"size", Kind::Count},      {"limit", Kind::Count},         {"sort_order", Kind::Count},
    {"count", Kind::Count},     {"price", Kind::Money},         {"amount", Kind::Money},
    {"deposit", Kind::Money},   {"unit_price", Kind::Money},    {"paid_amount", Kind::Money},
    {"per_qty", Kind::Real},    {"safety_stock", Kind::Real},   {"show_void", Kind::Flag},
    {"only_owed", Kind::Flag},  {"active_only", Kind::Flag},    {"include_inactive", Kind::Flag},
    {"is_returnable", Kind::Flag}, {"name", Kind::Text},        {"code", Kind::Text},
    {"remark", Kind::Text},     {"container", Kind::Text},      {"method", Kind::Text},
    {"unit", Kind::Text},       {"spec", Kind::Text},           {"category", Kind::Text},
    {"reason", Kind::Text},     {"batch_no", Kind::Text},       {"ltype", Kind::Text},
    {"direction", Kind::Text},  {"shift", Kind::Text},          {"operator", Kind::Text},
    {"supplier", Kind::Text},   {"responsible", Kind::Text},    {"purpose", Kind::Text},
    {"trigger", Kind::Text},    {"keyword", Kind::Text},        {"q", Kind::Text},
    {"sort", Kind::Text},       {"order", Kind::Text},          {"key", Kind::Text},
    {"value", Kind::Text},      {"display_name", Kind::Text},   {"username", Kind::Text},
    {"password", Kind::Text},   {"weight", Kind::Text},         {"ref_type", Kind::Text},
    {"phone", Kind::Text},      {"address", Kind::Text},        {"contact", Kind::Text},
    {"alias", Kind::Text},      {"region", Kind::Text},         {"driver", Kind::Text},
    {"pay_method", Kind::Text}, {"signed_name", Kind::Text},    {"title", Kind::Text},
    {"content", Kind::Text},    {"note", Kind::Text},           {"role_note", Kind::Text},
    {"ctype", Kind::Text},      {"settle_type", Kind::Text},    {"day", Kind::Day},
    {"from", Kind::Day},        {"to", Kind::Day},              {"sign_day", Kind::Day},
    {"expire_date", Kind::Day},
    {"ids", Kind::IdList},      {"ordered_ids", Kind::IdList},  {"perms", Kind::TextList},
    {"items", Kind::Lines},     {"rows", Kind::Lines},
};

bool is_number(Kind k) {
  return k == Kind::Id || k == Kind::Count || k == Kind::Money || k == Kind::Real || k == Kind::Flag;
}
bool is_text(Kind k) { return k == Kind::Text || k == Kind::Day; }
bool is_list(Kind k) { return k == Kind::IdList || k == Kind::TextList || k == Kind::Lines; }

// Numbers written into the JSON text as they are; nlohmann would not hold most of them.
const char* const kRawNumbers[] = {
    "9223372036854775807", "-9223372036854775808", "9223372036854775808", "-9223372036854775809",
    "123456789012345678901234567890", "-123456789012345678901234567890", "18446744073709551616",
    "1e308", "-1e308", "1e400", "-1", "0", "9007199254740993", "0.001", "1000000000001", "-0.0"};

// A placeholder string that is replaced by a raw number once the body is written out.
const std::string kRawMark = "\x01raw\x01";

json plausible(Kind k, bool nested = false) {
  switch (k) {
    case Kind::Id: return 1;
    case Kind::Count: return 1;
    case Kind::Money: return 100;
    case Kind::Real: return 1.5;
    case Kind::Flag: return 0;
    case Kind::Text: return "测试";
    case Kind::Day: return "2026-12-01";
    case Kind::IdList: return json::array({1});
    case Kind::TextList: return json::array({"read"});
    case Kind::Lines: {
      if (nested) return json::array();
      json line = json::object();
      for (const auto& m : kMembers)
        if (!is_list(m.kind)) line[m.name] = plausible(m.kind, true);
      return json::array({line});
    }
  }
  return nullptr;
}

// Every member with a plausible value, then `change` applied to each member (and to the members of each line).
json body_with(const std::function<void(const Member&, json&)>& change) {
  json body = json::object();
  for (const auto& m : kMembers) {
    json v = plausible(m.kind);
    if (m.kind == Kind::Lines)
      for (auto& line : v)
        for (const auto& inner : kMembers)
          if (line.contains(inner.name)) change(inner, line[inner.name]);
    change(m, v);
    body[m.name] = std::move(v);
  }
  return body;
}

std::string with_raw(const json& body, const std::string& raw) {
  std::string text = body.dump();
  const std::string mark = json(kRawMark).dump();
  for (auto pos = text.find(mark); pos != std::string::npos; pos = text.find(mark, pos + raw.size()))
    text.replace(pos, mark.size(), raw);
  return text;
}

std::string repeat(const std::string& unit, size_t n) {
  std::string s;
  s.reserve(unit.size() * n);
  for (size_t i = 0; i < n; ++i) s += unit;
  return s;
}

struct Variant {
  std::string label;
  std::string query;  // without "?"
  std::optional<std::string> body;
};

std::vector<Variant> body_variants() {
  std::vector<Variant> out;
  auto add = [&](std::string label, std::string body) { out.push_back({std::move(label), "", std::move(body)}); };
  add("plausible", body_with([](const Member&, json&) {}).dump());
  add("empty body", "");
  for (const char* broken : {"{\"name\": ", "{\"qty\": 1,}", "[1, 2", "nul", "\"text\"", "[]", "null", "42",
                             "{\"items\": [{\"qty\": }]}", "{'name': 'x'}", "{\"name\": \"\\ud800\"}"})
    add(std::string("malformed ") + broken, broken);

  const json wrong[] = {"abc", 12345, true, json::object(), json::array(), 1.5, nullptr, ""};
  for (const auto& w : wrong) {
    add("every member " + w.dump(), body_with([&](const Member&, json& v) { v = w; }).dump());
    add("every line member " + w.dump(), body_with([&](const Member& m, json& v) {
                                            if (m.kind == Kind::Lines)
                                              for (auto& line : v)
                                                for (auto& [k, inner] : line.items()) inner = w;
                                          }).dump());
  }
  for (const char* raw : kRawNumbers) {
    json marked = body_with([](const Member& m, json& v) {
      if (is_number(m.kind)) v = kRawMark;
      if (m.kind == Kind::IdList) v = json::array({kRawMark});
    });
    add(std::string("numbers ") + raw, with_raw(marked, raw));
  }
  for (const char* text : {"99999999999999999999", "-1", "1e400", " 12 ", "0x10"})
    add(std::string("numbers as text ") + text, body_with([&](const Member& m, json& v) {
                                                 if (is_number(m.kind)) v = text;
                                                 if (m.kind == Kind::IdList) v = json::array({text});
                                               }).dump());

  // 50,000 characters in every text member, six members at a time: with their copies in the lines, a body stays
  // under the body limit, which the server refuses before reading (and the client could not finish writing).
  std::vector<const Member*> texts;
  for (const auto& m : kMembers)
    if (is_text(m.kind)) texts.push_back(&m);
  const std::string long_text = repeat("x", 50000);
  for (size_t from = 0; from < texts.size(); from += 6) {
    std::set<std::string> chosen;
    for (size_t i = from; i < texts.size() && i < from + 6; ++i) chosen.insert(texts[i]->name);
    add("50k chars from " + std::string(texts[from]->name), body_with([&](const Member& m, json& v) {
          if (chosen.count(m.name)) v = long_text;
        }).dump());
  }
  add("300 wide chars", body_with([](const Member& m, json& v) {
        if (is_text(m.kind)) v = repeat("水", 300);
      }).dump());
  // Bytes that are not UTF-8 inside JSON texts.
  for (const char* bad : {"\xff\xfe", "\xc0\xaf", "\xed\xa0\x80", "a\x80z"}) {
    std::string body = body_with([](const Member& m, json& v) {
                         if (is_text(m.kind)) v = kRawMark;
                       }).dump();
    const std::string mark = json(kRawMark).dump();
    for (auto pos = body.find(mark); pos != std::string::npos; pos = body.find(mark))
      body.replace(pos, mark.size(), std::string("\"") + bad + "\"");
    add("bytes not UTF-8 " + crypto::to_hex(bad), body);
  }
  return out;
}

// A list member of 100,000 elements, or the same member as text (which tells whether the route reads it).
Variant huge_list(const Member& list) {
  return {std::string("100k elements in ") + list.name, "", body_with([&](const Member& m, json& v) {
            if (m.name != list.name) return;
            if (m.kind == Kind::IdList) v = json(std::vector<int>(100000, 1));
            if (m.kind == Kind::TextList) v = json(std::vector<std::string>(100000, "r"));
            if (m.kind == Kind::Lines) v = json(std::vector<json>(100000, json::object()));
          }).dump()};
}
Variant list_as_text(const Member& list) {
  return {std::string(list.name) + " as text", "", body_with([&](const Member& m, json& v) {
            if (m.name == list.name) v = "abc";
          }).dump()};
}

std::string query_of(const std::function<std::string(const Member&)>& value) {
  std::string q;
  for (const auto& m : kMembers) {
    if (is_list(m.kind)) continue;
    q += (q.empty() ? "" : "&") + std::string(m.name) + "=" + value(m);
  }
  return q;
}

std::string plausible_text(const Member& m) {
  if (m.kind == Kind::Text) return "%E6%B5%8B%E8%AF%95";
  json v = plausible(m.kind);
  return v.is_string() ? v.get<std::string>() : v.dump();
}

std::vector<Variant> query_variants() {
  std::vector<Variant> out;
  auto add = [&](std::string label, std::string query) { out.push_back({std::move(label), std::move(query), {}}); };
  add("plausible query", query_of(plausible_text));
  for (const char* wrong : {"abc", "", "1.5", "%00", "true", "%5B%5D"})
    add(std::string("query all ") + wrong, query_of([&](const Member&) { return std::string(wrong); }));
  for (const char* raw : kRawNumbers)
    add(std::string("query numbers ") + raw, query_of([&](const Member& m) {
          return is_number(m.kind) ? std::string(raw) : plausible_text(m);
        }));
  add("query texts not UTF-8", query_of([](const Member& m) {
        return is_text(m.kind) ? std::string("%FF%FE%C0%AF") : plausible_text(m);
      }));
  add("query texts of 120 chars", query_of([](const Member& m) {
        return is_text(m.kind) ? repeat("x", 120) : plausible_text(m);
      }));
  add("query of 100k chars", "q=" + repeat("x", 100000));
  return out;
}

// Days and texts at their bounds. A bad day is refused as a day; the longest text a field takes is learnt from its
// refusal of a longer one, then checked one character over and at the bound, in characters that take three bytes.
const char* const kBadDays[] = {"zzz", "2026-1-5", "2026-02-30"};
const std::string kBadDay = "日期格式应为 YYYY-MM-DD";
const std::string kNotText = "必须是文本";
const std::string kWide = "氵";

// The problems named by a 422 detail ("items.0.day：…；name：…"), by path.
std::map<std::string, std::string> problems_of(const std::string& detail) {
  std::map<std::string, std::string> out;
  const std::string sep = "；", colon = "：";
  for (size_t start = 0; start <= detail.size();) {
    size_t end = detail.find(sep, start);
    if (end == std::string::npos) end = detail.size();
    const std::string part = detail.substr(start, end - start);
    if (size_t c = part.find(colon); c != std::string::npos) out[part.substr(0, c)] = part.substr(c + colon.size());
    start = end + sep.size();
  }
  return out;
}

// The member a problem's path names, inside a line or not.
std::string member_of(const std::string& path) {
  size_t dot = path.rfind('.');
  return dot == std::string::npos ? path : path.substr(dot + 1);
}

// N of "不能超过 N 个字", or nullopt for any other text.
std::optional<size_t> text_bound(const std::string& problem) {
  const std::string head = "不能超过 ", tail = " 个字";
  if (problem.rfind(head, 0) != 0 || problem.size() <= head.size() + tail.size() ||
      problem.compare(problem.size() - tail.size(), tail.size(), tail) != 0)
    return std::nullopt;
  const std::string digits = problem.substr(head.size(), problem.size() - head.size() - tail.size());
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::stoul(digits);
}

// A plausible body or query with the given members (in lines too) set to `value`.
Variant members_as(const std::vector<const Member*>& members, const json& value, bool query) {
  auto chosen = [&](const Member& m) {
    return std::any_of(members.begin(), members.end(), [&](const Member* x) { return x->name == m.name; });
  };
  std::string label;
  for (const Member* m : members) label += (label.empty() ? "" : ",") + std::string(m->name);
  label += " = " + (value.is_string() ? value.get<std::string>().substr(0, 12) : value.dump());
  if (query)
    return {label, query_of([&](const Member& m) { return chosen(m) ? value.get<std::string>() : plausible_text(m); }),
            std::nullopt};
  return {label, "", body_with([&](const Member& m, json& v) {
            if (chosen(m)) v = value;
          }).dump()};
}

std::string b64url(const std::string& s) { return crypto::base64url(s); }

std::string signed_token(const std::string& payload, const std::string& key) {
  const std::string signing = b64url(R"({"alg": "HS256", "typ": "JWT"})") + "." + b64url(payload);
  return signing + "." + b64url(crypto::hmac_sha256(key, signing));
}

std::string fill(const std::string& pattern, const std::string& value) {
  std::string path;
  size_t pos = 0;
  while (pos < pattern.size()) {
    size_t open = pattern.find('{', pos);
    if (open == std::string::npos) {
      path += pattern.substr(pos);
      break;
    }
    size_t close = pattern.find('}', open);
    path += pattern.substr(pos, open - pos) + value;
    pos = close + 1;
  }
  return path;
}

}  // namespace

TEST(Hostile, EveryRouteRefusesBadInputCleanly) {
  http::Router router;
  app::register_routes(router);
  auto routes = router.routes();
  ASSERT_FALSE(routes.empty());
  // Deleting routes last, so that the records the others work on are still there for them.
  std::stable_partition(routes.begin(), routes.end(), [](const auto& r) { return r.first != "DELETE"; });

  // Limits far above the walk's pace, so that the link and login routes read the variants instead of answering 429.
  Server server({{"KF_SEED_DEMO", "1"},
                 {"KF_SECRET_KEY", kSecret},
                 {"KF_LIMITS", "register_per_address=1000000/1,new_customers=1000000/1,link_token=1000000/1,"
                               "login_account=1000000/1,login_address=1000000/1"}});
  const std::string boss = server.login("admin", kBossPassword);
  ASSERT_FALSE(boss.empty());
  // The link routes take a customer's link token instead of a login: the requests that carry the boss's token
  // carry one too, so those routes get past their token check.
  const std::string link_token =
      server.post("/api/link/register", {{"name", "对接客"}, {"phone", "13900009999"}}).body["data"].value("token", "");
  ASSERT_FALSE(link_token.empty());
  const long long now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
  const std::string admin = R"({"sub": "admin", "role": "boss", "name": "\u8001\u677f", "exp": )";
  const std::string expired = signed_token(admin + std::to_string(now - 60) + "}", kSecret);
  const std::string foreign = signed_token(admin + std::to_string(now + 3600) + "}", "another-key");
  std::string altered = boss;
  altered.back() = altered.back() == 'A' ? 'B' : 'A';

  httplib::Client cli("127.0.0.1", server.port());
  cli.set_keep_alive(true);
  cli.set_tcp_nodelay(true);
  cli.set_url_encode(false);
  cli.set_read_timeout(120);
  TableSums sums(server.data_dir());
  auto before = sums.take();

  const auto bodies = body_variants();
  const auto queries = query_variants();
  // What went wrong, grouped by route and answer, with the variants that got that answer.
  std::map<std::string, std::vector<std::string>> faults;
  size_t sent = 0;

  // Sends one request; checks the answer and the tables; returns the status (0 when nothing came back).
  auto send = [&](const std::string& method, const std::string& pattern, const std::string& path,
                  const Variant& v, const std::optional<std::string>& authorization,
                  std::string* detail_out = nullptr) {
    httplib::Request req;
    req.method = method;
    req.path = v.query.empty() ? path : path + "?" + v.query;
    if (authorization) req.headers.emplace("Authorization", *authorization);
    if (authorization && *authorization == "Bearer " + boss) req.headers.emplace("X-Link-Token", link_token);
    if (v.body) {
      req.body = *v.body;
      req.headers.emplace("Content-Type", "application/json");
    }
    ++sent;
    auto res = cli.send(req);
    const std::string where = method + " " + pattern;
    if (!res) {
      faults[where + " → no answer (" + httplib::to_string(res.error()) + ")"].push_back(v.label);
      return 0;
    }
    const int status = res->status;
    std::string detail;
    json parsed = json::parse(res->body, nullptr, false);
    if (parsed.is_object() && parsed.contains("detail") && parsed["detail"].is_string()) detail = parsed["detail"];
    else detail = res->body.substr(0, 80);
    if (detail_out) *detail_out = detail;
    if (status >= 500 && !(status == 500 && kConstraintTexts.count(detail)))
      faults[where + " → " + std::to_string(status) + " " + detail].push_back(v.label + " @ " + path);
    auto after = sums.take();
    if (status >= 400) {
      if (std::string changed = changed_tables(before, after); !changed.empty())
        faults[where + " → " + std::to_string(status) + " " + detail + " but wrote " + changed].push_back(v.label);
    }
    before = std::move(after);
    return status;
  };

  const std::string bearer = "Bearer " + boss;

  // Learns which day and text members the route reads, and how: a body member set to an object is refused as a day
  // or as a text by its path; in a query, a bad day or a long text is refused by name. Members are tried three at a
  // time (three long texts still fit in a request line), and one by one when the answer names four problems, the
  // most a detail shows.
  auto walk_bounds = [&](const std::string& method, const std::string& pattern, const std::string& path) {
    const bool query = method == "GET";
    auto problems = [&](const Variant& v, int* status = nullptr) {
      std::string detail;
      const int got = send(method, pattern, path, v, bearer, &detail);
      if (status) *status = got;
      return got == 422 ? problems_of(detail) : std::map<std::string, std::string>{};
    };
    std::map<std::string, std::pair<const Member*, std::string>> reads;  // path → member, its refusal
    auto probe = [&](const std::vector<const Member*>& group) {
      std::map<std::string, std::string> found;
      if (!query) {
        found = problems(members_as(group, json::object(), false));
      } else {
        // Days and texts differ in a query only by what they refuse, so each kind gets its own probe.
        std::vector<const Member*> days, texts;
        for (const Member* m : group) (m->kind == Kind::Day ? days : texts).push_back(m);
        if (!days.empty()) found = problems(members_as(days, kBadDays[0], true));
        if (!texts.empty())
          for (auto& [p, msg] : problems(members_as(texts, repeat("x", http::kMaxText + 1), true))) found[p] = msg;
      }
      for (const auto& [p, msg] : found)
        for (const Member* m : group)
          if (member_of(p) == m->name) reads[p] = {m, msg};
      return found.size();
    };
    std::vector<const Member*> all;
    for (const auto& m : kMembers)
      if (is_text(m.kind)) all.push_back(&m);
    for (size_t from = 0; from < all.size(); from += 3) {
      std::vector<const Member*> group(all.begin() + from, all.begin() + std::min(all.size(), from + 3));
      if (probe(group) >= 4 && group.size() > 1)
        for (const Member* m : group) probe({m});
    }
    const std::string where = method + " " + pattern;
    for (const auto& [p, how] : reads) {
      const auto& [m, refusal] = how;
      if (m->kind == Kind::Day) {
        // A day read as plain text keeps a refusal of its own (the opening's), but never takes a bad day.
        const bool as_day = refusal == kBadDay;
        if (!as_day && refusal != kNotText) continue;
        for (const char* bad : kBadDays) {
          int status = 0;
          auto found = problems(members_as({m}, bad, query), &status);
          if (as_day ? found[p] != kBadDay : status < 400)
            faults[where + " → " + p + " took the day " + bad + " (" + std::to_string(status) + ")"].push_back(
                as_day ? found[p] : "read as text");
        }
        continue;
      }
      // A query refused the long text by its bound already; a body member read as text is asked with a longer one.
      std::optional<size_t> bound = text_bound(refusal);
      if (query && !bound) continue;
      if (!query) {
        if (refusal != kNotText) continue;
        bound = text_bound(problems(members_as({m}, repeat(kWide, 10 * http::kMaxText), false))[p]);
      }
      if (!bound || *bound > http::kMaxText) {
        faults[where + " → " + p + " takes a text longer than " + std::to_string(http::kMaxText)].push_back(
            bound ? std::to_string(*bound) : "no bound");
        continue;
      }
      const std::string unit = query ? "x" : kWide;
      const std::string over = "不能超过 " + std::to_string(*bound) + " 个字";
      if (problems(members_as({m}, repeat(unit, *bound + 1), query))[p] != over)
        faults[where + " → " + p + " took one character over " + std::to_string(*bound)].push_back(unit);
      if (problems(members_as({m}, repeat(unit, *bound), query))[p] == over)
        faults[where + " → " + p + " refused a text at its bound " + std::to_string(*bound)].push_back(unit);
    }
  };
  for (const auto& [method, pattern] : routes) {
    // No body on GET: the HTTP library does not read one there, and would take it for the next request.
    const Variant plain = method == "GET" ? Variant{"plausible", "", std::nullopt}
                                          : Variant{"plausible", "", body_with([](const Member&, json&) {}).dump()};
    const bool has_param = pattern.find('{') != std::string::npos;
    const std::string path = fill(pattern, "1");

    // Tokens: when the route answers 401 without one, every bad token is refused the same way.
    const int without = send(method, pattern, path, plain, std::nullopt);
    for (const auto& bad : {std::string("Bearer garbage"), "Bearer " + expired, "Bearer " + foreign, "Bearer " + altered,
                            "Basic " + b64url("admin:" + kBossPassword), std::string("Bearer ")}) {
      const int status = send(method, pattern, path, plain, bad);
      if (without == 401 && status != 401)
        faults[method + " " + pattern + " → " + std::to_string(status) + " for a bad token"].push_back(
            bad.substr(0, 20));
    }

    if (method == "GET") {
      for (const auto& v : queries) send(method, pattern, path, v, bearer);
    } else {
      for (const auto& v : bodies) send(method, pattern, path, v, bearer);
      // A list of 100,000 elements goes to each list member the route reads: one it reads refuses the member
      // given as text by name (or among four problems). Parsing the others would only cost time.
      for (const auto& m : kMembers) {
        if (!is_list(m.kind)) continue;
        const Variant probe = list_as_text(m);
        std::string detail;
        if (send(method, pattern, path, probe, bearer, &detail) != 422) continue;
        size_t problems = 1;
        for (auto pos = detail.find("；"); pos != std::string::npos; pos = detail.find("；", pos + 1)) ++problems;
        if (detail.find(std::string(m.name) + "：") != std::string::npos || problems >= 4)
          send(method, pattern, path, huge_list(m), bearer);
      }
    }
    walk_bounds(method, pattern, path);
    if (has_param)
      for (const char* value : {"0", "-1", "99999999999999999999", "abc", "%FF", "1e3", "%20"})
        send(method, pattern, fill(pattern, value), plain, bearer);

    auto health = cli.Get("/api/health");
    if (!health || health->status != 200) {
      faults[method + " " + pattern + " → health check failed"].push_back("after the route's variants");
      break;
    }
  }

  // Whatever was taken, no stored text holds a probe's character more times in a row than any bound allows.
  {
    auto db = open_db(server.data_dir(), SQLite::OPEN_READONLY);
    std::vector<std::string> tables;
    SQLite::Statement t(db, "SELECT name FROM sqlite_master WHERE type = 'table'");
    while (t.executeStep()) tables.push_back(t.getColumn(0).getString());
    for (const auto& table : tables) {
      std::vector<std::string> columns;
      SQLite::Statement c(db, "SELECT name FROM pragma_table_info(?)");
      c.bind(1, table);
      while (c.executeStep()) columns.push_back(c.getColumn(0).getString());
      for (const auto& column : columns)
        for (const std::string& unit : {std::string("x"), kWide}) {
          SQLite::Statement q(db, "SELECT count(*) FROM \"" + table + "\" WHERE instr(CAST(\"" + column +
                                      "\" AS TEXT), ?) > 0");
          q.bind(1, repeat(unit, http::kMaxText + 1));
          q.executeStep();
          if (q.getColumn(0).getInt64() > 0)
            faults["stored beyond any bound: " + table + "." + column].push_back(unit);
        }
    }
  }

  std::string report;
  for (const auto& [what, variants] : faults) {
    report += "\n  " + what + "  [" + std::to_string(variants.size()) + "]:";
    for (size_t i = 0; i < variants.size() && i < 6; ++i) report += " {" + variants[i].substr(0, 90) + "}";
    if (variants.size() > 6) report += " …";
  }
  EXPECT_TRUE(faults.empty()) << faults.size() << " kinds of fault over " << sent << " requests to "
                              << routes.size() << " routes:" << report;
  auto me = server.get("/api/auth/me", boss);
  EXPECT_EQ(me.status, 200) << "the boss's token still works after everything: " << me.text;
}

namespace {

// One request of a route walk: the plausible query (GET) or body (others), or nothing at all.
Answer walk_call(const Server& server, const std::string& method, const std::string& pattern, bool empty,
                 const std::string& token) {
  const std::string path = fill(pattern, "1");
  if (method == "GET") return server.get(empty ? path : path + "?" + query_of(plausible_text), token);
  return server.call(method, path, empty ? json() : body_with([](const Member&, json&) {}), token);
}

}  // namespace

// A caller whose role may not act is told so before anything of the body is read: where the role is refused with a
// plausible body, an empty one is refused with 403 too, never with 422 or 400. Every registered route, every role
// but the boss (seeded accounts and the four weight tiers).
TEST(RouteWalk, TheRoleComesBeforeTheBody) {
  http::Router router;
  app::register_routes(router);
  auto routes = router.routes();
  std::stable_partition(routes.begin(), routes.end(), [](const auto& r) { return r.first != "DELETE"; });

  Server server({{"KF_SEED_DEMO", "1"}});
  const std::string boss = server.login("admin", kBossPassword);
  std::vector<std::pair<std::string, std::string>> callers;
  for (const char* seeded : {"cangku", "chejian", "caiwu"}) callers.emplace_back(seeded, server.login(seeded, "580274"));
  for (const char* weight : {"high", "mid", "low", "audit"}) {
    const std::string name = std::string("walk-") + weight;
    ASSERT_EQ(server.post("/api/auth/users", {{"username", name}, {"password", "walker1"}, {"display_name", name},
                                             {"weight", weight}}, boss).status, 200);
    callers.emplace_back(name, server.login(name, "walker1"));
  }

  std::vector<std::string> faults;
  for (const auto& [method, pattern] : routes) {
    for (const auto& [name, token] : callers) {
      const Answer empty = walk_call(server, method, pattern, true, token);
      if (empty.status != 400 && empty.status != 422) continue;
      const Answer full = walk_call(server, method, pattern, false, token);
      if (full.status == 403)
        faults.push_back(method + " " + pattern + " as " + name + ": " + std::to_string(empty.status) + " " +
                         empty.body.value("detail", "") + " with an empty body, 403 " + full.body.value("detail", ""));
    }
  }
  std::string report;
  for (const auto& f : faults) report += "\n  " + f;
  EXPECT_TRUE(faults.empty()) << report;
}

// An account on its initial password reads who it is and changes the password, and every other route that wants a
// login refuses it until then; its login answer says so. Routes without a login (link, health, the login itself)
// are not its business.
TEST(RouteWalk, TheInitialPasswordIsChangedFirst) {
  http::Router router;
  app::register_routes(router);
  Server server({{"KF_SEED_DEMO", "1"}});
  const Answer first = server.post("/api/auth/login", {{"username", "chejian"}, {"password", "580274"}});
  ASSERT_EQ(first.status, 200) << first.text;
  EXPECT_EQ(first.body["data"]["must_change_pwd"], true);
  EXPECT_EQ(first.body["data"]["role"], "workshop");
  const std::string token = first.body["data"]["token"];

  const std::set<std::pair<std::string, std::string>> open = {{"GET", "/api/auth/me"},
                                                              {"POST", "/api/auth/my-password"}};
  std::vector<std::string> faults;
  size_t walked = 0;
  for (const auto& [method, pattern] : router.routes()) {
    if (open.count({method, pattern})) continue;
    if (walk_call(server, method, pattern, false, "").body.value("detail", "") != "请先登录") continue;
    ++walked;
    const Answer a = walk_call(server, method, pattern, false, token);
    if (a.status != 403 || a.body.value("detail", "") != "请先修改初始密码")
      faults.push_back(method + " " + pattern + ": " + std::to_string(a.status) + " " + a.text.substr(0, 120));
  }
  EXPECT_GT(walked, 100u);
  std::string report;
  for (const auto& f : faults) report += "\n  " + f;
  EXPECT_TRUE(faults.empty()) << report;

  EXPECT_EQ(server.get("/api/auth/me", token).body["data"]["role"], "workshop");
  EXPECT_EQ(server.get("/api/stock", token).status, 403);
  ASSERT_EQ(server.post("/api/auth/my-password", {{"password", "workshop-2026"}}, token).status, 200);
  EXPECT_EQ(server.get("/api/stock", token).status, 200) << "the same token acts once the password is changed";
}
