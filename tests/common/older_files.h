// Database files of earlier versions, written with plain SQL from today's declarations: each layout leaves out or
// reshapes what the start-up's upgrade adds or rebuilds, and holds a few rows in every table that matters.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/db/db.h"

namespace pellory::testing {

enum class Layout {
  kOldest,                     // accounts per product, lines without container, every listed column missing
  kAccountsWithoutDepartments, // accounts per container without dept_id
  kRequiredLineProduct,        // container lines with a required product, otherwise current
  kLeftAccountsByContainer,    // bucket_account_old (with container) left by an interrupted rebuild
  kLeftAccountsByProduct,      // bucket_account_old (without container) left by an interrupted re-keying
  kLeftLines,                  // bucket_txn_old beside an empty bucket_txn
  kPreviousBuild,              // the size text under its earlier name size_text
  kCurrent,
};

// Whether the layout's container lines and accounts already know departments (customer 1's lines are then booked
// to its department 1).
bool with_departments(Layout layout);

// Writes the layout with its rows into the open database (see fresh_db).
void write_layout(Layout layout);

// Every table's rows as text, one entry per table, by column name, in rowid order.
std::map<std::string, std::vector<std::map<std::string, std::string>>> dump();
// The schema as text: per table its columns (name, type, NOT NULL, default, sorted by name), then every named
// index and trigger with its SQL.
std::map<std::string, std::string> schema();

}  // namespace pellory::testing
