// The opening's state: whether it is done, what it wrote per product and per customer, its acts and totals; and
// the business that decides when an opening may still be made or undone.
#include <map>
#include <set>

#include "core/services/containers.h"
#include "modules/opening/internal.h"

namespace pellory::modules::opening {

using http::json;

namespace {

// Every table that records business, with the rows of the ledgers that the opening did not write.
constexpr const char* kBusiness[] = {
    "outbound_order WHERE 1",
    "payment WHERE 1",
    "production_batch WHERE 1",
    "demand_order WHERE 1",
    "stock_ledger WHERE coalesce(ref_type, '') <> 'opening'",
    "material_txn WHERE coalesce(ref_type, '') <> 'opening'",
    "bucket_txn WHERE coalesce(ref_type, '') <> 'opening'",
};

// Reads the opening back and writes nothing. A missing or null setting comes back as empty text,
// and an empty opening_day is what the guard, the preview and state() take as "not opened yet".
// earliest_business asks the same kBusiness list for the guard's date limit and for can_reset, so
// both follow one idea of business. state() works in one reader session: it first gathers debts,
// departments and container figures into maps by customer id, then joins them in a single pass
// over the customers.
std::string setting(db::Session& s, const char* key) {
  auto q = s.prepare("SELECT value FROM app_setting WHERE key = ?");
  q.bind(1, key);
  if (!q.executeStep() || q.isColumnNull(0)) return {};
  return q.getColumn(0).getString();
}

// Keeps a NULL column as null in the answer, so the screen can tell it from empty text.
json text_or_null(db::Stmt& q, int i) { return q.isColumnNull(i) ? json(nullptr) : json(q.getColumn(i).getString()); }

}  // namespace

// The handlers call this first, before they read a body or open a session. make_opening and
// import_rows also take the name and id for the batch and the audit entry from its result.
security::CurrentUser boss(http::Request& req) { return security::require(req, "boss"); }

std::string opening_day(db::Session& s) { return setting(s, "opening_day"); }

// Empty text means no business at all, which lets any real date through the guard. Voided ledger
// rows count as well, since the conditions look only at ref_type.
std::string earliest_business(db::Session& s) {
  std::string earliest;
  for (const char* from : kBusiness) {
    auto q = s.prepare(std::string("SELECT min(day) FROM ") + from);
    // min() over no rows still answers one row, holding NULL, so the null test is what passes over
    // an empty table. The smallest day of all wins: 2024-03-05 and 2024-03-02 give 2024-03-02.
    if (q.executeStep() && !q.isColumnNull(0)) {
      std::string d = q.getColumn(0).getString();
      if (earliest.empty() || d < earliest) earliest = d;
    }
  }
  return earliest;
}

// Products come first in their sort order, inactive ones included, then containers known only from
// accounts. A name keeps its first place: products A, B and accounts B, C give A, B, C.
std::vector<std::string> containers_in_use(db::Session& s) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  auto add = [&](const char* sql) {
    auto q = s.prepare(sql);
    while (q.executeStep())
      if (std::string c = q.getColumn(0).getString(); !c.empty() && seen.insert(c).second) out.push_back(c);
  };
  add("SELECT container FROM product WHERE coalesce(container, '') <> '' ORDER BY sort_order, id");
  add("SELECT DISTINCT container FROM bucket_account ORDER BY container");
  return out;
}

