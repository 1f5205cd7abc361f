/*
 * Keeps the material ledger: each stock movement is one inserted material_txn row, and stock is
 * computed from those rows on every call, not stored. material_move does all the ledger inserts
 * here; consumption by product rules and both kinds of reversal end in it. Corrections are
 * therefore further rows in the opposite direction, never edits of older ones. The functions at
 * the end turn consumed items into an answer or a message and do not touch the database. Callers
 * pass the session in, and nothing here commits.
 */
#include "core/services/materials.h"

#include <map>

#include "core/numbers.h"
#include "core/services/numbering.h"
#include "core/text.h"
#include "core/time_util.h"

namespace pellory::services {

// The UNIQUE pair on material_rule allows one rule per product and material, so consume_by_rules
// books a material at most once per call. The (ref_type, ref_id) index serves the lookup in
// reverse_material_ref. "trigger" stays quoted in every statement because TRIGGER is an SQL
// keyword.
std::vector<db::Table> material_tables() {
  return {
      {"material_txn",
       "CREATE TABLE IF NOT EXISTS material_txn ("
       "id INTEGER NOT NULL PRIMARY KEY, "
       "material_id INTEGER NOT NULL REFERENCES material (id), "
       "day VARCHAR(10) NOT NULL, "
       "direction VARCHAR(4) NOT NULL, "
       "qty FLOAT NOT NULL DEFAULT 0, "
       "unit_price INTEGER DEFAULT 0, "
       "purpose VARCHAR(40), "
       "batch_no VARCHAR(40), "
       "supplier VARCHAR(60), "
       "ref_type VARCHAR(20), "
       "ref_id INTEGER, "
       "remark VARCHAR(200), "
       "void INTEGER DEFAULT 0, "
       "void_at DATETIME, "
       "void_by VARCHAR(40), "
       "created_at DATETIME)",
       {"CREATE INDEX IF NOT EXISTS ix_material_txn_material_id ON material_txn (material_id)",
        "CREATE INDEX IF NOT EXISTS ix_material_txn_day ON material_txn (day)",
        "CREATE INDEX IF NOT EXISTS ix_material_txn_batch_no ON material_txn (batch_no)",
        "CREATE INDEX IF NOT EXISTS ix_material_txn_void ON material_txn (void)",
        "CREATE INDEX IF NOT EXISTS ix_material_txn_ref ON material_txn (ref_type, ref_id)"},
       {"ref_type", "ref_id", "void", "void_at", "void_by"}},
      {"material_rule",
       "CREATE TABLE IF NOT EXISTS material_rule ("
       "id INTEGER NOT NULL PRIMARY KEY, "
       "product_id INTEGER NOT NULL REFERENCES product (id), "
       "material_id INTEGER NOT NULL REFERENCES material (id), "
       "per_qty FLOAT NOT NULL DEFAULT 1, "
       "\"trigger\" VARCHAR(12) NOT NULL DEFAULT 'production', "
       "active INTEGER DEFAULT 1, "
       "remark VARCHAR(100), "
       "created_at DATETIME, "
       "CONSTRAINT uq_prod_material UNIQUE (product_id, material_id))",
       {"CREATE INDEX IF NOT EXISTS ix_material_rule_product_id ON material_rule (product_id)",
        "CREATE INDEX IF NOT EXISTS ix_material_rule_material_id ON material_rule (material_id)"}},
  };
}

std::string trigger_text(const std::string& trigger) { return trigger == kTriggerProduction ? "随生产自动扣" : ""; }
std::string purpose_text(const std::string& trigger) { return trigger == kTriggerProduction ? "生产领用" : ""; }

namespace {

std::optional<std::string> opt_text(SQLite::Statement& q, int col) {
  if (q.isColumnNull(col)) return std::nullopt;
  return q.getColumn(col).getString();
}

void bind_opt(SQLite::Statement& q, int i, const std::optional<std::string>& v) {
  if (v) q.bind(i, *v);
  else q.bind(i);
}

void bind_opt(SQLite::Statement& q, int i, const std::optional<long long>& v) {
  if (v) q.bind(i, static_cast<int64_t>(*v));
  else q.bind(i);
}

// No "-0" in texts or answers.
double q3(double x) { return numbers::round3(x) + 0.0; }

}  // namespace

// NULL is folded to empty text for code, name, category and unit, while spec, supplier, container
// and safety_stock stay unset, so a caller can tell "no safety stock" from a safety stock of 0.
std::optional<Material> find_material(db::Session& s, long long id) {
  auto q = s.prepare(
      "SELECT id, code, name, category, unit, spec, supplier, container, safety_stock, unit_price, is_returnable, "
      "active FROM material WHERE id = ?");
  q.bind(1, static_cast<int64_t>(id));
  if (!q.executeStep()) return std::nullopt;
  Material m;
  m.id = q.getColumn(0).getInt64();
  m.code = opt_text(q, 1).value_or("");
  m.name = opt_text(q, 2).value_or("");
  m.category = opt_text(q, 3).value_or("");
  m.unit = opt_text(q, 4).value_or("");
  m.spec = opt_text(q, 5);
  m.supplier = opt_text(q, 6);
  m.container = opt_text(q, 7);
  if (!q.isColumnNull(8)) m.safety_stock = q.getColumn(8).getDouble();
  m.unit_price = q.isColumnNull(9) ? 0 : q.getColumn(9).getInt64();
  m.is_returnable = q.isColumnNull(10) ? 0 : q.getColumn(10).getInt64();
  // A NULL here leaves the member unset and is_active() then answers false, so consume_by_rules
  // passes over such a material.
  if (!q.isColumnNull(11)) m.active = q.getColumn(11).getInt64();
  return m;
}

std::optional<MaterialTxn> find_material_txn(db::Session& s, long long id) {
  auto q = s.prepare(
      "SELECT id, material_id, day, direction, qty, unit_price, purpose, batch_no, supplier, ref_type, ref_id, "
      "remark, void FROM material_txn WHERE id = ?");
  q.bind(1, static_cast<int64_t>(id));
  if (!q.executeStep()) return std::nullopt;
  MaterialTxn t;
  t.id = q.getColumn(0).getInt64();
  t.material_id = q.getColumn(1).getInt64();
  t.day = q.getColumn(2).getString();
  t.direction = q.getColumn(3).getString();
  t.qty = q.getColumn(4).getDouble();
  t.unit_price = q.isColumnNull(5) ? 0 : q.getColumn(5).getInt64();
  t.purpose = opt_text(q, 6);
  t.batch_no = opt_text(q, 7);
  t.supplier = opt_text(q, 8);
  t.ref_type = opt_text(q, 9);
  if (!q.isColumnNull(10)) t.ref_id = q.getColumn(10).getInt64();
  t.remark = opt_text(q, 11);
  // NULL counts as not void, since the column is nullable.
  t.is_void = !q.isColumnNull(12) && q.getColumn(12).getInt64() != 0;
  return t;
}

// total() gives 0.0 when nothing matches, where sum() would give NULL, so a material without lines
// has balance 0. Lines of 10 and 5 in and 3.5 out give 11.5.
double material_balance(db::Session& s, long long material_id) {
  auto q = s.prepare(
      "SELECT total(CASE WHEN direction = 'in' THEN qty END), total(CASE WHEN direction = 'out' THEN qty END) "
      "FROM material_txn WHERE material_id = ?");
  q.bind(1, static_cast<int64_t>(material_id));
  q.executeStep();
  // Rounding clears the tiny remainders of floating-point sums; a remainder just below zero would
  // otherwise make consume_by_rules report a shortage.
  return q3(q.getColumn(0).getDouble() - q.getColumn(1).getDouble());
}

// "Newest" goes by id, the order of entry, not by day, so a backdated purchase entered last sets
// the price. Lines priced 0 are passed over: after entries at 120 and then 0 the answer is 120. A
// reversal that books "in" carries its source line's price and takes part too.
long long material_price(db::Session& s, long long material_id) {
  auto q = s.prepare(
      "SELECT unit_price FROM material_txn WHERE material_id = ? AND direction = 'in' AND unit_price > 0 "
      "ORDER BY id DESC LIMIT 1");
  q.bind(1, static_cast<int64_t>(material_id));
  if (q.executeStep()) return q.getColumn(0).getInt64();
  auto m = s.prepare("SELECT unit_price FROM material WHERE id = ?");
  m.bind(1, static_cast<int64_t>(material_id));
  if (m.executeStep() && !m.isColumnNull(0)) return m.getColumn(0).getInt64();
  return 0;
}

// The one place that inserts ledger lines. The direction is stored as given and material_balance
// counts only "in" and "out", so any other text would leave the stock unchanged.
double material_move(db::Session& s, long long material_id, double qty, const std::string& direction,
                     const MaterialLine& line) {
  // Written as a negated comparison so that NaN is turned away together with zero and negative
  // quantities; the caller still gets the current balance.
  if (!(qty > 0)) return material_balance(s, material_id);
  auto q = s.prepare(
      "INSERT INTO material_txn (material_id, day, direction, qty, unit_price, purpose, batch_no, supplier, "
      "ref_type, ref_id, remark, void, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, ?)");
  q.bind(1, static_cast<int64_t>(material_id));
  q.bind(2, line.day.value_or(today()));
  q.bind(3, direction);
  q.bind(4, q3(qty));
  q.bind(5, static_cast<int64_t>(line.unit_price));
  bind_opt(q, 6, line.purpose);
  bind_opt(q, 7, line.batch_no);
  bind_opt(q, 8, line.supplier);
  bind_opt(q, 9, line.ref_type);
  bind_opt(q, 10, line.ref_id);
  bind_opt(q, 11, line.remark);
  q.bind(12, time_util::stored_now());
  q.exec();
  return material_balance(s, material_id);
}

// Each live rule takes per_qty * base of its material: 2 per unit and a base of 50 book 100 "out".
// Stock may go below zero; that is reported through is_short and does not stop the booking.
std::vector<ConsumedItem> consume_by_rules(db::Session& s, long long product_id, std::optional<double> base,
                                           const std::string& trigger, const MaterialLine& line) {
  std::vector<ConsumedItem> items;
  // A missing, zero, negative or NaN base consumes nothing.
  if (!base || !(*base > 0)) return items;
  std::vector<std::pair<long long, double>> rules;
  {
    // The rules are read into a vector first, so this query is finished before the loop below
    // looks up materials and writes lines.
    auto q = s.prepare(
        "SELECT material_id, per_qty FROM material_rule WHERE product_id = ? AND \"trigger\" = ? AND active = 1 "
        "ORDER BY id");
    q.bind(1, static_cast<int64_t>(product_id));
    q.bind(2, trigger);
    while (q.executeStep()) rules.emplace_back(q.getColumn(0).getInt64(), q.getColumn(1).getDouble());
  }
  for (const auto& [material_id, per_qty] : rules) {
    auto m = find_material(s, material_id);
    if (!m || !m->is_active()) continue;
    // Rounded before the test, so a need that vanishes at 3 decimals, such as 0.001 * 0.4, writes
    // no line and returns no item.
    double need = q3(per_qty * *base);
    if (!(need > 0)) continue;
    // Works on a copy: price and purpose are set per material and replace whatever the caller put
    // there, while day, batch, source and remark pass through to each line.
    MaterialLine out = line;
    out.unit_price = material_price(s, material_id);
    out.purpose = purpose_text(trigger);
    double balance = material_move(s, material_id, need, "out", out);
    items.push_back({material_id, m->name, m->unit, need, balance, balance < 0, out.unit_price});
  }
  return items;
}

// The shortage flag goes out as 0 or 1, not as a JSON boolean.
nlohmann::ordered_json consumed_json(const std::vector<ConsumedItem>& items) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& it : items)
    out.push_back({{"material_id", it.material_id},
                   {"name", it.name},
                   {"unit", it.unit},
                   {"qty", it.qty},
                   {"balance", it.balance},
                   {"short", it.is_short ? 1 : 0},
                   {"price", it.price}});
  return out;
}

