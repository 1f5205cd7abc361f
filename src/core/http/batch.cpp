#include "core/http/batch.h"

#include "core/http/errors.h"
#include "core/http/validate.h"

namespace pellory::http {

Reply batch_void(Request& req, const services::BatchVoidTexts& texts,
                 const std::function<void(db::Session&, long long id)>& void_one) {
  auto in = parse_body(req, {required("ids", Type::Any)});
  const auto& raw = in.raw("ids");
  if (!raw.is_array()) throw ValidationError({"body", "ids"}, "必须是列表");
  std::vector<long long> ids;
  std::vector<Problem> problems;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i].is_number_integer()) ids.push_back(raw[i].get<long long>());
    else problems.push_back({{"body", "ids", std::to_string(i)}, "必须是整数"});
  }
  if (!problems.empty()) throw ValidationError(std::move(problems));
  if (ids.empty()) throw HttpError(400, texts.empty);
  if (ids.size() > texts.limit) throw HttpError(400, texts.over_limit);

  auto r = services::void_each(ids, texts, void_one);
  return ok({{"done", r.done}, {"failed", r.failed}, {"errors", r.errors}}, r.message);
}

}  // namespace pellory::http
