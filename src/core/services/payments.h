// Taking money without the commit: the checks of a receipt, its voucher with one row per method, and the manual
// allocation rows the receivable replay obeys. The money screen, order shipping and delivery receipts call it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/db/db.h"
#include "core/services/orders.h"

namespace pellory::services {

// The five built-in payment methods, in their order.
const std::vector<std::string>& VALID_METHODS();
// Whether a new payment may use `method`: any "pay_method" dictionary entry (active or not) or a built-in name.
bool pay_method_accepted(db::Session& s, const std::string& method);

struct PaymentPart {
  std::string method = "现金";
  long long amount = 0;
  long long dept_id = 0;
};

// A manual allocation entry: an order id, or − customer id for the customer's opening debt.
struct AllocEntry {
  long long target = 0;
  long long amount = 0;
};

// One line of the allocation plan: which part pays how much of which target.
struct PlanLine {
  size_t part = 0;
  long long target = 0;
  long long amount = 0;
};

// The entries poured, in order, into the parts' amounts in order; what does not fit is dropped.
std::vector<PlanLine> alloc_plan(const std::vector<long long>& part_amounts, std::vector<AllocEntry> entries);

struct PaymentIn {
  long long customer_id = 0;
  std::optional<long long> amount;  // the single part when `parts` holds no amount
  std::string method = "现金";
  std::vector<PaymentPart> parts;
  std::vector<AllocEntry> allocs;
  std::optional<std::string> day, remark;
  std::optional<long long> order_id;
};

struct Collector {
  std::string login, name;   // login name (audit) and display name (operator)
  bool may_collect = false;  // holds the payment key; otherwise only money against the caller's own orders
};

struct Receipt {
  std::string voucher_no;
  long long total = 0;
  std::string detail;  // "现金 300.00 + 微信 200.00"
};

// Runs every check of a receipt in its order, then writes the voucher's rows, their allocation rows and the
// audit line inside the caller's transaction. Refusals are thrown before anything is written.
Receipt take_payment(db::Session& s, const PaymentIn& in, const Collector& who, const MoneyCheck& checked_money);

struct VoucherVoid {
  long long amount = 0;  // the sum of all the voucher's rows
};
// Voids every row of one voucher and writes the audit line; 404 unknown voucher, 400 already voided.
VoucherVoid void_voucher(db::Session& s, const std::string& voucher_no, const std::string& login);

}  // namespace pellory::services
