// Refillable buckets reconciled: what the material ledger says the shop holds against what it should hold once the
// buckets customers owe and the broken ones are taken off what was bought.
#include <map>
#include <vector>

#include "core/numbers.h"
#include "core/security.h"
#include "core/services/voiding.h"
#include "modules/returns/internal.h"

namespace pellory::modules::returns {

using http::json;

namespace {

// Totals for one container, added up over the materials that use it.
struct Kind {
  std::string unit;
  json materials = json::array();
  double bought = 0, issued = 0;
};

// Sums one number per text key.
std::map<std::string, double> sums_by(db::Session& s, const std::string& sql) {
  // The query has to group by key itself: if a key came twice, the later number would replace the
  // earlier one.
  std::map<std::string, double> out;
  auto q = s.prepare(sql);
  while (q.executeStep()) out[q.getColumn(0).getString()] = q.getColumn(1).getDouble();
  return out;
}

}  // namespace

// Compares two ways of getting at the same stock. With 100 bought, 30 issued, 20 owed and 5
// broken, should is 75, ledger is 70 and gap is -5. A positive gap means the ledger holds more
// than expected.
http::Reply bucket_stock(http::Request& req) {
  security::require(req, "read");
  db::Session s = db::Session::reader();
  std::map<std::string, Kind> kinds;  // in text order
  // A material without movements counts as 0 in both directions, and one without a container is
  // left out.
  auto m = s.prepare(
      "SELECT m.id, m.name, coalesce(m.unit, ''), m.container, "
      "coalesce((SELECT sum(t.qty) FROM material_txn t WHERE t.material_id = m.id AND t.direction = 'in' AND " +
      services::only_active_sql("t.") + "), 0), "
      "coalesce((SELECT sum(t.qty) FROM material_txn t WHERE t.material_id = m.id AND t.direction = 'out' AND " +
      services::only_active_sql("t.") + "), 0) "
      "FROM material m WHERE coalesce(m.is_returnable, 0) = 1 AND m.container IS NOT NULL ORDER BY m.id");
  while (m.executeStep()) {
    Kind& k = kinds[m.getColumn(3).getString()];
    // The first material, the one with the lowest id, sets the unit for its container.
    if (k.materials.empty()) k.unit = m.getColumn(2).getString();
    k.materials.push_back({{"id", m.getColumn(0).getInt64()}, {"name", m.getColumn(1).getString()}});
    k.bought += m.getColumn(4).getDouble();
    k.issued += m.getColumn(5).getDouble();
  }
  json rows = json::array();
  if (kinds.empty()) return http::ok(rows);
  // Only accounts that owe are summed, so a negative account does not offset another's debt: 5 and
  // -2 give 5.
  const auto owed = sums_by(s, "SELECT container, sum(owed_qty) FROM bucket_account WHERE owed_qty > 0 GROUP BY container");
  const auto broken = sums_by(
      s, "SELECT CASE WHEN coalesce(container, '') = '' THEN '未知桶型' ELSE container END, sum(qty) FROM loss "
         "WHERE ltype = '回收损坏' AND coalesce(void, 0) = 0 GROUP BY 1");
  // Looks up without inserting, and a container with no entry counts as 0.
  auto at = [](const std::map<std::string, double>& sums, const std::string& key) {
    auto it = sums.find(key);
    return it == sums.end() ? 0.0 : it->second;
  };
  // Rows come from the materials alone, so owed or broken containers of a kind with no returnable
  // material do not appear.
  for (auto& [container, k] : kinds) {
    const double o = at(owed, container), b = at(broken, container);
    const double should = k.bought - o - b, ledger = k.bought - k.issued;
    rows.push_back({{"container", container},
                    {"unit", k.unit.empty() ? "只" : k.unit},
                    {"materials", std::move(k.materials)},
                    {"bought", numbers::round3(k.bought)},
                    {"issued", numbers::round3(k.issued)},
                    {"owed", numbers::round3(o)},
                    {"broken", numbers::round3(b)},
                    {"should", numbers::round3(should)},
                    {"ledger", numbers::round3(ledger)},
                    {"gap", numbers::round3(ledger - should)}});
  }
  return http::ok(rows);
}

}  // namespace pellory::modules::returns
