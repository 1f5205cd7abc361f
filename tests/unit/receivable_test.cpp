/*
 * Checks how payments are spread over a customer's orders and opening debt. Books writes rows into
 * the real tables; the first tests compare the settled figures with amounts worked out by hand.
 * Oracle then repeats the rules in a plain way and is compared with the engine on random
 * histories, including stored results that have gone stale and proposals for a new payment.
 * Throughout, an order is known by its positive id, an opening debt by the negative customer id,
 * and department 0 stands for no department.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <tuple>

#include "app/registry.h"
#include "core/db/schema.h"
#include "core/receivable.h"
#include "core/receivable_cache.h"
#include "db_fixture.h"

using namespace pellory;
namespace rv = pellory::receivable;

namespace {

// One item line of an order: its department, goods amount and deposit.
struct Line {
  long long dept, amount, deposit;
};

// The real tables, and rows written straight into them.
class Books {
 public:
  // open() creates the database and its tables before the session member exists. The product and
  // the batch are the fixed rows that the item and opening inserts below refer to.
  Books() : s(open()) {
    s.exec("INSERT INTO product (id, name) VALUES (1, '桶装水')");
    s.exec("INSERT INTO opening_batch (id, day) VALUES (1, '2026-01-01')");
  }

  long long customer() {
    s.exec("INSERT INTO customer (name) VALUES ('客户')");
    return s.last_id();
  }
  // Header amounts and item lines are stored as given and need not agree, so a test can create a
  // difference on purpose. A null status is stored as NULL.
  long long order(long long c, const std::string& day, long long goods, long long deposit,
                  const std::vector<Line>& lines = {}, const char* status = "DONE", long long dept = 0) {
    auto q = s.prepare(
        "INSERT INTO outbound_order (order_no, day, customer_id, dept_id, status, goods_amount, deposit_amount, "
        "receivable) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    // The counter outlives clear(), so order numbers stay unique through a whole test.
    q.bind(1, "SO" + std::to_string(++orders_));
    q.bind(2, day);
    q.bind(3, static_cast<int64_t>(c));
    q.bind(4, static_cast<int64_t>(dept));
    if (status) q.bind(5, status);
    else q.bind(5);
    // The casts pick one bind overload, since long long and int64_t can be different types.
    q.bind(6, static_cast<int64_t>(goods));
    q.bind(7, static_cast<int64_t>(deposit));
    q.bind(8, static_cast<int64_t>(goods + deposit));
    q.exec();
    long long id = s.last_id();
    for (const auto& l : lines) {
      auto i = s.prepare(
          "INSERT INTO outbound_item (order_id, product_id, dept_id, amount, deposit_amount) VALUES (?, 1, ?, ?, ?)");
      i.bind(1, static_cast<int64_t>(id));
      i.bind(2, static_cast<int64_t>(l.dept));
      i.bind(3, static_cast<int64_t>(l.amount));
      i.bind(4, static_cast<int64_t>(l.deposit));
      i.exec();
    }
    return id;
  }
  // Without an order the payment is whole money, to be spread by age. Department 0 lets it reach
  // every department.
  long long pay(long long c, const std::string& day, long long amount, std::optional<long long> order = {},
                long long dept = 0, const char* status = "OK") {
    auto q = s.prepare("INSERT INTO payment (day, customer_id, amount, order_id, dept_id, status) VALUES (?, ?, ?, ?, ?, ?)");
    q.bind(1, day);
    q.bind(2, static_cast<int64_t>(c));
    q.bind(3, static_cast<int64_t>(amount));
    if (order) q.bind(4, static_cast<int64_t>(*order));
    else q.bind(4);
    q.bind(5, static_cast<int64_t>(dept));
    if (status) q.bind(6, status);
    else q.bind(6);
    q.exec();
    return s.last_id();
  }
  // A manual entry: a positive target is an order, a negative one the opening debt of − target.
  void alloc(long long payment, long long target, long long amount) {
    // The sign chooses the table: target 12 becomes an entry on order 12, target −3 an entry on
    // the opening debt of customer 3.
    auto q = s.prepare(target > 0 ? "INSERT INTO payment_alloc (payment_id, order_id, amount) VALUES (?, ?, ?)"
                                  : "INSERT INTO opening_alloc (payment_id, customer_id, amount) VALUES (?, ?, ?)");
    q.bind(1, static_cast<int64_t>(payment));
    q.bind(2, static_cast<int64_t>(target > 0 ? target : -target));
    q.bind(3, static_cast<int64_t>(amount));
    q.exec();
  }
  void opening(long long c, const std::string& day, long long amount) {
    auto q = s.prepare("INSERT INTO opening_txn (batch_id, day, customer_id, amount) VALUES (1, ?, ?, ?)");
    q.bind(1, day);
    q.bind(2, static_cast<int64_t>(c));
    q.bind(3, static_cast<int64_t>(amount));
    q.exec();
  }
  // Rows that point at others go first, so that no delete leaves a reference behind. Customers,
  // the product and the batch stay, and customer ids remain usable in the next round.
  void clear() {
    for (const char* t : {"payment_alloc", "opening_alloc", "payment", "outbound_item", "outbound_order", "opening_txn"})
      s.exec(std::string("DELETE FROM ") + t);
  }

  // Settles a single customer and expects exactly one result, even for a customer known from
  // payments alone.
  rv::CustomerResult settle(long long c, const rv::Upto& upto = std::nullopt) {
    auto all = rv::customer_settle(s, std::vector<long long>{c}, upto);
    EXPECT_EQ(all.size(), 1u);
    return all[c];
  }
  // value() throws for an unknown order, which ends the test instead of comparing empty figures.
  rv::OrderResult order_result(long long id) { return rv::order_unpaid(s, id).value(); }

  db::Session s;

 private:
  // Static, because it runs while the members are still being built. The test then works in this
  // one writing session and never commits.
  static db::Session open() {
    pellory::testing::fresh_db("receivable");
    db::init(app::all_tables(), {});
    return db::Session::writer();
  }
  int orders_ = 0;
};

// A segment is the part of an order that belongs to one department; this pair is its key.
std::pair<long long, long long> key(long long order, long long dept) { return {order, dept}; }

// Figures compared as one text each, so a mismatch prints every field of both sides.
std::string str(const rv::Segment& g) {
  std::ostringstream o;
  o << g.customer_id << ' ' << g.day << ' ' << g.order_no << " goods " << g.goods << " deposit " << g.deposit
    << " left " << g.left << " dep_paid " << g.dep_paid << " gu " << g.goods_unpaid << " du " << g.deposit_unpaid
    << " unpaid " << g.unpaid << " gp " << g.goods_paid << " paid " << g.paid << (g.opening ? " opening" : "");
  return o.str();
}
std::string str(const rv::OrderResult& r) {
  std::ostringstream o;
  o << r.customer_id << ' ' << r.day << ' ' << r.order_no << " goods " << r.goods << " deposit " << r.deposit
    << " left " << r.left << " dep_paid " << r.dep_paid << " gu " << r.goods_unpaid << " du " << r.deposit_unpaid
    << " unpaid " << r.unpaid << " gp " << r.goods_paid << " paid " << r.paid << (r.opening ? " opening" : "");
  return o.str();
}
std::string str(const rv::CustomerResult& c) {
  std::ostringstream o;
  // A customer without payments prints "-" for the received amount, which keeps that case apart
  // from payments that add up to 0.
  o << "goods " << c.goods << " deposit " << c.deposit << " gu " << c.goods_unpaid << " du " << c.deposit_unpaid
    << " gp " << c.goods_paid << " dp " << c.deposit_paid << " paid " << c.paid << " opening " << c.opening << '/'
    << c.opening_unpaid << " received " << (c.received ? std::to_string(*c.received) : "-") << " prepaid "
    << c.prepaid << " due " << c.due;
  for (const auto& [id, d] : c.by_dept)
    o << " [" << id << ": " << d.dept_id << ' ' << d.goods << ' ' << d.deposit << ' ' << d.goods_unpaid << ' '
      << d.deposit_unpaid << ' ' << d.paid << ' ' << d.received << ' ' << d.unpaid << ']';
  return o.str();
}
std::string str(const rv::Proposal& p) {
  std::ostringstream o;
  o << p.order_id << ' ' << p.order_no << ' ' << p.day << ' ' << p.dept_id << ' ' << p.goods_unpaid << ' '
    << p.deposit_unpaid << " take " << p.take << (p.this_one ? " *" : "");
  return o.str();
}
std::string str(const rv::DeptUnpaid& d) {
  std::ostringstream o;
  o << d.goods << ' ' << d.deposit << ' ' << d.goods_unpaid << ' ' << d.deposit_unpaid << ' ' << d.unpaid << ' '
    << d.paid;
  return o.str();
}
// The keys are kept, so a result missing on one side fails as clearly as a wrong figure.
template <class K, class V>
std::map<K, std::string> strs(const std::map<K, V>& m) {
  std::map<K, std::string> out;
  for (const auto& [k, v] : m) out[k] = str(v);
  return out;
}
std::vector<std::string> strs(const std::vector<rv::Proposal>& v) {
  std::vector<std::string> out;
  for (const auto& p : v) out.push_back(str(p));
  return out;
}

}  // namespace

TEST(Receivable, WorkedExamples) {
  // Amounts are in hundredths, so 5000 stands for 50.00.
  Books b;
  // A customer without departments: an opening debt, two orders, a whole payment and one against order 2.
  long long c = b.customer();
  b.opening(c, "2026-01-02", 5000);
  long long o1 = b.order(c, "2026-01-05", 10000, 4000);
  long long o2 = b.order(c, "2026-01-10", 8000, 0);
  // Traced by day, the 12000 of the 5th comes first: 5000 for the opening debt and 7000 for order
  // 1. Then these 15000 pay the 8000 of order 2, the last 3000 of order 1's goods, and 4000 stay
  // over.
  b.pay(c, "2026-01-12", 15000, o2);
  b.pay(c, "2026-01-05", 12000);  // entered later, dated earlier: the day decides

  // Up to the first payment: the opening debt is covered, order 1 keeps 30.00 open.
  auto early = rv::order_settle(b.s, "2026-01-05", std::vector<long long>{c});
  // Two results only: the opening debt under −c and order 1. Order 2 is dated after the cut-off.
  ASSERT_EQ(early.size(), 2u);
  EXPECT_EQ(early[-c].goods_unpaid, 0);
  EXPECT_TRUE(early[-c].opening);
  EXPECT_EQ(early[-c].order_no, rv::OPENING_NO);
  EXPECT_EQ(early[o1].goods_paid, 7000);
  EXPECT_EQ(early[o1].goods_unpaid, 3000);
  EXPECT_EQ(early[o1].deposit_unpaid, 4000);

  auto orders = rv::order_settle(b.s, std::nullopt, std::vector<long long>{c});
  EXPECT_EQ(orders[-c].goods_unpaid, 0);
  EXPECT_EQ(orders[o1].goods_unpaid, 0);
  // The deposit stays open although 4000 are left, because money without a department reaches a
  // deposit only through the order it names.
  EXPECT_EQ(orders[o1].deposit_unpaid, 4000);
  EXPECT_EQ(orders[o1].unpaid, 4000);
  EXPECT_EQ(orders[o2].goods_paid, 8000);
  EXPECT_EQ(orders[o2].unpaid, 0);
  auto r = b.settle(c);
  // Paid means allocated: 5000 + 10000 + 8000 = 23000. Of the 27000 received, the other 4000 are
  // prepaid.
  EXPECT_EQ(r.paid, 23000);
  EXPECT_EQ(r.received.value_or(-1), 27000);
  EXPECT_EQ(r.prepaid, 4000);
  EXPECT_EQ(r.goods_unpaid, 0);
  EXPECT_EQ(r.deposit_unpaid, 4000);
  // Due is open goods minus prepaid money, 0 − 4000. The open deposit is not part of it.
  EXPECT_EQ(r.due, -4000);
  EXPECT_EQ(r.opening, 5000);
  EXPECT_EQ(r.opening_unpaid, 0);

  // A customer with departments 7 and 9: money from department 9 passes over department 7's goods.
  long long d = b.customer();
  long long o = b.order(d, "2026-02-01", 15000, 2000, {{7, 5000, 0}, {9, 10000, 2000}});
  // 13000 for department 9 pay its goods of 10000, then its deposit of 2000, and 1000 stay over.
  // Department 7 keeps its 5000 open.
  b.pay(d, "2026-02-03", 13000, std::nullopt, 9);
  auto segs = rv::segment_settle(b.s, std::nullopt, std::vector<long long>{d});
  ASSERT_EQ(segs.size(), 2u);
  EXPECT_EQ(segs[key(o, 7)].goods_unpaid, 5000);
  EXPECT_EQ(segs[key(o, 9)].goods_unpaid, 0);
  EXPECT_EQ(segs[key(o, 9)].dep_paid, 2000);
  auto rd = b.settle(d);
  EXPECT_EQ(rd.paid, 12000);
  EXPECT_EQ(rd.prepaid, 1000);  // the 10.00 left unallocated
  // 5000 open goods less 1000 prepaid. The two are netted for the customer although they belong to
  // different departments.
  EXPECT_EQ(rd.due, 4000);
  EXPECT_EQ(rd.by_dept[7].unpaid, 5000);
  EXPECT_EQ(rd.by_dept[9].received, 13000);
  EXPECT_EQ(rd.by_dept[9].unpaid, 0);
}

TEST(Receivable, EdgeCases) {
  Books b;
  struct Case {
    const char* name;
    std::function<void(Books&, long long)> check;
  };
  // The cases share one database, but each gets a customer of its own, so rows of earlier cases do
  // not enter its figures.
  const std::vector<Case> cases = {
      {"a payment on its order's day finds the order in the queue",
       [](Books& b, long long c) {
         long long o = b.order(c, "2026-03-01", 1000, 0);
         b.pay(c, "2026-03-01", 1000);
         EXPECT_EQ(b.order_result(o).unpaid, 0);
       }},
      {"whole money dated before an order stays prepaid",
       [](Books& b, long long c) {
         // The payment is replayed before the order exists and is not applied later. It lowers the
         // amount due all the same: 1000 − 600 = 400.
         b.pay(c, "2026-03-01", 600);
         long long o = b.order(c, "2026-03-02", 1000, 0);
         EXPECT_EQ(b.order_result(o).goods_unpaid, 1000);
         auto r = b.settle(c);
         EXPECT_EQ(r.prepaid, 600);
         EXPECT_EQ(r.due, 400);
       }},
      {"goods plus deposit paid against the order",
       [](Books& b, long long c) {
         long long o = b.order(c, "2026-03-01", 1000, 300);
         // A payment that names its order pays the goods and then the deposit, 1000 + 300, so
         // nothing is left.
         b.pay(c, "2026-03-01", 1300, o);
         auto r = b.settle(c);
         EXPECT_EQ(r.due, 0);
         EXPECT_EQ(r.prepaid, 0);
         EXPECT_EQ(r.deposit_unpaid, 0);
       }},
      {"the same amount as whole money leaves the deposit",
       [](Books& b, long long c) {
         b.order(c, "2026-03-01", 1000, 300);
         // Without a named order the 300 beyond the goods become prepaid instead of paying the
         // deposit.
         b.pay(c, "2026-03-01", 1300);
         auto r = b.settle(c);
         EXPECT_EQ(r.deposit_unpaid, 300);
         EXPECT_EQ(r.prepaid, 300);
         EXPECT_EQ(r.due, -300);
       }},
      {"manual entries short of the amount leave the rest unallocated",
       [](Books& b, long long c) {
         long long old = b.order(c, "2026-03-01", 1000, 0);
         long long o = b.order(c, "2026-03-02", 1000, 200);
         long long p = b.pay(c, "2026-03-03", 1500, o);
         // Once entries exist they replace the automatic spread: 400 are used, and the other 1100
         // reach neither the rest of this order, nor its deposit, nor the older order.
         b.alloc(p, o, 400);
         EXPECT_EQ(b.order_result(old).goods_unpaid, 1000);
         EXPECT_EQ(b.order_result(o).goods_unpaid, 600);
         EXPECT_EQ(b.order_result(o).deposit_unpaid, 200);
         EXPECT_EQ(b.settle(c).prepaid, 1100);
       }},
      {"manual entries reach a later order and the opening debt, in their order, within the payment",
       [](Books& b, long long c) {
         b.opening(c, "2026-02-01", 300);
         long long later = b.order(c, "2026-03-09", 1000, 0);
         long long p = b.pay(c, "2026-03-01", 900);
         // The opening entry asks for 500 but only 300 are owed. The order's entry asks for 800
         // and gets the remaining 600, which leaves 400 open, although the order is dated after
         // the payment.
         b.alloc(p, later, 800);
         b.alloc(p, -c, 500);  // opening entries come first, whatever their row order
         EXPECT_EQ(b.order_result(later).goods_unpaid, 400);
         auto r = b.settle(c);
         EXPECT_EQ(r.opening_unpaid, 0);
         EXPECT_EQ(r.paid, 900);
       }},
      {"a negative payment allocates nothing and lowers what was received",
       [](Books& b, long long c) {
         long long o = b.order(c, "2026-03-01", 1000, 0);
         // Received is −200 + 0 = −200, while prepaid stops at 0 and does not turn negative.
         b.pay(c, "2026-03-01", -200, o);
         b.pay(c, "2026-03-01", 0, o);
         EXPECT_EQ(b.order_result(o).goods_unpaid, 1000);
         auto r = b.settle(c);
         EXPECT_EQ(r.received.value_or(-1), -200);
         EXPECT_EQ(r.prepaid, 0);
       }},
      {"items above the header give department 0 a negative segment; the order still adds up",
       [](Books& b, long long c) {
         // The items add up to 1500 against a header of 1000, so department 0 carries the
         // difference of −500.
         long long o = b.order(c, "2026-03-01", 1000, 0, {{5, 1500, 0}});
         auto segs = rv::segment_settle(b.s, std::nullopt, std::vector<long long>{c});
         EXPECT_EQ(segs[key(o, 0)].goods, -500);
         EXPECT_EQ(segs[key(o, 5)].goods, 1500);
         // Against the order, the negative segment comes first and hands its 5.00 to department 5.
         b.pay(c, "2026-03-01", 1000, o);
         // Department 0 comes first and takes min(1000, −500) = −500, which raises the rest to
         // 1500, just enough for department 5.
         auto r = b.order_result(o);
         EXPECT_EQ(r.goods, 1000);
         EXPECT_EQ(r.goods_unpaid, 0);
         EXPECT_EQ(rv::order_dept_unpaid(b.s, o, 5).goods_unpaid, 0);
       }},
      {"a voided order vanishes and its whole money moves on; its own result comes from the header",
       [](Books& b, long long c) {
         long long gone = b.order(c, "2026-03-01", 1000, 100, {}, "VOID");
         long long o = b.order(c, "2026-03-02", 1000, 0, {}, nullptr);  // no status reads as live
         // The 800 fall through to the live order and leave 200 of its goods open. The 500 with an
         // entry do not fall through, because a payment with entries goes where they point or
         // nowhere.
         b.pay(c, "2026-03-03", 800, gone);                // its own order gone: the queue takes it
         b.alloc(b.pay(c, "2026-03-03", 500), gone, 500);  // an entry on a voided order allocates nothing
         EXPECT_EQ(b.order_result(o).goods_unpaid, 200);
         // A voided order still answers when asked for by id: its header amounts, all unpaid. The
         // lists and department figures leave it out.
         auto v = b.order_result(gone);
         EXPECT_EQ(v.goods_unpaid, 1000);
         EXPECT_EQ(v.deposit_unpaid, 100);
         EXPECT_EQ(v.unpaid, 1100);
         EXPECT_EQ(v.paid, 0);
         EXPECT_FALSE(rv::order_settle(b.s, std::nullopt, std::vector<long long>{c}).count(gone));
         EXPECT_EQ(str(rv::order_dept_unpaid(b.s, gone)), "0 0 0 0 0 0");
       }},
      {"department money pays that department's deposits, any day, after the goods",
       [](Books& b, long long c) {
         long long o1 = b.order(c, "2026-03-01", 0, 300, {{4, 0, 300}});
         long long o2 = b.order(c, "2026-03-05", 500, 200, {{4, 500, 200}, {0, 0, 0}});
         // On the 2nd the goods of the second order do not exist yet, but deposits are served
         // whatever their day, oldest order first: 300, then the remaining 150 of 200.
         b.pay(c, "2026-03-02", 450, std::nullopt, 4);  // before o2: no goods to take, deposits of both
         auto segs = rv::segment_settle(b.s, std::nullopt, std::vector<long long>{c});
         EXPECT_EQ(segs[key(o1, 4LL)].dep_paid, 300);
         EXPECT_EQ(segs[key(o2, 4LL)].dep_paid, 150);
         EXPECT_EQ(segs[key(o2, 4LL)].goods_unpaid, 500);
         auto r = b.settle(c);
         EXPECT_EQ(r.by_dept[4].received, 450);
         // Department 0 appears because of the empty item line, not because money was received for
         // it.
         EXPECT_EQ(r.by_dept[0].received, 0);
       }},
      {"a department known only from a payment, and a customer with payments only",
       [](Books& b, long long c) {
         // The department has no order, yet it gets an entry that shows what was received for it.
         b.pay(c, "2026-03-01", 700, std::nullopt, 8);
         auto r = b.settle(c);
         EXPECT_EQ(r.prepaid, 700);
         EXPECT_EQ(r.due, -700);
         ASSERT_EQ(r.by_dept.size(), 1u);
         EXPECT_EQ(str(r), "goods 0 deposit 0 gu 0 du 0 gp 0 dp 0 paid 0 opening 0/0 received 700 prepaid 700 due "
                           "-700 [8: 8 0 0 0 0 0 700 0]");
       }},
      {"cut-off drops later orders, payments and opening lines",
       [](Books& b, long long c) {
         b.opening(c, "2026-03-01", 400);
         b.opening(c, "2026-03-04", -400);
         long long o = b.order(c, "2026-03-02", 1000, 0);
         b.order(c, "2026-03-05", 1000, 0);
         b.pay(c, "2026-03-05", 5000);
         // Up to the 3rd only the opening 400 and the first order count, 1400 together. The result
         // has no received amount at all, as the payment is dated later.
         auto r = b.settle(c, "2026-03-03");
         EXPECT_EQ(r.opening, 400);
         EXPECT_EQ(r.goods_unpaid, 1400);
         EXPECT_FALSE(r.received);
         EXPECT_EQ(rv::opening_map(b.s, std::vector<long long>{c}, "2026-03-03")[c].day, "2026-03-01");
         EXPECT_TRUE(rv::opening_map(b.s, std::vector<long long>{c}).empty());  // nets to 0
         // Without a cut-off the opening lines cancel out, and the 5000 cover both orders.
         EXPECT_EQ(b.order_result(o).goods_unpaid, 0);
       }},
      {"the proposal serves the named order, then the oldest goods; never deposits",
       [](Books& b, long long c) {
         b.opening(c, "2026-03-03", 100);
         long long a = b.order(c, "2026-03-02", 300, 50, {{2, 300, 50}});
         long long z = b.order(c, "2026-03-04", 200, 0, {{3, 200, 0}});
         long long n = b.order(c, "2026-03-05", 400, 0, {{2, 400, 0}});
         b.order(c, "2026-03-06", 0, 90, {{2, 0, 90}});  // deposit only: never a row
         // The named order gets 400 of the 600, and the oldest open row gets the other 200. Rows
         // are listed by day, not by the order in which they are served. The numbers can be built
         // from the ids because this test deletes no order, so counter and id run together.
         auto rows = strs(rv::preview_alloc(b.s, c, 600, n));
         EXPECT_EQ(rows, (std::vector<std::string>{
                             std::to_string(a) + " SO" + std::to_string(a) + " 2026-03-02 2 300 50 take 200",
                             std::to_string(-c) + " 初始建账 2026-03-03 0 100 0 take 0",
                             std::to_string(z) + " SO" + std::to_string(z) + " 2026-03-04 3 200 0 take 0",
                             std::to_string(n) + " SO" + std::to_string(n) + " 2026-03-05 2 400 0 take 400 *"}));
         // A negative amount is treated as 0: department 2 still lists its two orders with open
         // goods, and nothing is taken.
         auto dept2 = rv::preview_alloc(b.s, c, -5, std::nullopt, std::nullopt, 2);
         ASSERT_EQ(dept2.size(), 2u);
         EXPECT_EQ(dept2[0].take + dept2[1].take, 0);
         EXPECT_EQ(rv::preview_alloc(b.s, c, 1000, std::nullopt, "2026-03-01").size(), 0u);
       }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    k.check(b, b.customer());
  }
  // An empty list means no customers, while a missing list means all of them.
  EXPECT_TRUE(rv::customer_settle(b.s, std::vector<long long>{}).empty());
  EXPECT_TRUE(rv::order_settle(b.s, std::nullopt, std::vector<long long>{}).empty());
  EXPECT_FALSE(rv::order_unpaid(b.s, 999999).has_value());
}

namespace {

// A plain replay of every chosen customer at once, written for clarity over speed: global event list, one queue
// per customer, segments in one ordered map, every department deposit search a full scan.
class Oracle {
 public:
  // The constructor runs the whole replay: it loads the rows, cuts orders into segments, puts
  // everything into one event list and allocates payment by payment. The methods below only add up
  // what it left behind.
  Oracle(db::Session& s, const rv::Upto& upto, const rv::Customers& customers) {
    auto chosen = [&](long long c) {
      return !customers || std::find(customers->begin(), customers->end(), c) != customers->end();
    };
    // Days are ISO texts, so comparing them as text compares them as dates. The cut-off day itself
    // is included.
    auto within = [&](const std::string& day) { return !upto || day <= *upto; };

    std::map<long long, std::tuple<long long, std::string, std::string, long long, long long, long long>> orders;
    auto q = s.prepare("SELECT id, customer_id, day, order_no, dept_id, goods_amount, deposit_amount, status "
                       "FROM outbound_order");
    while (q.executeStep()) {
      // A NULL status counts as live; only "VOID" removes an order.
      if (!q.isColumnNull(7) && q.getColumn(7).getString() == "VOID") continue;
      long long c = q.getColumn(1).getInt64();
      std::string day = q.getColumn(2).getString();
      if (!chosen(c) || !within(day)) continue;
      orders[q.getColumn(0).getInt64()] = {c, day, q.getColumn(3).getString(), q.getColumn(4).getInt64(),
                                           q.getColumn(5).getInt64(), q.getColumn(6).getInt64()};
    }
    std::map<long long, std::vector<Line>> items;
    auto qi = s.prepare("SELECT order_id, dept_id, amount, deposit_amount FROM outbound_item ORDER BY id");
    while (qi.executeStep())
      items[qi.getColumn(0).getInt64()].push_back(
          {qi.getColumn(1).getInt64(), qi.getColumn(2).getInt64(), qi.getColumn(3).getInt64()});

    std::map<long long, std::pair<long long, std::string>> opening;  // customer -> sum, first day
    auto qo = s.prepare("SELECT customer_id, day, amount FROM opening_txn");
    while (qo.executeStep()) {
      long long c = qo.getColumn(0).getInt64();
      std::string day = qo.getColumn(1).getString();
      if (!chosen(c) || !within(day)) continue;
      // The first opening line of a customer creates the pair with sum 0 and an empty day.
      auto& [sum, first] = opening[c];
      sum += qo.getColumn(2).getInt64();
      if (first.empty() || day < first) first = day;
    }
    // Only a positive sum is a debt. Lines of 400 and −400 cancel and leave no opening at all; a
    // negative sum does not become a credit.
    std::erase_if(opening, [](const auto& o) { return o.second.first <= 0; });
    openings = opening;

    auto qp = s.prepare("SELECT id, customer_id, day, amount, order_id, dept_id, status FROM payment");
    while (qp.executeStep()) {
      if (!qp.isColumnNull(6) && qp.getColumn(6).getString() == "VOID") continue;
      long long c = qp.getColumn(1).getInt64();
      std::string day = qp.getColumn(2).getString();
      if (!chosen(c) || !within(day)) continue;
      // A payment without an order stores 0, which is no order's id.
      Pay p{qp.getColumn(0).getInt64(), c, day, qp.getColumn(3).getInt64(),
            qp.isColumnNull(4) ? 0 : qp.getColumn(4).getInt64(), qp.getColumn(5).getInt64(), {}};
      payments[p.id] = p;
    }
    // Opening entries are loaded before order entries, and that is the order in which they are
    // served later. Entries of voided or filtered payments are skipped.
    auto qa = s.prepare("SELECT payment_id, -customer_id, amount FROM opening_alloc ORDER BY id");
    while (qa.executeStep())
      if (payments.count(qa.getColumn(0).getInt64()))
        payments[qa.getColumn(0).getInt64()].entries.emplace_back(qa.getColumn(1).getInt64(), qa.getColumn(2).getInt64());
    auto qb = s.prepare("SELECT payment_id, order_id, amount FROM payment_alloc ORDER BY id");
    while (qb.executeStep())
      if (payments.count(qb.getColumn(0).getInt64()))
        payments[qb.getColumn(0).getInt64()].entries.emplace_back(qb.getColumn(1).getInt64(), qb.getColumn(2).getInt64());

    // Segments: item sums per department, the header's difference on department 0.
    auto add = [&](long long id, long long dept, long long c, const std::string& day, const std::string& no,
                   long long goods, long long deposit, bool open) {
      rv::Segment g;
      g.order_id = id, g.dept_id = dept, g.customer_id = c, g.day = day, g.order_no = no;
      g.goods = goods, g.deposit = deposit, g.left = goods, g.opening = open;
      segs[key(id, dept)] = g;
    };
    for (const auto& [id, o] : orders) {
      const auto& [c, day, no, dept, goods, deposit] = o;
      // An order without items becomes one segment on the department of its header.
      if (!items.count(id)) {
        add(id, dept, c, day, no, goods, deposit, false);
        continue;
      }
      std::map<long long, std::pair<long long, long long>> sums;
      long long tg = 0, td = 0;
      for (const auto& l : items[id]) {
        sums[l.dept].first += l.amount;
        sums[l.dept].second += l.deposit;
        tg += l.amount;
        td += l.deposit;
      }
      // The difference between header and items goes to department 0, so the segments still add up
      // to the header: 1000 against items of 1500 gives −500. Department 0 is created here if no
      // item used it.
      if (goods != tg) sums[0].first += goods - tg;
      if (deposit != td) sums[0].second += deposit - td;
      for (const auto& [d, gd] : sums) add(id, d, c, day, no, gd.first, gd.second, false);
    }
    // The opening debt acts as an order with the id −customer, on department 0, without a deposit.
    for (const auto& [c, o] : opening) add(-c, 0, c, o.second, rv::OPENING_NO, o.first, 0, true);

    // Sorting by day, kind and id settles what happens within a day: orders and openings are kind
    // 0 and come before payments of kind 1, so a payment finds the orders of its own day. Opening
    // debts have negative ids and precede the orders.
    std::vector<std::tuple<std::string, int, long long>> events;
    for (const auto& [id, o] : orders) events.emplace_back(std::get<1>(o), 0, id);
    for (const auto& [c, o] : opening) events.emplace_back(o.second, 0, -c);
    for (const auto& [id, p] : payments) events.emplace_back(p.day, 1, id);
    std::sort(events.begin(), events.end());

    std::map<long long, std::vector<std::pair<long long, long long>>> queue;  // customer -> segment keys
    for (const auto& [day, kind, id] : events) {
      if (kind == 0) {
        // A segment joins the queue on its own day, department by department. One that a manual
        // entry or a named payment has already covered has nothing left and does not join.
        for (auto& [key, g] : segs)
          if (key.first == id && g.left > 0) queue[g.customer_id].push_back(key);
        continue;
      }
      const Pay& p = payments[id];
      // Zero and negative payments allocate nothing; they still count as received in customers().
      if (p.amount <= 0) continue;
      long long rest = p.amount;
      auto eligible = [&](const rv::Segment& g) { return p.dept == 0 || p.dept == g.dept_id; };
      if (!p.entries.empty()) {
        // Target and wanted are copies, so an entry can be used up over several departments of its
        // order while the stored entry stays as it was. An entry on a target without segments,
        // such as a voided order, matches nothing.
        for (auto [target, wanted] : p.entries)
          for (auto& [key, g] : segs) {
            if (key.first != target) continue;
            if (rest <= 0 || !eligible(g) || g.left <= 0) continue;
            // Three limits hold at once: the money left, the amount of the entry and what the
            // segment still owes.
            long long take = std::min({rest, wanted, g.left});
            if (take > 0) g.left -= take, rest -= take, wanted -= take;
            if (wanted == 0) break;
          }
        // Whatever the entries did not use is not passed on to the queue.
        continue;
      }
      if (p.order) {
        for (auto& [key, g] : segs) {
          if (key.first != p.order || rest <= 0 || !eligible(g)) continue;
          // No check for a positive amount here, on purpose: a negative segment gives a negative
          // take, which brings its left to 0 and adds to the rest for the segments after it.
          long long take = std::min(rest, g.left);
          g.left -= take, rest -= take;
          // Goods and deposit are served segment by segment, so a department's deposit is paid
          // before the goods of the next department in the same order.
          long long dep = std::min(rest, std::max(0LL, g.deposit - g.dep_paid));
          g.dep_paid += dep, rest -= dep;
        }
      }
      // Whole money, and what a named order left over, goes to the oldest open goods that have
      // already entered the queue.
      auto& cells = queue[p.customer];
      for (size_t i = 0; i < cells.size() && rest > 0;) {
        auto& g = segs[cells[i]];
        // Segments covered in the meantime by a named payment or an entry are still queued and are
        // dropped when met. A segment of another department is stepped over and keeps its place.
        // The index moves on only when nothing was erased.
        if (g.left <= 0) {
          cells.erase(cells.begin() + i);
        } else if (!eligible(g)) {
          ++i;
        } else {
          long long take = std::min(rest, g.left);
          g.left -= take, rest -= take;
          if (g.left == 0) cells.erase(cells.begin() + i);
          else ++i;
        }
      }
      // Only money with a department goes on to deposits, and only to that department's.
      if (rest > 0 && p.dept != 0) {
        std::vector<rv::Segment*> dept;
        for (auto& [key, g] : segs)
          if (g.dept_id == p.dept) dept.push_back(&g);
        // The map is ordered by order id, so the segments are sorted again by day. Orders dated
        // after the payment are included, as no queue is involved here.
        std::sort(dept.begin(), dept.end(), [](auto* a, auto* b) {
          return std::tie(a->day, a->order_id) < std::tie(b->day, b->order_id);
        });
        for (auto* g : dept) {
          if (rest <= 0) break;
          if (g->deposit - g->dep_paid <= 0) continue;
          long long take = std::min(rest, g->deposit - g->dep_paid);
          g->dep_paid += take, rest -= take;
        }
      }
    }
    // A segment that is still negative counts as nothing unpaid. Its goods_paid then equals its
    // goods, so −500 stays −500 and paid plus unpaid still gives the goods.
    for (auto& [key, g] : segs) {
      g.goods_unpaid = std::max(0LL, g.left);
      g.deposit_unpaid = std::max(0LL, g.deposit - g.dep_paid);
      g.unpaid = g.goods_unpaid + g.deposit_unpaid;
      g.goods_paid = g.goods - g.goods_unpaid;
      g.paid = g.goods_paid + g.dep_paid;
    }
  }

  // Adds the segments of each order. The descriptive fields come from the first segment, as they
  // are the same in each of them.
  std::map<long long, rv::OrderResult> orders() const {
    std::map<long long, rv::OrderResult> out;
    for (const auto& [key, g] : segs) {
      bool first = !out.count(key.first);
      auto& r = out[key.first];
      if (first) r.customer_id = g.customer_id, r.day = g.day, r.order_no = g.order_no, r.opening = g.opening;
      r.goods += g.goods, r.deposit += g.deposit, r.left += g.left, r.dep_paid += g.dep_paid;
      r.goods_unpaid += g.goods_unpaid, r.deposit_unpaid += g.deposit_unpaid, r.unpaid += g.unpaid;
      r.goods_paid += g.goods_paid, r.paid += g.paid;
    }
    return out;
  }

  // Builds customers from three sources: orders for the totals, segments for the departments, and
  // payments for what was received. A customer with payments alone therefore gets a result too.
  std::map<long long, rv::CustomerResult> customers() const {
    std::map<long long, rv::CustomerResult> out;
    for (const auto& [id, r] : orders()) {
      auto& c = out[r.customer_id];
      c.goods += r.goods, c.deposit += r.deposit, c.goods_unpaid += r.goods_unpaid;
      c.deposit_unpaid += r.deposit_unpaid, c.goods_paid += r.goods_paid, c.deposit_paid += r.dep_paid;
      c.paid += r.paid;
      // There is at most one opening per customer, so its figures are assigned, not added.
      if (r.opening) c.opening = r.goods, c.opening_unpaid = r.goods_unpaid;
    }
    for (const auto& [key, g] : segs) {
      auto& d = out[g.customer_id].by_dept[g.dept_id];
      d.dept_id = g.dept_id;
      d.goods += g.goods, d.deposit += g.deposit, d.goods_unpaid += g.goods_unpaid;
      d.deposit_unpaid += g.deposit_unpaid, d.paid += g.paid;
    }
    for (const auto& [id, p] : payments) {
      auto& c = out[p.customer];
      // The first payment gives the optional a value, so it stays empty for a customer without
      // payments.
      c.received = c.received.value_or(0) + p.amount;
      // Payments without a department count for the customer only and create no entry for
      // department 0.
      if (p.dept != 0) c.by_dept[p.dept].dept_id = p.dept, c.by_dept[p.dept].received += p.amount;
    }
    for (auto& [id, c] : out) {
      for (auto& [k, d] : c.by_dept) d.unpaid = d.goods_unpaid + d.deposit_unpaid;
      // Without payments the received amount falls back to what is paid, which makes prepaid 0.
      c.prepaid = std::max(0LL, c.received.value_or(c.paid) - c.paid);
      c.due = c.goods_unpaid - c.prepaid;
    }
    return out;
  }

  // Proposes how a new payment would be spread, using the state after the full replay. Deposits
  // are shown but receive nothing.
  std::vector<rv::Proposal> preview(long long amount, std::optional<long long> order, long long dept) const {
    std::map<long long, rv::Proposal> by_order;
    for (const auto& [key, g] : segs) {
      if (dept != 0 && g.dept_id != dept) continue;
      // A row covering several departments shows the lowest one that passed the filter, as
      // segments are ordered by department.
      if (!by_order.count(key.first))
        by_order[key.first] = {g.order_id, g.order_no, g.day, g.dept_id, 0, 0, 0, order == g.order_id};
      by_order[key.first].goods_unpaid += g.goods_unpaid;
      by_order[key.first].deposit_unpaid += g.deposit_unpaid;
    }
    std::vector<rv::Proposal> rows;
    for (auto& [id, r] : by_order) rows.push_back(r);
    std::sort(rows.begin(), rows.end(),
              [](const auto& a, const auto& b) { return std::tie(a.day, a.order_id) < std::tie(b.day, b.order_id); });
    long long rest = std::max(0LL, amount);
    // The named order is served first, then the others from the oldest on. Two passes over the
    // same rows keep the list in day order.
    for (auto& r : rows)
      if (r.this_one && r.goods_unpaid > 0) r.take = std::min(rest, r.goods_unpaid), rest -= r.take;
    for (auto& r : rows)
      if (!r.this_one && r.goods_unpaid > 0) r.take = std::min(rest, r.goods_unpaid), rest -= r.take;
    // Rows are dropped only at the end; those without open goods have taken nothing, so the
    // amounts are not affected.
    std::vector<rv::Proposal> out;
    for (auto& r : rows)
      if (r.goods_unpaid > 0) out.push_back(r);
    return out;
  }

  // A payment as the replay needs it: 0 means no order or no department, and the entries hold
  // target and amount.
  struct Pay {
    long long id = 0, customer = 0;
    std::string day;
    long long amount = 0, order = 0, dept = 0;
    std::vector<std::pair<long long, long long>> entries;
  };
  // Ordered by order id and then department. The replay relies on this when it serves the
  // departments of one order.
  std::map<std::pair<long long, long long>, rv::Segment> segs;
  std::map<long long, Pay> payments;
  std::map<long long, std::pair<long long, std::string>> openings;
};

// Two digits keep text order equal to date order; the callers pass days 1 to 12.
std::string day_of(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "2026-03-%02d", n);
  return buf;
}

}  // namespace

// The streamed engine against the plain replay on random histories: back-dated rows, departments, voids,
// manual entries, mismatched headers, cut-offs and customer lists.
TEST(Receivable, MatchesPlainReplayOnRandomHistories) {
  Books b;
  std::vector<long long> customers;
  for (int i = 0; i < 6; ++i) customers.push_back(b.customer());
  // A fixed seed repeats the same histories on every run, so a failing round can be run again.
  std::mt19937 rng(20261215);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto chance = [&](int percent) { return pick(1, 100) <= percent; };

  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    b.clear();
    std::map<long long, std::vector<long long>> own_orders;
    // Odd customers have no departments, even ones have 0 and two of their own: customer 4 gets 0,
    // 41 and 42.
    auto depts_of = [&](long long c) {
      return c % 2 ? std::vector<long long>{0} : std::vector<long long>{0, c * 10 + 1, c * 10 + 2};
    };
    for (long long c : customers) {
      if (chance(25)) continue;
      auto depts = depts_of(c);
      auto dept = [&] { return depts[pick(0, static_cast<int>(depts.size()) - 1)]; };
      // Sums of opening lines may end at zero or below, which must make the opening debt vanish.
      for (int n = pick(0, 3); n > 0; --n) b.opening(c, day_of(pick(1, 12)), pick(-2000, 6000));
      // All days fall between 1 and 12, so many rows share a day and the order within a day gets
      // tested.
      for (int n = pick(0, 10); n > 0; --n) {
        std::vector<Line> lines;
        long long goods = 0, deposit = 0;
        for (int k = pick(0, 3); k > 0; --k) {
          // Negative goods and deposits are included, as they exercise the segments that owe less
          // than nothing.
          Line l{dept(), chance(85) ? pick(0, 3000) : pick(-800, -1), chance(50) ? 0 : pick(-1000, 1000)};
          goods += l.amount, deposit += l.deposit;
          lines.push_back(l);
        }
        // An order without lines needs its amount from the header; in one of five others the
        // header is moved away from the item sums.
        if (lines.empty() || chance(20)) goods += pick(-1500, 1500);
        if (lines.empty() || chance(20)) deposit += pick(-500, 500);
        const char* status = chance(10) ? "VOID" : chance(10) ? nullptr : "DONE";
        own_orders[c].push_back(b.order(c, day_of(pick(1, 12)), goods, deposit, lines, status, lines.empty() ? dept() : 0));
      }
    }
    for (long long c : customers) {
      if (chance(30)) continue;
      auto depts = depts_of(c);
      const auto& mine = own_orders[c];
      for (int n = pick(0, 8); n > 0; --n) {
        std::optional<long long> order;
        // The order may be voided or dated after the payment; both must be handled like the worked
        // cases.
        if (!mine.empty() && chance(35)) order = mine[pick(0, static_cast<int>(mine.size()) - 1)];
        long long amount = chance(10) ? 0 : chance(10) ? pick(-900, -1) : pick(1, 8000);
        long long p = b.pay(c, day_of(pick(1, 12)), amount, order, depts[pick(0, static_cast<int>(depts.size()) - 1)],
                            chance(10) ? "VOID" : chance(5) ? nullptr : "OK");
        if (chance(25))
          for (int k = pick(1, 3); k > 0; --k) {
            // The opening debt is a target even when the customer has none, so entries that match
            // nothing occur too. Amounts may be 0 or add up to more than the payment.
            long long target = mine.empty() || chance(30) ? -c : mine[pick(0, static_cast<int>(mine.size()) - 1)];
            b.alloc(p, target, pick(0, 5000));
          }
      }
    }

    // Each history is compared without a cut-off and at a random day, and for all customers, none
    // and a random list.
    std::vector<rv::Upto> cuts = {std::nullopt, day_of(pick(1, 12))};
    std::vector<rv::Customers> lists = {std::nullopt, std::vector<long long>{}};
    std::vector<long long> some;
    for (int n = pick(1, 4); n > 0; --n) some.push_back(pick(0, 7));  // duplicates and unknown ids included
    lists.push_back(some);
    for (const auto& upto : cuts)
      for (const auto& list : lists) {
        SCOPED_TRACE("cut " + upto.value_or("-") + ", " + (list ? std::to_string(list->size()) + " ids" : "all"));
        Oracle o(b.s, upto, list);
        // Segments, orders and customers are compared separately, so a failure shows at which
        // level the figures part.
        EXPECT_EQ(strs(rv::segment_settle(b.s, upto, list)), strs(o.segs));
        EXPECT_EQ(strs(rv::order_settle(b.s, upto, list)), strs(o.orders()));
        EXPECT_EQ(strs(rv::customer_settle(b.s, list, upto)), strs(o.customers()));
        std::map<long long, std::string> openings;
        for (const auto& [c, v] : o.openings) openings[c] = std::to_string(v.first) + " " + v.second;
        std::map<long long, std::string> got;
        for (const auto& [c, v] : rv::opening_map(b.s, list, upto)) got[c] = std::to_string(v.amount) + " " + v.day;
        EXPECT_EQ(got, openings);
      }

    // Questions about single orders have no cut-off or list, so one full replay serves them all.
    Oracle whole(b.s, std::nullopt, std::nullopt);
    auto settled = whole.orders();
    for (const auto& [c, mine] : own_orders)
      for (long long id : mine) {
        auto got = rv::order_unpaid(b.s, id);
        ASSERT_TRUE(got);
        // A voided order is missing from the replay. For it only the paid amount is checked, which
        // must be 0.
        if (settled.count(id)) EXPECT_EQ(str(*got), str(settled[id]));
        else EXPECT_EQ(got->paid, 0);
        long long dept = depts_of(c)[pick(0, static_cast<int>(depts_of(c).size()) - 1)];
        // Starts at zero and adds the matching segments; department 0 asks for the whole order.
        rv::DeptUnpaid want;
        for (const auto& [key, g] : whole.segs)
          if (key.first == id && (dept == 0 || g.dept_id == dept))
            want.goods += g.goods, want.deposit += g.deposit, want.goods_unpaid += g.goods_unpaid,
                want.deposit_unpaid += g.deposit_unpaid, want.unpaid += g.unpaid, want.paid += g.paid;
        EXPECT_EQ(str(rv::order_dept_unpaid(b.s, id, dept)), str(want));
      }
    // The stored results answer exactly as a fresh replay: with every changed customer stale, after refreshing
    // some of them, and after updates and deletes on each table the replay reads.
    auto check_stored = [&](const std::string& when) {
      SCOPED_TRACE(when);
      std::vector<long long> keys;
      // The keys cover each customer's opening debt and each order, voided ones included.
      for (long long c : customers) keys.push_back(-c);
      for (const auto& [c, mine] : own_orders) keys.insert(keys.end(), mine.begin(), mine.end());
      auto fresh = rv::order_settle(b.s);
      std::map<long long, rv::OrderResult> want;
      // A key without a result in the fresh replay must be absent from the stored answer too, not
      // returned as zeros.
      for (long long k : keys)
        if (auto it = fresh.find(k); it != fresh.end()) want.emplace(k, it->second);
      EXPECT_EQ(strs(rv::current_orders(b.s, keys)), strs(want));
      EXPECT_EQ(strs(rv::current_customers(b.s)), strs(rv::customer_settle(b.s)));
    };
    check_stored("stale");
    // A limit between 0 and 8 leaves anything from none to all six customers refreshed, so stored
    // and stale results are mixed in one answer.
    rv::refresh_stale(b.s, static_cast<size_t>(pick(0, 8)));
    check_stored("partly refreshed");
    // The limit is far above the number of customers, so nothing may stay stale.
    rv::refresh_stale(b.s, 100);
    EXPECT_TRUE(rv::stale_customers(b.s).empty());
    check_stored("refreshed");
    // One change for each of the six tables, made after everything was refreshed. The changes add
    // up, and one that finds no row changes nothing and still has to pass.
    for (const char* change :
         {"UPDATE payment SET status = 'VOID' WHERE id = (SELECT max(id) FROM payment WHERE status IS NOT 'VOID')",
          "UPDATE outbound_item SET amount = amount + 700 WHERE id = (SELECT min(id) FROM outbound_item)",
          "UPDATE outbound_order SET status = 'VOID' WHERE id = (SELECT min(id) FROM outbound_order)",
          "DELETE FROM payment_alloc WHERE id = (SELECT max(id) FROM payment_alloc)",
          "UPDATE opening_alloc SET amount = amount + 300 WHERE id = (SELECT min(id) FROM opening_alloc)",
          "DELETE FROM opening_txn WHERE id = (SELECT max(id) FROM opening_txn)"}) {
      // The change is plain SQL, so the stored results have to notice it without help from the
      // calling code.
      b.s.exec(change);
      check_stored(change);
    }

    for (long long c : customers) {
      auto upto = cuts[pick(0, 1)];
      long long dept = depts_of(c)[pick(0, static_cast<int>(depts_of(c).size()) - 1)];
      std::optional<long long> order;
      if (!own_orders[c].empty() && chance(50)) order = own_orders[c][pick(0, static_cast<int>(own_orders[c].size()) - 1)];
      // −c names the opening debt as the target, whether or not the customer has one.
      if (chance(10)) order = -c;
      long long amount = pick(-100, 15000);
      // The proposal concerns a single customer, so the replay is limited to that one and to the
      // same cut-off.
      Oracle one(b.s, upto, std::vector<long long>{c});
      // Amounts start below zero, and the department may have no open goods, which must give an
      // empty list on both sides.
      EXPECT_EQ(strs(rv::preview_alloc(b.s, c, amount, order, upto, dept)), strs(one.preview(amount, order, dept)));
    }
  }
}

// Every read of the replay walks an index: per customer a SEARCH, over all customers an index in
// (customer_id, day, id) order, and never a sort of its own.
TEST(Receivable, ReadsWalkIndexes) {
  Books b;
  for (const auto& sql : rv::read_statements()) {
    SCOPED_TRACE(sql);
    // EXPLAIN QUERY PLAN describes the plan without running the query, so the parameters can stay
    // unbound. Its fourth column holds the text of each step.
    auto q = b.s.prepare("EXPLAIN QUERY PLAN " + sql);
    std::string plan;
    while (q.executeStep()) plan += q.getColumn(3).getString() + "\n";
    SCOPED_TRACE(plan);
    // SQLite reports this text when it has to sort or group in a temporary structure of its own.
    EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos);
    // The first step is the one that reads the leading table, where the index matters most.
    std::string first = plan.substr(0, plan.find('\n'));
    if (sql.find(":customer") != std::string::npos) {
      // rfind with position 0 matches only at the start of the text, so this tests the prefix.
      EXPECT_EQ(first.rfind("SEARCH", 0), 0u);
      EXPECT_NE(first.find("customer_id=?"), std::string::npos);
    } else {
      EXPECT_EQ(first.rfind("SCAN", 0), 0u);
      EXPECT_TRUE(first.find("_customer_day") != std::string::npos) << "walks the (customer_id, day) index";
    }
  }
}
