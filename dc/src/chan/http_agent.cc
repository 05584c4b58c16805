/*
 * Performs blocking HTTP requests with libcurl and turns reply bodies into JSON. Each request gets
 * its own easy handle, while connections, DNS results and TLS sessions live in one share handle
 * and outlast it. Several threads may use that share at once, so libcurl calls back into the lock
 * functions here, which pick a mutex by the kind of data. A transfer failure becomes an error,
 * whereas an HTTP error status is still a reply that the caller must check.
 */
#include "dc/src/chan/http_agent.h"

#include <curl/curl.h>

#include <array>
#include <mutex>

namespace dc::chan {

// libcurl's lock kind is the index into `locks`, hence the array size.
struct HttpAgent::Shared {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
};

namespace {

// The access kind is ignored, so readers of the same data also wait for one another.
void lock_shared(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<HttpAgent::Shared*>(user)->locks[data].lock();
}
void unlock_shared(CURL*, curl_lock_data data, void* user) {
  static_cast<HttpAgent::Shared*>(user)->locks[data].unlock();
}

// libcurl calls this once per received piece and treats a count other than the one it passed as a
// write error.
size_t append_body(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

}  // namespace

HttpAgent::HttpAgent() : shared_(new Shared) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  shared_->share = curl_share_init();
  curl_share_setopt(shared_->share, CURLSHOPT_LOCKFUNC, lock_shared);
  curl_share_setopt(shared_->share, CURLSHOPT_UNLOCKFUNC, unlock_shared);
  curl_share_setopt(shared_->share, CURLSHOPT_USERDATA, shared_);
  curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

HttpAgent::~HttpAgent() {
  // The cleanup may still call the lock functions, so the mutexes are deleted after it. No request
  // may be running by then.
  curl_share_cleanup(shared_->share);
  delete shared_;
}

util::Result<HttpReply> HttpAgent::perform(const HttpRequest& request) {
  CURL* easy = curl_easy_init();
  if (easy == nullptr) return util::Error{"could not create an HTTP request"};
  HttpReply reply;
  char error_buffer[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = nullptr;
  for (const std::string& header : request.headers) headers = curl_slist_append(headers, header.c_str());
  if (!request.json_body.empty()) {
    headers = curl_slist_append(headers, "Content-Type: application/json");
  } else if (request.method == HttpMethod::kPost) {
    headers = curl_slist_append(headers, "Content-Type:");  // no form type for an empty body
  }

  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_SHARE, shared_->share);
  // Keeps libcurl from using signals for time-outs, which does not suit a process with several
  // threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  // Less than 1 byte per second for 15 s ends the transfer. There is no limit on the total time,
  // so a long reply that keeps moving is not cut off.
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, kStallTimeoutS);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &reply.body);
  if (request.method == HttpMethod::kPost) {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    // libcurl does not copy the body; `request` must outlive the transfer. The explicit size makes
    // an empty body a POST of length 0.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.json_body.c_str());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.json_body.size()));
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  }

  CURLcode code = curl_easy_perform(easy);
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_easy_cleanup(easy);
  // The handle refers to this list, so it is freed after the handle.
  curl_slist_free_all(headers);
  // The buffer stays empty when libcurl has no details; the general text for the code then serves.
  if (code != CURLE_OK) return util::Error{error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code)};
  return reply;
}

HttpAgent& http_agent() {
  static HttpAgent* agent = new HttpAgent();  // never destroyed: other threads may still call it at exit
  return *agent;
}

// An empty body is a parse error too.
util::Result<util::Json> parse_json_reply(std::string_view body) {
  try {
    return util::Json::parse(body);
  } catch (const util::Json::parse_error& e) {
    // nlohmann prefixes "[json.exception.parse_error.101] "; the rest is the description.
    std::string text = e.what();
    size_t close = text.find("] ");
    return util::Error{close == std::string::npos ? text : text.substr(close + 2)};
  }
}

}  // namespace dc::chan
