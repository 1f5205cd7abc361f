// An import of 1,000 customers through POST /api/import/customers: each round a workbook of 1,000 new names (all
// columns filled) into a growing customer table, then one round that updates 1,000 existing ones. Goal < 2 s.
// Usage: import_customers PELLORY_BIN WORK_DIR PORT [ROUNDS]
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/xlsx.h"
#include "server_process.h"

namespace fs = std::filesystem;
using namespace pellory;

namespace {

// The answers that main expects spell out 1000 as text, so changing this count alone makes the
// imports throw.
constexpr int kCustomers = 1000;

// Names are the prefix plus the row index, so "导入客户0-" gives 导入客户0-0 to 导入客户0-999: unique within
// one workbook, and distinct from those of another round's prefix.
std::string workbook(const std::string& prefix) {
  xlsx::SheetData sheet{"Sheet1", {}, {}};
  sheet.rows.push_back({std::string("客户名称*"), std::string("区域"), std::string("类型"), std::string("电话"),
                        std::string("地址"), std::string("结算方式"), std::string("授信额度(元)"), std::string("备注")});
  // Cells follow the order of the header row above. Phone and credit limit are numeric cells, not
  // text: row 2 holds 13900000002 and 502.5.
  for (int i = 0; i < kCustomers; ++i)
    sheet.rows.push_back({prefix + std::to_string(i), std::string("城东"), std::string("水店"),
                          13900000000.0 + i, "城东路" + std::to_string(i) + "号", std::string("月结"), 500.5 + i,
                          std::string("从旧表导入")});
  return xlsx::write({sheet});
}

// Seconds for one import; fails when the answer is not the expected one.
double import_once(const bench::ServerProcess& server, const std::string& token, const std::string& bytes,
                   const std::string& expect) {
  httplib::Client cli("127.0.0.1", server.port());
  cli.set_read_timeout(120);
  httplib::MultipartFormDataItems items = {{"file", bytes, "customers.xlsx", xlsx::kMediaType}};
  const auto t = std::chrono::steady_clock::now();
  auto res = cli.Post("/api/import/customers", {{"Authorization", "Bearer " + token}}, items);
  const double took = bench::seconds_since(t);
  // Status 200 is not enough: the expected text carries the created and updated counts, which
  // shows whether the rows took the path being timed.
  if (!res || res->status != 200 || res->body.find(expect) == std::string::npos)
    throw std::runtime_error("the import failed: " + (res ? res->body : std::string("no answer")));
  return took;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: import_customers PELLORY_BIN WORK_DIR PORT [ROUNDS]\n");
    return 2;
  }
  const fs::path data = fs::path(argv[2]) / "import-data";
  const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 3;
  fs::create_directories(data);
  bench::ServerProcess server(argv[1], data.string(), std::atoi(argv[3]));
  const std::string token = server.login("admin", config::init_password());

  std::vector<double> creates;
  std::string last;
  // A new prefix each round makes every row an insert. This needs a database without these names,
  // since rows already there would count as updates and fail the check.
  for (int r = 0; r < rounds; ++r) {
    last = workbook("导入客户" + std::to_string(r) + "-");
    creates.push_back(import_once(server, token, last, "导入完成：新增 1000，更新 0"));
  }
  // Sends the last round's bytes again, so all the names exist by now and the import only updates.
  const double update = import_once(server, token, last, "导入完成：新增 0，更新 1000");
  std::sort(creates.begin(), creates.end());
  // The goal is judged on the slowest import of either kind, in seconds; the printed median plays
  // no part.
  const double worst = std::max(creates.back(), update);
  std::printf("import of %d customers (%zu KB workbook): create median %.0f ms, worst %.0f ms; update %.0f ms "
              "(goal < 2000 ms: %s)\n",
              kCustomers, last.size() / 1024, creates[creates.size() / 2] * 1000, creates.back() * 1000,
              update * 1000, worst < 2 ? "met" : "missed");
  return 0;
}
