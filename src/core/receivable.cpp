/*
 * Works out what customers owe by replaying their orders, opening debt and payments in day order.
 * Cursors read rows sorted by customer, Reader merges them into one History per customer, and
 * Replay splits orders into department segments and lets each payment reduce them. The public
 * functions run that replay and fold its segments by order, department or customer; the results
 * are computed on each call and not stored. Orders and opening debts share one key space, an order
 * under its id and an opening debt under the negated customer id, so order ids must be positive.
 */
#include "core/receivable.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <list>
#include <tuple>
#include <unordered_map>

namespace pellory::receivable {

namespace {

// ---- Reading: one customer's history at a time, every read walking an index in (customer, day, id) order ----

enum class Read { Orders, Payments, OpeningAllocs, PaymentAllocs, Openings };

// Each part begins with " AND ", so the statement must already have a WHERE; that is why the
// opening read says WHERE 1.
std::string filters(const std::string& alias, bool one, bool cut) {
  std::string f;
  if (one) f += " AND " + alias + ".customer_id = :customer";
  if (cut) f += " AND " + alias + ".day <= :upto";
  return f;
}

std::string statement(Read r, bool one, bool cut) {
  switch (r) {
    // The left join repeats the order's header on each item row and keeps orders that have no
    // items. IS NOT, unlike <>, also keeps rows whose status is NULL.
    case Read::Orders:
      return "SELECT o.id, o.customer_id, o.day, coalesce(o.dept_id, 0), o.order_no, coalesce(o.goods_amount, 0), "
             "coalesce(o.deposit_amount, 0), i.id, coalesce(i.dept_id, 0), coalesce(i.amount, 0), "
             "coalesce(i.deposit_amount, 0) FROM outbound_order o LEFT JOIN outbound_item i ON i.order_id = o.id "
             "WHERE o.status IS NOT 'VOID'" +
             filters("o", one, cut) + " ORDER BY o.customer_id, o.day, o.id, i.id";
    case Read::Payments:
      return "SELECT p.id, p.customer_id, p.day, coalesce(p.amount, 0), p.order_id, coalesce(p.dept_id, 0) "
             "FROM payment p WHERE p.status IS NOT 'VOID'" +
             filters("p", one, cut) + " ORDER BY p.customer_id, p.day, p.id";
    // Filtered and sorted by the payment's columns, exactly as the payment read is, because Reader
    // walks both side by side. The final a.id keeps a payment's entries in a fixed order.
    case Read::OpeningAllocs:
      return "SELECT p.id, a.customer_id, coalesce(a.amount, 0) FROM payment p "
             "JOIN opening_alloc a ON a.payment_id = p.id WHERE p.status IS NOT 'VOID'" +
             filters("p", one, cut) + " ORDER BY p.customer_id, p.day, p.id, a.id";
    case Read::PaymentAllocs:
      return "SELECT p.id, a.order_id, coalesce(a.amount, 0) FROM payment p "
             "JOIN payment_alloc a ON a.payment_id = p.id WHERE p.status IS NOT 'VOID'" +
             filters("p", one, cut) + " ORDER BY p.customer_id, p.day, p.id, a.id";
    // Entries are netted into one amount per customer, dated by the earliest of them.
    case Read::Openings:
      return "SELECT t.customer_id, sum(t.amount), min(t.day) FROM opening_txn t WHERE 1" + filters("t", one, cut) +
             " GROUP BY t.customer_id ORDER BY t.customer_id";
  }
  return {};
}

// Stands on the first row as soon as it is built; has() must be true before a column is read.
class Cursor {
 public:
  Cursor(db::Session& s, Read r, std::optional<long long> customer, const Upto& upto)
      : st_(s.prepare(statement(r, customer.has_value(), upto.has_value()))) {
    // Bound only when statement() put the name into the SQL, since binding a name that a statement
    // lacks is an error.
    if (customer) st_.bind(":customer", static_cast<int64_t>(*customer));
    if (upto) st_.bind(":upto", *upto);
    next();
  }
  void next() { has_ = st_.executeStep(); }
  bool has() const { return has_; }
  long long i64(int c) { return st_.getColumn(c).getInt64(); }
  std::string text(int c) { return st_.isColumnNull(c) ? std::string() : st_.getColumn(c).getString(); }
  bool null(int c) const { return st_.isColumnNull(c); }

