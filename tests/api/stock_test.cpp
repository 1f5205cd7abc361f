// Finished-goods stock over real HTTP: inbound, stocktaking with its loss, voids and the ledger browser.
#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "fixtures.h"

using namespace pellory::testing;

namespace {

// The server and its database are shared by all tests here, so stock booked by one test stays for
// the others. Tests that check balances or listings keep to their own products: 3 for inbound, 1
// and 2 for stocktaking, 6 for the disabled product. Reusing one of these elsewhere can shift the
// expected numbers.
class Stock : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = new Server();
    boss = server->login("admin", "qelmo482");
  }
  static void TearDownTestSuite() { delete server; }
  // Reads the balance through the public stock list. A product missing from the list gives
  // -999999, which no test expects, so the comparison fails instead of passing as zero.
  static long long balance(long long product_id) {
    auto stock = server->get("/api/stock", boss);
    for (const auto& row : stock.body["data"])
      if (row["product_id"] == product_id) return row["balance"].get<long long>();
    return -999999;
  }
  // Relies on the ledger's default order being newest first, and includes voided lines so that
  // reverse lines count as well. The ledger must hold at least one line, so call this after a
  // booking.
  static long long newest_line() {
    return server->get("/api/stock/ledger?show_void=1&sort=id&size=1", boss).body["data"][0]["id"].get<long long>();
  }
  static Answer put(const std::string& path, const json& body, const std::string& token) {
    return server->call("PUT", path, body, token);
  }
  static Server* server;
  static std::string boss;
};
Server* Stock::server = nullptr;
std::string Stock::boss;

}  // namespace

TEST_F(Stock, InboundIsAllOrNothing) {
  json many = json::array();
  // 51 lines is one more than the limit of 50.
  for (int i = 0; i < 51; ++i) many.push_back({{"product_id", 3}, {"qty", 1}});
  struct Case {
    json items;
    int status;
    std::string detail;
  };
  // The last three cases put a valid line of 2 before the bad one. A server that booked line by
  // line would leave 2 in stock, which the balance check after the loop would catch.
  const Case refused[] = {
      {json::array(), 400, "至少一行入库产品"},
      {many, 400, "一次最多 50 行"},
      {json::array({{{"product_id", 3}, {"qty", 2}}, {{"product_id", 3}, {"qty", 1}, {"price", -1}}}), 400, "进价不能为负"},
      {json::array({{{"product_id", 3}, {"qty", 2}}, {{"product_id", 3}, {"qty", 0}}}), 400, "入库数量必须大于 0"},
      {json::array({{{"product_id", 3}, {"qty", 2}}, {{"product_id", 999}, {"qty", 1}}}), 400, "有产品不存在或已停用，请刷新后重试"},
  };
  for (const auto& c : refused) {
    auto a = server->post("/api/stock/inbound", {{"items", c.items}}, boss);
    EXPECT_EQ(a.status, c.status) << a.text;
    EXPECT_EQ(a.body["detail"], c.detail);
  }
  EXPECT_EQ(balance(3), 0);

  // A value of the wrong type is a 422 that names its place in the body, whereas the broken
  // business rules above answer 400.
  auto bad = server->post("/api/stock/inbound", {{"items", json::array({{{"product_id", "x"}, {"qty", 1}}})}}, boss);
  EXPECT_EQ(bad.status, 422);
  EXPECT_EQ(bad.body["detail"], "items.0.product_id：必须是整数");

  // The two lines add up to 4 + 6 = 10. The first has a price and a padded batch number, the
  // second has neither, so one request covers trimming and missing values.
  auto ok = server->post("/api/stock/inbound",
                         {{"day", "2026-11-01"},
                          {"remark", "进货"},
                          {"items", json::array({{{"product_id", 3}, {"qty", 4}, {"price", 350}, {"batch_no", " B7 "}},
                                                 {{"product_id", 3}, {"qty", 6}}})}},
                         boss);
  EXPECT_EQ(ok.body["message"], "已入库 2 项共 10 件");
  EXPECT_EQ(balance(3), 10);
  auto lines = server->get("/api/stock/ledger?product_id=3&order=asc&sort=id", boss).body["data"];
  // Exactly two lines also proves that the refused requests left nothing in the ledger, and it
  // guards the indexing below.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["price"], 350);
  EXPECT_EQ(lines[0]["batch_no"], "B7");
  EXPECT_EQ(lines[0]["remark"], "入库 进货");
  // A missing price is stored as null, not as 0, so an unknown price stays distinct from a free
  // one.
  EXPECT_TRUE(lines[1]["price"].is_null());
}

