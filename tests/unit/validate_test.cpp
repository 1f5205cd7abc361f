#include <gtest/gtest.h>

#include <httplib.h>

#include <stdexcept>

#include "core/http/errors.h"
#include "core/http/router.h"
#include "core/http/validate.h"

using namespace pellory::http;

namespace {

TEST(ValidationDetail, LocationsMessagesAndFirstFour) {
  struct Case {
    std::vector<Problem> problems;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {{{{"body", "items", "0", "qty"}, "必须是数字"}}, "items.0.qty：必须是数字"},
      {{{{"query", "page"}, "必须是整数"}, {{"path", "id"}, "必须是整数"}}, "page：必须是整数；id：必须是整数"},
      {{{{"body"}, "请求内容不是有效的 JSON"}}, "参数：请求内容不是有效的 JSON"},
      {{{{}, ""}}, "参数：格式不正确"},
      {{{{"body", "name"}, ""}}, "name：格式不正确"},
      {{{{"body", "a"}, "1"}, {{"body", "b"}, "2"}, {{"body", "c"}, "3"}, {{"body", "d"}, "4"}, {{"body", "e"}, "5"}},
       "a：1；b：2；c：3；d：4"},
  };
  for (const auto& c : cases) EXPECT_EQ(validation_detail(c.problems), c.detail);
}

TEST(UnexpectedDetail, SqliteConstraintTexts) {
  struct Case {
    std::string what, detail;
  };
  const std::vector<Case> cases = {
      {"UNIQUE constraint failed: customers.name", "编码或名称重复，请换一个"},
      {"FOREIGN KEY constraint failed", "关联的数据不存在或已被删除，请刷新后重试"},
      {"NOT NULL constraint failed: outbound_orders.customer_id", "有必填项没填，请检查后重试"},
      {"NOT NULL constraint failed: a; UNIQUE constraint failed: b", "编码或名称重复，请换一个"},
      {"unique constraint failed", "服务器内部错误，请把刚才的操作步骤告诉管理员"},
      {"", "服务器内部错误，请把刚才的操作步骤告诉管理员"},
  };
  for (const auto& c : cases) EXPECT_EQ(unexpected_detail(c.what), c.detail) << c.what;
}

// The validation layer as handlers use it, through the router, so the envelopes are checked too.
class Validation : public ::testing::Test {
 protected:
  Validation() {
    const std::vector<Field> fields = {required("name", Type::Str), required("qty", Type::Num),
                                       optional("n", Type::Int, 1), optional("ok", Type::Bool, false),
                                       required("tags", Type::StrList)};
    router_.post("/api/things", [fields](Request& req) {
      Input in = parse_body(req, fields);
      return ok({{"name", in.str("name")}, {"qty", in.num("qty")}, {"n", in.i64("n")}, {"ok", in.flag("ok")}});
    });
    router_.get("/api/things", [](Request& req) {
      Input in = parse_query(req, {optional("page", Type::Int, 1), optional("q", Type::Str, "")});
      return ok({{"page", in.i64("page")}, {"q", in.str("q")}});
    });
    router_.get("/api/things/{id}", [](Request& req) { return ok(req.path_int("id")); });
    router_.post("/api/fail", [](Request& req) -> Reply { throw std::runtime_error(req.body()); });
  }

  json call(const std::string& method, const std::string& path, const std::string& body = "",
            httplib::Params params = {}) {
    httplib::Request raw;
    raw.method = method;
    raw.path = path;
    raw.target = path;
    raw.body = body;
    raw.params = std::move(params);
    Reply r = router_.handle(raw);
    json j = json::parse(r.body);
    j["status"] = r.status;
    return j;
  }

  Router router_;
};

TEST_F(Validation, FiveBadFieldsNameOnlyTheFirstFour) {
  json a = call("POST", "/api/things", R"({"name": 5, "qty": "abc", "n": 1.5, "ok": "yes"})");
  EXPECT_EQ(a["status"], 422);
  EXPECT_EQ(a["code"], 422);
  EXPECT_EQ(a["detail"], "name：必须是文本；qty：必须是数字；n：必须是整数；ok：必须是 true 或 false");
}

TEST_F(Validation, NumericTextIsReadAsNumber) {
  json a = call("POST", "/api/things", R"({"name": "桶", "qty": "12.5", "n": "-7", "ok": 1, "tags": [], "x": 0})");
  ASSERT_EQ(a["status"], 200) << a.dump();
  EXPECT_EQ(a["data"], json::parse(R"({"name": "桶", "qty": 12.5, "n": -7, "ok": true})"));

  a = call("POST", "/api/things", R"({"name": "桶", "qty": 3, "n": 4.0, "tags": ["a"]})");
  ASSERT_EQ(a["status"], 200) << a.dump();
  EXPECT_EQ(a["data"]["n"], 4);
  EXPECT_EQ(a["data"]["ok"], false);
}

TEST_F(Validation, BadQueryPathAndBody) {
  struct Case {
    std::string method, path, body;
    httplib::Params params;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {"GET", "/api/things/abc", "", {}, "id：必须是整数"},
      {"GET", "/api/things", "", {{"page", "abc"}}, "page：必须是整数"},
      {"POST", "/api/things", "{not json", {}, "参数：请求内容不是有效的 JSON"},
      {"POST", "/api/things", "[1, 2]", {}, "参数：必须是 JSON 对象"},
      {"POST", "/api/things", R"({"name": null, "qty": 1, "tags": ["a", 2]})", {}, "name：必填；tags：列表里只能是文本"},
  };
  for (const auto& c : cases) {
    json a = call(c.method, c.path, c.body, c.params);
    EXPECT_EQ(a["status"], 422) << c.path;
    EXPECT_EQ(a["detail"], c.detail) << c.path << " " << c.body;
  }
  json fine = call("GET", "/api/things", "", {{"page", "3"}, {"q", "12"}});
  EXPECT_EQ(fine["data"], json::parse(R"({"page": 3, "q": "12"})"));
  EXPECT_EQ(call("GET", "/api/things/42")["data"], 42);
}

TEST_F(Validation, UnexpectedFailureIs500WithReadableDetail) {
  json a = call("POST", "/api/fail", "UNIQUE constraint failed: customers.code");
  EXPECT_EQ(a["status"], 500);
  EXPECT_EQ(a, json::parse(R"({"code": 500, "detail": "编码或名称重复，请换一个", "status": 500})"));
}

}  // namespace
