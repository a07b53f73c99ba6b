// The listener's own connection loop. The HTTP library times out each read on
// its own, so a client that sends one header byte every few seconds would hold
// its worker for ever; here a request's headers, and then its body, each have
// a deadline as a whole.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "web/internal.h"

namespace qv::web {

namespace {

using Clock = std::chrono::steady_clock;

// Waits until fd is ready for events or the time is up; false on time-out or error.
bool waitFor(int fd, short events, Clock::duration within) {
  const auto until = Clock::now() + within;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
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

  void get_remote_ip_and_port(std::string& ip, int& port) const override { addressOf(fd_, true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { addressOf(fd_, false, ip, port); }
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

HttpServer::HttpServer() { listenerSettings(*this); }

bool HttpServer::process_and_close_socket(socket_t sock) {
  DeadlineStream stream(sock, limits_);
  bool ok = false;
  for (size_t left = keep_alive_max_count_; left > 0 && svr_sock_ != INVALID_SOCKET; --left) {
    if (!stream.buffered() && !waitFor(sock, POLLIN, limits_.idle)) break;
    stream.beginRequest();
    bool closed = false;
    ok = process_request(stream, left == 1, closed, nullptr);
    if (!ok || closed) break;
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ok;
}

}  // namespace qv::web
