/*
 * Supplies the material tables, the starter rules and the URL table, and defines the lookups and
 * one-id statements the handlers share. Those helpers run in the caller's session and never
 * commit, so a handler's checks and writes stay together until its own commit. A missing material
 * ends a request with a 404 inside the lookup, so handlers can use the result directly.
 */
#include "modules/material/material.h"

#include "core/http/errors.h"
#include "core/services/materials.h"
#include "core/time_util.h"
#include "modules/material/internal.h"

namespace pellory::modules::material {

std::vector<db::Table> tables() { return services::material_tables(); }

void seed_rules(db::Session& s) {
  if (!db::empty(s, "material_rule")) return;
  struct Rule {
    const char *product, *material;
    double per_qty;
  };
  const Rule rules[] = {
      {"P0001", "M0002", 1}, {"P0002", "M0002", 1}, {"P0003", "M0002", 1},
      {"P0003", "M0007", 1}, {"P0004", "M0002", 1}, {"P0004", "M0007", 1},
      {"P0005", "M0005", 1}, {"P0005", "M0006", 0.04}, {"P0006", "M0006", 0.04},
  };
  // The two tables are paired without a join condition and cut down by code, so a code that is not
  // found selects no row and the insert quietly adds nothing.
  auto insert = s.prepare(
      "INSERT INTO material_rule (product_id, material_id, per_qty, \"trigger\", active, created_at) "
      "SELECT p.id, m.id, ?, 'production', 1, ? FROM product p, material m WHERE p.code = ? AND m.code = ?");
  for (const auto& r : rules) {
    insert.bind(1, r.per_qty);
    insert.bind(2, time_util::stored_now());
    insert.bind(3, r.product);
    insert.bind(4, r.material);
    insert.exec();
    // A prepared statement must be reset before it can be bound and run for the next rule.
    insert.reset();
  }
}

services::Material existing(db::Session& s, long long mid) {
  auto m = services::find_material(s, mid);
  if (!m) throw http::HttpError(404, "耗材不存在");
  return *m;
}

long long count_of(db::Session& s, const std::string& sql, long long id) {
  auto q = s.prepare(sql);
  q.bind(1, static_cast<int64_t>(id));
  // The step result is not looked at because count(*) gives a row even when nothing matches; pass
  // only statements that do the same.
  q.executeStep();
  return q.getColumn(0).getInt64();
}

void exec_with_id(db::Session& s, const std::string& sql, long long id) {
  auto q = s.prepare(sql);
  q.bind(1, static_cast<int64_t>(id));
  q.exec();
}

void routes(http::Router& r) {
  // Literal paths first: the first matching route wins, and "rules" or "txn" would otherwise be taken for {mid}.
  r.get("/api/materials", list_materials);
  r.post("/api/materials", create_material);
  r.get("/api/materials/rules", list_rules);
  r.put("/api/materials/rules", save_rules);
  r.del("/api/materials/rules/{rid}", delete_rule);
  r.get("/api/materials/txn", list_txn);
  r.post("/api/materials/txn", add_txn);
  r.post("/api/materials/txn/void-batch", void_txn_batch);
  r.post("/api/materials/txn/{tid}/void", void_txn);
  r.put("/api/materials/{mid}", update_material);
  r.del("/api/materials/{mid}", delete_material);
  r.post("/api/materials/{mid}/disable", disable_material);
  r.post("/api/materials/{mid}/enable", enable_material);
  r.post("/api/materials/{mid}/adjust", adjust);
}

}  // namespace pellory::modules::material
