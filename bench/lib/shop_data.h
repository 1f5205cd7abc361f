// Five years of one busy shop written straight into a fresh database, for the benchmarks and reports that need
// a realistic history: customers (some kept by department), orders with their stock, container and loss lines,
// payments (on the spot, whole-customer, by department, some with manual allocations) and opening debts.
// Header-only, since every bench/*.cpp is an executable of its own. Deterministic: the same shape gives the
// same rows on every machine.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/registry.h"
#include "core/db/db.h"
#include "core/db/schema.h"
#include "core/services/containers.h"

namespace bench::shop {

struct Shape {
  int customers = 1000;
  int dept_every = 10;  // every tenth customer is kept by department
  long long orders = 200000;
  long long payments = 100000;  // on the spot and standalone together
  int spot_every = 4;           // one order in four is paid on the spot
  int days = 1826;              // five years
  std::string first_day = "2021-12-01";
  uint64_t seed = 0x5eed2026;
};

struct Stats {
  long long customers = 0, departments = 0, orders = 0, items = 0, payments = 0, void_payments = 0;
  long long payment_allocs = 0, opening_allocs = 0, openings = 0, stock_lines = 0, bucket_lines = 0, losses = 0;
  std::string last_day;
};

namespace detail {

// splitmix64: the same numbers everywhere, unlike the standard distributions.
class Rng {
 public:
  explicit Rng(uint64_t seed) : s_(seed) {}
  uint64_t next() {
    uint64_t z = (s_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  long long below(long long n) { return static_cast<long long>(next() % static_cast<uint64_t>(n)); }
  long long between(long long lo, long long hi) { return lo + below(hi - lo + 1); }  // inclusive
  double unit() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
  bool chance(int percent) { return below(100) < percent; }

 private:
  uint64_t s_;
};

inline std::string day_text(std::chrono::sys_days d) {
  std::chrono::year_month_day ymd{d};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
  return buf;
}

inline std::chrono::sys_days parse_day(const std::string& day) {
  int y = 0;
  unsigned m = 0, d = 0;
  std::sscanf(day.c_str(), "%d-%u-%u", &y, &m, &d);
  return std::chrono::year{y} / std::chrono::month{m} / std::chrono::day{d};
}

// A seeded product as the orders use it: its standard price, and its deposit and container kind when returnable.
struct Product {
  long long id = 0, price = 0, deposit = 0;
  std::string container;
  bool returnable = false;
  int weight = 0;  // share of order lines, in percent
};

// The seeded products in their order, the two returnable kinds taking most of the lines.
inline std::vector<Product> seeded_products(pellory::db::Session& s) {
  static const int kWeights[] = {40, 20, 10, 10, 10, 10};
  std::vector<Product> out;
  auto q = s.prepare(
      "SELECT id, coalesce(standard_price, 0), coalesce(default_deposit, 0), coalesce(nullif(container, ''), name), "
      "coalesce(is_returnable, 0) FROM product ORDER BY id LIMIT 6");
  while (q.executeStep()) {
    Product p;
    p.id = q.getColumn(0).getInt64();
    p.price = q.getColumn(1).getInt64();
    p.returnable = q.getColumn(4).getInt64() != 0;
    p.deposit = p.returnable ? q.getColumn(2).getInt64() : 0;
    p.container = q.getColumn(3).getString();
    p.weight = kWeights[out.size()];
    out.push_back(std::move(p));
  }
  if (out.size() != 6) throw std::runtime_error("shop data: the seed left fewer than six products");
  return out;
}

struct RecentOrder {
  long long id, goods;
};

struct Customer {
  long long id = 0;
  std::vector<long long> depts;
  long long outstanding = 0;  // receivable and opening debt less money taken, roughly what the shop would chase
  long long opening = 0;
  std::vector<RecentOrder> recent;  // the last few orders, oldest first
  std::map<std::pair<long long, int>, pellory::services::AccountTotals> accounts;  // (department, product index)
};

inline const char* const kMethods[] = {"现金", "微信", "支付宝", "银行转账"};
inline const char* const kDrivers[] = {"老周", "小林", "阿强", "大刘"};
inline const char* const kRegions[] = {"城东", "城西", "城南", "城北", "开发区"};

}  // namespace detail

// Writes the shop into db_file (removed first when it exists) through the program's own bootstrap, so the
// schema, indexes and seed rows are the ones the program makes. Opens the database pool on that file.
inline Stats generate(const std::filesystem::path& db_file, const Shape& shape = {}) {
  using namespace detail;
  namespace fs = std::filesystem;
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db_file.string() + suffix);
  pellory::db::open(db_file);
  pellory::db::init(pellory::app::all_tables(), pellory::app::seed_steps());