TEST_F(Stock, StocktakingBooksTheDifferenceAsLossOrGain) {
  server->post("/api/stock/inbound", {{"items", json::array({{{"product_id", 1}, {"qty", 100}}})}}, boss);
  // qty is the counted stock, not the change: 95 counted against 100 booked gives -5.
  auto a = server->post("/api/stock/adjust", {{"product_id", 1}, {"qty", 95}, {"reason", "漏记"}}, boss);
  EXPECT_EQ(a.body["message"], "已调整 -5 桶，现库存 95");
  long long line = newest_line();

  // The loss records are read straight from the database file, with a read-only connection that
  // cannot disturb the running server.
  SQLite::Database db((server->data_dir() / "korvane_store.db").string(), SQLite::OPEN_READONLY);
  // Flattens the loss record tied to a ledger line into one string, so that a single comparison
  // covers type, quantity, reason and void flag. The statement ends with each call, so a later
  // call sees what the server has written since.
  auto loss_of = [&](long long stock_line) {
    SQLite::Statement q(db, "SELECT ltype, qty, reason, void FROM loss WHERE ref_type = 'adjust' AND ref_id = ?");
    q.bind(1, static_cast<int64_t>(stock_line));
    if (!q.executeStep()) return std::string("none");
    return q.getColumn(0).getString() + " " + std::to_string(q.getColumn(1).getInt()) + " " +
           q.getColumn(2).getString() + " void=" + std::to_string(q.getColumn(3).getInt());
  };
  EXPECT_EQ(loss_of(line), "盘亏 5 漏记 void=0");

  EXPECT_EQ(server->post("/api/stock/adjust", {{"product_id", 1}, {"qty", 95}}, boss).body["message"], "账实相符，无需调整");
  // A count that matches the books must not write a line, so the newest id stays the same.
  EXPECT_EQ(newest_line(), line);

  // Void: a reverse line, the line and its loss voided, stock back to what it was.
  auto v = server->post("/api/stock/ledger/" + std::to_string(line) + "/void", json::object(), boss);
  EXPECT_EQ(v.body["message"], "已撤销，17L 三环桶装水 冲回 +5桶，现 100");
  EXPECT_EQ(balance(1), 100);
  EXPECT_EQ(loss_of(line), "盘亏 5 漏记 void=1");
  // A second void is refused; otherwise the 5 would be added back twice.
  auto again = server->post("/api/stock/ledger/" + std::to_string(line) + "/void", json::object(), boss);
  EXPECT_EQ(again.body["detail"], "这条流水已经撤销过了");
  // The refused void wrote nothing, so the newest line is still the reverse line, and that one
  // cannot be voided itself.
  auto reverse = server->post("/api/stock/ledger/" + std::to_string(newest_line()) + "/void", json::object(), boss);
  EXPECT_EQ(reverse.body["detail"], "只有盘点和入库能在这里撤销；出库请红冲那张出库单");

  // Default list hides both the voided line and its reverse; show_void lists both.
  auto live = server->get("/api/stock/ledger?product_id=1", boss).body;
  auto all = server->get("/api/stock/ledger?product_id=1&show_void=1", boss).body;
  // The two extra lines are the voided adjustment and its reverse.
  EXPECT_EQ(all["total"].get<int>() - live["total"].get<int>(), 2);

  // Counting 0 where -4 are booked: an "in" line of 4 and a gain.
  server->post("/api/stock/adjust", {{"product_id", 2}, {"qty", 0}}, boss);
  // Traced from the count of 0: this inbound makes 1, the next makes 5, the second count of 0
  // books -5, and voiding the inbound of 4 leaves -4.
  server->post("/api/stock/inbound", {{"items", json::array({{{"product_id", 2}, {"qty", 1}}})}}, boss);
  {
    // Drive product 2 to -4 the only way this module allows: stocktake to 0 after voiding an inbound of 4.
    server->post("/api/stock/inbound", {{"items", json::array({{{"product_id", 2}, {"qty", 4}}})}}, boss);
    // The id must be taken now, because the adjustment that follows becomes the newest line.
    long long in4 = newest_line();
    server->post("/api/stock/adjust", {{"product_id", 2}, {"qty", 0}}, boss);
    server->post("/api/stock/ledger/" + std::to_string(in4) + "/void", json::object(), boss);
  }
  EXPECT_EQ(balance(2), -4);
  auto gain = server->post("/api/stock/adjust", {{"product_id", 2}, {"qty", 0}}, boss);
  EXPECT_EQ(gain.body["message"], "已调整 +4 桶，现库存 0");
  // The quantity is stored as a positive 4 and the type tells gain from loss. No reason was sent,
  // so the default text appears.
  EXPECT_EQ(loss_of(newest_line()), "盘盈 4 盘点调整 void=0");
}

