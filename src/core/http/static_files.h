// Read-only files under a folder, with entity tags, Last-Modified and 304 answers; never a path outside it.
#pragma once

#include <filesystem>
#include <string>

#include "core/http/reply.h"

namespace httplib {
struct Request;
}

namespace pellory::http {

// `rel` is the decoded request path below the mount ("" or "/..."); a folder serves its index.html.
Reply serve_static(const std::filesystem::path& folder, const std::string& rel, const httplib::Request& raw);

// The MIME type for a file name's extension.
std::string mime_type(const std::string& filename);

}  // namespace pellory::http
