// Business day, document numbers, master codes and audit lines. They run inside the caller's unit of work
// and never commit.
#pragma once

#include <optional>
#include <set>
#include <string>

#include "core/db/db.h"

namespace pellory::services {

// The local calendar date, "2026-11-01".
std::string today();

// The index next_no searches, (length, number): declare it with the table whose numbers it hands out.
std::string number_index(const std::string& table, const std::string& column);

// prefix + day without hyphens + 4-digit day sequence, one past the greatest number of that day.
std::string next_no(db::Session& s, const std::string& table, const std::string& column, const std::string& prefix,
                    const std::string& day);

// Receipt voucher "RC" + day without hyphens + 4-digit day sequence over payment.voucher_no; one voucher covers
// all payment rows of one act, so the sequence counts vouchers, not rows.
std::string next_voucher(db::Session& s, const std::string& day);

// prefix + (greatest numeric code + 1), at least 4 digits, skipping codes in `taken`.
std::string next_code(db::Session& s, const std::string& table, const std::string& prefix,
                      const std::set<std::string>& taken = {});

void audit(db::Session& s, const std::string& username, const std::string& action, const std::string& target,
           std::optional<long long> row_id = std::nullopt, std::optional<std::string> detail = std::nullopt);

}  // namespace pellory::services