// Books the same quantity and price in the other direction, so an "in" of 12.5 gets an "out" of
// 12.5 and the two cancel in the balance. The original row is not changed here. The initializers
// must follow the member order of MaterialLine, as C++20 requires.
double reverse_material_txn(db::Session& s, const MaterialTxn& line, const std::optional<std::string>& day,
                            const std::optional<std::string>& remark) {
  return material_move(s, line.material_id, line.qty, line.direction == "in" ? "out" : "in",
                       {.day = day,
                        .unit_price = line.unit_price,
                        .purpose = "撤销",
                        .batch_no = line.batch_no,
                        .ref_type = "void",
                        .ref_id = line.id,
                        .remark = remark});
}

// Only "out" lines are given back; "in" lines of the same source stay as booked. The source lines
// are not marked, so every call for a source books the whole set again. Here ref_id holds the
// source document, whereas reverse_material_txn stores the id of the reversed line under the same
// ref_type "void".
long long reverse_material_ref(db::Session& s, const std::string& ref_type, long long ref_id,
                               const std::optional<std::string>& day, const std::optional<std::string>& remark) {
  // Collected in full before writing, because material_move inserts into the table being read.
  std::vector<MaterialTxn> lines;
  {
    auto q = s.prepare(
        "SELECT material_id, qty, unit_price, batch_no FROM material_txn "
        "WHERE ref_type = ? AND ref_id = ? AND direction = 'out' ORDER BY id");
    q.bind(1, ref_type);
    q.bind(2, static_cast<int64_t>(ref_id));
    while (q.executeStep()) {
      MaterialTxn t;
      t.material_id = q.getColumn(0).getInt64();
      t.qty = q.getColumn(1).getDouble();
      // Each line returns at the price it was consumed at, not at today's material_price.
      t.unit_price = q.isColumnNull(2) ? 0 : q.getColumn(2).getInt64();
      t.batch_no = opt_text(q, 3);
      lines.push_back(std::move(t));
    }
  }
  for (const auto& t : lines)
    material_move(s, t.material_id, t.qty, "in",
                  {.day = day,
                   .unit_price = t.unit_price,
                   .purpose = "红冲",
                   .batch_no = t.batch_no,
                   .ref_type = "void",
                   .ref_id = ref_id,
                   .remark = remark});
  // Counts the lines found; one with quantity 0 is included although material_move writes nothing
  // for it.
  return static_cast<long long>(lines.size());
}

