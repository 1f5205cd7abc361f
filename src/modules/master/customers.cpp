// Customers and their special prices and deposits.
#include "core/http/errors.h"
#include "core/names.h"
#include "core/query.h"
#include "core/security.h"
#include "core/text.h"
#include "core/db/columns.h"
#include "modules/master/internal.h"

namespace pellory::modules::master {

using http::HttpError;
using http::Type;

namespace {

// Keeps customer records and the prices that differ per customer. One field list describes the
// body for both adding and editing, and the same list is given to insert_from and update_sent, so
// a new column has to be added there once. Handlers that write parse the body before they open the
// writer session and commit as their last step. Special prices are rows of customer_price:
// list_prices shows them beside the standard values, and save_prices stores or removes them one
// product at a time.
const std::vector<http::Field>& customer_fields() {
  // Built on the first call and kept for the life of the process, which is why a reference can be
  // returned.
  static const std::vector<http::Field> fields = {
      http::required("name", Type::Str).up_to(60),
      text_or_null("code").up_to(30),
      text_or_null("region").up_to(30),
      text_or_null("contact").up_to(30),
      text_or_null("phone").up_to(30),
      text_or_null("address").up_to(200),
      text_or_null("remark").up_to(200),
      text_or("ctype", "水店").up_to(20),
      text_or("settle_type", "现结").up_to(20),
      whole("credit_limit", 0, Type::Money),
      whole("is_big", 0),
      whole("dept_mode", 0),
  };
  return fields;
}

// Since the list runs from the newest id down, customers beyond this number are the oldest ones.
constexpr int kMaxListed = 2000;

}  // namespace

http::Reply list_customers(http::Request& req) {
  security::require(req, "read");
  auto in = http::parse_query(req, {text_or_null("keyword"), http::optional("active_only", Type::Int, 1)});
  query::Query base("customer");
  // active_only is 1 when left out, so disabled customers appear only when the caller sends 0.
  if (in.i64("active_only")) base.where("active = 1");
  // A keyword of blanks alone trims to nothing and adds no condition.
  if (std::string keyword = text::trim(in.str("keyword")); !keyword.empty()) {
    std::string pattern = "%" + keyword + "%";
    // One pattern per placeholder: the keyword 12 is bound three times as %12% and may match the
    // name, the phone or the address.
    base.where("name LIKE ? OR phone LIKE ? OR address LIKE ?", {pattern, pattern, pattern});
  }
  db::Session s = db::Session::reader();
  auto q = s.prepare(
      "SELECT id, code, name, region, ctype, contact, phone, address, settle_type, credit_limit, is_big, "
      "coalesce(dept_mode, 0) AS dept_mode, remark, active" +
      base.from_where() + " ORDER BY id DESC LIMIT " + std::to_string(kMaxListed));
  // Fills the placeholders that from_where put into the text, so it has to run after prepare and
  // before the first step.
  base.bind(q);
  json out = json::array();
  while (q.executeStep()) out.push_back(row_record(q));
  return http::ok(out);
}

http::Reply create_customer(http::Request& req) {
  security::require(req, "master");
  auto in = http::parse_body(req, customer_fields());
  const std::string name = names::checked(in.str("name"));
  db::Session s = db::Session::writer();
  std::string code = assign_code(s, "customer", "C", in.str("code"), "客户编码已存在");
  // The checked name and the assigned code are passed beside the body, because those are the
  // values to store rather than the raw ones sent.
  long long id = insert_from(s, "customer", in, customer_fields(), {{"name", name}, {"code", code}});
  s.commit();
  return http::ok({{"id", id}}, "客户已添加");
}

http::Reply update_customer(http::Request& req) {
  security::require(req, "master");
  long long cid = req.path_int("cid");
  auto in = http::parse_body(req, customer_fields());
  const std::string name = names::checked(in.str("name"));
  db::Session s = db::Session::writer();
  // Called for its check alone; the name it returns is not needed here.
  existing_customer(s, cid);
  update_sent(s, "customer", cid, in, customer_fields(), {{"name", name}});
  s.commit();
  return http::ok_message("已保存");
}

http::Reply list_prices(http::Request& req) {
  security::require(req, "read");
  long long cid = req.path_int("cid");
  db::Session s = db::Session::reader();
  existing_customer(s, cid);
  // Every active product is listed, and price and deposit are null where the customer has no
  // special value. They are not merged with the standard ones, so the reader can tell the two
  // apart.
  auto q = s.prepare(
      "SELECT p.id AS product_id, p.name AS product_name, p.unit, p.standard_price, p.default_deposit, cp.price, "
      "cp.deposit FROM product p LEFT JOIN customer_price cp ON cp.product_id = p.id AND cp.customer_id = ? "
      "WHERE p.active = 1 ORDER BY p.id");
  q.bind(1, static_cast<int64_t>(cid));
  json out = json::array();
  while (q.executeStep()) out.push_back(row_record(q));
  return http::ok(out);
}

http::Reply save_prices(http::Request& req) {
  auto u = security::require(req, "master");
  // The role is asked for on top of the "master" right, so that right alone does not allow
  // changing special prices.
  security::require_role(u, {security::Role::Boss, security::Role::High}, "只有老板和高权重能改客户专价");
  long long cid = req.path_int("cid");
  auto in = http::parse_body(req, {http::object_list("rows", {http::required("product_id", Type::Int),
                                                              non_negative(http::optional("price", Type::Money)),
                                                              non_negative(http::optional("deposit", Type::Money))})});
  const auto& rows = in.list("rows");
  db::Session s = db::Session::writer();
  existing_customer(s, cid);
  auto remove = s.prepare("DELETE FROM customer_price WHERE customer_id = ? AND product_id = ?");
  // Both statements take the customer and the product as parameters 1 and 2, which lets the loop
  // bind them the same way. The conflict clause needs a unique index over that pair.
  auto upsert = s.prepare(
      "INSERT INTO customer_price (customer_id, product_id, price, deposit) VALUES (?, ?, ?, ?) "
      "ON CONFLICT (customer_id, product_id) DO UPDATE SET price = excluded.price, deposit = excluded.deposit");
  // Rows apply in the order sent, so the last one wins when a product appears twice. Products not
  // in the body keep what they have.
  for (const auto& row : rows) {
    // A row with neither value removes the special price. A price of 900 with a null deposit is
    // kept as a row, and the link catalogue then falls back to the product's default deposit.
    const bool clear = row.is_null("price") && row.is_null("deposit");
    SQLite::Statement& q = clear ? remove : upsert;
    q.bind(1, static_cast<int64_t>(cid));
    q.bind(2, static_cast<int64_t>(row.i64("product_id")));
    // The delete has just two placeholders, so binding a third would fail.
    if (!clear) {
      db::bind_json(q, 3, row.raw("price"));
      db::bind_json(q, 4, row.raw("deposit"));
    }
    q.exec();
    // SQLite refuses new bindings on a statement that has been stepped and not reset, and the next
    // row may use the same one.
    q.reset();
  }
  // One commit covers the whole body, so the rows take effect together or not at all.
  s.commit();
  return http::ok_message("客户专价已保存");
}

}  // namespace pellory::modules::master