TEST_F(Stock, RefusalsAndRoles) {
  server->post("/api/auth/users",
               {{"username", "clerk"}, {"password", "123456"}, {"display_name", "店员"}, {"weight", "mid"}}, boss);
  std::string clerk = server->login("clerk", "123456");
  struct Case {
    std::string method, path;
    json body;
    std::string token;
    int status;
    std::string detail;
  };
  // The empty batch is sent by both accounts: the boss gets 400 and the clerk 403, so the role is
  // checked before the content. An unknown product is 404 here, while inbound reports it as 400.
  const Case cases[] = {
      {"POST", "/api/stock/adjust", {{"product_id", 1}, {"qty", 1}}, clerk, 403, "只有老板和高权重能盘点"},
      {"POST", "/api/stock/adjust", {{"product_id", 999}, {"qty", 1}}, boss, 404, "产品不存在"},
      {"POST", "/api/stock/adjust", {{"product_id", 1}, {"qty", -1}}, boss, 400, "实盘数量不能为负"},
      {"POST", "/api/stock/ledger/1/void", json::object(), clerk, 403, "仅老板和高权重可撤销"},
      {"POST", "/api/stock/ledger/99999/void", json::object(), boss, 404, "流水不存在"},
      {"POST", "/api/stock/ledger/void-batch", {{"ids", json::array()}}, boss, 400, "没有选中流水"},
      {"POST", "/api/stock/ledger/void-batch", {{"ids", json::array()}}, clerk, 403, "仅老板和高权重可撤销"},
      {"POST", "/api/stock/ledger/abc/void", json::object(), boss, 422, "lid：必须是整数"},
      {"GET", "/api/stock/ledger?size=201", nullptr, boss, 422, "size：不能大于 200"},
  };
  for (const auto& c : cases) {
    auto a = server->call(c.method, c.path, c.body, c.token);
    EXPECT_EQ(a.status, c.status) << c.path << " " << a.text;
    EXPECT_EQ(a.body["detail"], c.detail) << c.path;
  }
  // A mid-weight account holds "stock" and may receive goods.
  auto in = server->post("/api/stock/inbound", {{"items", json::array({{{"product_id", 4}, {"qty", 2}}})}}, clerk);
  EXPECT_EQ(in.status, 200) << in.text;

  json ids = json::array();
  // Six unknown ids are one more than the message spells out: it names five and ends with an
  // ellipsis, while the errors array still carries all six.
  for (long long id : {99991, 99992, 99993, 99994, 99995, 99996}) ids.push_back(id);
  auto batch = server->post("/api/stock/ledger/void-batch", {{"ids", ids}}, boss);
  EXPECT_EQ(batch.body["message"],
            "已撤销 0 条，6 条没撤（#99991：流水不存在；#99992：流水不存在；#99993：流水不存在；#99994：流水不存在；"
            "#99995：流水不存在…）");
  EXPECT_EQ(batch.body["data"]["errors"].size(), 6u);
}

