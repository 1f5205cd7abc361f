// What the report files share: the month's period, the monthly report's figures and the handlers.
#pragma once

#include <optional>
#include <string>

#include "core/db/db.h"
#include "core/http/reply.h"
#include "core/http/request.h"

namespace pellory::modules::reports {

struct Month {
  std::string text;        // as the caller sent it
  std::string start, end;  // first and last day
  std::string name;        // "2026-11"
};

// A statement with its parameters bound in order, ready to step through.
template <class... A>
db::Stmt run(db::Session& s, const std::string& sql, const A&... binds) {
  auto q = s.prepare(sql);
  int i = 1;
  (q.bind(i++, binds), ...);
  return q;
}

// The month of a "YYYY-MM" text (default: the current month); 400 when it names no month.
Month month_of(const std::optional<std::string>& text);

// monthly.cpp
http::json monthly_report(db::Session& s, const Month& m);
http::Reply monthly(http::Request& req);

// statement.cpp
http::Reply statement(http::Request& req);

// export.cpp
http::Reply monthly_export(http::Request& req);

}  // namespace pellory::modules::reports
