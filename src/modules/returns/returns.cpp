/*
 * Binds the paths for container returns, delivery receipts and bucket stock to their handlers.
 */
#include "modules/returns/returns.h"

#include "modules/returns/internal.h"

namespace pellory::modules::returns {

void routes(http::Router& r) {
  r.post("/api/outbound/return-bucket", return_one);
  r.post("/api/outbound/return-bucket-batch", return_batch);
  // receipt reads order_id by this name, so both must change together.
  r.post("/api/outbound/{order_id}/receipt", receipt);
  r.get("/api/buckets/returns", list_returns);
  r.post("/api/buckets/returns/void-batch", void_returns);
  r.post("/api/buckets/returns/{tid}/void", void_return);
  r.get("/api/materials/bucket-stock", bucket_stock);
}

}  // namespace pellory::modules::returns