 private:
  db::Stmt st_;
  bool has_ = false;
};

struct Item {
  long long dept_id, amount, deposit;
};

struct OrderRow {
  long long id = 0;
  std::string day, order_no;
  long long dept_id = 0, goods = 0, deposit = 0;
  std::vector<Item> items;
};

struct PaymentRow {
  long long id = 0;
  std::string day;
  long long amount = 0;
  // Empty when the payment names no order.
  std::optional<long long> order_id;
  long long dept_id = 0;
  std::vector<std::pair<long long, long long>> entries;  // (target key, amount): opening entries, then orders
};

struct History {
  long long customer_id = 0;
  std::vector<OrderRow> orders;  // by (day, id)
  std::optional<Opening> opening;
  std::vector<PaymentRow> payments;  // by (day, id)
};

// Stands for a finished cursor. It is larger than real ids, so taking the minimum passes over it.
constexpr long long kNone = std::numeric_limits<long long>::max();

// Hands out the histories in ascending customer id; the order and payment cursors lead, the allocation cursors
// follow the payment cursor row for row.
class Reader {
 public:
  Reader(db::Session& s, std::optional<long long> customer, const Upto& upto)
      : orders_(s, Read::Orders, customer, upto),
        payments_(s, Read::Payments, customer, upto),
        opening_allocs_(s, Read::OpeningAllocs, customer, upto),
        payment_allocs_(s, Read::PaymentAllocs, customer, upto),
        openings_(s, Read::Openings, customer, upto) {}

  // Merges the sorted streams: the lowest customer at the head of orders, payments or openings
  // comes next. With heads 4, 7 and 7, customer 4 gets a history of orders only, and 7 follows on
  // the next call. A customer with payments alone still gets one.
  bool next(History& h) {
    long long c = std::min({head(orders_, 1), head(payments_, 1), head(openings_, 0)});
    if (c == kNone) return false;
    h = History{};
    h.customer_id = c;
    while (orders_.has() && orders_.i64(1) == c) {
      long long id = orders_.i64(0);
      // An order with three items arrives as three neighbouring rows; only a change of id starts a
      // new order.
      if (h.orders.empty() || h.orders.back().id != id)
        h.orders.push_back({id, orders_.text(2), orders_.text(4), orders_.i64(3), orders_.i64(5), orders_.i64(6), {}});
      // A null item id is the left join's row for an order without items.
      if (!orders_.null(7)) h.orders.back().items.push_back({orders_.i64(8), orders_.i64(9), orders_.i64(10)});
      orders_.next();
    }
    if (openings_.has() && openings_.i64(0) == c) {
      // A net opening of zero or less is no debt and leaves the field empty.
      if (openings_.i64(1) > 0) h.opening = Opening{openings_.i64(1), openings_.text(2)};
      openings_.next();
    }
    while (payments_.has() && payments_.i64(1) == c) {
      PaymentRow p{payments_.i64(0), payments_.text(2), payments_.i64(3), std::nullopt, payments_.i64(5), {}};
      if (!payments_.null(4)) p.order_id = payments_.i64(4);
      // Both allocation reads follow the payment order, so this payment's entries are at the head
      // now or do not exist. With a different sort the cursor would stall on a payment already
      // passed, and later entries would be lost. The negated customer id is the key under which
      // Replay files the opening debt.
      for (; opening_allocs_.has() && opening_allocs_.i64(0) == p.id; opening_allocs_.next())
        p.entries.emplace_back(-opening_allocs_.i64(1), opening_allocs_.i64(2));
      for (; payment_allocs_.has() && payment_allocs_.i64(0) == p.id; payment_allocs_.next())
        p.entries.emplace_back(payment_allocs_.i64(1), payment_allocs_.i64(2));
      h.payments.push_back(std::move(p));
      payments_.next();
    }
    return true;
  }

