/*
 * Books containers a customer brings back, good and damaged in one call. do_return validates the
 * request, compares the good ones with what the account owes, works out the deposit per container
 * and hands both counts to bucket_move; damaged ones also get a loss entry. The account balance is
 * signed: above zero the customer owes containers, below zero some are stored for them.
 */
#include "core/services/returns.h"

#include <algorithm>
#include <vector>

#include "core/errors.h"
#include "core/numbers.h"
#include "core/services/containers.h"
#include "core/services/losses.h"
#include "core/services/numbering.h"
#include "core/text.h"

namespace pellory::services {

namespace {

// The deposit of the lowest-id returnable product whose container kind is `container`: products without a
// `container` lend under their own name, so that name is a kind too.
std::optional<long long> representative_deposit(db::Session& s, const std::string& container) {
  auto q = s.prepare(
      "SELECT coalesce(default_deposit, 0) FROM product WHERE coalesce(is_returnable, 0) = 1 AND "
      "(CASE WHEN container IS NULL OR container = '' THEN name ELSE container END) = ? ORDER BY id LIMIT 1");
  q.bind(1, container);
  if (!q.executeStep()) return std::nullopt;
  return q.getColumn(0).getInt64();
}

// A department is mandatory only for customers kept by department, but one that is given must
// belong to the customer and be active in either case.
void check_dept(db::Session& s, const ReturnIn& in, const std::string& customer, bool dept_mode) {
  if (in.dept_id == 0) {
    if (dept_mode) throw Refusal(400, in.where + customer + " 按部门核算，回桶要选是哪个部门的");
    return;
  }
  auto q = s.prepare("SELECT name, coalesce(active, 1) FROM customer_dept WHERE id = ? AND customer_id = ?");
  q.bind(1, static_cast<int64_t>(in.dept_id));
  q.bind(2, static_cast<int64_t>(in.customer_id));
  if (!q.executeStep()) throw Refusal(400, in.where + "部门不属于这个客户，请重新选择");
  if (q.getColumn(1).getInt() == 0)
    throw Refusal(400, in.where + "「" + q.getColumn(0).getString() + "」已停用，不能再登记回桶");
}

}  // namespace

ReturnResult do_return(db::Session& s, const ReturnIn& in, const MoneyCheck& checked_money) {
  // The trimmed name is used from here on, for the lookup as well as for what is written.
  const std::string container = text::trim(in.container);
  if (container.empty()) throw Refusal(400, in.where + "请选择包装容器");
  if (in.qty < 0) throw Refusal(400, in.where + "回收数量不能为负");
  if (in.damaged < 0) throw Refusal(400, in.where + "破桶数量不能为负");
  if (in.qty == 0 && in.damaged == 0) throw Refusal(400, in.where + "好桶和破桶至少要填一个");
  const auto default_deposit = representative_deposit(s, container);
  // Tests whether a product was found, not the deposit's value, so a container kind with a deposit
  // of 0 is accepted.
  if (!default_deposit) throw Refusal(400, in.where + "「" + container + "」不是回收类包装容器，请核对");

  auto cq = s.prepare("SELECT name, coalesce(dept_mode, 0) FROM customer WHERE id = ?");
  cq.bind(1, static_cast<int64_t>(in.customer_id));
  if (!cq.executeStep()) throw Refusal(404, "客户不存在");
  const std::string customer = cq.getColumn(0).getString();
  check_dept(s, in, customer, cq.getColumn(1).getInt() != 0);

  // The balance is looked up per customer, container and department, so containers owed by another
  // department do not count here. No account means nothing is owed.
  const auto before = find_account(s, in.customer_id, container, in.dept_id);
  const long long owed = before ? before->owed_qty : 0;
  // Only good containers are compared: a return of damaged ones alone is never too many, even from an account
  // that stores containers.
  if (in.qty > 0 && in.qty > owed && !in.allow_over) {
    std::string text = in.where + customer + " 目前欠 " + std::to_string(std::max(0LL, owed)) + " 个" + container;
    if (owed < 0) text += "（另存 " + std::to_string(-owed) + " 个）";
    throw Refusal(400, text + "，本次要回 " + std::to_string(in.qty) +
                           " 个。多出的部分将记入存桶（不退押金）；如果可能是漏登出库，请先核对再提交");
  }

  // While a deposit is held, each container carries its average share, rounded half to even: 10001
  // held for 2 owed gives 5000. A positive owed count implies the account exists, so before can be
  // dereferenced. Otherwise the product's deposit applies, and the bounded amount covers only
  // containers that settle a debt: owing 2 and returning 5 counts 2.
  long long unit = *default_deposit;
  if (owed > 0 && before->deposit_held > 0)
    unit = numbers::div_half_even(before->deposit_held, before->owed_qty);
  else  // containers lent without deposit come back at the product's deposit, which nothing held bounds
    checked_money(static_cast<long double>(unit) * std::min(in.qty, std::max(0LL, owed)), in.loc);
  std::optional<std::string> remark = in.remark;
  // A remark typed by the user is kept; the generated one fills only an empty field.
  if (in.damaged > 0 && (!remark || remark->empty()))
    remark = "破桶 " + std::to_string(in.damaged) + " 个（不计归还）";
  const std::string day = in.day && !in.day->empty() ? *in.day : today();

  BucketMove m;
  m.customer_id = in.customer_id;
  m.container = container;
  m.ret = in.qty;
  m.damaged = in.damaged;
  m.deposit_price = unit;
  m.ref_type = in.ref_type;
  m.ref_id = in.ref_id;
  m.day = day;
  m.remark = remark;
  m.dept_id = in.dept_id;
  // Collects ids from the move, and the loss entry below falls back on the last of them, so the
  // move has to run first.
  std::vector<long long> written;
  const BucketAccount after = bucket_move(s, m, &written);

  if (in.damaged > 0) {
    LossEntry e;
    e.day = day;
    e.ltype = "回收损坏";
    e.container = container;
    e.qty = static_cast<double>(in.damaged);
    e.reason = "客户交回破桶（" + container + "），转报废（" + customer + "）";
    e.responsible = in.user_name;
    e.ref_type = in.ref_type;
    // Refers to the caller's document when there is one, else to the row the move has just
    // written.
    e.ref_id = in.ref_id ? *in.ref_id : written.back();
    write_loss(s, e);
  }

  // At least one count is above zero, so the message is not empty; the comma appears only when
  // both parts are present.
  std::string message;
  if (in.qty > 0) message = "回收 " + std::to_string(in.qty) + " 个" + container;
  if (in.damaged > 0) message += (message.empty() ? "" : "，") + std::string("破桶 ") + std::to_string(in.damaged) +
                                 " 个已记损耗";
  // The owed number logged is the balance before this return.
  audit(s, in.login, "回桶登记", "bucket_txn", std::nullopt,
        customer + " " + container + " +" + std::to_string(in.qty) + " 破桶" + std::to_string(in.damaged) + "（在欠 " +
            std::to_string(owed) + "）");

  // Splits the signed balance into two non-negative numbers: a balance of −3 is reported as 0 owed
  // and 3 stored.
  return {message,
          {after.container, after.dept_id, std::max(0LL, after.owed_qty), std::max(0LL, -after.owed_qty),
           after.deposit_held, in.damaged}};
}

}  // namespace pellory::services
