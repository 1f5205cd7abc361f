#include "core/services/numbering.h"

#include <algorithm>

#include "core/text.h"
#include "core/time_util.h"

namespace pellory::services {

namespace {

bool all_digits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Rows whose `column` begins with `head`, compared literally: '%' and '_' in the head are no wildcards.
// substr() on the indexed column keeps the comparison exact; the range bound lets SQLite use the index.
std::string literal_prefix_condition(const std::string& column) {
  return column + " >= ?1 AND substr(" + column + ", 1, length(?1)) = ?1";
}

// The same for numbers of our form (the head, then digits only): ':' follows '9', so the range ends before the
// next head and the search reads one day's numbers, not every later one.
std::string number_range_condition(const std::string& column) {
  return column + " >= ?1 AND " + column + " < ?1 || ':' AND substr(" + column + ", 1, length(?1)) = ?1";
}

}  // namespace

std::string today() { return time_util::today(); }

std::string next_no(db::Session& s, const std::string& table, const std::string& column, const std::string& prefix,
                    const std::string& day) {
  std::string compact;
  for (char c : day)
    if (c != '-') compact += c;
  const std::string head = prefix + compact;
  // Only numbers of our own form count, so a stray text after the head cannot reset the sequence. The greatest
  // is the longest, then the greatest text: after 9999 comes 10000, which sorts below it as text. Each length is
  // one search of the (length, number) index, longest first, so the cost does not grow with the day's documents.
  auto longest = s.prepare("SELECT max(length(" + column + ")) FROM " + table);
  long long top_len = longest.executeStep() && !longest.isColumnNull(0) ? longest.getColumn(0).getInt64() : 0;
  longest.reset();
  auto q = s.prepare("SELECT " + column + " FROM " + table + " WHERE length(" + column + ") = ?2 AND " +
                     number_range_condition(column) + " AND substr(" + column + ", length(?1) + 1) NOT GLOB '*[^0-9]*'" +
                     " ORDER BY " + column + " DESC LIMIT 1");
  long long seq = 1;
  for (long long len = top_len; len > static_cast<long long>(head.size()); --len) {
    q.bind(1, head);
    q.bind(2, static_cast<int64_t>(len));
    const bool found = q.executeStep() && !q.isColumnNull(0);
    std::string top = found ? q.getColumn(0).getString() : std::string();
    q.reset();
    if (!found) continue;
    std::string rest = top.substr(std::min(head.size(), top.size()));
    long long n = 0;
    if (text::starts_with(top, head) && all_digits(rest) && text::parse_int(rest, n)) seq = n + 1;
    break;
  }
  return head + text::zero_pad(seq, 4);
}

std::string number_index(const std::string& table, const std::string& column) {
  return "CREATE INDEX IF NOT EXISTS ix_" + table + "_" + column + "_len ON " + table + " (length(" + column + "), " +
         column + ")";
}

std::string next_voucher(db::Session& s, const std::string& day) {
  return next_no(s, "payment", "voucher_no", "RC", day);
}

std::string next_code(db::Session& s, const std::string& table, const std::string& prefix,
                      const std::set<std::string>& taken) {
  auto q = s.prepare("SELECT code FROM " + table + " WHERE " + literal_prefix_condition("code"));
  q.bind(1, prefix);
  long long greatest = 0;
  while (q.executeStep()) {
    if (q.isColumnNull(0)) continue;
    std::string rest = q.getColumn(0).getString().substr(prefix.size());
    long long n = 0;
    if (all_digits(rest) && rest.size() <= 18 && text::parse_int(rest, n)) greatest = std::max(greatest, n);
  }
  long long n = greatest + 1;
  while (taken.count(prefix + text::zero_pad(n, 4))) ++n;
  return prefix + text::zero_pad(n, 4);
}

void audit(db::Session& s, const std::string& username, const std::string& action, const std::string& target,
           std::optional<long long> row_id, std::optional<std::string> detail) {
  auto q = s.prepare("INSERT INTO audit_log (ts, username, action, target, row_id, detail) VALUES (?, ?, ?, ?, ?, ?)");
  q.bind(1, time_util::stored_now());
  q.bind(2, username);
  q.bind(3, action);
  q.bind(4, target);
  if (row_id) q.bind(5, static_cast<int64_t>(*row_id));
  else q.bind(5);
  if (detail) q.bind(6, *detail);
  else q.bind(6);
  q.exec();
}

}  // namespace pellory::services
