/*
 * Keeps the records of lost and surplus goods: defines the loss table, writes rows, voids them and
 * adds them up. Rows are voided, not deleted; write_loss stores void as 0, and void_losses_of
 * finds the rows again through the ref_type and ref_id they were written with. loss_groups has no
 * void filter of its own, so voided rows stay out only if the caller's query excludes them.
 */
#include "core/services/losses.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <vector>

#include "core/numbers.h"
#include "core/time_util.h"

namespace pellory::services {

using json = nlohmann::ordered_json;

db::Table loss_table() {
  return {"loss",
          "CREATE TABLE IF NOT EXISTS loss ("
          "id INTEGER NOT NULL PRIMARY KEY, "
          "day VARCHAR(10) NOT NULL, "
          "ltype VARCHAR(30) DEFAULT '生产损耗', "
          "product_id INTEGER REFERENCES product (id), "
          "material_id INTEGER REFERENCES material (id), "
          "container VARCHAR(30), "
          "qty FLOAT DEFAULT 0, "
          "reason VARCHAR(200), "
          "responsible VARCHAR(40), "
          "batch_no VARCHAR(40), "
          "ref_type VARCHAR(20), "
          "ref_id INTEGER, "
          "void INTEGER DEFAULT 0, "
          "void_at DATETIME, "
          "void_by VARCHAR(40), "
          "created_at DATETIME)",
          {"CREATE INDEX IF NOT EXISTS ix_loss_day ON loss (day)",
           "CREATE INDEX IF NOT EXISTS ix_loss_product_id ON loss (product_id)",
           "CREATE INDEX IF NOT EXISTS ix_loss_material_id ON loss (material_id)",
           "CREATE INDEX IF NOT EXISTS ix_loss_container ON loss (container)",
           "CREATE INDEX IF NOT EXISTS ix_loss_ref ON loss (ref_type, ref_id)"},
          {"container", "void", "void_at", "void_by", "ref_id", "ref_type"}};
}

namespace {
// An empty optional is bound as NULL. A long long is cast because on some platforms it is a
// different type from int64_t, and the bind overloads would then be ambiguous.
template <class T>
void bind_opt(SQLite::Statement& q, int i, const std::optional<T>& v) {
  if (!v) q.bind(i);
  else if constexpr (std::is_same_v<T, long long>) q.bind(i, static_cast<int64_t>(*v));
  else q.bind(i, *v);
}
}  // namespace

long long write_loss(db::Session& s, const LossEntry& e) {
  auto q = s.prepare(
      "INSERT INTO loss (day, ltype, product_id, material_id, container, qty, reason, responsible, batch_no, ref_type, "
      "ref_id, void, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, ?)");
  q.bind(1, e.day);
  q.bind(2, e.ltype);
  bind_opt(q, 3, e.product_id);
  bind_opt(q, 4, e.material_id);
  bind_opt(q, 5, e.container);
  q.bind(6, e.qty);
  bind_opt(q, 7, e.reason);
  bind_opt(q, 8, e.responsible);
  bind_opt(q, 9, e.batch_no);
  bind_opt(q, 10, e.ref_type);
  bind_opt(q, 11, e.ref_id);
  q.bind(12, time_util::stored_now());
  q.exec();
  return s.last_id();
}

// Returns how many rows were voided now. Rows already void are passed over, so a second call
// returns 0 and leaves the first time and user in place; a NULL void counts as not void.
int void_losses_of(db::Session& s, const std::string& ref_type, long long ref_id, const std::string& username) {
  auto q = s.prepare(
      "UPDATE loss SET void = 1, void_at = ?, void_by = ? WHERE ref_type = ? AND ref_id = ? AND coalesce(void, 0) = 0");
  q.bind(1, time_util::stored_now());
  q.bind(2, username);
  q.bind(3, ref_type);
  q.bind(4, static_cast<int64_t>(ref_id));
  return q.exec();
}

std::pair<json, json> loss_groups(db::Session& s, const query::Query& q) {
  // The query must call the loss table l; the select list adds no placeholders, so the query's own
  // keep their positions.
  auto st = s.prepare(
      "SELECT l.ltype, l.container, l.product_id, l.material_id, coalesce(sum(l.qty), 0), count(*), "
      "(SELECT p.unit FROM product p WHERE p.id = l.product_id), "
      "(SELECT m.unit FROM material m WHERE m.id = l.material_id) " +
      q.from_where() + " GROUP BY l.ltype, l.container, l.product_id, l.material_id");
  q.bind(st);
  struct Group {
    std::string type, unit;
    std::optional<std::string> container;
    double qty = 0;
    long long rows = 0;
  };
  std::vector<Group> groups;
  // The SQL groups are split by product and material; here they are merged again by type, unit and
  // container. Two products of one type with unit 箱, 3 and 2, become one entry of 5.
  std::map<std::tuple<std::string, std::string, std::string>, size_t> index;
  while (st.executeStep()) {
    std::string type = st.isColumnNull(0) ? "" : st.getColumn(0).getString();
    std::string unit;
    // A product's unit goes before a material's, and a NULL or empty one falls back to a fixed
    // word, so a group always has a unit to be keyed by.
    if (type == "回收损坏") unit = "只";
    else if (!st.isColumnNull(2))
      unit = st.isColumnNull(6) || st.getColumn(6).getString().empty() ? "件" : st.getColumn(6).getString();
    else if (!st.isColumnNull(3))
      unit = st.isColumnNull(7) || st.getColumn(7).getString().empty() ? "个" : st.getColumn(7).getString();
    else unit = "—";
    std::optional<std::string> container;
    if (type == "回收损坏")
      container = st.isColumnNull(1) || st.getColumn(1).getString().empty() ? "未知桶型" : st.getColumn(1).getString();
    // The empty string can stand for no container, because a group that has one never carries it
    // empty.
    auto key = std::make_tuple(type, unit, container.value_or(""));
    auto [it, fresh] = index.emplace(key, groups.size());
    if (fresh) groups.push_back({type, unit, container, 0, 0});
    Group& g = groups[it->second];
    g.qty += st.getColumn(4).getDouble();
    g.rows += st.getColumn(5).getInt64();
  }
  // Sorted by the unrounded sums, ties in the order first met; splitting afterwards keeps both
  // lists in that order.
  std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) { return a.qty > b.qty; });
  json losses = json::array(), gains = json::array();
  for (const auto& g : groups) {
    json j = {{"type", g.type},
              {"unit", g.unit},
              {"container", g.container ? json(*g.container) : json(nullptr)},
              {"qty", numbers::round3(g.qty)},
              {"rows", g.rows}};
    (g.type == "盘盈" ? gains : losses).push_back(std::move(j));
  }
  return {std::move(losses), std::move(gains)};
}

}  // namespace pellory::services
