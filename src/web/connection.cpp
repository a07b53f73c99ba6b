// The listener's own connection loop. The HTTP library times out each read on
// its own, so a client that sends one header byte every few seconds would hold
// its worker for ever; here a request's headers, and then its body, each have
// a deadline as a whole. A request whose length could be read two ways is
// refused and its connection closed, so no bytes of it are read as a request.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "web/internal.h"
#include "web/web.h"

namespace qv::web {

namespace {

using Clock = std::chrono::steady_clock;

// What the current answer decided about its connection. A connection is
// served on one worker thread from its first request to its last.
thread_local bool tRouted = false;      // the request got past the HTTP library's own checks
thread_local bool tCloseAfter = false;  // the answer ends the connection

bool caseEqual(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Any length of this many digits fits in 64 bits; a longer one is no real body.
constexpr size_t kMaxLengthDigits = 18;

// Whether the HTTP library reads a body for the request's method.
bool readsBody(const httplib::Request& req) {
  return req.method == "POST" || req.method == "PUT" || req.method == "PATCH" ||
         req.method == "PRI" || (req.method == "DELETE" && req.has_header("Content-Length"));
}

// Why the request's body cannot be told apart from what follows it, or nullopt.
// The HTTP library reads a chunked body when Transfer-Encoding says "chunked"
// in any case, else Content-Length bytes; it reads no body at all for GET,
// HEAD, OPTIONS and a DELETE without a length, so bytes sent as one would be
// read as the next request.
std::optional<std::string> framingRefusal(const httplib::Request& req) {
  for (const auto& [name, value] : req.headers)
    if (name.find_first_of(" \t") != std::string::npos) return "bad header name";
  const size_t chunked = req.get_header_value_count("Transfer-Encoding");
  const size_t lengths = req.get_header_value_count("Content-Length");
  if (chunked > 1 || lengths > 1 || (chunked && lengths)) return "ambiguous request length";
  if (chunked && !caseEqual(req.get_header_value("Transfer-Encoding"), "chunked"))
    return "unsupported Transfer-Encoding";
  bool body = chunked > 0;
  if (lengths) {
    const std::string n = req.get_header_value("Content-Length");
    if (n.empty() || n.size() > kMaxLengthDigits ||
        n.find_first_not_of("0123456789") != std::string::npos)
      return "bad Content-Length";
    body = body || n.find_first_not_of('0') != std::string::npos;
  }
  if (body && !readsBody(req)) return "request body not allowed";
  return std::nullopt;
}

// Waits until fd is ready for events or the time is up; false on time-out or error.
bool waitFor(int fd, short events, Clock::duration within) {
  const auto until = Clock::now() + within;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left < 0) return false;
    pollfd p{fd, events, 0};
    const int rc = ::poll(&p, 1, int(std::min<long long>(left, 60'000)));
    if (rc > 0) return (p.revents & (events | POLLHUP | POLLERR)) != 0;
    if (rc < 0 && errno != EINTR) return false;
  }
}

void addressOf(int fd, bool peer, std::string& ip, int& port) {
  sockaddr_storage a{};
  socklen_t n = sizeof a;
  const int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &n)
                      : ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  if (rc != 0) return;
  char text[INET6_ADDRSTRLEN] = {};
  if (a.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
    ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    port = ntohs(v4->sin_port);
  } else if (a.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
    ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    port = ntohs(v6->sin6_port);
  }
  ip = text;
}

// One connection's stream. Reads are buffered, so bytes of a pipelined next
// request stay for it. Until the blank line that ends the headers, reads stop
// at the header deadline; after it, at the body deadline.
class DeadlineStream : public httplib::Stream {
 public:
  DeadlineStream(int fd, const ConnectionLimits& limits) : fd_(fd), limits_(limits) {}

  // Starts the clock of the next request.
  void beginRequest() {
    start_ = Clock::now();
    inHeaders_ = true;
    blankLine_ = 0;
  }
  bool buffered() const { return begin_ < end_; }

  bool is_readable() const override { return buffered() || waitFor(fd_, POLLIN, readWindow()); }
  bool is_writable() const override { return waitFor(fd_, POLLOUT, limits_.write); }

  ssize_t read(char* ptr, size_t size) override {
    if (!buffered()) {
      if (!is_readable()) return -1;
      const ssize_t n = receive(buffer_.data(), buffer_.size());
      if (n <= 0) return n;
      begin_ = 0;
      end_ = size_t(n);
    }
    const size_t n = std::min(size, end_ - begin_);
    std::memcpy(ptr, buffer_.data() + begin_, n);
    begin_ += n;
    if (inHeaders_) watchHeaders(ptr, n);
    return ssize_t(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    for (;;) {
      const ssize_t n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
      if (n >= 0 || errno != EINTR) return n;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    addressOf(fd_, true, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    addressOf(fd_, false, ip, port);
  }
  socket_t socket() const override { return fd_; }

 private:
  int fd_;
  const ConnectionLimits& limits_;
  Clock::time_point start_ = Clock::now();
  bool inHeaders_ = true;
  int blankLine_ = 0;  // how much of "\r\n\r\n" was seen last
  std::array<char, 4096> buffer_{};
  size_t begin_ = 0, end_ = 0;

  Clock::duration readWindow() const {
    const auto deadline = start_ + (inHeaders_ ? limits_.headers : limits_.body);
    return std::min<Clock::duration>(limits_.read, deadline - Clock::now());
  }

  ssize_t receive(char* to, size_t size) {
    for (;;) {
      const ssize_t n = ::recv(fd_, to, size, 0);
      if (n >= 0 || errno != EINTR) return n;
    }
  }

  void watchHeaders(const char* p, size_t n) {
    static constexpr char kEnd[] = "\r\n\r\n";
    for (size_t i = 0; i < n && inHeaders_; ++i) {
      if (p[i] == kEnd[blankLine_]) {
        if (++blankLine_ == 4) inHeaders_ = false;
      } else {
        blankLine_ = p[i] == '\r' ? 1 : 0;
      }
    }
  }
};

}  // namespace

HttpServer::HttpServer() {
  listenerSettings(*this);
  set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    tRouted = true;
    const auto refusal = framingRefusal(req);
    if (!refusal) {
      // A request with neither a length nor chunks has no body; the library
      // would take everything up to the connection's end as one, waiting for it.
      // The request is the library's own, not const, until it is routed.
      if (readsBody(req) && !req.has_header("Content-Length") &&
          !req.has_header("Transfer-Encoding"))
        const_cast<httplib::Request&>(req).set_header("Content-Length", "0");
      return HandlerResponse::Unhandled;
    }
    res.set_header("Connection", "close");
    errJSON(res, 400, *refusal);
    return HandlerResponse::Handled;
  });
  // An answer the library gave before routing (to a request line or header it
  // could not read) ends the connection too: what follows may be anything.
  set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
    if (tRouted && res.get_header_value("Connection") != "close") return;
    tCloseAfter = true;
    res.headers.erase("Keep-Alive");
    res.headers.erase("Connection");
    res.set_header("Connection", "close");
  });
}

bool HttpServer::bind_to_port(const std::string& host, int port, int socket_flags) {
  return httplib::Server::bind_to_port(host, port, socket_flags) &&
         ::listen(svr_sock_, kListenBacklog) == 0;
}

int HttpServer::bind_to_any_port(const std::string& host, int socket_flags) {
  const int port = httplib::Server::bind_to_any_port(host, socket_flags);
  return port > 0 && ::listen(svr_sock_, kListenBacklog) == 0 ? port : -1;
}

bool HttpServer::process_and_close_socket(socket_t sock) {
  DeadlineStream stream(sock, limits_);
  bool ok = false;
  // Nothing may leave the worker: a failure here ends this connection only.
  try {
    for (size_t left = keep_alive_max_count_; left > 0 && svr_sock_ != INVALID_SOCKET; --left) {
      if (!stream.buffered() && !waitFor(sock, POLLIN, limits_.idle)) break;
      stream.beginRequest();
      tRouted = tCloseAfter = false;
      bool closed = false;
      ok = process_request(stream, left == 1, closed, nullptr);
      if (!ok || closed || tCloseAfter) break;
    }
  } catch (...) {
    ok = false;
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ok;
}

}  // namespace qv::web