std::string mat_text(const std::vector<ConsumedItem>& items) {
  std::string out;
  for (const auto& it : items) {
    if (!out.empty()) out += "、";
    out += it.name + " " + text::qty(it.qty) + it.unit;
  }
  return out;
}

// Expects items in booking order, since the last balance seen is kept as the current one. Quantity
// 3 with balance 2, then 4 with balance -2, merge into quantity 7, balance -2, short. Name, unit
// and price stay those of the first item.
std::vector<ConsumedItem> merge_consumed(const std::vector<ConsumedItem>& items) {
  std::vector<ConsumedItem> merged;
  // Maps a material to its index in `merged`; an index stays valid when push_back moves the
  // elements.
  std::map<long long, size_t> at;
  for (const auto& it : items) {
    auto [pos, fresh] = at.emplace(it.material_id, merged.size());
    if (fresh) {
      merged.push_back(it);
      continue;
    }
    auto& m = merged[pos->second];
    m.qty = q3(m.qty + it.qty);
    m.balance = it.balance;
    m.is_short = m.is_short || it.is_short;
  }
  return merged;
}

// Merging comes first so a material used by several products is named once. Consuming 500 with -10
// left reads "；自动领用 瓶盖 500个（瓶盖 现存 -10个，请补进料）". The leading "；" lets the text be appended to
// another message.
std::string mat_hint(const std::vector<ConsumedItem>& items, const std::string& prefix) {
  if (items.empty()) return "";
  auto merged = merge_consumed(items);
  std::string hint = "；" + prefix + " " + mat_text(merged);
  std::string shortages;
  for (const auto& it : merged) {
    if (!it.is_short) continue;
    if (!shortages.empty()) shortages += "、";
    shortages += it.name + " 现存 " + text::qty(it.balance) + it.unit;
  }
  if (!shortages.empty()) hint += "（" + shortages + "，请补进料）";
  return hint;
}

}  // namespace pellory::services
