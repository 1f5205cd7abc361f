// What the files of the imports module share: the handlers the router registers.
#pragma once

#include "core/http/reply.h"
#include "core/http/request.h"

namespace pellory::modules::imports {

http::Reply list_dicts(http::Request& req);
http::Reply list_all_dict(http::Request& req);
http::Reply add_dict(http::Request& req);
http::Reply rename_dict(http::Request& req);
http::Reply toggle_dict(http::Request& req);

http::Reply download_template(http::Request& req);
http::Reply import_sheet(http::Request& req);

}  // namespace pellory::modules::imports
