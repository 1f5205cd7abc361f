// After the opening: adjustments to one customer's opening and their void, and undoing the whole opening.
// An act is removed by deleting its lines and replaying what they touched, so no offsetting lines stay behind.
#include <algorithm>
#include <set>
#include <tuple>

#include "core/http/errors.h"
#include "core/services/containers.h"
#include "core/services/numbering.h"
#include "core/services/stock.h"
#include "core/text.h"
#include "modules/opening/internal.h"

namespace pellory::modules::opening {

using http::HttpError;
using http::json;
using http::Type;

namespace {

// Each act of the opening is a batch whose id marks the lines it wrote, and that id is how they
// are found again. An adjustment checks everything first, then writes a new batch with its debt
// and container lines. Voiding one adjustment and undoing the whole opening share one routine,
// which notes the touched products and accounts, deletes the lines and recalculates what it noted.
// Each handler works in a single writer session and writes its audit entry before the one commit,
// so a failure on the way commits nothing. The statements passed to this helper must have the
// batch id as their only placeholder.
void delete_lines(db::Session& s, const char* sql, long long batch) {
  auto q = s.prepare(sql);
  q.bind(1, static_cast<int64_t>(batch));
  q.exec();
}

// Does not commit: the caller does, so reset can drop many batches as one change.
void drop_batch(db::Session& s, long long batch) {
  std::set<long long> products;
  {
    // Products and accounts must be collected before the deletes, since afterwards no line is left
    // to say what needs recalculating.
    auto q = s.prepare("SELECT DISTINCT product_id FROM stock_ledger WHERE ref_type = 'opening' AND ref_id = ?");
    q.bind(1, static_cast<int64_t>(batch));
    while (q.executeStep()) products.insert(q.getColumn(0).getInt64());
  }
  std::set<std::tuple<long long, long long, std::string>> accounts;
  {
    auto q = s.prepare(
        "SELECT DISTINCT customer_id, dept_id, container FROM bucket_txn WHERE ref_type = 'opening' AND ref_id = ?");
    q.bind(1, static_cast<int64_t>(batch));
    while (q.executeStep())
      accounts.emplace(q.getColumn(0).getInt64(), q.getColumn(1).getInt64(), q.getColumn(2).getString());
  }
  // The three shared tables are matched on ref_type as well as ref_id, because an id alone does
  // not say what kind of record a line belongs to.
  delete_lines(s, "DELETE FROM stock_ledger WHERE ref_type = 'opening' AND ref_id = ?", batch);
  delete_lines(s, "DELETE FROM material_txn WHERE ref_type = 'opening' AND ref_id = ?", batch);
  delete_lines(s, "DELETE FROM bucket_txn WHERE ref_type = 'opening' AND ref_id = ?", batch);
  delete_lines(s, "DELETE FROM opening_txn WHERE batch_id = ?", batch);
  delete_lines(s, "DELETE FROM opening_batch WHERE id = ?", batch);
  // Runs after all the deletes, so that no recalculation still sees a line of this batch.
  for (long long p : products) services::recalc_stock(s, p);
  // The set holds customer, dept, container, but recalc_bucket takes the container before the
  // dept.
  for (const auto& [customer, dept, container] : accounts) services::recalc_bucket(s, customer, container, dept);
}

// Sums over all batches, the first opening and later adjustments alike. An aggregate without GROUP
// BY gives one row even when nothing matches, so the step needs no check and a customer without
// lines gets 0.
long long opening_goods(db::Session& s, long long customer_id) {
  auto q = s.prepare("SELECT coalesce(sum(amount), 0) FROM opening_txn WHERE customer_id = ?");
  q.bind(1, static_cast<int64_t>(customer_id));
  q.executeStep();
  return q.getColumn(0).getInt64();
}

}  // namespace

http::Reply adjust(http::Request& req) {
  auto u = boss(req);
  auto in = http::parse_body(
      req, {http::required("customer_id", Type::Int), http::optional("amount", Type::Money, 0),
            optional_list("buckets", {http::optional("customer_id", Type::Int), http::optional("dept_id", Type::Int, 0),
                                      http::required("container", Type::Str).up_to(30),
                                      http::optional("qty", Type::Qty, 0),
                                      http::optional("deposit_price", Type::Money, 0)}),
            http::optional("note", Type::Str).up_to(200)});
  db::Session s = db::Session::writer();
  const std::string day = opening_day(s);
  if (day.empty()) throw HttpError(400, "还没做初始建账，先做整套建账再补");
  const long long cid = in.i64("customer_id");
  auto c = s.prepare("SELECT name FROM customer WHERE id = ?");
  c.bind(1, static_cast<int64_t>(cid));
  if (!c.executeStep()) throw HttpError(404, "客户不存在");
  const std::string name = c.getColumn(0).getString();

  const long long amount = in.is_null("amount") ? 0 : in.i64("amount");
  // An adjustment belongs to its customer: the lines' own customer is not read.
  std::vector<ContainerLine> lines;
  const auto& buckets = in.list("buckets");
  // Looped by index because the position goes into loc: a refusal of the third line's count points
  // at body, buckets, 2, qty.
  for (size_t i = 0; i < buckets.size(); ++i) {
    const auto& line = buckets[i];
    lines.push_back({cid, line.is_null("dept_id") ? 0 : line.i64("dept_id"), line.str("container"),
                     line.is_null("qty") ? 0 : line.i64("qty"),
                     line.is_null("deposit_price") ? 0 : line.i64("deposit_price"),
                     {"body", "buckets", std::to_string(i), "qty"}});
  }
  // Counts lines, not containers: quantities 3, 0 and -2 give 2. A line with only a deposit price
  // does not count as something to adjust.
  const long long moved = std::count_if(lines.begin(), lines.end(), [](const auto& l) { return l.qty != 0; });
  if (amount == 0 && moved == 0) throw HttpError(400, "金额和欠桶都是 0，没有要补的");
  // Only a reduction can push the opening debt below zero; raising it is always allowed, so a customer whose
  // opening shows a credit can still be corrected upwards.
  const long long current = opening_goods(s, cid);
  // With a current debt of 5000, -5000 passes and leaves 0, while -6000 is refused. With -2000, an
  // amount of +500 passes although the result is still negative.
  if (amount < 0 && current + amount < 0)
    throw HttpError(400, name + " 现在期初欠款 " + text::yuan_sign(current) + "，这次要冲减 " + text::yuan_sign(-amount) +
                             "，冲成负数了，请核对");

  const auto note = in.opt_str("note");
  // The batch and its lines carry the opening day, not the day the adjustment is entered.
  const long long batch = new_batch(s, day, "adjust", cid, note, u.name);
  if (amount != 0) write_debt(s, batch, day, cid, amount, note && !note->empty() ? *note : "初始建账补账");
  write_containers(s, batch, day, lines);
  services::audit(s, u.sub, "初始建账补账", "customer", cid,
                  name + " 货款 " + (amount >= 0 ? "+" : "") + text::yuan(amount) + " 元 / 桶 " + std::to_string(moved) +
                      " 项");
  s.commit();
  // current was read before the write, so the amount is added here to give the new debt.
  return http::ok({{"batch_id", batch}, {"opening_goods", current + amount}},
                  "已补账，" + name + " 期初欠款现为 " + text::yuan_sign(current + amount));
}

http::Reply void_batch(http::Request& req) {
  auto u = boss(req);
  const long long bid = req.path_int("bid");
  db::Session s = db::Session::writer();
  auto q = s.prepare("SELECT kind, coalesce(note, '') FROM opening_batch WHERE id = ?");
  q.bind(1, static_cast<int64_t>(bid));
  if (!q.executeStep()) throw HttpError(404, "这条补账不存在");
  // The first opening also has its settings, which only reset removes; dropping its batch here
  // would leave them behind.
  if (q.getColumn(0).getString() == "batch")
    throw HttpError(400, "整批建账不能单独撤销，请用「撤销初始建账」重新来过");
  const std::string note = q.getColumn(1).getString();
  // The note is copied first, as the audit needs it once the row is gone. The reset then ends the
  // open select before drop_batch deletes from the same table.
  q.reset();
  drop_batch(s, bid);
  services::audit(s, u.sub, "撤销初始建账补账", "opening", bid, note);
  s.commit();
  return http::ok_message("已撤销这次补账");
}

http::Reply reset(http::Request& req) {
  auto u = boss(req);
  db::Session s = db::Session::writer();
  const std::string day = opening_day(s);
  if (day.empty()) throw HttpError(400, "还没做初始建账");
  // Any business, on whatever day, was booked against the opening's stock and accounts: undoing them under it
  // would leave the stock negative.
  if (!earliest_business(s).empty())
    throw HttpError(400, day +
                             " 之后已经发生过业务，不能整套重来（库存是按期初数扣的，擦掉会变负数）。要重做：先到设置页「清空业务数据」——清空会保留期初，然后回来再撤销");
  // The ids are read to the end before any batch is dropped, so no select is open on opening_batch
  // during the deletes. The descending order takes the highest ids first.
  std::vector<long long> batches;
  {
    auto q = s.prepare("SELECT id FROM opening_batch ORDER BY id DESC");
    while (q.executeStep()) batches.push_back(q.getColumn(0).getInt64());
  }
  for (long long b : batches) drop_batch(s, b);
  // Removed in the same commit as the batches, so the marks of the opening do not outlive its
  // lines.
  s.exec("DELETE FROM app_setting WHERE key IN ('opening_day', 'opening_at', 'opening_by')");
  services::audit(s, u.sub, "撤销初始建账", "opening", std::nullopt, "建账日 " + day);
  s.commit();
  return http::ok_message("已撤销初始建账，可以重新填");
}

}  // namespace pellory::modules::opening
