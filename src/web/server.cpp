// The server value, the route table, the response conventions, the companies
// endpoint, the static files and the listener.
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>

#include "demo/demo.h"
#include "util/json.h"
#include "util/text.h"
#include "web/internal.h"
#include "web/web.h"

namespace qv::web {

using httplib::ContentReader;
using httplib::Request;
using httplib::Response;
using util::Json;

// ---- responses ------------------------------------------------------------

void writeJSON(Response& res, int status, const Json& v) {
  // The other JSON answers here, errors included, go through this function, so each ends with a
  // line feed and carries the same content type.
  res.status = status;
  res.set_content(util::toJSON(v) + "\n", "application/json");
}

void errJSON(Response& res, int status, const std::string& message) {
  Json o = Json::object();
  o["error"] = message;
  writeJSON(res, status, o);
}

int failureStatus(const std::exception& e) {
  switch (util::KindOf(e)) {
    case util::ErrorKind::Input: return 400;
    case util::ErrorKind::Store:
    case util::ErrorKind::File:
    case util::ErrorKind::Internal: break;
  }
  return 500;
}

const httplib::Headers& securityHeaders() {
  // The workbench is framed by no page, its own included, and runs only its
  // own script and style files: nothing inline.
  static const httplib::Headers h = {
      {"X-Frame-Options", "DENY"},
      {"Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'"},
  };
  return h;
}

void notFound(Response& res) {
  res.status = 404;
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_content("404 page not found\n", "text/plain; charset=utf-8");
}

// Callers may list members in whatever order reads best, and the answer still has its keys in byte
// order. Keys must be distinct: std::sort doesn't keep equal ones in order, so which duplicate
// survived would be unspecified. The list is taken by value so that the values can be moved out of
// it.
Json sortedObject(std::vector<std::pair<std::string, Json>> kv) {
  std::sort(kv.begin(), kv.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Json o = Json::object();
  for (auto& [k, v] : kv) o[k] = std::move(v);
  return o;
}

// Formats cents with thousands separators and two decimals. -123456789 has the size 123456789, so
// the digits are "1234567" and the fraction 89, giving "-1,234,567.89". The sign is written
// separately because -5 cents has 0 whole dollars and would otherwise lose it: "-0.05".
std::string commaDollars(int64_t cents) {
  const bool neg = cents < 0;
  // Unsigned arithmetic keeps the most negative amount representable.
  const uint64_t mag = neg ? uint64_t(0) - uint64_t(cents) : uint64_t(cents);
  const std::string digits = std::to_string(mag / 100);
  std::string out;
  if (neg) out += '-';
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes wherever a multiple of three digits remains. For "1234567" that is before index
    // 1 (six left) and index 4 (three left); i > 0 prevents a leading comma in "123456".
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  const unsigned frac = unsigned(mag % 100);
  out += '.';
  out += char('0' + frac / 10);
  out += char('0' + frac % 10);
  return out;
}

// The dollar sign comes before the minus: -500 cents reads "$-5.00".
std::string money(int64_t cents) { return "$" + commaDollars(cents); }

// ---- request helpers --------------------------------------------------------

namespace detail {

// Makes an absent parameter and an empty one look the same. Code that must tell them apart asks
// has_param() itself, as findings() does.
std::string param(const Request& req, const std::string& key) {
  return req.has_param(key.c_str()) ? req.get_param_value(key.c_str()) : std::string();
}

// Missing, malformed and overflowing numbers all give nullopt, so a caller sets its default once
// with value_or() and never sees a clamped value.
std::optional<int64_t> intParam(const Request& req, const std::string& key) {
  bool over = false;
  const auto n = util::parseInt64(param(req, key), &over);
  if (!n || over) return std::nullopt;
  return n;
}

std::optional<Json> decodeBody(const std::string& body) {
  // The whole body is the value: text after it is refused, not ignored.
  Json j = Json::parse(body, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

// Returns "" for everything that isn't a string; `bad` tells whether that was a fault in the body.
// It is only ever set, not cleared, so one flag can be passed through a series of calls and tested
// once. With nullptr the errors are dropped, as audit() and companies() want.
std::string stringField(const std::optional<Json>& j, const std::string& key, bool* bad) {
  if (!j || !j->is_object()) {
    // A null body counts as an object without members and isn't marked bad; an undecodable body,
    // an array or a number is.
    if (bad && (!j || !j->is_null())) *bad = true;
    return "";
  }
  auto it = j->find(key);
  if (it == j->end() || it->is_null()) return "";
  if (!it->is_string()) {
    if (bad) *bad = true;
    return "";
  }
  return it->get<std::string>();
}

std::optional<std::string> readBody(const Request& req, const ContentReader& reader) {
  std::string body;
  bool over = false;
  const auto deadline = std::chrono::steady_clock::now() + kBodyDeadline;
  if (req.is_multipart_form_data()) {
    // Only the upload endpoint reads forms; elsewhere the parts are drained.
    const bool whole =
        reader([](const httplib::MultipartFormData&) { return true; },
               [&](const char*, size_t) { return std::chrono::steady_clock::now() < deadline; });
    if (!whole) return std::nullopt;
    return body;
  }
  // A body shorter than its length, or one that stalls, is never acted on.
  const bool whole = reader([&](const char* data, size_t n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (over) return true;
    if (body.size() + n > kMaxMemory) {
      // Keep reading so the connection stays in step, but hold nothing more.
      over = true;
      std::string().swap(body);
      return true;
    }
    body.append(data, n);
    return true;
  });
  if (!whole) return std::nullopt;
  return body;
}

// Reads and discards the body of a request that was refused before its handler ran. Left unread,
// it would be parsed as the start of the next request on the same connection.
void drainBody(const Request& req, const ContentReader& reader) {
  if (req.is_multipart_form_data()) {
    reader([](const httplib::MultipartFormData&) { return true; },
           [](const char*, size_t) { return true; });
  } else {
    reader([](const char*, size_t) { return true; });
  }
}

}  // namespace detail

using detail::param;

// ---- companies ----------------------------------------------------------------

bool Server::companyID(Response& res, const std::string& name, int64_t& id) {
  if (!readCompanyID(res, name, id)) return false;
  if (id == 0) id = store_.Companies().CompanyID(name);
  return true;
}

bool Server::readCompanyID(Response& res, const std::string& name, int64_t& id) {
  if (name.empty()) {
    errJSON(res, 400, "company is required");
    return false;
  }
  id = store_.Companies().FindCompany(name).value_or(0);
  return true;
}

void Server::companyDelete(Response& res, const std::string& body) {
  const auto j = detail::decodeBody(body);
  bool bad = !j;
  const std::string name = detail::stringField(j, "name", &bad);
  const std::string confirm = detail::stringField(j, "confirm", &bad);
  if (bad) {
    errJSON(res, 400, "bad body");
    return;
  }
  if (name.empty()) {
    errJSON(res, 400, "company is required");
    return;
  }
  if (confirm != name) {
    errJSON(res, 400, "type the company's name to confirm");
    return;
  }
  const auto id = store_.Companies().FindCompany(name);
  const auto gone = id ? store_.Companies().DeleteCompany(*id) : std::nullopt;
  if (!gone) {
    errJSON(res, 404, "company not found");
    return;
  }
  // A company created later may be given the deleted one's id.
  forgetReconciliation();
  writeJSON(res, 200,
            sortedObject({{"decisions", gone->Decisions},
                          {"deleted", name},
                          {"imports", gone->Imports},
                          {"records", gone->Records},
                          {"runs", gone->Runs}}));
}

void Server::companies(const Request& req, Response& res, const std::string& body) {
  if (req.method == "POST") {
    // A body that does not decode simply leaves the name empty.
    const std::string name =
        util::trimSpace(detail::stringField(detail::decodeBody(body), "name", nullptr));
    int64_t id = 0;
    if (!companyID(res, name, id)) return;
  }
  Json list = Json::array();
  for (auto& n : store_.Companies().Names()) list.push_back(std::move(n));
  writeJSON(res, 200, sortedObject({{"companies", std::move(list)}}));
}

void Server::demoCompany(const Request& req, Response& res) {
  if (req.method != "POST") {
    errJSON(res, 405, "POST only");
    return;
  }
  try {
    const demo::Loaded l = demo::Load(store_);
    writeJSON(res, 200, sortedObject({{"company", demo::kCompany}, {"run", db::toJson(l.Run)}}));
  } catch (const demo::AlreadyExists& e) {
    errJSON(res, 409, util::UserText(e));
  }
}

// ---- static files and the index page --------------------------------------------

namespace {

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The cast to unsigned char is required: std::tolower() is undefined for negative values, which
// bytes of UTF-8 text have where char is signed.
std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The type a browser would infer for content without a declared type.
std::string sniffType(std::string_view data) {
  size_t i = 0;
  while (i < data.size() &&
         (data[i] == ' ' || data[i] == '\t' || data[i] == '\r' || data[i] == '\n'))
    ++i;
  const std::string head = lower(std::string(data.substr(i, 14)));
  if (head.rfind("<!doctype html", 0) == 0 || head.rfind("<html", 0) == 0)
    return "text/html; charset=utf-8";
  for (size_t k = 0; k < data.size();) {
    const auto r = util::decodeRune(data, k);
    if ((r.r == 0xFFFD && r.size == 1) || (r.r < 0x20 && r.r != '\t' && r.r != '\n' && r.r != '\r'))
      return "application/octet-stream";
    k += r.size;
  }
  return "text/plain; charset=utf-8";
}

void serveIndex(const Request& req, Response& res) {
  // This handler is the catch-all route, so it also receives every misspelled path. Only "/" gets
  // the page; the rest gets a 404.
  if (req.path != "/") {
    notFound(res);
    return;
  }
  const auto& files = staticFiles();
  auto it = files.find("static/index.html");
  if (it == files.end()) {
    notFound(res);
    return;
  }
  res.status = 200;
  res.set_content(it->second.data(), it->second.size(), "text/html; charset=utf-8");
}

void serveStatic(const Request& req, Response& res) {
  const std::string name = req.path.substr(1);
  const auto& files = staticFiles();
  auto it = files.find(name);
  if (it == files.end()) {
    notFound(res);
    return;
  }
  std::string type;
  if (endsWith(req.path, ".css"))
    type = "text/css";
  else if (endsWith(req.path, ".js"))
    type = "text/javascript";
  else
    type = sniffType(it->second);
  res.status = 200;
  res.set_content(it->second.data(), it->second.size(), type);
}

bool isLoopbackIP(const std::string& host) {
  in_addr a4{};
  if (inet_pton(AF_INET, host.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
  in6_addr a6{};
  if (inet_pton(AF_INET6, host.c_str(), &a6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&a6)) return true;
    // ::ffff:127.x.x.x
    return IN6_IS_ADDR_V4MAPPED(&a6) && a6.s6_addr[12] == 127;
  }
  // Text that is neither form of address ends here, host names among them.
  return false;
}

// The host of a Host header that holds a host and an optional port and
// nothing else, without brackets or port and in lower case; nullopt otherwise.
std::optional<std::string> parseHost(const std::string& value) {
  std::string host;
  std::string_view rest;
  if (!value.empty() && value[0] == '[') {
    const size_t close = value.find(']');
    if (close == std::string::npos) return std::nullopt;
    host = value.substr(1, close - 1);
    in6_addr a6{};
    if (inet_pton(AF_INET6, host.c_str(), &a6) != 1) return std::nullopt;
    rest = std::string_view(value).substr(close + 1);
  } else {
    const size_t colon = value.find(':');
    host = value.substr(0, colon);
    if (colon != std::string::npos) rest = std::string_view(value).substr(colon);
    const bool regName = std::all_of(host.begin(), host.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' ||
             c == '~';
    });
    if (host.empty() || !regName) return std::nullopt;
  }
  if (!rest.empty()) {
    const std::string_view port = rest.substr(1);
    if (rest[0] != ':' || port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        std::stoul(std::string(port)) > 65535)
      return std::nullopt;
  }
  return lower(host);
}

}  // namespace

// ---- request checks ------------------------------------------------------------------

void Server::setListenHost(const std::string& host) {
  // Stored in lower case because parseHost() returns lower case and hostAllowed() compares the two
  // directly. ListenAndServe() calls this before it starts listening, so requests find both
  // members set.
  listenHost_ = lower(host);
  loopback_ = listenHost_ == "localhost" || isLoopbackIP(listenHost_);
}

bool Server::hostAllowed(const Request& req, Response& res) const {
  // Exactly one Host header naming a host and perhaps a port: anything else
  // could be read one way here and another way by a proxy or a browser.
  const auto host = req.get_header_value_count("Host") == 1
                        ? parseHost(req.get_header_value("Host"))
                        : std::nullopt;
  if (!host) {
    errJSON(res, 400, "bad Host header");
    return false;
  }
  if (!loopback_ || *host == "localhost" || isLoopbackIP(*host) || *host == listenHost_)
    return true;
  errJSON(res, 403, "host not allowed");
  return false;
}

bool Server::originAllowed(const Request& req, Response& res) const {
  // A browser names the page's origin on writes; on a plain GET (an image, a
  // link) it sends only Sec-Fetch-Site, where "same-site" is still another
  // page: another port of this host. "none" is the user's own typing.
  const std::string site = lower(req.get_header_value("Sec-Fetch-Site"));
  bool allowed = site.empty() || site == "same-origin" || site == "none";
  if (allowed && req.has_header("Origin")) {
    const std::string origin = lower(req.get_header_value("Origin"));
    allowed = req.has_header("Host") && origin == "http://" + lower(req.get_header_value("Host"));
  }
  if (!allowed) errJSON(res, 403, "cross-origin request refused");
  return allowed;
}

// ---- route table -------------------------------------------------------------------

void Server::Handler(httplib::Server& http) {
  using Fn = std::function<void(const Request&, Response&, const std::string& body)>;
  // Whether a request changes data or makes the server do real work: only
  // the page's own origin may ask for that.
  using Guarded = std::function<bool(const Request&)>;

  http.set_default_headers(securityHeaders());
  // One route for every method: GET/HEAD/OPTIONS carry no body; the others
  // have theirs read (bounded) before the handler runs.
  const auto route = [this, &http](const std::string& pattern, Guarded guarded, Fn fn) {
    auto checked = [this, guarded](const Request& req, Response& res) {
      if (!hostAllowed(req, res)) return false;
      if (guarded && guarded(req) && !originAllowed(req, res)) return false;
      return true;
    };
    auto plain = [checked, fn](const Request& req, Response& res) {
      if (checked(req, res)) fn(req, res, std::string());
    };
    auto withBody = [checked, fn](const Request& req, Response& res, const ContentReader& reader) {
      if (!checked(req, res)) {
        detail::drainBody(req, reader);
        return;
      }
      const auto body = detail::readBody(req, reader);
      if (!body) {
        // What is left of the request may still be on its way: the connection ends here.
        res.set_header("Connection", "close");
        errJSON(res, 400, "request body incomplete");
        return;
      }
      fn(req, res, *body);
    };
    http.Get(pattern, plain);
    http.Options(pattern, plain);
    http.Post(pattern, withBody);
    http.Put(pattern, withBody);
    http.Patch(pattern, withBody);
    http.Delete(pattern, withBody);
  };
  const Guarded always = [](const Request&) { return true; };
  const Guarded never;

  route(
      "/api/companies", [](const Request& req) { return req.method == "POST"; },
      [this](const Request& req, Response& res, const std::string& body) {
        companies(req, res, body);
      });
  route(
      "/api/company/delete", always,
      [this](const Request&, Response& res, const std::string& body) { companyDelete(res, body); });
  route("/api/demo", always,
        [this](const Request& req, Response& res, const std::string&) { demoCompany(req, res); });
  route("/api/portfolio", never,
        [this](const Request&, Response& res, const std::string&) { portfolio(res); });
  // The dashboard counts a big company's records on every visit: kept as the queue is.
  route("/api/summary", never, [this](const Request& req, Response& res, const std::string&) {
    answers_.serve(store_, req, res, [&] { summary(req, res); });
  });
  installPreview(http);
  route(
      "/api/import/confirm", always,
      [this](const Request&, Response& res, const std::string& body) { importConfirm(res, body); });
  route("/api/imports", never,
        [this](const Request& req, Response& res, const std::string&) { importsList(req, res); });
  route("/api/import/undo", always,
        [this](const Request&, Response& res, const std::string& body) { importUndo(res, body); });
  route("/api/audit", always,
        [this](const Request&, Response& res, const std::string& body) { audit(res, body); });
  // The queue's pages and details are read again and again between decisions.
  route("/api/findings", never, [this](const Request& req, Response& res, const std::string&) {
    answers_.serve(store_, req, res, [&] { findings(req, res); });
  });
  route("/api/finding", never, [this](const Request& req, Response& res, const std::string&) {
    answers_.serve(store_, req, res, [&] { finding(req, res); });
  });
  route("/api/disposition", always,
        [this](const Request&, Response& res, const std::string& body) { disposition(res, body); });
  route("/api/dispositions", always,
        [this](const Request&, Response& res, const std::string& body) { decideMany(res, body); });
  route("/api/undo", always,
        [this](const Request&, Response& res, const std::string& body) { undo(res, body); });
  route(
      "/api/suppressions", [](const Request& req) { return req.method == "POST"; },
      [this](const Request& req, Response& res, const std::string& body) {
        suppressions(req, res, body);
      });
  route("/api/suppressions/lift", always,
        [this](const Request&, Response& res, const std::string& body) {
          liftSuppression(res, body);
        });
  // Downloads and reconciliations are built on every request: another site's
  // <img src> must not make the server do that work.
  route("/api/export", always,
        [this](const Request& req, Response& res, const std::string&) { queueExport(req, res); });
  route("/api/recon", always,
        [this](const Request& req, Response& res, const std::string&) { reconReport(req, res); });
  route("/api/cashapp", always,
        [this](const Request& req, Response& res, const std::string&) { cashappReport(req, res); });
  route("/api/report", always, [this](const Request& req, Response& res, const std::string&) {
    reportDownload(req, res);
  });
  route("/api/pack", always,
        [this](const Request& req, Response& res, const std::string&) { packDownload(req, res); });
  // [\s\S] rather than "." so that paths holding a decoded line feed match too.
  route(R"(/static/[\s\S]*)", never,
        [](const Request& req, Response& res, const std::string&) { serveStatic(req, res); });
  route(R"([\s\S]*)", never,
        [](const Request& req, Response& res, const std::string&) { serveIndex(req, res); });

  // Handlers answer what they expect (400, 404, ...) and let store failures
  // escape: they end here with failureStatus and the error's text. Any other
  // exception is a fault of this program, whose library text means nothing
  // to the user. The connection ends, as a body may be left half read.
  http.set_exception_handler([this](const Request&, Response& res, std::exception_ptr ep) {
    res.headers = securityHeaders();
    res.set_header("Connection", "close");
    try {
      std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      const bool ours =
          dynamic_cast<const util::Error*>(&e) || dynamic_cast<const std::bad_alloc*>(&e);
      if (!ours && DebugLog) DebugLog(std::string("internal error: ") + e.what());
      errJSON(res, failureStatus(e), util::UserText(e));
    } catch (...) {
      errJSON(res, 500, "internal error");
    }
  });
}

std::unique_ptr<Server> New(db::Store& store, const std::filesystem::path& tempRoot) {
  return std::make_unique<Server>(store, tempRoot);
}

// ---- listener ------------------------------------------------------------------------

namespace {

struct HostPort {
  std::string host;
  int port = 0;
};

HostPort splitHostPort(const std::string& addr) {
  const std::string prefix = "listen tcp: address " + addr + ": ";
  const size_t colon = addr.rfind(':');
  if (colon == std::string::npos) throw util::Error(prefix + "missing port in address");
  HostPort hp;
  std::string host = addr.substr(0, colon);
  if (!host.empty() && host.front() == '[') {
    // An address such as "[::1" has its last colon inside the brackets, so the part before it
    // doesn't end in ']' and is reported here.
    if (host.back() != ']') throw util::Error(prefix + "missing ']' in address");
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    // An IPv6 address without brackets is ambiguous, because its last group could be the port, so
    // it is refused and not guessed at.
    throw util::Error(prefix + "too many colons in address");
  }
  const std::string port = addr.substr(colon + 1);
  bool over = false;
  const auto n = util::parseInt64(port, &over);
  if (port.empty()) {
    // An empty port, as in "localhost:", becomes 0, which lets the system choose a free one.
    hp.port = 0;
  } else if (!n || port[0] == '+' || port[0] == '-') {
    throw util::Error("listen tcp: lookup tcp/" + port + ": unknown port");
  } else if (over || *n > 65535) {
    throw util::Error(prefix + "invalid port");
  } else {
    hp.port = int(*n);
  }
  hp.host = host.empty() ? "0.0.0.0" : host;
  return hp;
}

}  // namespace

void listenerSettings(httplib::Server& http) {
  // Only SO_REUSEADDR: a second server on a port in use must fail, not share it.
  http.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // Headers and body go out as separate writes; with Nagle's algorithm the
  // second waits for the browser's delayed acknowledgement on every reused
  // connection. Accepted sockets inherit the option from the listener.
  http.set_tcp_nodelay(true);
  // httplib takes ownership of the returned pool and deletes it when the listener ends, so each
  // call must hand out a new one.
  http.new_task_queue = [] { return newWorkerPool(); };
  http.set_keep_alive_timeout(kKeepAliveIdleSeconds);
  http.set_read_timeout(kReadTimeoutSeconds, 0);
}

void ListenAndServe(Server& s, const std::string& addr) {
  const HostPort hp = splitHostPort(addr);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // The name is resolved once just to give a lookup failure its own message; the bind below would
  // report it only as a failed bind. The result is freed unused, as httplib resolves the host
  // again.
  if (const int rc = getaddrinfo(hp.host.c_str(), nullptr, &hints, &found); rc != 0)
    throw util::Error("listen tcp: lookup " + hp.host + ": " + gai_strerror(rc));
  freeaddrinfo(found);

  HttpServer http;
  // The host is set before the routes are installed and before a request can arrive, because
  // hostAllowed() relies on it.
  s.setListenHost(hp.host);
  s.Handler(http);
  // Cleared first so that an old value can't be mistaken for the cause, and copied right after the
  // bind, before another call can overwrite it. If it is still 0, the general text is used.
  errno = 0;
  if (!http.bind_to_port(hp.host, hp.port)) {
    const int err = errno;
    std::string reason = err ? std::strerror(err) : "cannot bind";
    if (!reason.empty()) reason[0] = char(std::tolower(static_cast<unsigned char>(reason[0])));
    throw util::Error("listen tcp " + addr + ": bind: " + reason);
  }
  // Blocks for as long as the server runs. The handlers hold a pointer to `s`, so it has to
  // outlive this call.
  if (!http.listen_after_bind()) throw util::Error("accept tcp " + addr + ": listener stopped");
}

}  // namespace qv::web
