// What every outbound order and opening debt still owes: payments replayed against orders along the business days.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/db/db.h"

namespace pellory::receivable {

// Order number shown for a customer's opening debt, which has no order row; its key is − customer id.
inline constexpr const char* OPENING_NO = "初始建账";

// Which customers to replay: std::nullopt for all, else the listed ids (duplicates ignored; empty gives nothing).
using Customers = std::optional<std::vector<long long>>;
// Last business day included (inclusive), or std::nullopt for the whole history.
using Upto = std::optional<std::string>;

struct Opening {
  long long amount = 0;
  std::string day;
};

// One order's share belonging to one department of its customer (department 0 = the customer's own level).
struct Segment {
  long long order_id = 0;  // − customer id for the opening debt
  long long dept_id = 0;
  long long customer_id = 0;
  std::string day;
  std::string order_no;
  long long goods = 0;
  long long deposit = 0;
  long long left = 0;      // goods not yet covered
  long long dep_paid = 0;  // deposit covered
  bool opening = false;
  long long goods_unpaid = 0;
  long long deposit_unpaid = 0;
  long long unpaid = 0;
  long long goods_paid = 0;
  long long paid = 0;
};

struct OrderResult {
  long long customer_id = 0;
  std::string day;
  std::string order_no;
  long long goods = 0;
  long long deposit = 0;
  long long left = 0;
  long long dep_paid = 0;
  long long goods_unpaid = 0;
  long long deposit_unpaid = 0;
  long long unpaid = 0;
  long long goods_paid = 0;
  long long paid = 0;
  bool opening = false;  // the entry of an opening debt
};

struct DeptResult {
  long long dept_id = 0;
  long long goods = 0;
  long long deposit = 0;
  long long goods_unpaid = 0;
  long long deposit_unpaid = 0;
  long long paid = 0;
  long long received = 0;
  long long unpaid = 0;
};

struct CustomerResult {
  long long goods = 0;
  long long deposit = 0;
  long long goods_unpaid = 0;
  long long deposit_unpaid = 0;
  long long goods_paid = 0;
  long long deposit_paid = 0;
  long long paid = 0;
  long long opening = 0;
  long long opening_unpaid = 0;
  std::optional<long long> received;  // only when the customer has a payment
  long long prepaid = 0;
  long long due = 0;
  std::map<long long, DeptResult> by_dept;
};

struct DeptUnpaid {
  long long goods = 0;
  long long deposit = 0;
  long long goods_unpaid = 0;
  long long deposit_unpaid = 0;
  long long unpaid = 0;
  long long paid = 0;
};

struct Proposal {
  long long order_id = 0;
  std::string order_no;
  std::string day;
  long long dept_id = 0;
  long long goods_unpaid = 0;
  long long deposit_unpaid = 0;
  long long take = 0;
  bool this_one = false;
};

// Per customer the sum of its opening lines up to the cut-off and their first day; only sums above 0.
std::map<long long, Opening> opening_map(db::Session& s, const Customers& customers, const Upto& upto = std::nullopt);

// Order results by order id; opening debts under − customer id.
std::map<long long, OrderResult> order_settle(db::Session& s, const Upto& upto = std::nullopt,
                                              const Customers& customers = std::nullopt);

// Segments by (order id, department id).
std::map<std::pair<long long, long long>, Segment> segment_settle(db::Session& s, const Upto& upto = std::nullopt,
                                                                  const Customers& customers = std::nullopt);

// One order over its customer's whole history; a voided order gets its header unpaid. No such order: nullopt.
std::optional<OrderResult> order_unpaid(db::Session& s, long long order_id);

// Sums over the order's segments of one department (0: all of them); zeros when there is none.
DeptUnpaid order_dept_unpaid(db::Session& s, long long order_id, long long dept_id = 0);

std::map<long long, CustomerResult> customer_settle(db::Session& s, const Customers& customers = std::nullopt,
                                                    const Upto& upto = std::nullopt);

// The replay of customer_settle handed out one customer at a time, with the customer's segments (orders by (day,
// id), each in ascending department; the opening debt last), for reports that need both from one pass.
void settle_each(db::Session& s, const Customers& customers, const Upto& upto,
                 const std::function<void(long long customer_id, const std::vector<Segment>& segments,
                                          const CustomerResult& result)>& fn);

// Whether nothing the replay reads (orders, payments, opening debts) is dated after `day`, for every customer or for
// one: the replay up to `day` is then the whole-history one, which the stored results give without replaying.
bool nothing_after(db::Session& s, const std::string& day, std::optional<long long> customer = std::nullopt);

// How a new payment of `amount` would be spread over the customer's goods unpaid, oldest first; writes nothing.
std::vector<Proposal> preview_alloc(db::Session& s, long long customer_id, long long amount,
                                    std::optional<long long> order_id = std::nullopt, const Upto& upto = std::nullopt,
                                    long long dept_id = 0);

// The reads of the replay, for checking their query plans: every statement in its all-customers form and in its
// one-customer form, each with and without a cut-off.
std::vector<std::string> read_statements();

}  // namespace pellory::receivable
