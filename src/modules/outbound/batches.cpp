// The batch-number mode and the batches of a product still in stock.
#include <algorithm>
#include <deque>

#include "core/http/validate.h"
#include "core/security.h"
#include "core/services/numbering.h"
#include "modules/outbound/internal.h"

namespace pellory::modules::outbound {

using http::json;
using http::Type;

namespace {

// A missing row, a NULL value and any text other than "1" all read as off, so a database where the
// mode was never switched counts as off.
bool mode_on(db::Session& s) {
  auto q = s.prepare("SELECT value FROM app_setting WHERE key = 'batch_system'");
  return q.executeStep() && !q.isColumnNull(0) && q.getColumn(0).getString() == "1";
}

// One incoming row. remaining starts as the row's full quantity and is drawn down in
// batches_in_stock.
struct Source {
  std::string batch_no, day;
  long long id = 0, remaining = 0;
};

}  // namespace

http::Reply batch_config(http::Request& req) {
  security::require(req, "read");
  db::Session s = db::Session::reader();
  return http::ok({{"on", mode_on(s)}});
}

http::Reply batch_toggle(http::Request& req) {
  auto u = security::require(req, "outbound");
  db::Session s = db::Session::writer();
  // The request carries no wanted state: each call stores the opposite of what is there. With no
  // row yet, the first call stores "1" and the second "0".
  const bool on = !mode_on(s);
  auto q = s.prepare(
      "INSERT INTO app_setting (key, value) VALUES ('batch_system', ?) ON CONFLICT (key) DO UPDATE SET value = "
      "excluded.value");
  q.bind(1, on ? "1" : "0");
  q.exec();
  const std::string state = on ? "打开" : "关闭";
  services::audit(s, u.sub, "批号系统" + state, "app_setting");
  s.commit();
  return http::ok({{"on", on}}, "批号系统已" + state);
}

// Production rows and batch-numbered inbound lines are taken first in, first out by the outgoing lines that are
// not reverse lines; what a source still holds is what no earlier outgoing line took.
http::Reply batches_in_stock(http::Request& req) {
  security::require(req, "outbound");
  auto in = http::parse_query(req, {http::required("product_id", Type::Int)});
  const long long product_id = in.i64("product_id");
  db::Session s = db::Session::reader();
  // UNION ALL keeps a production row and a ledger row even when all four columns are equal, where
  // UNION would merge them and lose stock.
  auto q = s.prepare(
      "SELECT batch_no, qty, day, id FROM ("
      "SELECT batch_no, qty, day, id FROM production_batch WHERE product_id = ? AND coalesce(void, 0) = 0 AND qty > 0 "
      "UNION ALL SELECT batch_no, qty, day, id FROM stock_ledger WHERE product_id = ? AND direction = 'in' "
      "AND coalesce(void, 0) = 0 AND coalesce(batch_no, '') <> '') ORDER BY day, id");
  q.bind(1, static_cast<int64_t>(product_id));
  q.bind(2, static_cast<int64_t>(product_id));
  std::deque<Source> sources;
  while (q.executeStep())
    sources.push_back({q.getColumn(0).getString(), q.getColumn(2).getString(), q.getColumn(3).getInt64(),
                       q.getColumn(1).getInt64()});
  auto out = s.prepare(
      "SELECT qty FROM stock_ledger WHERE product_id = ? AND direction = 'out' AND coalesce(void, 0) = 0 "
      "AND coalesce(ref_type, '') <> 'void' ORDER BY day, id");
  out.bind(1, static_cast<int64_t>(product_id));
  size_t next = 0;
  // With sources of 10, 5 and 8 and outgoing lines of 12 and 1, the first line empties the 10 and
  // leaves 3 of the 5, the second leaves 2, and the answer lists 2 and 8. next stays on the
  // part-used source between lines. Once the sources run out, whatever is still to be taken is
  // dropped.
  while (out.executeStep() && next < sources.size()) {
    long long take = out.getColumn(0).getInt64();
    while (take > 0 && next < sources.size()) {
      long long used = std::min(take, sources[next].remaining);
      sources[next].remaining -= used;
      take -= used;
      if (sources[next].remaining == 0) ++next;
    }
  }
  json data = json::array();
  // Everything before next is used up. Sources are reported one by one, so a batch number that
  // came in on two rows can appear twice.
  for (size_t i = next; i < sources.size(); ++i)
    if (sources[i].remaining > 0) data.push_back({{"batch_no", sources[i].batch_no}, {"remaining", sources[i].remaining}});
  return http::ok(std::move(data));
}

}  // namespace pellory::modules::outbound
