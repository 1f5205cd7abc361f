/*
 * Builds the JSON an outbound order is shown as. One shared column list pairs each member name
 * with its SQL expression; the detail selects that list, copies the values by position and then
 * turns the 0/1 flags into booleans. Money still open is not read from the order row but taken
 * from the receivable calculation and added afterwards. The item lines follow from a second query,
 * with container and department names looked up line by line. Everything here only reads.
 */
#include "core/services/order_view.h"

#include "core/db/columns.h"
#include "core/errors.h"
#include "core/services/containers.h"
#include "core/services/orders.h"

namespace pellory::services {

using json = nlohmann::ordered_json;

// `column` is pasted into the SQL as it stands, so it must be a column expression from code, never
// user input. The subquery yields NULL when the department row is gone, and coalesce then supplies
// the placeholder.
std::string dept_name_sql(const std::string& column) {
  return "CASE WHEN " + column + " = 0 THEN '' ELSE coalesce((SELECT d.name FROM customer_dept d WHERE d.id = " +
         column + "), '已删除部门') END";
}

void put_order_money(json& row, const receivable::OrderResult* r) {
  row["paid_amount"] = r ? r->paid : 0;
  row["unpaid"] = r ? r->unpaid : 0;
  row["goods_unpaid"] = r ? r->goods_unpaid : 0;
  row["deposit_unpaid"] = r ? r->deposit_unpaid : 0;
}

// The expressions rely on the aliases o and c, so a query using them must name its tables that
// way. The list is built once and shared by reference.
const std::vector<query::Column>& order_head_columns() {
  static const std::vector<query::Column> columns = {
      {"id", "o.id"},
      {"order_no", "o.order_no"},
      {"day", "o.day"},
      {"customer_id", "o.customer_id"},
      {"customer_name", "coalesce(c.name, '-')"},
      {"region", "o.region"},
      {"driver", "o.driver"},
      {"remark", "o.remark"},
      {"status", "o.status"},
      {"dept_id", "o.dept_id"},
      {"dept_name", dept_name_sql("o.dept_id")},
      {"dept_mixed", "(SELECT count(DISTINCT i.dept_id) FROM outbound_item i WHERE i.order_id = o.id) > 1"},
      {"delivery", "coalesce(o.delivery, 2)"},
      {"signed_at", "substr(o.signed_at, 1, 16)"},
      {"signed_by", "o.signed_by"},
      {"sign_name", "o.sign_name"},
      {"need_receipt",
       "(coalesce(o.delivery, 2) = 1 AND coalesce(o.signed_at, '') = '' AND o.status IS NOT 'VOID')"},
      {"goods_amount", "coalesce(o.goods_amount, 0)"},
      {"deposit_amount", "coalesce(o.deposit_amount, 0)"},
      {"receivable", "coalesce(o.receivable, 0)"},
  };
  return columns;
}

// get<long long>() throws on null, so both expressions must always yield 0 or 1. That is why
// need_receipt uses coalesce and IS NOT, which give a definite answer for NULL columns too.
void order_flags(json& row) {
  for (const char* name : {"dept_mixed", "need_receipt"}) row[name] = row[name].get<long long>() != 0;
}

json order_detail(db::Session& s, long long id) {
  query::Query q("outbound_order o LEFT JOIN customer c ON c.id = o.customer_id");
  q.where("o.id = ?", {id});
  // A copy, because created_by belongs to the detail only and must not enter the shared list.
  std::vector<query::Column> columns = order_head_columns();
  columns.push_back({"created_by", "o.created_by"});
  std::string select;
  for (const auto& c : columns) select += (select.empty() ? "" : ", ") + c.expr;
  auto st = s.prepare("SELECT " + select + " " + q.from_where());
  q.bind(st);
  if (!st.executeStep()) throw Refusal(404, "出库单不存在");
  json row = json::object();
  // The select list was joined in the order of `columns`, so index i is both the result column and
  // the member name. Anything neither NULL nor integer is passed on as text.
  for (size_t i = 0; i < columns.size(); ++i) {
    const int col = static_cast<int>(i);
    if (st.isColumnNull(col)) row[columns[i].name] = nullptr;
    else if (st.getColumn(col).isInteger()) row[columns[i].name] = st.getColumn(col).getInt64();
    else row[columns[i].name] = st.getColumn(col).getString();
  }
  order_flags(row);
  // ordered_json keeps insertion order; created_by is taken out and added again so that it follows
  // the money members.
  json created_by = row["created_by"];
  row.erase("created_by");
  auto settled = receivable::order_unpaid(s, id);
  put_order_money(row, settled ? &*settled : nullptr);
  // A voided order owes nothing, whatever the calculation returned; paid_amount is left as it is.
  if (row["status"] == "VOID") row["unpaid"] = row["goods_unpaid"] = row["deposit_unpaid"] = 0;
  row["created_by"] = created_by;

  // The LEFT JOIN keeps lines whose product row no longer exists. They show "-" as name, an empty
  // container and is_returnable false.
  auto items = s.prepare(
      "SELECT i.product_id, p.name, i.qty, coalesce(i.price, 0), i.batch_no, coalesce(i.amount, 0), "
      "coalesce(i.returned_qty, 0), coalesce(i.damaged_return, 0), coalesce(i.damaged_out, 0), "
      "coalesce(i.owed_qty, 0), coalesce(i.deposit_amount, 0), coalesce(p.is_returnable, 0), i.dept_id "
      "FROM outbound_item i LEFT JOIN product p ON p.id = i.product_id WHERE i.order_id = ? ORDER BY i.id");
  items.bind(1, static_cast<int64_t>(id));
  json lines = json::array();
  while (items.executeStep()) {
    const bool exists = !items.isColumnNull(1);
    const long long product_id = items.getColumn(0).getInt64(), dept = items.getColumn(12).getInt64();
    lines.push_back({{"product_id", product_id},
                     {"product_name", exists ? items.getColumn(1).getString() : std::string("-")},
                     {"qty", items.getColumn(2).getInt64()},
                     {"price", items.getColumn(3).getInt64()},
                     {"batch_no", db::text_or_null(items, 4)},
                     {"amount", items.getColumn(5).getInt64()},
                     {"returned_qty", items.getColumn(6).getInt64()},
                     {"damaged_return", items.getColumn(7).getInt64()},
                     {"damaged_out", items.getColumn(8).getInt64()},
                     {"owed_qty", items.getColumn(9).getInt64()},
                     {"deposit_amount", items.getColumn(10).getInt64()},
                     {"is_returnable", exists && items.getColumn(11).getInt() != 0},
                     {"container", exists ? product_container(s, product_id) : std::string()},
                     {"dept_id", dept},
                     {"dept_name", dept_display(s, dept)}});
  }
  row["items"] = std::move(lines);
  return row;
}

}  // namespace pellory::services