http::Reply state(http::Request& req) {
  boss(req);
  db::Session s = db::Session::reader();
  const std::string day = opening_day(s);
  const std::string earliest = earliest_business(s);
  // A reset is offered only when an opening exists and no business has been recorded; the
  // opening's own ledger rows do not stand in its way.
  json data = {{"done", !day.empty()},
               {"day", day},
               {"at", setting(s, "opening_at")},
               {"by", setting(s, "opening_by")},
               {"earliest_business", earliest},
               {"can_reset", !day.empty() && earliest.empty()}};

  long long stock = 0;
  json products = json::array();
  {
    // The current stock is the balance on the product's latest ledger row. The opening is the sum
    // of its opening rows that are not void, in minus out: 50 in and 8 out give 42. Inactive
    // products are left out, and so is their share of the stock total.
    auto q = s.prepare(
        "SELECT p.id, p.code, p.name, p.spec, p.unit, coalesce(nullif(p.container, ''), p.name), "
        "coalesce(p.is_returnable, 0), "
        "coalesce((SELECT balance_after FROM stock_ledger WHERE product_id = p.id ORDER BY id DESC LIMIT 1), 0), "
        "coalesce((SELECT sum(CASE WHEN direction = 'in' THEN qty ELSE -qty END) FROM stock_ledger "
        "          WHERE product_id = p.id AND ref_type = 'opening' AND coalesce(void, 0) = 0), 0) "
        "FROM product p WHERE coalesce(p.active, 1) = 1 ORDER BY p.sort_order, p.id");
    while (q.executeStep()) {
      const long long opening = q.getColumn(8).getInt64();
      stock += opening;
      products.push_back({{"id", q.getColumn(0).getInt64()},
                          {"code", text_or_null(q, 1)},
                          {"name", q.getColumn(2).getString()},
                          {"spec", text_or_null(q, 3)},
                          {"unit", text_or_null(q, 4)},
                          {"container", q.getColumn(5).getString()},
                          {"is_returnable", q.getColumn(6).getInt64()},
                          {"current", q.getColumn(7).getInt64()},
                          {"opening", opening}});
    }
  }

  // Per customer: its opening debt, its active departments and its opening container figures.
  std::map<long long, long long> goods;
  {
    auto q = s.prepare("SELECT customer_id, sum(amount) FROM opening_txn GROUP BY customer_id");
    while (q.executeStep()) goods[q.getColumn(0).getInt64()] = q.getColumn(1).getInt64();
  }
  std::map<long long, json> depts;
  {
    auto q = s.prepare(
        "SELECT customer_id, id, name, sort_order FROM customer_dept WHERE coalesce(active, 1) = 1 "
        "ORDER BY customer_id, sort_order, id");
    while (q.executeStep()) {
      json& list = depts[q.getColumn(0).getInt64()];
      // Asking the map for a new customer creates a null value, which is made an array before the
      // first entry goes in. The container figures below do the same.
      if (list.is_null()) list = json::array();
      list.push_back({{"id", q.getColumn(1).getInt64()},
                      {"name", q.getColumn(2).getString()},
                      {"sort_order", q.getColumn(3).getInt64()}});
    }
  }
  long long deposit = 0, owed = 0, stored = 0;
  std::map<long long, json> buckets;
  {
    // The quantity is issues minus returns, while the deposit counts issues only. 30 issued at
    // 2000 cents and 5 returned give a quantity of 25 and a deposit of 60000. Grouping by
    // department and container keeps each account apart.
    auto q = s.prepare(
        "SELECT t.customer_id, t.dept_id, coalesce(nullif(t.container, ''), ?) AS c, "
        "sum(CASE WHEN t.direction = 'issue' THEN t.qty ELSE -t.qty END), "
        "sum(CASE WHEN t.direction = 'issue' THEN t.deposit_price * t.qty ELSE 0 END), "
        "CASE WHEN t.dept_id = 0 THEN '' ELSE coalesce(d.name, '') END "
        "FROM bucket_txn t LEFT JOIN customer_dept d ON d.id = t.dept_id "
        "WHERE t.ref_type = 'opening' AND coalesce(t.void, 0) = 0 "
        "GROUP BY t.customer_id, t.dept_id, c ORDER BY t.customer_id, t.dept_id, c");
    q.bind(1, services::kUnknownContainer);
    while (q.executeStep()) {
      // The sign of each group decides its total: 25 adds 25 to owed and -4 adds 4 to stored. One
      // customer's stored containers therefore never reduce what another owes.
      const long long qty = q.getColumn(3).getInt64(), dep = q.getColumn(4).getInt64();
      deposit += dep;
      (qty > 0 ? owed : stored) += qty > 0 ? qty : -qty;
      json& list = buckets[q.getColumn(0).getInt64()];
      if (list.is_null()) list = json::array();
      list.push_back({{"dept_id", q.getColumn(1).getInt64()},
                      {"container", q.getColumn(2).getString()},
                      {"qty", qty},
                      {"deposit", dep},
                      {"dept_name", q.getColumn(5).getString()}});
    }
  }
  long long goods_total = 0;
  json customers = json::array();
  {
    auto q = s.prepare(
        "SELECT id, code, name, settle_type, coalesce(active, 1), dept_mode FROM customer "
        "ORDER BY coalesce(active, 1) = 1 DESC, id");
    while (q.executeStep()) {
      const long long id = q.getColumn(0).getInt64();
      // count() is asked first because goods[id] alone would add an entry for each customer
      // without a debt. The total is built from the listed customers, active or not.
      const long long g = goods.count(id) ? goods[id] : 0;
      goods_total += g;
      customers.push_back({{"id", id},
                           {"code", text_or_null(q, 1)},
                           {"name", q.getColumn(2).getString()},
                           {"settle_type", text_or_null(q, 3)},
                           {"active", q.getColumn(4).getInt64()},
                           {"dept_mode", q.getColumn(5).getInt64()},
                           {"opening_goods", g},
                           {"depts", depts.count(id) ? depts[id] : json::array()},
                           {"buckets", buckets.count(id) ? buckets[id] : json::array()}});
    }
  }

  json batches = json::array();
  {
    // Newest act first. Each carries the sum of its own debt lines, and 0 when it wrote none, as
    // with an opening of stock or containers alone.
    auto q = s.prepare(
        "SELECT b.id, b.day, b.kind, b.customer_id, b.note, b.created_by, coalesce(substr(b.created_at, 1, 16), ''), "
        "coalesce((SELECT sum(amount) FROM opening_txn WHERE batch_id = b.id), 0) "
        "FROM opening_batch b ORDER BY b.id DESC");
    while (q.executeStep())
      batches.push_back({{"id", q.getColumn(0).getInt64()},
                         {"day", q.getColumn(1).getString()},
                         {"kind", q.getColumn(2).getString()},
                         {"customer_id", q.isColumnNull(3) ? json(nullptr) : json(q.getColumn(3).getInt64())},
                         {"note", text_or_null(q, 4)},
                         {"created_by", text_or_null(q, 5)},
                         {"created_at", q.getColumn(6).getString()},
                         {"goods", q.getColumn(7).getInt64()}});
  }

  data["products"] = std::move(products);
  data["materials"] = json::array();
  data["customers"] = std::move(customers);
  data["containers"] = containers_in_use(s);
  data["batches"] = std::move(batches);
  // Money totals are in cents and the others in pieces. They were added up in the loops above, so
  // they agree with the lists sent beside them.
  data["totals"] = {{"stock", stock},          {"material", 0},         {"goods", goods_total},
                    {"deposit", deposit},      {"bucket_owed", owed},   {"bucket_stored", stored}};
  return http::ok(std::move(data));
}

}  // namespace pellory::modules::opening
