/*
 * Checks how request input is validated and how refusals are worded, at three levels. Some tests
 * call the text helpers directly, some run validate() on a schema, and the fixture sends whole
 * requests through a Router to see the JSON envelope a client gets. Input is matched against a
 * list of declared fields; problems are collected with their location and joined into one detail
 * text, while a handler reads accepted values back through typed getters. Expected messages are
 * compared in full, so wording, order and separators are all part of the contract.
 */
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
  // The first location part (body, query or path) is dropped and the rest joined by dots, so body,
  // items, 0, qty reads "items.0.qty". With nothing left the name is 参数, and an empty message
  // becomes 格式不正确. Of five problems the fifth is not shown.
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
  // The match is case-sensitive, and UNIQUE wins over NOT NULL even when it comes later in the
  // text. Whatever matches none of the three gets the general message.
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
    // The handler outlives this constructor, so it captures fields by value; a reference would
    // dangle by the time a test sends a request.
    router_.post("/api/things", [fields](Request& req) {
      Input in = parse_body(req, fields);
      return ok({{"name", in.str("name")}, {"qty", in.num("qty")}, {"n", in.i64("n")}, {"ok", in.flag("ok")}});
    });
    router_.get("/api/things", [](Request& req) {
      Input in = parse_query(req, {optional("page", Type::Int, 1), optional("q", Type::Str, "")});
      return ok({{"page", in.i64("page")}, {"q", in.str("q")}});
    });
    router_.get("/api/things/{id}", [](Request& req) { return ok(req.path_int("id")); });
    // Throws the request body as the exception text, which lets a test choose the failure the
    // router has to translate.
    router_.post("/api/fail", [](Request& req) -> Reply { throw std::runtime_error(req.body()); });
  }

  // Sends one request straight to the router, with no server or socket. Query parameters go in
  // params, since nothing here parses them out of the path.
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
    // Adds the HTTP status to the parsed envelope, next to the envelope's own "code", so a test
    // can compare the two. A test that compares the whole object has to expect this extra key.
    j["status"] = r.status;
    return j;
  }

  Router router_;
};

TEST_F(Validation, FiveBadFieldsNameOnlyTheFirstFour) {
  // The fifth problem is the missing required "tags". Problems come in the order the fields are
  // declared, so that is the one cut off.
  json a = call("POST", "/api/things", R"({"name": 5, "qty": "abc", "n": 1.5, "ok": "yes"})");
  EXPECT_EQ(a["status"], 422);
  EXPECT_EQ(a["code"], 422);
  EXPECT_EQ(a["detail"], "name：必须是文本；qty：必须是数字；n：必须是整数；ok：必须是 true 或 false");
}

TEST_F(Validation, NumericTextIsReadAsNumber) {
  // Numbers may arrive as text, 1 counts as true, an empty list satisfies a required list, and the
  // undeclared "x" is ignored.
  json a = call("POST", "/api/things", R"({"name": "桶", "qty": "12.5", "n": "-7", "ok": 1, "tags": [], "x": 0})");
  ASSERT_EQ(a["status"], 200) << a.dump();
  EXPECT_EQ(a["data"], json::parse(R"({"name": "桶", "qty": 12.5, "n": -7, "ok": true})"));

  // 4.0 passes as an integer because its fraction is zero, whereas 1.5 was refused above. "ok" is
  // left out and takes its declared default.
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
  // An explicit null in a required field counts as missing. A bad list element is named by its
  // zero-based index, so the 2 in ["a", 2] is "tags.1".
  const std::vector<Case> cases = {
      {"GET", "/api/things/abc", "", {}, "id：必须是整数"},
      {"GET", "/api/things", "", {{"page", "abc"}}, "page：必须是整数"},
      {"POST", "/api/things", "{not json", {}, "参数：请求内容不是有效的 JSON"},
      {"POST", "/api/things", "[1, 2]", {}, "参数：必须是 JSON 对象"},
      {"POST", "/api/things", R"({"name": null, "qty": 1, "tags": ["a", 2]})", {}, "name：必填；tags.1：必须是文本"},
  };
  for (const auto& c : cases) {
    json a = call(c.method, c.path, c.body, c.params);
    EXPECT_EQ(a["status"], 422) << c.path;
    EXPECT_EQ(a["detail"], c.detail) << c.path << " " << c.body;
  }
  // Query values all arrive as text; the declared type decides. "3" becomes the number 3 for page,
  // while "12" stays text for q.
  json fine = call("GET", "/api/things", "", {{"page", "3"}, {"q", "12"}});
  EXPECT_EQ(fine["data"], json::parse(R"({"page": 3, "q": "12"})"));
  EXPECT_EQ(call("GET", "/api/things/42")["data"], 42);
}

