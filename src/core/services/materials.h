// The material ledger and consumption rules: a material's stock is the sum of its material_txn lines, and
// production consumes materials through the rules of its product.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/db/schema.h"

namespace pellory::services {

inline constexpr const char* kTriggerProduction = "production";

std::vector<db::Table> material_tables();

// What is shown for a rule's trigger ("随生产自动扣"); empty for an unknown trigger.
std::string trigger_text(const std::string& trigger);
// The purpose written on lines consumed by a trigger ("生产领用"); empty for an unknown trigger.
std::string purpose_text(const std::string& trigger);

struct Material {
  long long id = 0;
  std::string code, name, category, unit;
  std::optional<std::string> spec, supplier, container;
  std::optional<double> safety_stock;
  long long unit_price = 0;  // the stored reference price
  long long is_returnable = 0;
  std::optional<long long> active;
  bool is_active() const { return active && *active != 0; }
};
std::optional<Material> find_material(db::Session& s, long long id);

struct MaterialTxn {
  long long id = 0, material_id = 0;
  std::string day, direction;
  double qty = 0;
  long long unit_price = 0;
  std::optional<std::string> purpose, batch_no, supplier, ref_type, remark;
  std::optional<long long> ref_id;
  bool is_void = false;
};
std::optional<MaterialTxn> find_material_txn(db::Session& s, long long id);

// Sum of the "in" lines minus sum of the "out" lines, void and reverse lines included, to 3 decimals.
double material_balance(db::Session& s, long long material_id);
// Cents: the newest priced "in" line (any source or state), else the material's reference price.
long long material_price(db::Session& s, long long material_id);

// The optional parts of a material line.
// Every member has an initializer, so callers name only what they set ({.unit_price = 120}).
struct MaterialLine {
  std::optional<std::string> day{};  // today when not given
  long long unit_price = 0;
  std::optional<std::string> purpose{}, batch_no{}, supplier{}, ref_type{};
  std::optional<long long> ref_id{};
  std::optional<std::string> remark{};
};
// Writes one line of qty (rounded to 3 decimals) unless qty ≤ 0; returns the balance after it. Never refuses.
double material_move(db::Session& s, long long material_id, double qty, const std::string& direction,
                     const MaterialLine& line = {});

struct ConsumedItem {
  long long material_id = 0;
  std::string name, unit;
  double qty = 0, balance = 0;
  bool is_short = false;
  long long price = 0;
};
// Consumes the materials of the product's live rules for `base` units, booking "out" lines with the source
// of `line` (day, batch_no, ref_type, ref_id, remark); returns what was consumed, in rule order.
std::vector<ConsumedItem> consume_by_rules(db::Session& s, long long product_id, std::optional<double> base,
                                           const std::string& trigger, const MaterialLine& line = {});
nlohmann::ordered_json consumed_json(const std::vector<ConsumedItem>& items);

// Writes the mirror of one line (purpose "撤销", ref_type "void", ref_id = the line); returns the balance.
double reverse_material_txn(db::Session& s, const MaterialTxn& line, const std::optional<std::string>& day,
                            const std::optional<std::string>& remark);
// Gives back every "out" line of a source document (purpose "红冲"); returns the number of lines reversed.
long long reverse_material_ref(db::Session& s, const std::string& ref_type, long long ref_id,
                               const std::optional<std::string>& day, const std::optional<std::string>& remark);

// "瓶盖 500个、热缩膜 21卷".
std::string mat_text(const std::vector<ConsumedItem>& items);
// One item per material, in order of first appearance: quantities added, the last balance, short when any was.
std::vector<ConsumedItem> merge_consumed(const std::vector<ConsumedItem>& items);
// "；自动领用 …", plus "（… 现存 -10卷，请补进料）" when something is short; empty for no items.
std::string mat_hint(const std::vector<ConsumedItem>& items, const std::string& prefix = "自动领用");

}  // namespace pellory::services
