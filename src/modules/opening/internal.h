// What the files of the opening module share: the handlers, the opening guard, the writers of its lines and the
// dropping of one act.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/db/db.h"
#include "core/http/reply.h"
#include "core/http/request.h"
#include "core/http/validate.h"
#include "core/security.h"

namespace pellory::modules::opening {

inline constexpr const char* kOpened = "初始建账已经做过了 —— 漏了的客户用「补账」补，批量导入不能再跑";

// state.cpp
http::Reply state(http::Request& req);
// The opening day, or empty text before the opening.
std::string opening_day(db::Session& s);
// The smallest day of any business, or empty text when there is none.
std::string earliest_business(db::Session& s);
// The container names the template's columns follow: those of products, then those of accounts not yet listed.
std::vector<std::string> containers_in_use(db::Session& s);

// manual.cpp
http::Reply make_opening(http::Request& req);
// The checks every opening passes before it writes; answers the day, trimmed.
std::string opening_guard(db::Session& s, const std::string& day);
// A new act ("batch" or "adjust"); answers its id. `now` is its creation time.
long long new_batch(db::Session& s, const std::string& day, const std::string& kind, std::optional<long long> customer,
                    const std::optional<std::string>& note, const std::string& by);
// Product lines into stock; lines of 0 are skipped. Answers the number of lines written.
long long write_products(db::Session& s, long long batch, const std::string& day,
                         const std::vector<http::Input>& lines);
void write_debt(db::Session& s, long long batch, const std::string& day, long long customer_id, long long amount,
                const std::string& remark);
struct ContainerLine {
  long long customer_id = 0, dept_id = 0;
  std::string container;
  long long qty = 0, deposit_price = 0;
  std::vector<std::string> loc;  // the request member of the count, for a bound refusal
};
// Containers owed (positive) or stored (negative) onto the customers' accounts; answers the lines written. A line
// whose deposit (count × unit), or the deposit its account then holds, leaves the money bound is a 422.
long long write_containers(db::Session& s, long long batch, const std::string& day,
                           const std::vector<ContainerLine>& lines);
// Records that the opening is done, by whom and when.
void mark_opened(db::Session& s, const std::string& day, const std::string& by);
// The fields of a product line and of a container line, as the requests send them.
std::vector<http::Field> product_fields();
http::Field optional_list(std::string name, std::vector<http::Field> elements, http::ListLimit limit = {});

// sheet.cpp
http::Reply download_template(http::Request& req);
http::Reply preview(http::Request& req);
http::Reply import_rows(http::Request& req);

// adjust.cpp
http::Reply adjust(http::Request& req);
http::Reply void_batch(http::Request& req);
http::Reply reset(http::Request& req);

security::CurrentUser boss(http::Request& req);

}  // namespace pellory::modules::opening
