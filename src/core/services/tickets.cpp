/*
 * Books prepaid tickets per customer, with the balance summed from the ledger on each call instead
 * of being stored. book_ticket first runs its checks against that sum, then writes the ticket
 * line, a payment if a sale or refund carries money, and the audit line. The caller's transaction
 * has to span all of it, so that the balance checked is still the one being changed.
 */
#include "core/services/tickets.h"

#include "core/errors.h"
#include "core/services/numbering.h"
#include "core/text.h"
#include "core/time_util.h"

namespace pellory::services {

// Without rows sum() gives NULL, which the outer coalesce turns into 0; the aggregate yields one
// row either way, so the step needs no check.
long long ticket_balance(db::Session& s, long long customer_id) {
  auto q = s.prepare(
      "SELECT coalesce(sum(CASE direction WHEN 'issue' THEN coalesce(qty, 0) WHEN 'use' THEN -coalesce(qty, 0) "
      "WHEN 'refund' THEN -coalesce(qty, 0) ELSE 0 END), 0) FROM ticket_txn WHERE customer_id = ?");
  q.bind(1, static_cast<int64_t>(customer_id));
  q.executeStep();
  return q.getColumn(0).getInt64();
}

TicketBooked book_ticket(db::Session& s, const TicketIn& in, const std::string& login, const std::string& name,
                         const MoneyCheck& checked_qty) {
  const bool issue = in.direction == "issue", use = in.direction == "use", refund = in.direction == "refund";
  if (!issue && !use && !refund) throw Refusal(400, "方向只能是 issue/use/refund");
  if (in.qty <= 0) throw Refusal(400, "张数必须大于 0");
  auto cq = s.prepare("SELECT name FROM customer WHERE id = ?");
  cq.bind(1, static_cast<int64_t>(in.customer_id));
  if (!cq.executeStep()) throw Refusal(404, "客户不存在");
  const std::string customer = cq.getColumn(0).getString();
  const long long balance = ticket_balance(s, in.customer_id);
  // Added as long double, so that a huge qty reaches the bound check instead of overflowing a long
  // long first. Uses and refunds need only be covered by the balance.
  if (issue) checked_qty(static_cast<long double>(balance) + in.qty, {"body", "qty"});
  else if (in.qty > balance)
    throw Refusal(400, customer + " 水票结余只有 " + std::to_string(balance) + " 张，本次" + (use ? "使用" : "退回") +
                           " " + std::to_string(in.qty) + " 张超出结余，请先核对是否漏登售出");

  TicketBooked b{in.amount < 0 ? -in.amount : in.amount, std::nullopt};
  const std::string day = in.day && !in.day->empty() ? *in.day : today();
  const std::string now = time_util::stored_now();
  auto t = s.prepare(
      "INSERT INTO ticket_txn (day, customer_id, direction, qty, amount, remark, created_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?)");
  t.bind(1, day);
  t.bind(2, static_cast<int64_t>(in.customer_id));
  t.bind(3, in.direction);
  t.bind(4, static_cast<int64_t>(in.qty));
  t.bind(5, static_cast<int64_t>(use ? 0 : b.money));
  if (in.remark) t.bind(6, *in.remark);
  else t.bind(6);
  t.bind(7, now);
  t.exec();

  // A use moves no money and gets no payment.
  if (b.money > 0 && !use) {
    b.voucher_no = next_voucher(s, day);
    auto p = s.prepare(
        "INSERT INTO payment (day, customer_id, amount, method, voucher_no, dept_id, status, operator, remark, "
        "created_at) VALUES (?, ?, ?, '水票', ?, 0, 'OK', ?, ?, ?)");
    p.bind(1, day);
    p.bind(2, static_cast<int64_t>(in.customer_id));
    // Money given back is a negative payment: a refund with amount 5000 or -5000 is booked as
    // -5000.
    p.bind(3, static_cast<int64_t>(issue ? b.money : -b.money));
    p.bind(4, *b.voucher_no);
    p.bind(5, name);
    p.bind(6, std::string(issue ? "售出水票 " : "退回水票 ") + std::to_string(in.qty) + " 张");
    p.bind(7, now);
    p.exec();
  }
  audit(s, login, "水票登记", "ticket_txn", std::nullopt,
        customer + " " + in.direction + " " + std::to_string(in.qty) + " 张 " + text::yuan_sign(b.money));
  return b;
}

}  // namespace pellory::services