// Lists and bounds, checked directly on the layer.
TEST(ValidationLists, BoundsListsAndSixtyFourBits) {
  Field ids = int_list("ids");
  // Most of the bodies below have no "ids", so the field has to be optional for them to pass.
  ids.required = false;
  // The triple on items is its own length limit: at most 50 rows, otherwise status 400 with this
  // text.
  const std::vector<Field> fields = {
      object_list("items", {required("product_id", Type::Int), required("qty", Type::Qty),
                            optional("price", Type::Money), optional("rate", Type::Num)},
                  {50, 400, "一次最多 50 行"}),
      ids,
  };
  // Gives "ok", the joined problems of a ValidationError, or, for an HttpError, the status
  // followed by its text. The leading number tells the two refusals apart.
  auto problem = [&](const std::string& body) -> std::string {
    try {
      validate(json::parse(body), fields, "body");
      return "ok";
    } catch (const ValidationError& e) {
      return validation_detail(e.problems);
    } catch (const HttpError& e) {
      return std::to_string(e.status) + " " + e.detail;
    }
  };
  struct Case {
    std::string body, detail;
  };
  // The bounds themselves pass and one beyond fails: 1000000000 for qty, 1000000000000 for price.
  // 9223372036854775807 is the largest 64-bit integer; larger values, as a number or as text, must
  // be reported as out of range and not wrap round. Blanks around a number in text are accepted,
  // while null inside a list is not.
  const std::vector<Case> cases = {
      {R"({"items": [{"product_id": 1, "qty": 1000000000, "price": -1000000000000, "rate": -1e12}]})", "ok"},
      {R"({"items": [{"product_id": 1, "qty": 1}, {"product_id": 2, "qty": 1000000001}]})",
       "items.1.qty：不能超过 1000000000"},
      {R"({"items": [{"product_id": 1, "qty": -1000000001, "price": 1000000000001}]})",
       "items.0.qty：不能低于 -1000000000；items.0.price：不能超过 1000000000000"},
      {R"({"items": [{"product_id": 9223372036854775807, "qty": "12"}]})", "ok"},
      {R"({"items": [{"product_id": 9223372036854775808, "qty": 1}]})", "items.0.product_id：超出范围"},
      {R"({"items": [{"product_id": 123456789012345678901234567890, "qty": 1}]})", "items.0.product_id：超出范围"},
      {R"({"items": [{"product_id": "99999999999999999999", "qty": 1}]})", "items.0.product_id：超出范围"},
      {R"({"items": [{"product_id": 1, "qty": 1.5, "rate": 1e13}]})",
       "items.0.qty：必须是整数；items.0.rate：不能超过 1000000000000"},
      {R"({"items": [3, {"qty": 1}]})", "items.0：必须是 JSON 对象；items.1.product_id：必填"},
      {R"({"items": {}})", "items：必须是列表"},
      {R"({"items": [], "ids": [1, "2", " 3 "]})", "ok"},
      {R"({"items": [], "ids": [1, "x", null, 2.5]})", "ids.1：必须是整数；ids.2：不能为空；ids.3：必须是整数"},
  };
  for (const auto& c : cases) EXPECT_EQ(problem(c.body), c.detail) << c.body;

  // Lengths are checked before any element: a list's own limit answers with its own status and text, other
  // lists with a 422 beyond 1,000.
  json long_items = json::array();
  // None of the 51 elements is an object, so checking elements first would give a 422 naming
  // items.0. The 400 shows that the length came first.
  for (int i = 0; i < 51; ++i) long_items.push_back("not an object");
  EXPECT_EQ(problem(json{{"items", long_items}}.dump()), "400 一次最多 50 行");
  json many_ids = json::array();
  for (int i = 0; i < 1001; ++i) many_ids.push_back("x");
  EXPECT_EQ(problem(json{{"items", json::array()}, {"ids", many_ids}}.dump()), "ids：最多 1000 条");

  Input in = validate(json::parse(R"({"items": [{"product_id": 7, "qty": "-3"}], "ids": ["5", 6]})"), fields, "body");
  ASSERT_EQ(in.list("items").size(), 1u);
  // The text "-3" was converted during validation, so the getter returns a number.
  EXPECT_EQ(in.list("items")[0].i64("qty"), -3);
  // A field left out without a default reads as an empty optional, which keeps "no price" apart
  // from a price of 0.
  EXPECT_FALSE(in.list("items")[0].opt_i64("price"));
  EXPECT_EQ(in.int_list("ids"), (std::vector<long long>{5, 6}));
  // Asking for a member the schema does not declare is a programming error, not a silent 0.
  EXPECT_THROW(in.i64("qty"), std::logic_error);
  EXPECT_THROW(in.list("ids_typo"), std::logic_error);
}