  Rng rng(shape.seed);
  Stats st;
  const auto first = parse_day(shape.first_day);
  const std::string first_day = day_text(first);
  const std::string stamp = " 10:00:00.000000";
  std::vector<Customer> customers(shape.customers);

  pellory::db::Session s = pellory::db::Session::writer();
  const std::vector<Product> catalog = seeded_products(s);
  // A large page cache for the writing only: the indexes of a year's rows stay in memory until its commit.
  s.exec("PRAGMA cache_size=-262144");

  // Customers, their departments and the opening debts of one customer in five.
  {
    auto cust = s.prepare(
        "INSERT INTO customer (code, name, region, ctype, phone, address, settle_type, is_big, dept_mode) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    auto dept = s.prepare(
        "INSERT INTO customer_dept (customer_id, name, sort_order, active, created_at) VALUES (?, ?, ?, 1, ?)");
    s.exec("INSERT INTO opening_batch (day, kind, note, created_by, created_at) VALUES ('" + first_day +
           "', 'batch', '期初建账', '老板', '" + first_day + stamp + "')");
    const long long batch_id = s.last_id();
    auto opening = s.prepare(
        "INSERT INTO opening_txn (batch_id, day, customer_id, amount, remark, created_at) VALUES (?, ?, ?, ?, ?, ?)");
    for (int i = 0; i < shape.customers; ++i) {
      Customer& c = customers[i];
      const bool by_dept = shape.dept_every > 0 && i % shape.dept_every == 3;
      char code[16], name[48], phone[16], address[64];
      std::snprintf(code, sizeof code, "C%04d", i + 1);
      std::snprintf(name, sizeof name, by_dept ? "单位客户%04d" : "客户%04d", i + 1);
      std::snprintf(phone, sizeof phone, "139%08d", 10000000 + i * 7919 % 90000000);
      std::snprintf(address, sizeof address, "%s路%d号", kRegions[i % 5], 1 + i % 300);
      cust.bind(1, code);
      cust.bind(2, name);
      cust.bind(3, kRegions[i % 5]);
      cust.bind(4, by_dept ? "单位" : "水店");
      cust.bind(5, phone);
      cust.bind(6, address);
      cust.bind(7, by_dept ? "月结" : "现结");
      cust.bind(8, by_dept ? 1 : 0);
      cust.bind(9, by_dept ? 1 : 0);
      cust.exec();
      cust.reset();
      c.id = s.last_id();
      ++st.customers;
      if (by_dept) {
        const int n = static_cast<int>(rng.between(2, 5));
        for (int k = 0; k < n; ++k) {
          dept.bind(1, static_cast<int64_t>(c.id));
          dept.bind(2, std::string("部门") + char('A' + k));
          dept.bind(3, k);
          dept.bind(4, first_day + stamp);
          dept.exec();
          dept.reset();
          c.depts.push_back(s.last_id());
          ++st.departments;
        }
      }
      if (i % 5 == 1) {
        c.opening = rng.between(100, 3000) * 100;
        c.outstanding = c.opening;
        opening.bind(1, static_cast<int64_t>(batch_id));
        opening.bind(2, first_day);
        opening.bind(3, static_cast<int64_t>(c.id));
        opening.bind(4, static_cast<int64_t>(c.opening));
        opening.bind(5, "期初欠款");
        opening.bind(6, first_day + stamp);
        opening.exec();
        opening.reset();
        ++st.openings;
      }
    }
    s.commit();
  }

  // Busy customers first: a few take a large share of the orders, as in a real shop.
  auto pick_customer = [&]() -> Customer& {
    double u = rng.unit();
    return customers[static_cast<size_t>(u * u * shape.customers)];
  };
  auto pick_product = [&]() -> int {
    long long r = rng.below(100);
    for (int p = 0; p < 6; ++p) {
      if (r < catalog[p].weight) return p;
      r -= catalog[p].weight;
    }
    return 0;
  };