 private:
  static long long head(Cursor& c, int col) { return c.has() ? c.i64(col) : kNone; }
  Cursor orders_, payments_, opening_allocs_, payment_allocs_, openings_;
};

// A customer listed twice would be replayed twice, and add_orders() would then double the amounts.
std::vector<long long> distinct(const std::vector<long long>& ids) {
  std::vector<long long> out(ids);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Without a list, one set of cursors covers all customers; with a list, each customer gets its own
// set, and an empty list visits no one. The History is reused between calls, so fn must not keep a
// reference to it.
void for_each_history(db::Session& s, const Customers& customers, const Upto& upto,
                      const std::function<void(History&)>& fn) {
  History h;
  if (!customers) {
    Reader all(s, std::nullopt, upto);
    while (all.next(h)) fn(h);
    return;
  }
  for (long long c : distinct(*customers)) {
    Reader one(s, c, upto);
    while (one.next(h)) fn(h);
  }
}

// ---- The replay of one customer ----

// An order's segments by department: the items' sums per department, with whatever the header differs from them
// added to department 0, so the segments always add up to the header.
void split_order(const OrderRow& o, long long customer_id, std::vector<Segment>& out) {
  auto add = [&](long long dept, long long goods, long long deposit) {
    Segment g;
    g.order_id = o.id;
    g.dept_id = dept;
    g.customer_id = customer_id;
    g.day = o.day;
    g.order_no = o.order_no;
    g.goods = goods;
    g.deposit = deposit;
    g.left = goods;
    out.push_back(std::move(g));
  };
  // Without items the header's own department carries the whole order.
  if (o.items.empty()) return add(o.dept_id, o.goods, o.deposit);
  std::map<long long, std::pair<long long, long long>> by_dept;
  long long goods = 0, deposit = 0;
  for (const auto& it : o.items) {
    by_dept[it.dept_id].first += it.amount;
    by_dept[it.dept_id].second += it.deposit;
    goods += it.amount;
    deposit += it.deposit;
  }
  // With a header of 1000 and items of 600 and 300, department 0 gets the missing 100. With items
  // adding up to 1100 it gets -100, so a segment can be negative.
  if (o.goods != goods) by_dept[0].first += o.goods - goods;
  if (o.deposit != deposit) by_dept[0].second += o.deposit - deposit;
  // The map yields departments in ascending order, which is also the order in which a payment goes
  // through an order's segments.
  for (const auto& [dept, sums] : by_dept) add(dept, sums.first, sums.second);
}

// For goods 500 with 200 left and a deposit of 100 fully paid, goods_unpaid is 200, goods_paid 300
// and paid 400. A negative segment owes nothing: goods of -100 give goods_unpaid 0 and goods_paid
// -100, which offsets the order's other segments in the totals.
void finish(Segment& g) {
  g.goods_unpaid = std::max(0LL, g.left);
  g.deposit_unpaid = std::max(0LL, g.deposit - g.dep_paid);
  g.unpaid = g.goods_unpaid + g.deposit_unpaid;
  g.goods_paid = g.goods - g.goods_unpaid;
  g.paid = g.goods_paid + g.dep_paid;
}

// Keeps a reference to the History, which must outlive it. run() consumes the payments and moves
// the segments out, so it works once per object.
class Replay {
 public:
  explicit Replay(const History& h) : h_(h) {
    for (const auto& o : h.orders) {
      size_t from = segs_.size();
      split_order(o, h.customer_id, segs_);
      // An order's segments lie next to each other, so a half-open index range is enough to find
      // them.
      ranges_[o.id] = {from, segs_.size()};
    }
    if (h.opening) {
      Segment g;
      g.order_id = -h.customer_id;
      g.customer_id = h.customer_id;
      g.day = h.opening->day;
      g.order_no = OPENING_NO;
      g.goods = g.left = h.opening->amount;
      g.opening = true;
      ranges_[g.order_id] = {segs_.size(), segs_.size() + 1};
      segs_.push_back(std::move(g));
    }
    // Department 0 is left out because the deposit step of pay() runs only for payments that have
    // a department. The stored indexes stay valid since segs_ no longer grows after this point.
    for (size_t i = 0; i < segs_.size(); ++i)
      if (segs_[i].dept_id != 0) deposits_[segs_[i].dept_id].cells.push_back(i);  // by (day, order id)
  }

  // Debts join the queue as the payments' days advance. Those dated after the last payment never
  // join it, but finish() still works out their unpaid amounts.
  std::vector<Segment> run() {
    size_t next_order = 0;
    bool opening_due = h_.opening.has_value();
    // Orders and the opening debt of a day come before its payments; the opening debt before the day's orders.
    auto enter_until = [&](const std::string& day) {
      while (true) {
        bool order_left = next_order < h_.orders.size();
        // With an opening debt on the 3rd, orders on the 1st and 3rd and a payment on the 3rd, the
        // queue gets the order of the 1st, the opening debt, then the order of the 3rd, all before
        // the payment is spent.
        if (opening_due && (!order_left || h_.opening->day <= h_.orders[next_order].day)) {
          // No order can be due either: the next one is dated no earlier than the opening debt.
          if (h_.opening->day > day) return;
          enqueue(-h_.customer_id);
          opening_due = false;
        } else if (order_left && h_.orders[next_order].day <= day) {
          enqueue(h_.orders[next_order++].id);
        } else {
          return;
        }
      }
    };
    for (const auto& p : h_.payments) {
      enter_until(p.day);
      pay(p);
    }
    // Done last, because a later payment can still change left and dep_paid of an early order.
    for (auto& g : segs_) finish(g);
    return std::move(segs_);
  }

 private:
  struct DeptDeposits {
    std::vector<size_t> cells;
    size_t head = 0;  // cells before it have no deposit left, and never will again
  };

  // Segments with nothing left are not queued, be they negative or already paid by a payment that
  // named their order before its day.
  void enqueue(long long key) {
    auto [from, to] = ranges_.at(key);
    for (size_t i = from; i < to; ++i)
      if (segs_[i].left > 0) queue_.push_back(i);
  }

  // A payment may point to an order that is not in this replay, such as a voided one or one after
  // the cut-off. The empty range makes the loops over it do nothing.
  std::pair<size_t, size_t> range(long long key) const {
    auto it = ranges_.find(key);
    return it == ranges_.end() ? std::pair<size_t, size_t>{0, 0} : it->second;
  }

  // Spends one payment in steps, each taking from what the step before left over. What remains at
  // the end is not recorded here; settle_customer() finds it as received minus paid. An amount of
  // zero or less changes no segment, though it still counts as received.
  void pay(const PaymentRow& p) {
    if (p.amount <= 0) return;
    long long rest = p.amount;
    // A payment without a department may pay segments of all departments, others only their own.
    auto eligible = [&](const Segment& g) { return p.dept_id == 0 || p.dept_id == g.dept_id; };

    if (!p.entries.empty()) {  // the user's allocation: goods only, and nothing else gets the rest
      for (auto [target, wanted] : p.entries) {
        auto [from, to] = range(target);
        for (size_t i = from; i < to && wanted != 0; ++i) {
          Segment& g = segs_[i];
          if (rest <= 0 || !eligible(g) || g.left <= 0) continue;
          // An entry of 500 on an order with segments of 300 and 400 left takes 300 from the first
          // and 200 from the second. Limiting by rest keeps entries that add up to more than the
          // payment from spending money it does not have.
          long long take = std::min({rest, wanted, g.left});
          if (take > 0) {
            g.left -= take;
            rest -= take;
            wanted -= take;
          }
        }
      }
      return;
    }

    if (p.order_id) {  // its own order first, goods before deposit in each segment
      // The range is used directly, not the queue, so an order dated after the payment can be paid
      // before it is queued.
      auto [from, to] = range(*p.order_id);
      for (size_t i = from; i < to; ++i) {
        Segment& g = segs_[i];
        if (rest <= 0 || !eligible(g)) continue;
        // For a negative segment, take is negative too: with left at -100 and rest at 500, left
        // becomes 0 and rest 600. The credit can then pay the order's other segments.
        long long take = std::min(rest, g.left);
        g.left -= take;
        rest -= take;
        long long dep = std::min(rest, std::max(0LL, g.deposit - g.dep_paid));
        g.dep_paid += dep;
        rest -= dep;
      }
    }

    for (auto it = queue_.begin(); it != queue_.end() && rest > 0;) {  // then the oldest goods of the customer
      Segment& g = segs_[*it];
      // Allocations and payments to a named order settle segments without touching the queue, so
      // settled entries are cleared out here when met.
      if (g.left <= 0) {
        it = queue_.erase(it);
        continue;
      }
      if (!eligible(g)) {
        // Stays queued in its place for a later payment that may pay this department.
        ++it;
        continue;
      }
      long long take = std::min(rest, g.left);
      g.left -= take;
      rest -= take;
      // If goods are still left here, rest is 0 and the loop ends.
      it = g.left == 0 ? queue_.erase(it) : std::next(it);
    }

    // A payment without a department skips this step: it reaches only the deposits of the order it
    // names, and the remainder stays prepaid.
    if (rest > 0 && p.dept_id != 0) {  // then the department's deposits, whatever their day
      auto found = deposits_.find(p.dept_id);
      if (found == deposits_.end()) return;
      DeptDeposits& d = found->second;
      auto owed = [&](size_t i) { return segs_[i].deposit - segs_[i].dep_paid; };
      while (d.head < d.cells.size() && owed(d.cells[d.head]) <= 0) ++d.head;
      for (size_t k = d.head; k < d.cells.size() && rest > 0; ++k) {
        long long take = std::min(rest, owed(d.cells[k]));
        // A deposit past head may have been paid through its own order, so each one is checked
        // again.
        if (take <= 0) continue;
        segs_[d.cells[k]].dep_paid += take;
        rest -= take;
      }
    }
  }

  const History& h_;
  std::vector<Segment> segs_;  // orders by (day, id), each in ascending department; the opening debt last
  std::unordered_map<long long, std::pair<size_t, size_t>> ranges_;
  std::list<size_t> queue_;
  std::unordered_map<long long, DeptDeposits> deposits_;
};

// The identity fields are the same in all segments of an order, so the first one supplies them;
// the amounts are summed.
void add_to(OrderResult& r, const Segment& g, bool first) {
  if (first) {
    r.customer_id = g.customer_id;
    r.day = g.day;
    r.order_no = g.order_no;
    r.opening = g.opening;
  }
  r.goods += g.goods;
  r.deposit += g.deposit;
  r.left += g.left;
  r.dep_paid += g.dep_paid;
  r.goods_unpaid += g.goods_unpaid;
  r.deposit_unpaid += g.deposit_unpaid;
  r.unpaid += g.unpaid;
  r.goods_paid += g.goods_paid;
  r.paid += g.paid;
}

void add_orders(std::map<long long, OrderResult>& out, const std::vector<Segment>& segs) {
  for (const auto& g : segs) {
    auto [it, fresh] = out.try_emplace(g.order_id);
    add_to(it->second, g, fresh);
  }
}

// Needs segments that went through finish(), and the same payments that were replayed over them,
// or received and paid would not match.
CustomerResult settle_customer(const std::vector<Segment>& segs, const std::vector<PaymentRow>& payments) {
  CustomerResult c;
  for (const auto& g : segs) {
    c.goods += g.goods;
    c.deposit += g.deposit;
    c.goods_unpaid += g.goods_unpaid;
    c.deposit_unpaid += g.deposit_unpaid;
    c.goods_paid += g.goods_paid;
    c.deposit_paid += g.dep_paid;
    c.paid += g.paid;
    if (g.opening) {
      c.opening = g.goods;
      c.opening_unpaid = g.goods_unpaid;
    }
    DeptResult& d = c.by_dept[g.dept_id];
    d.dept_id = g.dept_id;
    d.goods += g.goods;
    d.deposit += g.deposit;
    d.goods_unpaid += g.goods_unpaid;
    d.deposit_unpaid += g.deposit_unpaid;
    d.paid += g.paid;
  }
  for (const auto& p : payments) {
    // Stays empty without payments, which is different from payments adding up to 0.
    c.received = c.received.value_or(0) + p.amount;
    // Counts towards the customer's total but towards no department's, so the departments'
    // received sums can be lower than the customer's.
    if (p.dept_id == 0) continue;
    // Creates the department's entry if it has payments but no orders.
    DeptResult& d = c.by_dept[p.dept_id];
    d.dept_id = p.dept_id;
    d.received += p.amount;
  }
  for (auto& [_, d] : c.by_dept) d.unpaid = d.goods_unpaid + d.deposit_unpaid;
  // With 1000 received, 800 of it applied and 50 of goods unpaid, prepaid is 200 and due is -150,
  // a credit. Unpaid deposits are not part of due. Without payments the fallback to paid makes
  // prepaid 0.
  c.prepaid = std::max(0LL, c.received.value_or(c.paid) - c.paid);
  c.due = c.goods_unpaid - c.prepaid;
  return c;
}

// The replayed segments of one customer over its whole history (or up to the cut-off).
std::vector<Segment> customer_segments(db::Session& s, long long customer_id, const Upto& upto = std::nullopt) {
  std::vector<Segment> out;
  // One customer gives at most one history, so the assignment overwrites nothing; without rows the
  // result stays empty.
  for_each_history(s, std::vector<long long>{customer_id}, upto,
                   [&](History& h) { out = Replay(h).run(); });
  return out;
}

struct Header {
  long long customer_id;
  std::string day, order_no;
  long long goods, deposit, receivable;
};

// Does not test the status, so voided orders are found as well, although the replay leaves them
// out.
std::optional<Header> read_header(db::Session& s, long long order_id) {
  auto q = s.prepare(
      "SELECT customer_id, day, order_no, coalesce(goods_amount, 0), coalesce(deposit_amount, 0), "
      "coalesce(receivable, 0) FROM outbound_order WHERE id = ?");
  q.bind(1, static_cast<int64_t>(order_id));
  if (!q.executeStep()) return std::nullopt;
  return Header{q.getColumn(0).getInt64(), q.getColumn(1).getString(), q.getColumn(2).getString(),
                q.getColumn(3).getInt64(), q.getColumn(4).getInt64(), q.getColumn(5).getInt64()};
}

}  // namespace

std::map<long long, Opening> opening_map(db::Session& s, const Customers& customers, const Upto& upto) {
  std::map<long long, Opening> out;
  auto read = [&](std::optional<long long> one) {
    for (Cursor c(s, Read::Openings, one, upto); c.has(); c.next())
      if (c.i64(1) > 0) out[c.i64(0)] = Opening{c.i64(1), c.text(2)};
  };
  if (!customers) read(std::nullopt);
  else
    for (long long id : distinct(*customers)) read(id);
  return out;
}

// Opening debts appear among the orders, under the negated customer id and with the opening mark
// set.
std::map<long long, OrderResult> order_settle(db::Session& s, const Upto& upto, const Customers& customers) {
  std::map<long long, OrderResult> out;
  for_each_history(s, customers, upto, [&](History& h) { add_orders(out, Replay(h).run()); });
  return out;
}

std::map<std::pair<long long, long long>, Segment> segment_settle(db::Session& s, const Upto& upto,
                                                                  const Customers& customers) {
  std::map<std::pair<long long, long long>, Segment> out;
  for_each_history(s, customers, upto, [&](History& h) {
    for (auto& g : Replay(h).run()) out.emplace(std::pair{g.order_id, g.dept_id}, std::move(g));
  });
  return out;
}

std::optional<OrderResult> order_unpaid(db::Session& s, long long order_id) {
  auto head = read_header(s, order_id);
  if (!head) return std::nullopt;
  std::map<long long, OrderResult> orders;
  // The customer's whole history is replayed, since payments for other orders decide how much
  // reaches this one.
  add_orders(orders, customer_segments(s, head->customer_id));
  if (auto it = orders.find(order_id); it != orders.end()) return it->second;
  // The order exists but took no part in the replay, as a voided one does not. It is reported from
  // its header as wholly unpaid, with the stored receivable as the total.
  OrderResult r;
  r.customer_id = head->customer_id;
  r.day = head->day;
  r.order_no = head->order_no;
  r.goods = r.left = r.goods_unpaid = head->goods;
  r.deposit = r.deposit_unpaid = head->deposit;
  r.unpaid = head->receivable;
  return r;
}

// Department 0 means the whole order. An unknown order or a department without a segment in it
// gives a default result.
DeptUnpaid order_dept_unpaid(db::Session& s, long long order_id, long long dept_id) {
  DeptUnpaid out;
  auto head = read_header(s, order_id);
  if (!head) return out;
  for (const auto& g : customer_segments(s, head->customer_id)) {
    if (g.order_id != order_id || (dept_id != 0 && g.dept_id != dept_id)) continue;
    out.goods += g.goods;
    out.deposit += g.deposit;
    out.goods_unpaid += g.goods_unpaid;
    out.deposit_unpaid += g.deposit_unpaid;
    out.unpaid += g.unpaid;
    out.paid += g.paid;
  }
  return out;
}

std::map<long long, CustomerResult> customer_settle(db::Session& s, const Customers& customers, const Upto& upto) {
  std::map<long long, CustomerResult> out;
  for_each_history(s, customers, upto, [&](History& h) {
    auto segs = Replay(h).run();
    // A customer whose opening entries net to zero or less, with no orders or payments, still
    // yields a history; it is left out here.
    if (segs.empty() && h.payments.empty()) return;
    out.emplace(h.customer_id, settle_customer(segs, h.payments));
  });
  return out;
}

// Handles one customer at a time without collecting results, so the references passed to fn are
// valid only during the call.
void settle_each(db::Session& s, const Customers& customers, const Upto& upto,
                 const std::function<void(long long, const std::vector<Segment>&, const CustomerResult&)>& fn) {
  for_each_history(s, customers, upto, [&](History& h) {
    auto segs = Replay(h).run();
    if (segs.empty() && h.payments.empty()) return;
    fn(h.customer_id, segs, settle_customer(segs, h.payments));
  });
}

// Voided rows count as well, since the status is not tested. The numbered parameters let one bound
// value serve all three subqueries, and ?2 is bound only when it is in the text.
bool nothing_after(db::Session& s, const std::string& day, std::optional<long long> customer) {
  const std::string who = customer ? " AND customer_id = ?2" : "";
  auto q = s.prepare("SELECT NOT (EXISTS (SELECT 1 FROM outbound_order WHERE day > ?1" + who +
                     ") OR EXISTS (SELECT 1 FROM payment WHERE day > ?1" + who +
                     ") OR EXISTS (SELECT 1 FROM opening_txn WHERE day > ?1" + who + "))");
  q.bind(1, day);
  if (customer) q.bind(2, static_cast<int64_t>(*customer));
  return q.executeStep() && q.getColumn(0).getInt() == 1;
}

// Proposes how a payment would be spread and writes nothing. Debts are taken as the replay leaves
// them at the cut-off, and only goods receive money; deposits are shown for information.
std::vector<Proposal> preview_alloc(db::Session& s, long long customer_id, long long amount,
                                    std::optional<long long> order_id, const Upto& upto, long long dept_id) {
  std::vector<Proposal> rows;
  std::unordered_map<long long, size_t> row_of;
  for (const auto& g : customer_segments(s, customer_id, upto)) {
    if (dept_id != 0 && g.dept_id != dept_id) continue;
    auto [it, fresh] = row_of.try_emplace(g.order_id, rows.size());
    // An order with several matching departments becomes one row, labelled with the department of
    // its first segment. An empty order_id equals no key, so no row is then marked.
    if (fresh) rows.push_back({g.order_id, g.order_no, g.day, g.dept_id, 0, 0, 0, order_id == g.order_id});
    rows[it->second].goods_unpaid += g.goods_unpaid;
    rows[it->second].deposit_unpaid += g.deposit_unpaid;
  }
  // The replay puts the opening debt last. Sorting moves it to its day, and its negative key
  // places it ahead of that day's orders.
  std::sort(rows.begin(), rows.end(), [](const Proposal& a, const Proposal& b) {
    return std::tie(a.day, a.order_id) < std::tie(b.day, b.order_id);
  });
  // A negative amount proposes nothing.
  long long rest = std::max(0LL, amount);
  auto give = [&](Proposal& r) {
    if (r.goods_unpaid <= 0) return;
    r.take = std::min(rest, r.goods_unpaid);
    rest -= r.take;
  };
  // The chosen order is served before older ones. With 700 to spread, 500 owed on it and 300 on
  // the oldest other, they get 500 and 200.
  for (auto& r : rows)
    if (r.this_one) give(r);
  for (auto& r : rows)
    if (!r.this_one && rest > 0) give(r);
  // Also removes orders that owe only a deposit, as they can take nothing here.
  std::erase_if(rows, [](const Proposal& r) { return r.goods_unpaid <= 0; });
  return rows;
}

// Returns the 20 texts that statement() can produce: five reads, each with and without the
// customer filter and the cut-off.
std::vector<std::string> read_statements() {
  std::vector<std::string> out;
  for (Read r : {Read::Orders, Read::Payments, Read::OpeningAllocs, Read::PaymentAllocs, Read::Openings})
    for (bool one : {false, true})
      for (bool cut : {false, true}) out.push_back(statement(r, one, cut));
  return out;
}

}  // namespace pellory::receivable
