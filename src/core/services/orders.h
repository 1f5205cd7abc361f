// Outbound order creation without the commit: lines priced, stock, containers, losses, tickets and money taken
// booked in the caller's transaction. The order form and the shipping of demand orders both call it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/db/db.h"
#include "core/services/bounds.h"
#include "core/services/pricing.h"

namespace pellory::services {

inline constexpr const char* kOwnLevel = "单位本级";
inline constexpr const char* kDeletedDept = "已删除部门";

// A customer's departments (all of them, active or not), loaded once per order.
class DeptRule {
 public:
  DeptRule(db::Session& s, long long customer_id, const std::string& customer_name, bool dept_mode);
  // Refuses a strict customer (kept by department) that has no department yet.
  void require_departments() const;
  // Refuses department `d` for a place named by `prefix` ("" for the order head, "{product}：" for a line).
  void check(long long d, const std::string& prefix, bool head) const;
  // "单位本级" for 0, the department's name, or "已删除部门".
  std::string display(long long d) const;
  bool strict() const { return strict_; }

 private:
  struct Dept {
    std::string name;
    bool active = true;
  };
  std::string customer_;
  bool strict_ = false;
  std::map<long long, Dept> depts_;
};

// The display name of department `d` of any customer, read on its own.
std::string dept_display(db::Session& s, long long d);

struct OrderLineIn {
  long long product_id = 0;
  long long qty = 0;
  std::optional<long long> price;  // typed; empty means inherited
  std::optional<std::string> batch_no;
  long long returned_qty = 0, damaged_return = 0, damaged_out = 0;
  std::optional<long long> dept_id;  // empty means the order's
};

struct OrderIn {
  long long customer_id = 0;
  std::optional<std::string> day, region, driver, remark, pay_method;
  long long paid_amount = 0;
  bool use_ticket = false;
  std::optional<long long> ticket_count;
  bool allow_over = false;
  long long dept_id = 0;
  long long delivery = 2;
  std::vector<OrderLineIn> items;
};

struct OrderActor {
  std::string login, name;  // login name (audit) and display name
  bool books_own_deliveries = false;  // the mid and low tiers: the driver is always the user
};

// Unit price and deposit per container of one line: the typed price, else the customer's special price, else the
// product's standard price; the deposit only for returnable products, never changed by a typed price.
Effective resolve(db::Session& s, long long customer_id, long long product_id, std::optional<long long> typed_price);

// Money taken for one order (at the counter or at the door): one payment row under a new receipt voucher.
struct OrderPayment {
  std::string day;
  long long customer_id = 0, amount = 0;
  std::optional<std::string> method;  // empty gives "现金"
  long long order_id = 0;
  std::string operator_name;
  long long dept_id = 0;
  std::string remark;
};
// Writes the payment and returns its voucher number.
std::string take_order_payment(db::Session& s, const OrderPayment& p);

// Creates the order inside the caller's transaction and returns {id, order_no, receivable, paid, voucher_no,
// ticket_used}. `checked_qty` bounds the tickets the order needs and the ticket balance it leaves as quantities, the
// way `checked_money` bounds its money and the deposit it leaves held. Every refusal is thrown before anything is
// committed; the caller commits.
nlohmann::ordered_json create_order(db::Session& s, const OrderIn& in, const OrderActor& actor,
                                    const MoneyCheck& checked_money, const MoneyCheck& checked_qty);

}  // namespace pellory::services