  std::map<long long, long long> stock;  // by product id
  const long long standalone = shape.payments - shape.orders / shape.spot_every;
  long long spot_due = 0;      // on-the-spot payments owed to orders that had nothing receivable
  long long next_payment = 0;  // standalone payments written so far
  int year_of_commit = -1;

  // Statements are taken again after each commit, so every year's rows share one transaction.
  struct Statements {
    pellory::db::Stmt order, item, stock_line, bucket, loss, payment, alloc, opening_alloc;
  };
  auto prepare = [&]() {
    return Statements{
        s.prepare("INSERT INTO outbound_order (order_no, day, customer_id, dept_id, region, driver, delivery, "
                  "signed_at, signed_by, sign_name, status, goods_amount, deposit_amount, receivable, remark, "
                  "created_by, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'DONE', ?, ?, ?, NULL, '老板', ?)"),
        s.prepare("INSERT INTO outbound_item (order_id, product_id, dept_id, batch_no, qty, price, amount, "
                  "returned_qty, damaged_return, damaged_out, deposit_price, deposit_amount, owed_qty) "
                  "VALUES (?, ?, ?, NULL, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
        s.prepare("INSERT INTO stock_ledger (day, product_id, direction, qty, ref_type, ref_id, balance_after, price, "
                  "remark, void, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 0, ?)"),
        s.prepare("INSERT INTO bucket_txn (day, customer_id, dept_id, container, direction, qty, damaged_qty, "
                  "deposit_price, amount, ref_type, ref_id, void, created_at) "
                  "VALUES (?, ?, ?, ?, ?, ?, ?, ?, 0, 'outbound', ?, 0, ?)"),
        s.prepare("INSERT INTO loss (day, ltype, product_id, container, qty, reason, responsible, ref_type, ref_id, "
                  "void, created_at) VALUES (?, ?, ?, ?, ?, ?, '老板', 'outbound', ?, 0, ?)"),
        s.prepare("INSERT INTO payment (day, customer_id, amount, method, voucher_no, order_id, dept_id, status, "
                  "operator, remark, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
        s.prepare("INSERT INTO payment_alloc (payment_id, order_id, amount, created_at) VALUES (?, ?, ?, ?)"),
        s.prepare("INSERT INTO opening_alloc (payment_id, customer_id, amount, created_at) VALUES (?, ?, ?, ?)"),
    };
  };
  std::optional<Statements> q;
  q.emplace(prepare());

  auto stock_line = [&](const std::string& day, long long product, long long signed_qty, const char* ref_type,
                        std::optional<long long> ref_id, std::optional<long long> price, const std::string& remark) {
    stock[product] += signed_qty;
    q->stock_line.bind(1, day);
    q->stock_line.bind(2, static_cast<int64_t>(product));
    q->stock_line.bind(3, signed_qty > 0 ? "in" : "out");
    q->stock_line.bind(4, static_cast<int64_t>(signed_qty > 0 ? signed_qty : -signed_qty));
    q->stock_line.bind(5, ref_type);
    if (ref_id) q->stock_line.bind(6, static_cast<int64_t>(*ref_id));
    else q->stock_line.bind(6);
    q->stock_line.bind(7, static_cast<int64_t>(stock[product]));
    if (price) q->stock_line.bind(8, static_cast<int64_t>(*price));
    else q->stock_line.bind(8);
    q->stock_line.bind(9, remark);
    q->stock_line.bind(10, day + stamp);
    q->stock_line.exec();
    q->stock_line.reset();
    ++st.stock_lines;
  };

  std::map<std::string, int> vouchers_of_day;
  auto payment = [&](const std::string& day, const Customer& c, long long amount, std::optional<long long> order_id,
                     long long dept_id, bool void_it, const char* remark) {
    char voucher[24];
    std::snprintf(voucher, sizeof voucher, "RC%s%04d", (day.substr(0, 4) + day.substr(5, 2) + day.substr(8, 2)).c_str(),
                  ++vouchers_of_day[day]);
    q->payment.bind(1, day);
    q->payment.bind(2, static_cast<int64_t>(c.id));
    q->payment.bind(3, static_cast<int64_t>(amount));
    q->payment.bind(4, kMethods[rng.below(4)]);
    q->payment.bind(5, voucher);
    if (order_id) q->payment.bind(6, static_cast<int64_t>(*order_id));
    else q->payment.bind(6);
    q->payment.bind(7, static_cast<int64_t>(dept_id));
    q->payment.bind(8, void_it ? "VOID" : "OK");
    q->payment.bind(9, "财务");
    if (remark) q->payment.bind(10, remark);
    else q->payment.bind(10);
    q->payment.bind(11, day + stamp);
    q->payment.exec();
    q->payment.reset();
    ++st.payments;
    if (void_it) ++st.void_payments;
    return s.last_id();
  };

  // A payment of the customer as a whole or of one department, sized on what it owes; one in ten carries
  // manual allocations to its own recent orders (and, for customers with an opening debt, to that debt first).
  auto standalone_payment = [&](const std::string& day) {
    Customer* pc = &pick_customer();
    for (int tries = 0; tries < 8 && pc->outstanding <= 0; ++tries) pc = &pick_customer();  // who owes pays
    Customer& c = *pc;
    long long amount;
    if (c.outstanding > 0) {
      amount = rng.chance(70) ? (c.outstanding + 99) / 100 * 100 : c.outstanding * rng.between(50, 90) / 100 / 100 * 100;
      if (amount <= 0) amount = 100;
    } else {
      amount = rng.between(50, 300) * 100;  // money in advance
    }
    long long dept = !c.depts.empty() && rng.chance(50) ? c.depts[rng.below(c.depts.size())] : 0;
    bool void_it = rng.chance(1);
    bool manual = !void_it && !c.recent.empty() && rng.chance(10);
    long long id = payment(day, c, amount, std::nullopt, dept, void_it, manual ? "指定冲账" : "收款");
    if (!void_it) c.outstanding -= amount;
    if (!manual) return;
    long long rest = amount;
    if (c.opening > 0 && rng.chance(20)) {
      long long take = std::min(rest, c.opening);
      q->opening_alloc.bind(1, static_cast<int64_t>(id));
      q->opening_alloc.bind(2, static_cast<int64_t>(c.id));
      q->opening_alloc.bind(3, static_cast<int64_t>(take));
      q->opening_alloc.bind(4, day + stamp);
      q->opening_alloc.exec();
      q->opening_alloc.reset();
      ++st.opening_allocs;
      rest -= take;
    }
    const size_t entries = std::min<size_t>(c.recent.size(), static_cast<size_t>(rng.between(1, 3)));
    for (size_t k = 0; k < entries && rest > 0; ++k) {
      const RecentOrder& o = c.recent[k];  // oldest of the recent ones first
      long long take = std::min(rest, o.goods);
      if (take <= 0) continue;
      q->alloc.bind(1, static_cast<int64_t>(id));
      q->alloc.bind(2, static_cast<int64_t>(o.id));
      q->alloc.bind(3, static_cast<int64_t>(take));
      q->alloc.bind(4, day + stamp);
      q->alloc.exec();
      q->alloc.reset();
      ++st.payment_allocs;
      rest -= take;
    }
  };

  for (long long i = 0; i < shape.orders; ++i) {
    const long long day_index = i * shape.days / shape.orders;
    const auto d = first + std::chrono::days(day_index);
    const std::string day = day_text(d);
    const int year = int(std::chrono::year_month_day{d}.year());
    if (year != year_of_commit) {
      if (year_of_commit != -1) {
        q.reset();  // statements go back to the connection before its transaction ends
        s.commit();
        q.emplace(prepare());
      }
      year_of_commit = year;
    }
    // The standalone payments of the days before this order's day come after those days' orders.
    while (next_payment < standalone && next_payment * shape.days / standalone < day_index) {
      standalone_payment(day_text(first + std::chrono::days(next_payment * shape.days / standalone)));
      ++next_payment;
    }
    st.last_day = day;

    Customer& c = pick_customer();
    const long long seq = i - (day_index * shape.orders + shape.days - 1) / shape.days + 1;
    char order_no[24];
    std::snprintf(order_no, sizeof order_no, "SO%s%04lld", (day.substr(0, 4) + day.substr(5, 2) + day.substr(8, 2)).c_str(),
                  seq);

    // Lines: distinct products, each for one of the customer's departments (mostly one department per order).
    const int n_lines = static_cast<int>(rng.between(1, 3));
    int products[3];
    for (int k = 0; k < n_lines; ++k) {
      int p;
      do {
        p = pick_product();
      } while (std::find(products, products + k, p) != products + k);
      products[k] = p;
    }
    long long line_dept[3] = {0, 0, 0};
    if (!c.depts.empty()) {
      long long one = c.depts[rng.below(c.depts.size())];
      bool mixed = rng.chance(30);
      for (int k = 0; k < n_lines; ++k) line_dept[k] = mixed ? c.depts[rng.below(c.depts.size())] : one;
    }
    long long head_dept = line_dept[0];
    for (int k = 1; k < n_lines; ++k)
      if (line_dept[k] != head_dept) head_dept = 0;

    struct Line {
      int p;
      long long dept, qty, amount, returned, damaged_return, damaged_out, deposit_amount, owed, unit;
    } lines[3];
    long long goods = 0, deposit = 0;
    for (int k = 0; k < n_lines; ++k) {
      const Product& pr = catalog[products[k]];
      Line& l = lines[k];
      l = {products[k], line_dept[k], pr.returnable ? rng.between(1, 12) : rng.between(1, 6), 0, 0, 0, 0, 0, 0, 0};
      l.amount = l.qty * pr.price;
      l.damaged_out = rng.chance(1) ? 1 : 0;
      if (pr.returnable) {
        auto& acc = c.accounts[{l.dept, products[k]}];
        const long long owed0 = std::max(0LL, acc.owed()), held0 = acc.held;
        long long r = rng.below(100);
        if (r < 60) l.returned = l.qty;
        else if (r < 80) l.returned = std::max(0LL, l.qty - rng.between(1, 2));
        else l.returned = l.qty + std::min(owed0, rng.between(1, 3));  // settles containers owed from before
        l.damaged_return = rng.chance(1) ? 1 : 0;
        acc.issue(l.qty, pr.deposit);
        if (l.returned != 0 || l.damaged_return != 0) l.unit = acc.take_back(l.returned, pr.deposit);
        l.deposit_amount = acc.held - held0;
        l.owed = l.qty - l.returned;
      }
      goods += l.amount;
      deposit += l.deposit_amount;
    }
    const long long receivable = goods + deposit;
    const bool delivered_later = rng.chance(15);
    const bool signed_now = delivered_later && day_index < shape.days - 2;

    q->order.bind(1, order_no);
    q->order.bind(2, day);
    q->order.bind(3, static_cast<int64_t>(c.id));
    q->order.bind(4, static_cast<int64_t>(head_dept));
    q->order.bind(5, kRegions[(c.id - 1) % 5]);
    q->order.bind(6, kDrivers[rng.below(4)]);
    q->order.bind(7, delivered_later ? 1 : 2);
    if (signed_now) {
      q->order.bind(8, day + " 16:30:00.000000");
      q->order.bind(9, "仓管");
      q->order.bind(10, "前台");
    } else {
      q->order.bind(8);
      q->order.bind(9);
      q->order.bind(10);
    }
    q->order.bind(11, static_cast<int64_t>(goods));
    q->order.bind(12, static_cast<int64_t>(deposit));
    q->order.bind(13, static_cast<int64_t>(receivable));
    q->order.bind(14, day + stamp);
    q->order.exec();
    q->order.reset();
    const long long order_id = s.last_id();
    ++st.orders;

    for (int k = 0; k < n_lines; ++k) {
      const Line& l = lines[k];
      const Product& pr = catalog[l.p];
      q->item.bind(1, static_cast<int64_t>(order_id));
      q->item.bind(2, static_cast<int64_t>(pr.id));
      q->item.bind(3, static_cast<int64_t>(l.dept));
      q->item.bind(4, static_cast<int64_t>(l.qty));
      q->item.bind(5, static_cast<int64_t>(pr.price));
      q->item.bind(6, static_cast<int64_t>(l.amount));
      q->item.bind(7, static_cast<int64_t>(l.returned));
      q->item.bind(8, static_cast<int64_t>(l.damaged_return));
      q->item.bind(9, static_cast<int64_t>(l.damaged_out));
      q->item.bind(10, static_cast<int64_t>(pr.returnable ? pr.deposit : 0));
      q->item.bind(11, static_cast<int64_t>(l.deposit_amount));
      q->item.bind(12, static_cast<int64_t>(l.owed));
      q->item.exec();
      q->item.reset();
      ++st.items;

      if (pr.returnable) {
        auto bucket = [&](const char* direction, long long qty, long long damaged, long long unit) {
          q->bucket.bind(1, day);
          q->bucket.bind(2, static_cast<int64_t>(c.id));
          q->bucket.bind(3, static_cast<int64_t>(l.dept));
          q->bucket.bind(4, pr.container.c_str());
          q->bucket.bind(5, direction);
          q->bucket.bind(6, static_cast<int64_t>(qty));
          q->bucket.bind(7, static_cast<int64_t>(damaged));
          q->bucket.bind(8, static_cast<int64_t>(unit));
          q->bucket.bind(9, static_cast<int64_t>(order_id));
          q->bucket.bind(10, day + stamp);
          q->bucket.exec();
          q->bucket.reset();
          ++st.bucket_lines;
        };
        bucket("issue", l.qty, 0, pr.deposit);
        if (l.returned != 0 || l.damaged_return != 0) bucket("return", l.returned, l.damaged_return, l.unit);
      }

      // Stock never goes negative through an order: the shop restocks before it runs out.
      const long long need = l.qty + l.damaged_out;
      if (stock[pr.id] < need) stock_line(day, pr.id, rng.between(20, 40) * 100, "inbound", std::nullopt, pr.price / 2, "入库");
      stock_line(day, pr.id, -need, "outbound", order_id, std::nullopt, std::string("出库 ") + order_no);

      auto loss = [&](const char* ltype, const char* container, long long qty, const char* reason) {
        q->loss.bind(1, day);
        q->loss.bind(2, ltype);
        q->loss.bind(3, static_cast<int64_t>(pr.id));
        if (container) q->loss.bind(4, container);
        else q->loss.bind(4);
        q->loss.bind(5, static_cast<double>(qty));
        q->loss.bind(6, reason);
        q->loss.bind(7, static_cast<int64_t>(order_id));
        q->loss.bind(8, day + stamp);
        q->loss.exec();
        q->loss.reset();
        ++st.losses;
      };
      if (l.damaged_out > 0) loss("出库损耗", nullptr, l.damaged_out, "出库途中损坏");
      if (l.damaged_return > 0) loss("回收损坏", pr.container.c_str(), l.damaged_return, "客户回收的坏桶，转报废");
    }

    c.outstanding += receivable;
    c.recent.push_back({order_id, goods});
    if (c.recent.size() > 8) c.recent.erase(c.recent.begin());

    // Money taken on the spot: at most the receivable, against this order and its head department.
    if (i % shape.spot_every == 0) ++spot_due;
    if (spot_due > 0 && receivable > 0) {
      long long amount = rng.chance(80) ? receivable : std::max(100LL, receivable / 200 * 100);
      payment(day, c, std::min(amount, receivable), order_id, head_dept, false,
              (std::string("出库 ") + order_no + " 当场收款").c_str());
      c.outstanding -= std::min(amount, receivable);
      --spot_due;
    }
  }
  // Whatever standalone payments are left (and on-the-spot ones no order could take) fall on the last day.
  for (; next_payment < standalone + spot_due; ++next_payment) standalone_payment(st.last_day);

  // The container accounts as their lines replay.
  {
    auto acc = s.prepare(
        "INSERT INTO bucket_account (customer_id, dept_id, container, issued_qty, returned_qty, owed_qty, "
        "deposit_held, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    for (const Customer& c : customers)
      for (const auto& [key, t] : c.accounts) {
        acc.bind(1, static_cast<int64_t>(c.id));
        acc.bind(2, static_cast<int64_t>(key.first));
        acc.bind(3, catalog[key.second].container);
        acc.bind(4, static_cast<int64_t>(t.issued));
        acc.bind(5, static_cast<int64_t>(t.returned));
        acc.bind(6, static_cast<int64_t>(t.owed()));
        acc.bind(7, static_cast<int64_t>(t.held));
        acc.bind(8, st.last_day + stamp);
        acc.exec();
        acc.reset();
      }
  }
  q.reset();
  s.commit();
  s.exec("ANALYZE");
  s.exec("PRAGMA cache_size=-2000");  // back to SQLite's default for whoever takes the connection next
  s.commit();
  return st;
}

}  // namespace bench::shop
