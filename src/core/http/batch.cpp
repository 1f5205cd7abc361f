/*
 * Turns a JSON list of ids into one call of the voiding service, and its counts into a success
 * envelope.
 */
#include "core/http/batch.h"

#include "core/http/errors.h"
#include "core/http/validate.h"

namespace pellory::http {

Reply batch_void(Request& req, const services::BatchVoidTexts& texts,
                 const std::function<void(db::Session&, long long id)>& void_one) {
  auto in = parse_body(req, {int_list("ids", {texts.limit, 400, texts.over_limit})});
  std::vector<long long> ids = in.int_list("ids");
  if (ids.empty()) throw HttpError(400, texts.empty);

  auto r = services::void_each(ids, texts, void_one);
  // Ids that failed still answer with code 200; the client learns of them from the counts and
  // errors.
  return ok({{"done", r.done}, {"failed", r.failed}, {"errors", r.errors}}, r.message);
}

}  // namespace pellory::http
