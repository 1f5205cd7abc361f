// Voiding orders ("红冲"): reverse lines for stock, containers and tickets, the order's payments voided.
#include "core/http/errors.h"
#include "core/http/validate.h"
#include "core/security.h"
#include "core/services/containers.h"
#include "core/services/losses.h"
#include "core/services/numbering.h"
#include "core/services/stock.h"
#include "core/services/voiding.h"
#include "core/text.h"
#include "core/time_util.h"
#include "modules/outbound/internal.h"

namespace pellory::modules::outbound {

using http::HttpError;
namespace sv = services;

namespace {

// Shared by void_one and void_batch, so both refuse with the same words.
constexpr const char* kRoleText = "仅老板/高权重可红冲";

// What a caller needs for its message: refunded is the sum of the payments voided along with the
// order, 0 if there were none.
struct Voided {
  long long id = 0;
  std::string no;
  long long refunded = 0;
};

// Voids one order inside the caller's transaction.
Voided void_order(db::Session& s, long long id, const security::CurrentUser& u) {
  auto h = s.prepare("SELECT order_no, customer_id, status FROM outbound_order WHERE id = ?");
  h.bind(1, static_cast<int64_t>(id));
  // Both refusals come before the first write. Without the second one, voiding an order twice
  // would put its stock, containers and tickets back twice.
  if (!h.executeStep()) throw HttpError(404, "单据不存在");
  if (h.getColumn(2).getString() == "VOID") throw HttpError(400, "该单据已红冲");
  Voided v{id, h.getColumn(0).getString(), 0};
  const long long customer_id = h.getColumn(1).getInt64();
  const std::string day = sv::today(), remark = "红冲 " + v.no;

  // Goods sent out as damaged also left the stock, so they are added to the sold quantity: a line
  // with qty 10 and damaged_out 2 moves 12.
  auto lines = s.prepare("SELECT product_id, qty + coalesce(damaged_out, 0) FROM outbound_item WHERE order_id = ? "
                         "ORDER BY id");
  lines.bind(1, static_cast<int64_t>(id));
  while (lines.executeStep())
    sv::move_stock(s, lines.getColumn(0).getInt64(), lines.getColumn(1).getInt64(), "void", id, day, remark);

  // The order's own container lines mirrored newest first, each on the account and at the deposit unit it was
  // booked with: rebuilding them from the products as they are now would leave deposit or containers behind
  // after a delivery receipt or a change of a product's container.
  auto mirror = s.prepare(
      "SELECT direction, dept_id, container, coalesce(qty, 0), coalesce(damaged_qty, 0), coalesce(deposit_price, 0) "
      "FROM bucket_txn WHERE ref_type = 'outbound' AND ref_id = ? AND coalesce(void, 0) = 0 ORDER BY id DESC");
  mirror.bind(1, static_cast<int64_t>(id));
  // The moves are gathered first and carried out after the SELECT has been read to its end, so
  // nothing they change can affect the rows still being read.
  std::vector<sv::BucketMove> moves;
  while (mirror.executeStep()) {
    sv::BucketMove m;
    m.customer_id = customer_id;
    m.dept_id = mirror.getColumn(1).getInt64();
    m.container = mirror.getColumn(2).getString();
    // A mirrored line keeps its kind and flips its sign: an issue of 5 becomes an issue of -5, and
    // a return of 3 with 1 damaged becomes -3 and -1.
    if (mirror.getColumn(0).getString() == "issue") {
      m.issue = -mirror.getColumn(3).getInt64();
    } else {
      m.ret = -mirror.getColumn(3).getInt64();
      m.damaged = -mirror.getColumn(4).getInt64();
    }
    m.deposit_price = mirror.getColumn(5).getInt64();
    m.ref_type = "void";
    m.ref_id = id;
    m.day = day;
    m.remark = remark;
    moves.push_back(std::move(m));
  }
  for (const auto& m : moves) sv::bucket_move(s, m);

  // Marks the original lines only after they have been mirrored. The mirror query skips lines
  // already marked void, so marking first would leave it nothing to reverse. The filter on
  // ref_type 'outbound' passes over lines filed under "void". Table names cannot be bound as
  // parameters, hence the fixed list joined into the text.
  for (const char* table : {"stock_ledger", "bucket_txn"}) {
    auto mark = s.prepare(std::string("UPDATE ") + table +
                          " SET void = 1, void_at = ?, void_by = ? WHERE ref_type = 'outbound' AND ref_id = ? "
                          "AND coalesce(void, 0) = 0");
    mark.bind(1, time_util::stored_now());
    mark.bind(2, u.sub);
    mark.bind(3, static_cast<int64_t>(id));
    mark.exec();
  }
  sv::void_losses_of(s, "outbound", id, u.sub);

  // Read into a list before the inserts below, which add rows to this same table.
  auto used = s.prepare(
      "SELECT qty FROM ticket_txn WHERE ref_type = 'outbound' AND ref_id = ? AND direction = 'use' AND qty > 0 "
      "ORDER BY id");
  used.bind(1, static_cast<int64_t>(id));
  std::vector<long long> tickets;
  while (used.executeStep()) tickets.push_back(used.getColumn(0).getInt64());
  // Tickets are given back as a negative use, not by marking the original: 3 used and -3 used sum
  // to 0. The new row is filed under 'void', so the query above would not pick it up as a use by
  // the order.
  for (long long n : tickets) {
    auto t = s.prepare(
        "INSERT INTO ticket_txn (day, customer_id, direction, qty, amount, ref_type, ref_id, remark, created_at) "
        "VALUES (?, ?, 'use', ?, 0, 'void', ?, ?, ?)");
    t.bind(1, day);
    t.bind(2, static_cast<int64_t>(customer_id));
    t.bind(3, static_cast<int64_t>(-n));
    t.bind(4, static_cast<int64_t>(id));
    t.bind(5, remark + " 退票 " + std::to_string(n) + " 张");
    t.bind(6, time_util::stored_now());
    t.exec();
  }

  auto status = s.prepare("UPDATE outbound_order SET status = 'VOID' WHERE id = ?");
  status.bind(1, static_cast<int64_t>(id));
  status.exec();
  // The sum has to be read before the update, since both use the same status filter and afterwards
  // it would find nothing and give 0. An aggregate without GROUP BY returns exactly one row even
  // with no payments, so the result of executeStep needs no check.
  auto paid = s.prepare("SELECT coalesce(sum(amount), 0) FROM payment WHERE order_id = ? AND status IS NOT 'VOID'");
  paid.bind(1, static_cast<int64_t>(id));
  paid.executeStep();
  v.refunded = paid.getColumn(0).getInt64();
  auto pv = s.prepare("UPDATE payment SET status = 'VOID' WHERE order_id = ? AND status IS NOT 'VOID'");
  pv.bind(1, static_cast<int64_t>(id));
  pv.exec();

  sv::audit(s, u.sub, "红冲出库", "outbound_order", id, v.no);
  return v;
}

}  // namespace

http::Reply void_one(http::Request& req) {
  auto u = security::require(req, "outbound");
  security::require_role(u, {security::Role::Boss, security::Role::High}, kRoleText);
  long long id = req.path_int("oid");
  db::Session s = db::Session::writer();
  Voided v = void_order(s, id, u);
  // The commit is left to this handler because void_order never commits. If it throws halfway,
  // control leaves before this point.
  s.commit();
  std::string message = "已红冲，库存与欠桶已回滚";
  if (v.refunded != 0) message += "；本单关联收款 ￥" + text::yuan(v.refunded) + " 已同步红冲";
  return http::ok({{"refunded", v.refunded}}, message);
}

http::Reply void_batch(http::Request& req) {
  auto u = security::require(req, "outbound");
  security::require_role(u, {security::Role::Boss, security::Role::High}, kRoleText);
  // void_batch rebuilds the "{done}" text by hand below, so its wording must be changed in both
  // places.
  const sv::BatchVoidTexts texts = {"没有选中单据", 200, "一次最多红冲 200 张", "已红冲 {done} 张", "；{failed} 张没成（"};
  auto in = http::parse_body(req, {http::int_list("ids", {texts.limit, 400, texts.over_limit})});
  std::vector<long long> ids = in.int_list("ids");
  if (ids.empty()) throw HttpError(400, texts.empty);
  long long refunded = 0;
  // An order that makes void_order throw adds nothing to refunded, because the sum is only updated
  // once the call has returned.
  auto r = sv::void_each(ids, texts, [&](db::Session& s, long long id) { refunded += void_order(s, id, u).refunded; });
  // The payments voided with the orders are reported right after the count of orders.
  std::string message = r.message;
  if (refunded != 0) {
    const std::string done = "已红冲 " + std::to_string(r.done) + " 张";
    // Cuts off the leading count and puts the payment note after it. With 3 done and 1 failed, the
    // message opens with "已红冲 3 张", the note follows, and the part about the failed one comes
    // last. The cut is by byte length, so it is right only while r.message begins with exactly the
    // text in done.
    message = done + "，关联收款 ￥" + text::yuan(refunded) + " 已同步冲回" + message.substr(done.size());
  }
  return http::ok({{"done", r.done}, {"failed", r.failed}, {"errors", r.errors}}, message);
}

}  // namespace pellory::modules::outbound
