// Helpers shared by the endpoint files of the web package.
#pragma once

#include <httplib.h>
#include <malloc.h>

#include <chrono>
#include <cstddef>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/db.h"
#include "util/json_fwd.h"

namespace qv::web {

// The HTTP status of a failure, from what failed: the request's own content
// (an upload, a mapping) 400; the store, the files and faults of ours 500.
// Handlers answer what they expect themselves and let the rest escape to the
// server's exception handler, which answers with this and the failure's text.
int failureStatus(const std::exception& e);

// The most of one request ever held in memory.
inline constexpr size_t kMaxMemory = size_t(64) << 20;
// Connections served at once, each on its own worker; more wait for one.
inline constexpr size_t kMaxWorkers = 1024;
// A worker with nothing to do for this long ends.
inline constexpr std::chrono::seconds kWorkerIdle{30};
// Connections the system holds for the listener until it accepts them. The
// HTTP library asks for 5: a burst of more (parallel requests of the page, a
// script) had its extra connections dropped.
inline constexpr int kListenBacklog = 1024;
// A keep-alive connection with no new request for this long is closed.
inline constexpr time_t kKeepAliveIdleSeconds = 5;
// Longest wait for any one read of a request.
inline constexpr time_t kReadTimeoutSeconds = 5;
// Longest time a request's headers may take as a whole, however steadily they trickle.
inline constexpr std::chrono::seconds kHeaderDeadline{10};
// Longest time a request may take as a whole, body included.
inline constexpr std::chrono::seconds kBodyDeadline{120};
// Largest upload taken; a larger one is refused while it streams in.
inline constexpr size_t kMaxUploadBytes = size_t(128) << 20;
// Previews held at once, and how long one waits for its confirmation.
inline constexpr size_t kMaxPreviews = 8;
inline constexpr std::chrono::minutes kPreviewLife{15};
// Most bytes the tables of previews hold together; the oldest go to make room,
// and one larger than this is kept alone. Uploads are read one at a time, so
// with the one being read memory stays within half a gigabyte.
inline constexpr size_t kMaxPreviewBytes = size_t(160) << 20;

// Most answers kept for repeated reads, and most bytes of them.
inline constexpr size_t kMaxKeptAnswers = 256;
inline constexpr size_t kMaxKeptBytes = size_t(32) << 20;

// X-Frame-Options and Content-Security-Policy, on every answer.
const httplib::Headers& securityHeaders();

// The HTTP library's task queue: a worker for every connection as it comes.
httplib::TaskQueue* newWorkerPool();
// Socket options, workers and time-outs of the listener; before binding.
void listenerSettings(httplib::Server& http);

// How long a connection may take over each step of a request.
struct ConnectionLimits {
  std::chrono::steady_clock::duration headers = kHeaderDeadline;
  std::chrono::steady_clock::duration body = kBodyDeadline;
  std::chrono::steady_clock::duration read = std::chrono::seconds(kReadTimeoutSeconds);
  std::chrono::steady_clock::duration write = std::chrono::seconds(5);
  std::chrono::steady_clock::duration idle = std::chrono::seconds(kKeepAliveIdleSeconds);
};

// The HTTP server with the listener's settings and a connection loop that
// holds each request to ConnectionLimits. A request with both Content-Length
// and Transfer-Encoding, either twice, a Transfer-Encoding other than chunked,
// a malformed length, or a body on a method that takes none is answered 400
// and its connection closed, as is any answer that says "Connection: close"
// and any the HTTP library gives before routing. Nothing a request does ends
// the worker: a failure ends its connection.
class HttpServer : public httplib::Server {
 public:
  HttpServer();
  void setLimits(const ConnectionLimits& limits) { limits_ = limits; }
  // The library's own, then the listening socket's queue widened to
  // kListenBacklog connections.
  bool bind_to_port(const std::string& host, int port, int socket_flags = 0);
  int bind_to_any_port(const std::string& host, int socket_flags = 0);

 private:
  ConnectionLimits limits_;
  bool process_and_close_socket(socket_t sock) override;
};

// ---- responses ----------------------------------------------------------

// The single way an API endpoint answers: JSON plus one newline.
void writeJSON(httplib::Response& res, int status, const util::Json& v);
// {"error": message} with status.
void errJSON(httplib::Response& res, int status, const std::string& message);
// 404 "404 page not found" in plain text.
void notFound(httplib::Response& res);
// An object built from key/value pairs with its keys in byte order.
util::Json sortedObject(std::vector<std::pair<std::string, util::Json>> kv);

// "$" + commaDollars: 123456 → $1,234.56, -50 → $-0.50.
std::string money(int64_t cents);
// 123456 → 1,234.56; the sign follows the cents.
std::string commaDollars(int64_t cents);

// ---- files compiled into the executable ----------------------------------

// Name ("static/app.js") → bytes.
const std::map<std::string, std::string_view>& staticFiles();

// ---- import -----------------------------------------------------------------

// 32 lower-case hex digits from 16 bytes of the system's random source.
std::string newToken();
// The temporary upload file's extension for a browser file name.
std::string uploadExtension(const std::string& fileName);

// ---- reports --------------------------------------------------------------------

// "quarvel-<type>-<company>.<format>" with blanks, "/" and every character
// that cannot stand in a quoted header parameter replaced by "-".
std::string attachmentName(const std::string& type, const std::string& company,
                           const std::string& format);
// The Content-Disposition of a download named fileName: the plain filename
// parameter in ASCII and, for any other name, its UTF-8 form as filename*.
std::string contentDisposition(const std::string& fileName);

namespace detail {

// The first value of a query parameter, or "".
std::string param(const httplib::Request& req, const std::string& key);
// The body as one JSON value, blanks around it allowed; nullopt when it does
// not decode or anything else follows the value.
std::optional<util::Json> decodeBody(const std::string& body);
// A text member of a decoded object; "" when absent or null. *bad is set
// when the body did not decode or the member is not a text.
std::string stringField(const std::optional<util::Json>& j, const std::string& key, bool* bad);
// The whole body when it fits in kMaxMemory, otherwise "" (read to its end
// either way); nullopt when the body ended before its length, could not be
// read or took longer than kBodyDeadline.
std::optional<std::string> readBody(const httplib::Request& req,
                                    const httplib::ContentReader& reader);
// Reads and discards the body.
void drainBody(const httplib::Request& req, const httplib::ContentReader& reader);
// A query parameter as a decimal integer; nullopt when missing, malformed or out of range.
std::optional<int64_t> intParam(const httplib::Request& req, const std::string& key);
// The findings view a request names: kind, status, search text q and sort.
db::FindingQuery findingQuery(const httplib::Request& req, int64_t limit, int64_t offset);

// Gives freed memory back to the system once a request that held a whole
// upload, table or company's records is done: the allocator would otherwise
// keep it in the worker's arena for ever.
struct TrimWhenDone {
  ~TrimWhenDone() { malloc_trim(0); }
};

}  // namespace detail
}  // namespace qv::web
