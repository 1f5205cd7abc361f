// The loss register: losses booked by documents and by hand, and their grouping per type and unit.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/db/schema.h"
#include "core/query.h"

namespace pellory::services {

db::Table loss_table();

struct LossEntry {
  std::string day;
  std::string ltype = "生产损耗";
  std::optional<long long> product_id, material_id;
  std::optional<std::string> container;
  double qty = 0;
  std::optional<std::string> reason, responsible, batch_no, ref_type;
  std::optional<long long> ref_id;
};
long long write_loss(db::Session& s, const LossEntry& e);

// Marks void every live loss booked by the source (ref_type, ref_id); returns how many.
int void_losses_of(db::Session& s, const std::string& ref_type, long long ref_id, const std::string& username);

// Groups the losses of a filtered query (over "loss l") per type and unit: (loss groups, gain groups),
// each a list of {type, unit, container, qty, rows}, largest quantity first.
std::pair<nlohmann::ordered_json, nlohmann::ordered_json> loss_groups(db::Session& s, const query::Query& q);

}  // namespace pellory::services
