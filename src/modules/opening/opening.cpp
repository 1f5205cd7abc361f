#include "modules/opening/opening.h"

#include "modules/opening/internal.h"

namespace pellory::modules::opening {

// The tables live with the money records, which read them; this module only writes them.
std::vector<db::Table> tables() { return {}; }

void routes(http::Router& r) {
  r.get("/api/opening", state);
  r.post("/api/opening", make_opening);
  r.get("/api/opening/import/template", download_template);
  r.post("/api/opening/import/preview", preview, http::kMaxUploadBody);
  r.post("/api/opening/import", import_rows, http::kMaxOpeningBody);
  r.post("/api/opening/adjust", adjust);
  r.post("/api/opening/batch/{bid}/void", void_batch);
  r.post("/api/opening/reset", reset);
}

}  // namespace pellory::modules::opening
