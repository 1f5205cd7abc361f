/*
 * Takes customer money under vouchers and voids those vouchers. take_payment settles who may
 * collect, reduces the request to non-zero parts, fixes their departments, caps the total by what
 * the order still lacks and checks the manual allocations; the voucher number and the inserts come
 * after all of that. alloc_plan ties each allocation to a part by its index, and the index becomes
 * a payment id once the rows exist. void_voucher works on the payment rows alone and leaves their
 * allocation rows in place.
 */
#include "core/services/payments.h"

#include <algorithm>
#include <map>
#include <set>

#include "core/errors.h"
#include "core/receivable.h"
#include "core/services/numbering.h"
#include "core/text.h"
#include "core/time_util.h"

namespace pellory::services {

const std::vector<std::string>& VALID_METHODS() {
  // Built on the first call and shared from then on, so the returned reference stays valid.
  static const std::vector<std::string> methods = {"现金", "微信", "水票", "对公", "赊账"};
  return methods;
}

// Built-in names pass without a query, so they are accepted even when the dictionary has no entry
// for them.
bool pay_method_accepted(db::Session& s, const std::string& method) {
  const auto& builtin = VALID_METHODS();
  if (std::find(builtin.begin(), builtin.end(), method) != builtin.end()) return true;
  auto q = s.prepare("SELECT 1 FROM dict_item WHERE kind = 'pay_method' AND name = ?");
  q.bind(1, method);
  return q.executeStep();
}

// Walks parts and entries with one cursor each. Parts 300 and 200 with entries A 400 and B 50 give
// part 0 paying A 300, part 1 paying A 100 and part 1 paying B 50; the remaining 50 of part 1
// stays unallocated. Entry amounts should be positive: a zero entry would produce a zero line,
// which is why take_payment drops those first.
std::vector<PlanLine> alloc_plan(const std::vector<long long>& part_amounts, std::vector<AllocEntry> entries) {
  std::vector<PlanLine> plan;
  // Kept across parts, so an entry larger than the room left in one part continues in the next.
  size_t next = 0;
  for (size_t part = 0; part < part_amounts.size(); ++part) {
    long long room = part_amounts[part];
    while (room > 0 && next < entries.size()) {
      AllocEntry& e = entries[next];
      const long long take = std::min(room, e.amount);
      plan.push_back({part, e.target, take});
      room -= take;
      e.amount -= take;
      if (e.amount <= 0) ++next;
    }
  }
  return plan;
}

namespace {

struct Dept {
  std::string name;
  bool active = true;
};

// A NULL active flag counts as active.
std::map<long long, Dept> departments(db::Session& s, long long customer_id) {
  std::map<long long, Dept> out;
  auto q = s.prepare("SELECT id, name, coalesce(active, 1) FROM customer_dept WHERE customer_id = ?");
  q.bind(1, static_cast<int64_t>(customer_id));
  while (q.executeStep()) out[q.getColumn(0).getInt64()] = {q.getColumn(1).getString(), q.getColumn(2).getInt() != 0};
  return out;
}

// The single department every line of the order belongs to, or 0 when the lines span several (or none).
long long single_line_dept(db::Session& s, long long order_id) {
  // Two distinct values are enough to know that the lines span departments, so the query stops
  // there.
  auto q = s.prepare("SELECT DISTINCT dept_id FROM outbound_item WHERE order_id = ? LIMIT 2");
  q.bind(1, static_cast<int64_t>(order_id));
  std::vector<long long> depts;
  while (q.executeStep()) depts.push_back(q.isColumnNull(0) ? 0 : q.getColumn(0).getInt64());
  return depts.size() == 1 ? depts.front() : 0;
}

// Checks the order a payment is taken against (the allocation entries are checked apart).
void check_order(db::Session& s, long long order_id, long long customer_id, std::string& created_by) {
  // The creator comes back through created_by, empty when the order has none, for the ownership
  // test in take_payment.
  auto q = s.prepare("SELECT customer_id, status, coalesce(created_by, '') FROM outbound_order WHERE id = ?");
  q.bind(1, static_cast<int64_t>(order_id));
  if (!q.executeStep()) throw Refusal(404, "关联的出库单不存在");
  if (q.getColumn(0).getInt64() != customer_id) throw Refusal(400, "这张出库单不属于该客户，不能按单收款");
  if (!q.isColumnNull(1) && q.getColumn(1).getString() == "VOID") throw Refusal(400, "该出库单已红冲，不能收款");
  created_by = q.getColumn(2).getString();
}

// Negative amounts are refused before summing, since one could offset a larger entry and slip the
// sum under the total. A sum below the total is fine: part of a receipt may stay without manual
// allocation.
void check_allocs(db::Session& s, long long customer_id, const std::vector<AllocEntry>& allocs, long long total) {
  for (const auto& e : allocs)
    if (e.amount < 0) throw Refusal(400, "冲抵金额不能为负");
  long long sum = 0;
  for (const auto& e : allocs) {
    if (e.target < 0) {
      // A negative target stands for an opening debt, and it must be this very customer's.
      if (e.target != -customer_id) throw Refusal(400, "老账只能冲本客户自己的");
    } else {
      // IS NOT treats a NULL status as not voided, where <> would drop the row.
      auto q = s.prepare("SELECT 1 FROM outbound_order WHERE id = ? AND customer_id = ? AND status IS NOT 'VOID'");
      q.bind(1, static_cast<int64_t>(e.target));
      q.bind(2, static_cast<int64_t>(customer_id));
      // Zero is neither an order nor a negated customer id, so it is refused outright.
      if (e.target == 0 || !q.executeStep()) throw Refusal(400, "要冲抵的单据不属于这个客户，或已经红冲了");
    }
    sum += e.amount;
  }
  if (sum > total)
    throw Refusal(400, "冲抵合计 " + text::yuan_sign(sum) + " 超过了这次收款 " + text::yuan_sign(total));
}

}  // namespace

Receipt take_payment(db::Session& s, const PaymentIn& in, const Collector& who, const MoneyCheck& checked_money) {
  auto cq = s.prepare("SELECT name, coalesce(dept_mode, 0) FROM customer WHERE id = ?");
  cq.bind(1, static_cast<int64_t>(in.customer_id));
  if (!cq.executeStep()) throw Refusal(404, "客户不存在");
  const std::string customer = cq.getColumn(0).getString();
  const bool dept_mode = cq.getColumn(1).getInt64() != 0;

  // Stays empty without an order; the collector check below refuses that case before comparing
  // names.
  std::string created_by;
  if (in.order_id) check_order(s, *in.order_id, in.customer_id, created_by);
  if (!who.may_collect) {
    if (!in.order_id)
      throw Refusal(403, "没有回款权限：只能给自己开的出库单收款；单独收款请找有回款权限的账号");
    if (created_by != who.name)
      throw Refusal(403, "这张单是「" + (created_by.empty() ? std::string("别人") : created_by) +
                             "」开的，只有他本人或有回款权限的账号能收款");
  }

  std::vector<PaymentPart> parts;
  // Blank rows of a form arrive as zero amounts and are skipped. If a non-zero part remains, the
  // single amount and method of the request are ignored.
  for (const auto& p : in.parts)
    if (p.amount != 0) parts.push_back(p);
  if (parts.empty()) {
    if (!in.amount || *in.amount == 0) throw Refusal(400, "收款金额不能为 0");
    // The single amount becomes one part without a department, so the code below handles just one
    // shape.
    parts.push_back({in.method, *in.amount, 0});
  }
  for (const auto& p : parts) {
    if (p.amount <= 0) throw Refusal(400, "每笔金额必须大于 0（退款请走退票/红冲）");
    if (!pay_method_accepted(s, p.method))
      throw Refusal(400, "收款方式「" + p.method + "」不在可选列表里：刷新页面重选，或到设置页把「" + p.method +
                             "」加进收款方式");
  }

  const auto depts = departments(s, in.customer_id);
  for (auto& p : parts) {
    // For a customer not kept by department, a submitted department is overwritten with 0 instead
    // of being refused.
    if (!dept_mode) {
      p.dept_id = 0;
      continue;
    }
    if (p.dept_id == 0) continue;
    auto it = depts.find(p.dept_id);
    if (it == depts.end()) throw Refusal(400, "部门不属于这个客户，请重新选择");
    if (!it->second.active) throw Refusal(400, "「" + it->second.name + "」已停用，新收款不能选它");
  }

  const std::string day = in.day && !in.day->empty() ? *in.day : today();
  // Summed in floating point so that huge parts reach checked_money as a large number instead of
  // overflowing an integer first.
  long double sum = 0;
  for (const auto& p : parts) sum += p.amount;
  const long long total = checked_money(sum, {"body", "parts"});

  // Money against an order is measured against one department's unpaid share, so all parts must
  // name the same one. When none is named and the order's lines share a single department, the
  // parts take that department.
  if (in.order_id) {
    const long long dept = parts.front().dept_id;
    for (const auto& p : parts)
      if (p.dept_id != dept)
        throw Refusal(400, "按单收款只能收同一个部门的钱：这张单跨了部门，请每行填一个部门分开收，或者到「回款」里整户收");
    if (dept == 0)
      if (long long only = single_line_dept(s, *in.order_id); only != 0)
        for (auto& p : parts) p.dept_id = only;
    // Read again because the step above may have replaced 0 with the lines' department.
    const long long scope_dept = parts.front().dept_id;
    const receivable::DeptUnpaid ceiling = receivable::order_dept_unpaid(s, *in.order_id, scope_dept);
    // The whole receipt is compared, not each part: with 300 unpaid, parts of 200 and 150 are
    // refused together although either alone would pass.
    if (total > ceiling.unpaid) {
      auto it = scope_dept != 0 ? depts.find(scope_dept) : depts.end();
      const std::string scope = it != depts.end() ? "「" + it->second.name + "」在这张单上" : "这张单";
      throw Refusal(400, scope + "现在只剩 " + text::yuan_sign(ceiling.unpaid) + " 没收（货款 " +
                             text::yuan_sign(ceiling.goods_unpaid) + " + 押金 " +
                             text::yuan_sign(ceiling.deposit_unpaid) + "），这次要收 " + text::yuan_sign(total) +
                             "。如果这个客户的钱已经在「回款」里整户收过了，这张单就不该再收，否则会重复记账");
    }
  }

  std::vector<AllocEntry> allocs;
  for (const auto& e : in.allocs)
    if (e.amount != 0) allocs.push_back(e);
  check_allocs(s, in.customer_id, allocs, total);

  std::vector<long long> amounts;
  for (const auto& p : parts) amounts.push_back(p.amount);
  // Line indexes refer to parts, so parts must not be reordered or filtered between here and the
  // inserts.
  const std::vector<PlanLine> plan = alloc_plan(amounts, allocs);

  Receipt r{next_voucher(s, day), total, ""};
  const std::string now = time_util::stored_now();
  std::vector<long long> ids;
  // One statement serves all parts. Bindings survive a reset, so the optional columns are bound to
  // NULL explicitly.
  auto row = s.prepare(
      "INSERT INTO payment (day, customer_id, amount, method, voucher_no, order_id, dept_id, status, operator, remark, "
      "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, 'OK', ?, ?, ?)");
  for (const auto& p : parts) {
    row.bind(1, day);
    row.bind(2, static_cast<int64_t>(in.customer_id));
    row.bind(3, static_cast<int64_t>(p.amount));
    row.bind(4, p.method);
    row.bind(5, r.voucher_no);
    if (in.order_id) row.bind(6, static_cast<int64_t>(*in.order_id));
    else row.bind(6);
    row.bind(7, static_cast<int64_t>(p.dept_id));
    row.bind(8, who.name);
    if (in.remark) row.bind(9, *in.remark);
    else row.bind(9);
    row.bind(10, now);
    row.exec();
    row.reset();
    // Must be read before another insert changes the last id. The ids end up in the same order as
    // the parts.
    ids.push_back(s.last_id());
    r.detail += (r.detail.empty() ? "" : " + ") + p.method + " " + text::yuan(p.amount);
  }
  for (const auto& line : plan) {
    // The sign picks the table, and for an opening debt it is flipped back to get the customer id.
    const bool opening = line.target < 0;
    auto a = s.prepare(opening ? "INSERT INTO opening_alloc (payment_id, customer_id, amount, created_at) VALUES (?, ?, ?, ?)"
                               : "INSERT INTO payment_alloc (payment_id, order_id, amount, created_at) VALUES (?, ?, ?, ?)");
    a.bind(1, static_cast<int64_t>(ids[line.part]));
    a.bind(2, static_cast<int64_t>(opening ? -line.target : line.target));
    a.bind(3, static_cast<int64_t>(line.amount));
    a.bind(4, now);
    a.exec();
  }
  audit(s, who.login, "收款", "payment", in.customer_id, r.voucher_no + " " + customer + " " + r.detail);
  return r;
}

VoucherVoid void_voucher(db::Session& s, const std::string& voucher_no, const std::string& login) {
  // An aggregate without GROUP BY returns a row even when nothing matches, so the step result
  // needs no test and a count of 0 means an unknown voucher. The third column counts rows not yet
  // voided, with a NULL status among them.
  auto q = s.prepare(
      "SELECT count(*), coalesce(sum(amount), 0), coalesce(sum(status IS NOT 'VOID'), 0) FROM payment "
      "WHERE voucher_no = ?");
  q.bind(1, voucher_no);
  q.executeStep();
  if (q.getColumn(0).getInt64() == 0) throw Refusal(404, "凭证不存在");
  // Refused only when no live row is left; a voucher with some rows already voided still goes
  // through, and its amount includes those rows.
  if (q.getColumn(2).getInt64() == 0) throw Refusal(400, "该凭证已红冲");
  VoucherVoid v{q.getColumn(1).getInt64()};
  auto u = s.prepare("UPDATE payment SET status = 'VOID' WHERE voucher_no = ?");
  u.bind(1, voucher_no);
  u.exec();
  audit(s, login, "红冲收款", "payment", std::nullopt, voucher_no + " " + text::yuan_sign(v.amount));
  return v;
}

}  // namespace pellory::services
