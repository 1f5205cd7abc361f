/*
 * Performs one blocking HTTP exchange per call with a fresh libcurl handle. send sets the options
 * from the Call, lets collect append the response to the Answer, and reads status and content type
 * only after a transfer that succeeded. Failures come back in the Answer's error text.
 */
#include "core/http_client.h"

#include <mutex>

#include <curl/curl.h>

namespace pellory::http_client {

namespace {

// curl may deliver the body in several pieces, so this appends; returning any other count would
// make curl abort the transfer.
size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

}  // namespace

Answer send(const Call& call) {
  static std::once_flag init;
  // The global setup must precede the first handle; concurrent first callers wait here until it is
  // done.
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  Answer a;
  CURL* c = curl_easy_init();
  if (!c) {
    a.error = "网络组件初始化失败";
    return a;
  }
  curl_slist* headers = nullptr;
  for (const auto& [k, v] : call.headers) headers = curl_slist_append(headers, (k + ": " + v).c_str());
  // Without a body curl would send its own "Expect" and content type; both are ours to choose.
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(c, CURLOPT_URL, call.url.c_str());
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, call.method.c_str());
  if (call.method == "PUT" || call.method == "POST") {
    // curl keeps this pointer without copying, so call.body must stay unchanged until the transfer
    // ends. The explicit size lets it contain zero bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, call.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body.size()));
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(call.connect_timeout_s));
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // Limits a stall, not the total time: a long download passes as long as bytes keep coming.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(call.read_timeout_s));
  if (call.ignore_proxy) {
    // An empty proxy also overrides the proxy environment variables.
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  }
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &a.body);
  char err[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, err);
  CURLcode rc = curl_easy_perform(c);
  if (rc == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    char* type = nullptr;
    curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type);
    // Means that an answer arrived, whatever its status: a 404 is also sent.
    a.sent = true;
    a.status = static_cast<int>(status);
    if (type) a.content_type = type;
  } else {
    a.error = err[0] ? err : curl_easy_strerror(rc);
    // Drops the part received before the failure, so it cannot pass for an answer.
    a.body.clear();
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(c);
  return a;
}

}  // namespace pellory::http_client
