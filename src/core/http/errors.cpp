/*
 * Builds the texts users see when a request fails, from a list of problems or from an exception's
 * message.
 */
#include "core/http/errors.h"

namespace pellory::http {

std::string validation_detail(const std::vector<Problem>& problems) {
  std::string detail;
  size_t shown = 0;
  for (const auto& p : problems) {
    if (shown == 4) break;
    std::string where;
    for (const auto& part : p.loc) {
      // Source names are dropped, so {"body", "items", "0", "qty"} shows as items.0.qty, and
      // {"body"} alone falls back to the general word below.
      if (part == "body" || part == "query" || part == "path") continue;
      if (!where.empty()) where += ".";
      where += part;
    }
    if (where.empty()) where = "参数";
    if (shown++) detail += "；";
    detail += where + "：" + (p.msg.empty() ? "格式不正确" : p.msg);
  }
  return detail;
}

std::string unexpected_detail(const std::string& what) {
  // These phrases are SQLite's own constraint messages; other text, even an empty one, gets the
  // general answer.
  if (what.find("UNIQUE constraint failed") != std::string::npos) return "编码或名称重复，请换一个";
  if (what.find("FOREIGN KEY constraint failed") != std::string::npos) return "关联的数据不存在或已被删除，请刷新后重试";
  if (what.find("NOT NULL constraint failed") != std::string::npos) return "有必填项没填，请检查后重试";
  return "服务器内部错误，请把刚才的操作步骤告诉管理员";
}

}  // namespace pellory::http
