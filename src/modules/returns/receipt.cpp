// The delivery receipt: the driver completes a delivered order at the customer's door with the signer's name, the
// containers collected (as totals per line) and the money taken.
#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "core/http/errors.h"
#include "core/http/validate.h"
#include "core/receivable.h"
#include "core/security.h"
#include "core/services/containers.h"
#include "core/services/numbering.h"
#include "core/services/order_view.h"
#include "core/services/orders.h"
#include "core/services/returns.h"
#include "core/text.h"
#include "core/time_util.h"
#include "modules/returns/internal.h"

namespace pellory::modules::returns {

using http::HttpError;
using http::json;
using http::Type;
namespace sv = services;

namespace {

// What an order line holds before this receipt. The counts are running totals, and the receipt's
// figures are compared with them.
struct Line {
  long long id = 0, qty = 0, returned = 0, damaged = 0;
};

// Containers of one kind in one department gathered from the receipt's lines: one return each.
struct Cell {
  // Department and container together are the cell's key, because do_return books against one
  // customer account per container and department.
  long long dept_id = 0;
  std::string container;
  // Sums of differences against the stored totals, not the totals the driver typed.
  long long good = 0, damaged = 0;
  // Signed change of the account's held deposit, filled in after do_return: 100 before and 60
  // after gives -40. pour needs it later to lower the order lines.
  long long deposit_change = 0;
};

// The new values for one order line. They are absolute totals, so the UPDATE overwrites instead of
// adding.
struct Update {
  long long line_id = 0, qty = 0, returned = 0, damaged = 0;
};

// Built once and shared by later requests. The item list gets an empty array as fallback, so a
// receipt may carry just a signature or a payment. A count left out of an item is 0, which the
// handler reads as a total of 0, not as "unchanged".
const std::vector<http::Field>& receipt_fields() {
  static const std::vector<http::Field> fields = {
      http::optional("signed_name", Type::Str, "").up_to(40),
      http::optional("sign_day", Type::Day),
      [] {
        http::Field f = http::object_list(
            "items", {http::required("product_id", Type::Int), http::optional("dept_id", Type::Int),
                      http::optional("returned_qty", Type::Qty, 0), http::optional("damaged_return", Type::Qty, 0)});
        f.required = false;
        f.fallback = json::array();
        return f;
      }(),
      http::optional("paid_amount", Type::Money, 0),
      http::optional("pay_method", Type::Str, "").up_to(20),
      http::optional("allow_over", Type::Int, 0),
      http::optional("remark", Type::Str, "").up_to(200),
  };
  return fields;
}

// Reads a number that may be null, so that null and a missing default end in the same fallback.
long long int_or(const http::Input& in, const std::string& name, long long fallback) {
  return in.is_null(name) ? fallback : in.i64(name);
}

// Lowers the deposit of the cell's lines by what its return took off the held deposit, oldest line first; a line
// goes down to 0 at most, or stays where it is when it was already a refund, and whatever is left is dropped.
void pour(db::Session& s, long long order_id, const Cell& cell) {
  // Only a drop in the held deposit is passed on to the lines. With a change of -50 and line
  // deposits of 30, -10 and 40, the first goes to 0, the second is skipped and the third goes to
  // 20.
  long long left = -cell.deposit_change;
  if (left <= 0) return;
  auto q = s.prepare(
      "SELECT i.id, coalesce(i.deposit_amount, 0), i.product_id FROM outbound_item i JOIN product p ON p.id = "
      "i.product_id WHERE i.order_id = ? AND i.dept_id = ? AND coalesce(p.is_returnable, 0) = 1 ORDER BY i.id");
  q.bind(1, static_cast<int64_t>(order_id));
  q.bind(2, static_cast<int64_t>(cell.dept_id));
  // New deposits are collected first and written after the loop, so the SELECT is not stepping
  // through rows that are being changed.
  std::vector<std::pair<long long, long long>> changed;
  while (q.executeStep() && left > 0) {
    // The container is resolved through product_container, as it was when the cells were built, so
    // both sides group products the same way.
    if (sv::product_container(s, q.getColumn(2).getInt64()) != cell.container) continue;
    const long long deposit = q.getColumn(1).getInt64();
    // A negative deposit counts as 0 here, which makes take 0 and leaves the refund untouched.
    const long long take = std::min(std::max(deposit, 0LL), left);
    if (take == 0) continue;
    left -= take;
    changed.push_back({q.getColumn(0).getInt64(), deposit - take});
  }
  for (const auto& [id, deposit] : changed) {
    auto u = s.prepare("UPDATE outbound_item SET deposit_amount = ? WHERE id = ?");
    u.bind(1, static_cast<int64_t>(deposit));
    u.bind(2, static_cast<int64_t>(id));
    u.exec();
  }
}

}  // namespace

// Checks the order, turns the receipt's totals into differences, books one return per cell,
// rewrites lines and header, then takes the money and signs. All of it runs in one writer session
// with the commit at the end, so an error thrown on the way commits nothing.
http::Reply receipt(http::Request& req) {
  auto u = security::require(req, "outbound");
  const long long order_id = req.path_int("order_id");
  auto in = http::parse_body(req, receipt_fields());
  db::Session s = db::Session::writer();

  auto h = s.prepare(
      "SELECT order_no, customer_id, status, coalesce(delivery, 2), coalesce(goods_amount, 0), dept_id "
      "FROM outbound_order WHERE id = ?");
  h.bind(1, static_cast<int64_t>(order_id));
  if (!h.executeStep()) throw HttpError(404, "出库单不存在");
  const std::string order_no = h.getColumn(0).getString();
  const long long customer_id = h.getColumn(1).getInt64(), goods = h.getColumn(4).getInt64();
  const long long head_dept = h.getColumn(5).getInt64();
  // A null status passes as not voided.
  if (!h.isColumnNull(2) && h.getColumn(2).getString() == "VOID") throw HttpError(400, "这张单已红冲，不能再回执");
  // Only delivery 1 gets a receipt. An order without a delivery value reads as 2 and is refused.
  if (h.getColumn(3).getInt64() != 1)
    throw HttpError(400, "这单是当场交付（自提），开单时已经结清了，不需要回执");
  auto cq = s.prepare("SELECT name FROM customer WHERE id = ?");
  cq.bind(1, static_cast<int64_t>(customer_id));
  if (!cq.executeStep()) throw HttpError(404, "客户不存在");
  const std::string customer = cq.getColumn(0).getString();

  // Keyed by product and department, the pair that identifies a line in the request. emplace keeps
  // the first row of a key, which is the one with the lowest id.
  std::map<std::pair<long long, long long>, Line> lines;
  auto lq = s.prepare(
      "SELECT id, product_id, dept_id, qty, coalesce(returned_qty, 0), coalesce(damaged_return, 0) "
      "FROM outbound_item WHERE order_id = ? ORDER BY id");
  lq.bind(1, static_cast<int64_t>(order_id));
  while (lq.executeStep())
    lines.emplace(std::make_pair(lq.getColumn(1).getInt64(), lq.getColumn(2).getInt64()),
                  Line{lq.getColumn(0).getInt64(), lq.getColumn(3).getInt64(), lq.getColumn(4).getInt64(),
                       lq.getColumn(5).getInt64()});
  const std::string day = in.opt_str("sign_day").value_or(sv::today());
  const std::string remark = in.opt_str("remark").value_or("");

  std::vector<Cell> cells;
  std::vector<Update> updates;
  std::set<std::pair<long long, long long>> seen;
  // This loop only reads and checks; writing starts once each item has passed.
  for (const auto& it : in.list("items")) {
    // An item without a department looks for its line under department 0.
    const long long product_id = it.i64("product_id"), dept = int_or(it, "dept_id", 0);
    auto found = lines.find({product_id, dept});
    if (found == lines.end())
      throw HttpError(400, "产品（id=" + std::to_string(product_id) + "）在「单位本级」之外找不到这一行，请刷新后重试");
    auto pq = s.prepare("SELECT name, coalesce(is_returnable, 0) FROM product WHERE id = ?");
    pq.bind(1, static_cast<int64_t>(product_id));
    if (!pq.executeStep()) throw HttpError(404, "产品 " + std::to_string(product_id) + " 不存在");
    const std::string name = pq.getColumn(0).getString();
    // A line named twice would book its difference twice.
    if (!seen.insert({product_id, dept}).second)
      throw HttpError(400, name + " 在「" + sv::dept_display(s, dept) + "」重复出现，请合并成一行");
    const long long returned = int_or(it, "returned_qty", 0), damaged = int_or(it, "damaged_return", 0);
    // Products that are not returnable may be listed with zero counts. They are skipped, so their
    // lines get no update.
    if (pq.getColumn(1).getInt() == 0) {
      if (returned != 0 || damaged != 0) throw HttpError(400, name + " 是不回收产品，不能登记回收数量");
      continue;
    }
    if (returned < 0 || damaged < 0) throw HttpError(400, name + " 回桶/破损数量不能为负");
    const Line& line = found->second;
    // The driver sends totals and only the growth is booked. A line with 3 returned and 1 damaged,
    // sent as 5 and 1, gives 2 and 0. Sending the same totals again gives 0 and 0, so no second
    // return is booked.
    const long long dq = returned - line.returned, dd = damaged - line.damaged;
    if (dq < 0 || dd < 0)
      throw HttpError(400, name + " 这一行已记回桶 " + std::to_string(line.returned) + " 个、破桶 " +
                               std::to_string(line.damaged) + " 个，回执只能往上加；要改少请红冲这张单后重开");
    if (dq != 0 || dd != 0) {
      const std::string container = sv::product_container(s, product_id);
      // Products sharing a container and department add up in one cell. The list keeps the order
      // of the request, which is also the order of the containers in the reply.
      auto cell = std::find_if(cells.begin(), cells.end(),
                               [&](const Cell& c) { return c.dept_id == dept && c.container == container; });
      if (cell == cells.end()) cell = cells.insert(cells.end(), Cell{dept, container, 0, 0, 0});
      cell->good += dq;
      cell->damaged += dd;
    }
    // Queued even when nothing changed, so owed_qty is worked out again for each returnable line
    // that was sent.
    updates.push_back({line.id, line.qty, returned, damaged});
  }

  long long good_total = 0, damaged_total = 0;
  std::string collected;
  for (Cell& cell : cells) {
    // Has to be read before do_return changes the account. A customer with no such account yet
    // counts as holding 0.
    const auto before = sv::find_account(s, customer_id, cell.container, cell.dept_id);
    sv::ReturnIn r;
    r.login = u.sub;
    r.user_name = u.name;
    r.customer_id = customer_id;
    r.dept_id = cell.dept_id;
    r.container = cell.container;
    r.qty = cell.good;
    r.damaged = cell.damaged;
    r.day = day;
    r.remark = remark.empty() ? "送达回执 " + order_no : remark;
    r.allow_over = int_or(in, "allow_over", 0) != 0;
    r.where = "「" + cell.container + "」：";
    // Ties the return to this order.
    r.ref_type = "outbound";
    r.ref_id = order_id;
    r.loc = {"body", "items"};
    const sv::ReturnResult done = sv::do_return(s, r, http::checked_money);
    cell.deposit_change = done.account.deposit_held - (before ? before->deposit_held : 0);
    good_total += cell.good;
    damaged_total += cell.damaged;
    // The collected text names good containers only; damaged ones are reported as one total at the
    // end.
    if (cell.good > 0)
      collected += (collected.empty() ? "" : "、") + cell.container + " 收 " + std::to_string(cell.good) + " 只";
  }

  for (const Update& up : updates) {
    auto q = s.prepare("UPDATE outbound_item SET returned_qty = ?, damaged_return = ?, owed_qty = ? WHERE id = ?");
    q.bind(1, static_cast<int64_t>(up.returned));
    q.bind(2, static_cast<int64_t>(up.damaged));
    // Owed stops at 0: 10 delivered and 12 returned leaves 0, not -2. Damaged containers do not
    // enter this sum.
    q.bind(3, static_cast<int64_t>(std::max(0LL, up.qty - up.returned)));
    q.bind(4, static_cast<int64_t>(up.line_id));
    q.exec();
  }
  // The header follows its lines, so the receivable replay sees the same deposit per department as the order.
  for (const Cell& cell : cells) pour(s, order_id, cell);
  // Runs after pour, because it sums the line deposits again. Goods of 300 and line deposits of 0
  // and 20 give a deposit of 20 and a receivable of 320.
  auto totals = s.prepare(
      "UPDATE outbound_order SET deposit_amount = (SELECT coalesce(sum(deposit_amount), 0) FROM outbound_item "
      "WHERE order_id = :id), receivable = :goods + (SELECT coalesce(sum(deposit_amount), 0) FROM outbound_item "
      "WHERE order_id = :id) WHERE id = :id");
  totals.bind(":id", static_cast<int64_t>(order_id));
  totals.bind(":goods", static_cast<int64_t>(goods));
  totals.exec();

  const long long paid = int_or(in, "paid_amount", 0);
  // With no money taken the permission check is skipped, so an account without the payment right
  // can still record containers and a signature.
  if (paid != 0) {
    if (!u.can("payment"))
      throw HttpError(400, "这个账号没有回款权限，回执里不能收款：回桶和签收人照填，钱请让有权限的人去「收款」页登记");
    if (paid < 0) throw HttpError(400, "收款金额不能为负");
    // Read after the returns and the header update, so a deposit lowered by this receipt also
    // lowers what may be paid. Without a result the amount due is 0 and a payment is refused.
    const auto settled = receivable::order_unpaid(s, order_id);
    const long long due = settled ? settled->unpaid : 0;
    if (paid > due)
      throw HttpError(400, "回执后这单还差 ￥" + text::yuan(due) + "，实收不能超过未收；多收请单独做预收");
    sv::take_order_payment(s, {day, customer_id, paid, in.opt_str("pay_method"), order_id, u.name, head_dept,
                               "出库 " + order_no + " 送达收款"});
  }

  // signed_by is the logged-in user and sign_name the person at the door. The remark is bound
  // twice, once for the test and once as the value; an empty one keeps the order's existing
  // remark.
  auto sign = s.prepare(
      "UPDATE outbound_order SET signed_at = ?, signed_by = ?, sign_name = ?, remark = CASE WHEN ? = '' THEN remark "
      "ELSE ? END WHERE id = ?");
  sign.bind(1, time_util::stored_now());
  sign.bind(2, u.name);
  sign.bind(3, text::trim(in.opt_str("signed_name").value_or("")));
  sign.bind(4, remark);
  sign.bind(5, remark);
  sign.bind(6, static_cast<int64_t>(order_id));
  sign.exec();
  sv::audit(s, u.sub, "送达回执", "outbound_order", order_id,
            customer + " " + order_no + " 回桶 +" + std::to_string(good_total) + " 破桶 +" +
                std::to_string(damaged_total));
  // Built before the commit in the same session, so the reply shows this receipt's changes.
  json detail = sv::order_detail(s, order_id);
  s.commit();

  std::string message = "回执完成";
  if (!collected.empty()) message += "，" + collected;
  if (damaged_total > 0) message += "，破桶 " + std::to_string(damaged_total) + " 只已记损耗";
  if (paid != 0) message += "，收款 ￥" + text::yuan(paid);
  return http::ok(std::move(detail), message);
}

}  // namespace pellory::modules::returns
