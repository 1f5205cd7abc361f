/*
 * Binds the dictionary and spreadsheet paths to their handlers, which read `kind` and `iid` by
 * these names; the sheet upload is registered with a body limit of its own.
 */
#include "modules/imports/imports.h"

#include "modules/imports/internal.h"

namespace pellory::modules::imports {

void routes(http::Router& r) {
  r.get("/api/dicts", list_dicts);
  r.get("/api/dicts/{kind}/all", list_all_dict);
  r.post("/api/dicts/{kind}", add_dict);
  r.put("/api/dicts/{kind}/{iid}", rename_dict);
  r.post("/api/dicts/{kind}/{iid}/toggle", toggle_dict);

  r.get("/api/import/template/{kind}", download_template);
  r.post("/api/import/{kind}", import_sheet, http::kMaxUploadBody);
}

}  // namespace pellory::modules::imports
