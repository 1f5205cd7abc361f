// The product catalogue: list, create, edit and the order of the list.
#include "core/http/errors.h"
#include "core/names.h"
#include "core/security.h"
#include "modules/master/internal.h"

namespace pellory::modules::master {

using http::HttpError;
using http::Type;

namespace {

// One list serves both create and update: it drives the parsing of the body and then the column
// names in insert_from and update_sent, so each name here must be a column of product. sort_order,
// active and fx_locked are left out, which keeps the body from setting them.
const std::vector<http::Field>& product_fields() {
  static const std::vector<http::Field> fields = {
      http::required("name", Type::Str).up_to(60),
      text_or_null("alias").up_to(60),
      text_or_null("code").up_to(30),
      text_or_null("spec").up_to(30),
      text_or_null("container").up_to(30),
      text_or_null("remark").up_to(200),
      text_or("category", "桶装水").up_to(30),
      text_or("unit", "桶").up_to(10),
      non_negative(whole("units_per_case", 1, Type::Qty)),  // 0 is read as 1 by the catalogue
      whole("is_returnable", 0),
      non_negative(whole("default_deposit", 0, Type::Money)),
      non_negative(whole("standard_price", 0, Type::Money)),
      whole("safety_stock", 0, Type::Qty),
      whole("is_custom", 0),
      non_negative(whole("ticket_qty", 1, Type::Qty)),
  };
  return fields;
}

}  // namespace

http::Reply list_products(http::Request& req) {
  security::require(req, "read");
  // Left out, active_only is 1 and disabled products are hidden; 0 lists them too.
  auto in = http::parse_query(req, {http::optional("active_only", Type::Int, 1)});
  db::Session s = db::Session::reader();
  // The id settles ties in sort_order, which the seed rows have from the start.
  auto q = s.prepare(std::string("SELECT id, code, name, alias, category, spec, container, unit, units_per_case, "
                                 "is_returnable, default_deposit, standard_price, safety_stock, is_custom, "
                                 "ticket_qty, sort_order, active, fx_locked, remark FROM product") +
                     (in.i64("active_only") ? " WHERE active = 1" : "") + " ORDER BY sort_order, id");
  // Starting from an array makes an empty catalogue answer [] instead of null.
  json out = json::array();
  while (q.executeStep()) out.push_back(row_record(q));
  return http::ok(out);
}

http::Reply create_product(http::Request& req) {
  security::require(req, "master");
  auto in = http::parse_body(req, product_fields());
  const std::string name = names::checked(in.str("name"));
  db::Session s = db::Session::writer();
  std::string code = assign_code(s, "product", "P", in.str("code"), "产品编码已存在");
  // Disabled products count as well, so the new one goes last in the full list: after a highest
  // value of 7 it gets 8, and in an empty table 1.
  auto top = s.prepare("SELECT coalesce(max(sort_order), 0) FROM product");
  top.executeStep();
  // The checked name and the assigned code go in as extras, so they replace what the client sent.
  long long id = insert_from(s, "product", in, product_fields(),
                             {{"name", name}, {"code", code}, {"sort_order", top.getColumn(0).getInt64() + 1}});
  s.commit();
  return http::ok({{"id", id}}, "产品已添加");
}

http::Reply update_product(http::Request& req) {
  security::require(req, "master");
  long long pid = req.path_int("pid");
  auto in = http::parse_body(req, product_fields());
  const std::string name = names::checked(in.str("name"));
  db::Session s = db::Session::writer();
  // The stored name is needed for the comparison below; a null fx_locked counts as not locked. A
  // locked product can still have its other members edited.
  auto q = s.prepare("SELECT name, coalesce(fx_locked, 0) FROM product WHERE id = ?");
  q.bind(1, static_cast<int64_t>(pid));
  if (!q.executeStep()) throw HttpError(404, "产品不存在");
  // Factory-linked products are matched to the factory's catalogue by name.
  if (q.getColumn(1).getInt64() == 1 && q.getColumn(0).getString() != name)
    throw HttpError(400, "工厂对接产品名称锁死，不能改（要改请到工厂端改，下次收货自动同步）");
  // A code in the body passes parsing but is not written.
  update_sent(s, "product", pid, in, product_fields(), {{"name", name}});
  s.commit();
  return http::ok_message("已保存");
}

http::Reply reorder_products(http::Request& req) {
  security::require(req, "master");
  auto in = http::parse_body(req, {http::int_list("ordered_ids")});
  std::vector<long long> ids = in.int_list("ordered_ids");
  db::Session s = db::Session::writer();
  auto q = s.prepare("UPDATE product SET sort_order = ? WHERE id = ?");
  // Positions start at 0: ids 7, 3, 5 get 0, 1, 2. An id given twice keeps its later position, an
  // unknown id changes no row, and products not listed keep their old number.
  for (size_t i = 0; i < ids.size(); ++i) {
    q.bind(1, static_cast<int64_t>(i));
    q.bind(2, static_cast<int64_t>(ids[i]));
    q.exec();
    q.reset();
  }
  s.commit();
  return http::ok_message("产品顺序已保存");
}

}  // namespace pellory::modules::master
