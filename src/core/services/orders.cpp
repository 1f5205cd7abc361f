/*
 * Books an outbound order: it checks customer, departments and lines, then writes the order, its
 * items and their effects on stock, containers and deposits, losses, tickets and payment. The
 * order row goes in first because the other rows refer to its id, and its totals are filled in
 * once the lines are summed. Checks and writes alternate, so a Refusal can be thrown when rows are
 * already written; the caller must run create_order in one unit of work and roll it back on any
 * exception. DeptRule answers the department questions for one customer, and resolve sets price
 * and deposit.
 */
#include "core/services/orders.h"

#include <algorithm>
#include <set>
#include <utility>

#include "core/errors.h"
#include "core/services/containers.h"
#include "core/services/losses.h"
#include "core/services/numbering.h"
#include "core/services/stock.h"
#include "core/services/tickets.h"
#include "core/text.h"
#include "core/time_util.h"

namespace pellory::services {

using json = nlohmann::ordered_json;

namespace {

struct Product {
  std::string name, unit;
  bool active = true, returnable = false;
  long long ticket_qty = 0;
  std::optional<std::string> container;  // the raw field, kept on losses of damaged containers
};

// A NULL `active` counts as active here, while a NULL `is_returnable` counts as not returnable.
std::optional<Product> find_product(db::Session& s, long long id) {
  auto q = s.prepare(
      "SELECT name, coalesce(unit, ''), coalesce(active, 1), coalesce(is_returnable, 0), coalesce(ticket_qty, 0), "
      "container FROM product WHERE id = ?");
  q.bind(1, static_cast<int64_t>(id));
  if (!q.executeStep()) return std::nullopt;
  Product p{q.getColumn(0).getString(), q.getColumn(1).getString(), q.getColumn(2).getInt() != 0,
            q.getColumn(3).getInt() != 0, q.getColumn(4).getInt64(), std::nullopt};
  if (!q.isColumnNull(5)) p.container = q.getColumn(5).getString();
  return p;
}

// Batches are on only when the stored value is exactly "1"; a missing row or NULL means off.
bool batch_mode(db::Session& s) {
  auto q = s.prepare("SELECT value FROM app_setting WHERE key = 'batch_system'");
  return q.executeStep() && !q.isColumnNull(0) && q.getColumn(0).getString() == "1";
}

void bind_opt(db::Stmt& q, int i, const std::optional<std::string>& v) {
  if (v) q.bind(i, *v);
  else q.bind(i);
}

}  // namespace

// Loads the customer's departments once for the whole order. Inactive ones are kept, so check()
// can tell a disabled department from one that is not the customer's.
DeptRule::DeptRule(db::Session& s, long long customer_id, const std::string& customer_name, bool dept_mode)
    : customer_(customer_name), strict_(dept_mode) {
  auto q = s.prepare("SELECT id, name, coalesce(active, 1) FROM customer_dept WHERE customer_id = ?");
  q.bind(1, static_cast<int64_t>(customer_id));
  while (q.executeStep()) depts_[q.getColumn(0).getInt64()] = {q.getColumn(1).getString(), q.getColumn(2).getInt() != 0};
}

void DeptRule::require_departments() const {
  if (strict_ && depts_.empty())
    throw Refusal(400, customer_ + " 按部门核算，但还没建部门：请先到「客户资料 › 部门」把科室加上，再开单");
}

// Department 0 is the customer's own level. It is accepted on the head even in strict mode,
// because the head only supplies the default for the lines; a strict customer's line with 0 is
// refused. Any other id must be an active department of this customer, strict or not.
void DeptRule::check(long long d, const std::string& prefix, bool head) const {
  if (d == 0) {
    if (head || !strict_) return;
    throw Refusal(400, prefix + "这家客户按部门核算，每一行都要选具体部门（不能记在单位本级）");
  }
  auto it = depts_.find(d);
  if (it == depts_.end()) throw Refusal(400, prefix + "部门不属于这个客户，请重新选择");
  if (!it->second.active) throw Refusal(400, prefix + "「" + it->second.name + "」已停用，新单不能选它");
}

std::string DeptRule::display(long long d) const {
  if (d == 0) return kOwnLevel;
  auto it = depts_.find(d);
  return it == depts_.end() ? kDeletedDept : it->second.name;
}

// Looks the id up among the departments of all customers, whereas DeptRule::display knows only
// those loaded for one.
std::string dept_display(db::Session& s, long long d) {
  if (d == 0) return kOwnLevel;
  auto q = s.prepare("SELECT name FROM customer_dept WHERE id = ?");
  q.bind(1, static_cast<int64_t>(d));
  return q.executeStep() ? q.getColumn(0).getString() : kDeletedDept;
}

// A typed price wins even when it is 0, because presence is tested and not the value. The deposit
// cannot be typed: it comes from effective_price and is 0 for products that are not returnable.
Effective resolve(db::Session& s, long long customer_id, long long product_id, std::optional<long long> typed_price) {
  auto eff = effective_price(s, customer_id, product_id).value_or(Effective{});
  auto q = s.prepare("SELECT coalesce(is_returnable, 0) FROM product WHERE id = ?");
  q.bind(1, static_cast<int64_t>(product_id));
  const bool returnable = q.executeStep() && q.getColumn(0).getInt() != 0;
  return {typed_price ? *typed_price : eff.price, returnable ? eff.deposit : 0};
}

// Does not check the amount; create_order has already bounded it by the receivable. The voucher
// number is one past the greatest one in `payment`, so it counts as used only once the insert
// below has run.
std::string take_order_payment(db::Session& s, const OrderPayment& p) {
  const std::string voucher_no = next_voucher(s, p.day);
  auto pay = s.prepare(
      "INSERT INTO payment (day, customer_id, amount, method, voucher_no, order_id, operator, dept_id, remark, "
      "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  pay.bind(1, p.day);
  pay.bind(2, static_cast<int64_t>(p.customer_id));
  pay.bind(3, static_cast<int64_t>(p.amount));
  pay.bind(4, p.method && !p.method->empty() ? *p.method : std::string("现金"));
  pay.bind(5, voucher_no);
  pay.bind(6, static_cast<int64_t>(p.order_id));
  pay.bind(7, p.operator_name);
  pay.bind(8, static_cast<int64_t>(p.dept_id));
  pay.bind(9, p.remark);
  pay.bind(10, time_util::stored_now());
  pay.exec();
  return voucher_no;
}

// The two checkers receive amounts as long double together with the path of the input field.
// Products and sums are formed in long double, so they cannot overflow long long before being
// checked.
json create_order(db::Session& s, const OrderIn& in, const OrderActor& actor, const MoneyCheck& checked_money,
                  const MoneyCheck& checked_qty) {
  auto cq = s.prepare("SELECT name, region, coalesce(dept_mode, 0) FROM customer WHERE id = ?");
  cq.bind(1, static_cast<int64_t>(in.customer_id));
  if (!cq.executeStep()) throw Refusal(404, "客户不存在");
  const std::string customer = cq.getColumn(0).getString();
  const std::optional<std::string> customer_region =
      cq.isColumnNull(1) ? std::nullopt : std::optional<std::string>(cq.getColumn(1).getString());
  const DeptRule depts(s, in.customer_id, customer, cq.getColumn(2).getInt() != 0);
  if (in.items.empty()) throw Refusal(400, "至少一行出库明细");
  depts.require_departments();
  depts.check(in.dept_id, "", true);

  const std::string day = in.day && !in.day->empty() ? *in.day : today();
  // Any value other than 1 is stored as 2.
  const long long delivery = in.delivery == 1 ? 1 : 2;
  std::string driver;
  // Someone who books their own deliveries is the driver, and a typed driver is ignored.
  if (actor.books_own_deliveries && !actor.name.empty()) {
    driver = actor.name;
  } else {
    driver = text::trim(in.driver.value_or(""));
    if (driver.empty()) throw Refusal(400, "送货人没填");
  }
  const bool with_batches = batch_mode(s);

  const std::string order_no = next_no(s, "outbound_order", "order_no", "SO", day);
  auto head = s.prepare(
      "INSERT INTO outbound_order (order_no, day, customer_id, dept_id, region, driver, delivery, status, remark, "
      "created_by, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, 'DONE', ?, ?, ?)");
  head.bind(1, order_no);
  head.bind(2, day);
  head.bind(3, static_cast<int64_t>(in.customer_id));
  head.bind(4, static_cast<int64_t>(in.dept_id));
  // The region is copied onto the order, so a later change to the customer does not alter it. An
  // empty typed region falls back to the customer's.
  bind_opt(head, 5, in.region && !in.region->empty() ? in.region : customer_region);
  head.bind(6, driver);
  head.bind(7, static_cast<int64_t>(delivery));
  bind_opt(head, 8, in.remark);
  head.bind(9, actor.name);
  head.bind(10, time_util::stored_now());
  head.exec();
  // Must be read before any other insert on this session, since last_id() would then give that
  // row's id.
  const long long order_id = s.last_id();
  const std::string stock_remark = "出库 " + order_no;

  long long goods = 0, deposit = 0, tickets_needed = 0;
  // Keyed by product and department: one product may appear for two departments, but not twice for
  // the same one.
  std::set<std::pair<long long, long long>> seen;
  std::set<long long> line_depts;
  for (size_t i = 0; i < in.items.size(); ++i) {
    const OrderLineIn& it = in.items[i];
    // Path of the line in the request; for the third line loc("qty") gives body, items, 2, qty.
    const std::vector<std::string> at = {"body", "items", std::to_string(i)};
    auto loc = [&at](const char* field) {
      auto l = at;
      l.push_back(field);
      return l;
    };
    auto p = find_product(s, it.product_id);
    if (!p) throw Refusal(404, "产品 " + std::to_string(it.product_id) + " 不存在");
    if (!p->active) throw Refusal(400, p->name + " 已停用，要出库请先在产品页启用");
    const long long dept = it.dept_id.value_or(in.dept_id);
    depts.check(dept, p->name + "：", false);
    if (!seen.insert({it.product_id, dept}).second)
      throw Refusal(400, p->name + " 在「" + depts.display(dept) + "」重复出现，请合并成一行");
    if (it.qty <= 0) throw Refusal(400, p->name + " 出库数量必须大于 0");
    if (it.returned_qty < 0 || it.damaged_return < 0 || it.damaged_out < 0)
      throw Refusal(400, p->name + " 回收/损坏数量不能为负");
    if (it.price && *it.price < 0) throw Refusal(400, p->name + " 单价不能为负");
    if (!p->returnable && (it.returned_qty != 0 || it.damaged_return != 0))
      throw Refusal(400, p->name + " 是不回收产品，不能登记回收数量");

    // Goods damaged on the way leave stock as well but are not billed: 10 delivered and 2 damaged
    // need 12. The balance is read anew for each line after the earlier ones moved stock, so with
    // 15 in stock a first line needing 12 leaves 3 for the same product in another department.
    const long long need = it.qty + it.damaged_out;
    const long long balance = stock_balance(s, it.product_id);
    if (need > balance)
      throw Refusal(400, p->name + " 库存不足（现存 " + std::to_string(balance) + p->unit + "，本次需 " +
                             std::to_string(need) + p->unit + "）");

    const Effective eff = resolve(s, in.customer_id, it.product_id, it.price);
    const long long amount = checked_money(static_cast<long double>(it.qty) * eff.price, loc("qty"));
    if (in.use_ticket) {
      if (p->ticket_qty <= 0) throw Refusal(400, p->name + " 不支持水票抵扣，请改用现金/微信收款");
      // Checked at each addition, so the running total stays bounded.
      tickets_needed =
          checked_qty(static_cast<long double>(tickets_needed) + static_cast<long double>(it.qty) * p->ticket_qty,
                      loc("qty"));
    }
    // Negative when more come back than go out: 10 delivered and 12 returned give -2.
    const long long owed = p->returnable ? it.qty - it.returned_qty : 0;

    long long dep_amount = 0;
    if (p->returnable) {
      const std::string container = product_container(s, it.product_id);
      // Read before bucket_move changes the account, because the deposit booked on this line is
      // the difference between the two states.
      auto before = find_account(s, in.customer_id, container, dept);
      const long long held0 = before ? before->deposit_held : 0;
      // A negative owed_qty counts as 0 in the comparison below. Delivering 10 with 3 still owed
      // covers a return of 13; returning 14 needs allow_over.
      const long long owed0 = before ? std::max(0LL, before->owed_qty) : 0;
      if (it.returned_qty > it.qty + owed0 && !in.allow_over)
        throw Refusal(400, p->name + "（" + depts.display(dept) + "）：本次出库 " + std::to_string(it.qty) + p->unit +
                               "，该部门原本还欠 " + std::to_string(owed0) + p->unit + "，这两项加起来不够抵本次收的 " +
                               std::to_string(it.returned_qty) + p->unit + "。多出的会记成存桶（不退押金），确认没填错再提交");
      // The result is not used; the call is there to refuse an excessive deposit before
      // bucket_move works with it.
      checked_money(static_cast<long double>(std::max(it.qty, it.returned_qty)) * eff.deposit, loc("qty"));
      BucketMove m;
      m.customer_id = in.customer_id;
      m.container = container;
      m.issue = it.qty;
      m.ret = it.returned_qty;
      m.damaged = it.damaged_return;
      m.deposit_price = eff.deposit;
      m.ref_type = "outbound";
      m.ref_id = order_id;
      m.day = day;
      m.dept_id = dept;
      const long long held = bucket_move(s, m).deposit_held;
      checked_money(held, loc("qty"));  // the deposit the account holds after the line stays a bounded amount
      // Can be negative when returns release deposit: held 9000 before and 7500 after gives -1500.
      dep_amount = held - held0;
    }

    auto line = s.prepare(
        "INSERT INTO outbound_item (order_id, product_id, dept_id, batch_no, qty, price, amount, returned_qty, "
        "damaged_return, damaged_out, deposit_price, deposit_amount, owed_qty) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    line.bind(1, static_cast<int64_t>(order_id));
    line.bind(2, static_cast<int64_t>(it.product_id));
    line.bind(3, static_cast<int64_t>(dept));
    // Outside batch mode a typed batch number is dropped and an empty text stored.
    line.bind(4, with_batches ? it.batch_no.value_or("") : std::string());
    line.bind(5, static_cast<int64_t>(it.qty));
    line.bind(6, static_cast<int64_t>(eff.price));
    line.bind(7, static_cast<int64_t>(amount));
    line.bind(8, static_cast<int64_t>(it.returned_qty));
    line.bind(9, static_cast<int64_t>(it.damaged_return));
    line.bind(10, static_cast<int64_t>(it.damaged_out));
    line.bind(11, static_cast<int64_t>(p->returnable ? eff.deposit : 0));
    line.bind(12, static_cast<int64_t>(dep_amount));
    line.bind(13, static_cast<int64_t>(owed));
    line.exec();

    move_stock(s, it.product_id, -need, "outbound", order_id, day, stock_remark);
    // Losses carry the source "outbound" and the order id, which is what void_losses_of searches
    // by when they have to be voided.
    auto loss = [&](const char* ltype, long long qty, const char* reason, std::optional<std::string> container) {
      LossEntry e;
      e.day = day;
      e.ltype = ltype;
      e.product_id = it.product_id;
      e.container = std::move(container);
      e.qty = static_cast<double>(qty);
      e.reason = reason;
      e.responsible = actor.name;
      e.ref_type = "outbound";
      e.ref_id = order_id;
      write_loss(s, e);
    };
    if (it.damaged_out > 0) loss("出库损耗", it.damaged_out, "出库途中损坏", std::nullopt);
    // These are the customer's returned containers, so the loss names the container; damage on the
    // way out is booked against the product alone.
    if (it.damaged_return > 0) loss("回收损坏", it.damaged_return, "客户回收的坏桶，转报废", p->container);

    goods = checked_money(static_cast<long double>(goods) + amount, loc("qty"));
    deposit += dep_amount;
    line_depts.insert(dept);
  }

  // Deposit is signed, so the receivable can be below the goods: 20000 and -1500 give 18500.
  const long long receivable = checked_money(static_cast<long double>(goods) + deposit, {"body", "items"});
  // Replaces the department stored with the head. If all lines ended in department 7 the order
  // gets 7; lines in 7 and 9 give 0.
  const long long head_dept = line_depts.size() == 1 ? *line_depts.begin() : 0;
  auto totals = s.prepare(
      "UPDATE outbound_order SET goods_amount = ?, deposit_amount = ?, receivable = ?, dept_id = ? WHERE id = ?");
  totals.bind(1, static_cast<int64_t>(goods));
  totals.bind(2, static_cast<int64_t>(deposit));
  totals.bind(3, static_cast<int64_t>(receivable));
  totals.bind(4, static_cast<int64_t>(head_dept));
  totals.bind(5, static_cast<int64_t>(order_id));
  totals.exec();

  long long tickets_used = 0;
  if (in.use_ticket) {
    if (in.paid_amount != 0) throw Refusal(400, "用票结算的这单不要再填现金收款；押金可另记挂账");
    if (tickets_needed <= 0) throw Refusal(400, "本单没有可抵扣水票的产品数量");
    // A typed count replaces the computed need, and the tests below apply to whichever was taken.
    tickets_used = in.ticket_count.value_or(tickets_needed);
    if (tickets_used <= 0) throw Refusal(400, "用水票结算时张数必须大于 0；要挂账请把收款方式改成挂账");
    // Checks the balance left after use; a refusal points at ticket_count if it was typed, else at
    // the items.
    checked_qty(static_cast<long double>(ticket_balance(s, in.customer_id)) - tickets_used,
                {"body", in.ticket_count ? "ticket_count" : "items"});
    auto t = s.prepare(
        "INSERT INTO ticket_txn (day, customer_id, direction, qty, amount, ref_type, ref_id, remark, created_at) "
        "VALUES (?, ?, 'use', ?, 0, 'outbound', ?, ?, ?)");
    t.bind(1, day);
    t.bind(2, static_cast<int64_t>(in.customer_id));
    t.bind(3, static_cast<int64_t>(tickets_used));
    t.bind(4, static_cast<int64_t>(order_id));
    t.bind(5, "出库 " + order_no + " 用票 " + std::to_string(tickets_used) + " 张");
    t.bind(6, time_util::stored_now());
    t.exec();
  }

  // Stays null in the answer when nothing is paid.
  json voucher = nullptr;
  if (in.paid_amount != 0) {
    if (in.paid_amount < 0) throw Refusal(400, "收款金额不能为负");
    // With a receivable of 0 or less this refuses every payment, so a released deposit cannot be
    // combined with one.
    if (in.paid_amount > receivable)
      throw Refusal(400, "本单应收 ￥" + text::yuan(receivable) + "，实收不能超过应收；多收请单独做预收");
    voucher = take_order_payment(s, {day, in.customer_id, in.paid_amount, in.pay_method, order_id, actor.name,
                                     head_dept, "出库 " + order_no + " 当场收款"});
  }

  // Written through the same session as the order, so a rollback removes the audit line too.
  audit(s, actor.login, "出库开单", "outbound_order", order_id, customer + " 应收 " + text::yuan(receivable));
  return {{"id", order_id},         {"order_no", order_no},         {"receivable", receivable},
          {"paid", in.paid_amount}, {"voucher_no", std::move(voucher)}, {"ticket_used", tickets_used}};
}

}  // namespace pellory::services