// Days are real calendar dates in one form; texts are counted in characters, up to their column's size or 2,000.
TEST(ValidationTexts, DaysAndTextBounds) {
  // On a StrList, up_to(2) limits the length of each text, not how many there are.
  const std::vector<Field> fields = {optional("day", Type::Day), required("on", Type::Day),
                                     optional("note", Type::Str), optional("name", Type::Str).up_to(3),
                                     optional("tags", Type::StrList).up_to(2)};
  auto problem = [&](const json& body) -> std::string {
    try {
      Input in = validate(body, fields, "body");
      // Shows "-" when day is null, which is how an optional day sent as empty text is read.
      return "ok " + (in.is_null("day") ? std::string("-") : in.str("day"));
    } catch (const ValidationError& e) {
      return validation_detail(e.problems);
    }
  };
  const std::string bad = "日期格式应为 YYYY-MM-DD";
  struct Case {
    json body;
    std::string detail;
  };
  // 2024-02-29 exists and 2025-02-29 does not. A missing leading zero, a blank, slashes, year 0000
  // and a bare number are all refused. Lengths count characters and not bytes: "三个字" takes nine
  // bytes in UTF-8 but fits a limit of 3.
  const std::vector<Case> cases = {
      {{{"day", "2024-02-29"}, {"on", "2026-12-31"}}, "ok 2024-02-29"},
      {{{"day", ""}, {"on", "2026-01-05"}}, "ok -"},
      {{{"on", ""}}, "on：" + bad},
      {{{"day", "zzz"}, {"on", "2026-1-5"}}, "day：" + bad + "；on：" + bad},
      {{{"day", "2026-02-30"}, {"on", "2025-02-29"}}, "day：" + bad + "；on：" + bad},
      {{{"day", " 2026-01-05"}, {"on", 20260105}}, "day：" + bad + "；on：" + bad},
      {{{"day", "0000-01-01"}, {"on", "2026/01/05"}}, "day：" + bad + "；on：" + bad},
      {{{"on", "2026-01-05"}, {"name", "三个字"}, {"note", std::string(2000, 'x')},
        {"tags", json::array({"ab", "水水"})}},
       "ok -"},
      {{{"on", "2026-01-05"}, {"name", "四个汉字"}, {"note", std::string(2001, 'x')},
        {"tags", json::array({"ab", "水水水"})}},
       "note：不能超过 2000 个字；name：不能超过 3 个字；tags.1：不能超过 2 个字"},
  };
  for (const auto& c : cases) EXPECT_EQ(problem(c.body), c.detail) << c.body.dump();
}

TEST(ValidationLists, DerivedMoneyIsBounded) {
  EXPECT_EQ(checked_money(1000000000000.0L, {"body", "x"}), 1000000000000);
  EXPECT_EQ(checked_money(-25.0L, {"body", "x"}), -25);
  try {
    // The cast comes before the multiplication, so the product is formed in long double and
    // reaches the check without integer overflow. The location passed in supplies the field name
    // in the message.
    checked_money(static_cast<long double>(kMaxQty) * 10000, {"body", "items", "2", "qty"});
    FAIL();
  } catch (const ValidationError& e) {
    EXPECT_EQ(validation_detail(e.problems), "items.2.qty：金额不能超过 1000000000000");
  }
}

// An exception no handler expected becomes a 500 whose detail is the readable sentence. The whole
// envelope is compared, so the raw database text must not appear in it under another key.
TEST_F(Validation, UnexpectedFailureIs500WithReadableDetail) {
  json a = call("POST", "/api/fail", "UNIQUE constraint failed: customers.code");
  EXPECT_EQ(a["status"], 500);
  EXPECT_EQ(a, json::parse(R"({"code": 500, "detail": "编码或名称重复，请换一个", "status": 500})"));
}

}  // namespace