// Bounds keep the balance chain safe: nothing beyond them is written, and the refusals name the line.
TEST_F(Stock, BoundsAndListLimits) {
  // The total is compared rather than the rows, because a page holds at most 200 lines.
  auto before = server->get("/api/stock/ledger?size=200", boss).body["total"];
  // The quantity still fits a signed 64-bit integer, so the business limit has to refuse it. The
  // valid first line must not be booked either.
  json huge = json::array({{{"product_id", 1}, {"qty", 5}}, {{"product_id", 2}, {"qty", 4000000000000000000LL}}});
  auto a = server->post("/api/stock/inbound", {{"items", huge}}, boss);
  EXPECT_EQ(a.status, 422);
  EXPECT_EQ(a.body["detail"], "items.1.qty：不能超过 1000000000");
  // This number is beyond 64 bits, so it is written as JSON text instead of a C++ literal, and it
  // gets a different refusal from the one above.
  a = server->call("POST", "/api/stock/adjust", json::parse(R"({"product_id": 1, "qty": 92233720368547758070})"), boss);
  EXPECT_EQ(a.status, 422);
  EXPECT_EQ(a.body["detail"], "qty：超出范围");

  json many = json::array();
  // The entries are not even objects. Getting 400 for the count, not 422 for the type, shows that
  // the number of lines is checked before any line is read.
  for (int i = 0; i < 51; ++i) many.push_back("not a line");
  a = server->post("/api/stock/inbound", {{"items", many}}, boss);
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body["detail"], "一次最多 50 行");
  EXPECT_EQ(server->get("/api/stock/ledger?size=200", boss).body["total"], before);

  a = server->get("/api/stock/ledger?page=1000000000000", boss);
  EXPECT_EQ(a.status, 422);
  EXPECT_EQ(a.body["detail"], "page：不能大于 1000000");
  // The limit itself is allowed, and a page past the end is an empty list, not an error.
  a = server->get("/api/stock/ledger?page=1000000", boss);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body["data"].size(), 0u);

  // Batch ids may come as numeric text.
  a = server->post("/api/stock/ledger/void-batch", {{"ids", json::array({"99991", " 99992"})}}, boss);
  EXPECT_EQ(a.status, 200) << a.text;
  EXPECT_EQ(a.body["data"]["failed"], 2);

  // A body over its route's limit (1 MiB for JSON) is refused from the announced length alone: the server
  // answers without waiting for the body and asks the client to close the connection, whose unread body would
  // otherwise be taken for the next request. A GET's body is never read either.
  auto exchange = [](int port, const std::string& request) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return std::string("no connection");
    // If the server did wait for the missing body, the read would give up after ten seconds
    // without data and the test would fail instead of hanging.
    timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::send(fd, request.data(), request.size(), 0);
    // The answer may come in several pieces: read until its head and the body its length announces are in.
    std::string got;
    char buf[2048];
    for (;;) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
      // The search covers everything received so far, because the blank line that ends the head
      // may be split between two reads.
      auto head_end = got.find("\r\n\r\n");
      if (head_end == std::string::npos) continue;
      auto at = got.find("Content-Length: ");
      // 16 is the length of the header name with its colon and space. A match behind the head
      // belongs to the body and counts as length 0.
      size_t length = at == std::string::npos || at > head_end ? 0 : std::stoul(got.substr(at + 16));
      // The 4 covers the blank line's bytes: with the head ending at 120 and a length of 30,
      // reading stops at 154 bytes.
      if (got.size() >= head_end + 4 + length) break;
    }
    ::close(fd);
    return got.empty() ? std::string("no answer") : got;
  };
  // Announces 500 million bytes and sends none. The request has no token either, so the size
  // refusal comes ahead of the login check.
  std::string answer = exchange(server->port(),
                                "POST /api/stock/inbound HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                                "Content-Length: 500000000\r\n\r\n");
  // Searching backwards from position 0 can match at the very start alone, so this tests the
  // beginning of the answer.
  EXPECT_EQ(answer.rfind("HTTP/1.1 413", 0), 0u) << answer;
  EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;
  EXPECT_NE(answer.find("请求内容太大"), std::string::npos) << answer;
  EXPECT_EQ(server->get("/api/health").status, 200);
  answer = exchange(server->port(), "GET /api/health HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello");
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
  EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;
}

TEST_F(Stock, DisabledProductListedWhileItHasStock) {
  server->post("/api/stock/inbound", {{"items", json::array({{{"product_id", 6}, {"qty", 3}}})}}, boss);
  // The product is disabled directly in the database, while it still has 3 in stock.
  open_db(server->data_dir()).exec("UPDATE product SET active = 0 WHERE id = 6");
  // Asks the server anew on each call, so the same check works before and after the count.
  auto listed = [&] {
    auto stock = server->get("/api/stock", boss);
    for (const auto& row : stock.body["data"])
      if (row["product_id"] == 6) return true;
    return false;
  };
  EXPECT_TRUE(listed());
  // Counting 0 must still work for a disabled product. It clears the remaining 3, after which the
  // product leaves the list.
  server->post("/api/stock/adjust", {{"product_id", 6}, {"qty", 0}}, boss);
  EXPECT_FALSE(listed());
}
