// Batch-void endpoints: the body {"ids": [...]} read and checked, the voiding service run, its counts answered.
#pragma once

#include <functional>

#include "core/db/db.h"
#include "core/http/reply.h"
#include "core/http/request.h"
#include "core/services/voiding.h"

namespace pellory::http {

// Answers {"done", "failed", "errors"} with the service's message. An empty list or one beyond the texts' limit
// is refused with their 400 before any id is voided.
Reply batch_void(Request& req, const services::BatchVoidTexts& texts,
                 const std::function<void(db::Session&, long long id)>& void_one);

}  // namespace pellory::http
