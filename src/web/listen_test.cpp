// The listener's socket settings and connection loop, checked from both ends of a connection.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "web/internal.h"

namespace qv::web {
namespace {

// The port of a socket's own or its peer's address; 0 when not a TCP socket.
int portOf(int fd, bool peer) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  const int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &n)
                      : ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  return rc == 0 && a.sin_family == AF_INET ? ntohs(a.sin_port) : 0;
}

TEST(Listener, AcceptedConnectionsSendWithoutDelay) {
  HttpServer http;
  http.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("ok", "text/plain");
  });
  const int port = http.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread t([&] { http.listen_after_bind(); });
  while (!http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  // One answered request on a kept-alive connection; then find the server's
  // end of it among this process's descriptors.
  auto client = std::make_unique<httplib::Client>("127.0.0.1", port);
  client->set_keep_alive(true);
  ASSERT_EQ(client->Get("/")->status, 200);
  int clientPort = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(e.path().filename().string());
    if (portOf(fd, true) == port) clientPort = portOf(fd, false);
  }
  ASSERT_GT(clientPort, 0);
  int served = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(e.path().filename().string());
    if (portOf(fd, false) != port || portOf(fd, true) != clientPort) continue;
    int on = 0;
    socklen_t n = sizeof on;
    ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &n), 0);
    EXPECT_NE(on, 0) << "Nagle's algorithm holds back small writes";
    ++served;
  }
  EXPECT_EQ(served, 1);
  // Closed by the library's own destructor: stop() unlocks inline a mutex the
  // library locked, which the thread sanitizer cannot pair up.
  client.reset();
  http.stop();
  t.join();
}

// A listener with short limits, answering GET / and POST /echo.
class Limited {
 public:
  explicit Limited(const ConnectionLimits& limits) {
    http_.setLimits(limits);
    http_.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("ok", "text/plain");
    });
    http_.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.body, "text/plain");
    });
    port_ = http_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { http_.listen_after_bind(); });
    while (!http_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Limited() {
    http_.stop();
    thread_.join();
  }
  int connect() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port_));
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    return ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? fd : -1;
  }

 private:
  HttpServer http_;
  int port_ = 0;
  std::thread thread_;
};

// Everything the server sends until it closes the connection or 10 s pass.
std::string readAll(int fd) {
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, size_t(n));
  return out;
}

// A request that trickles in, each byte well within the per-read limit, is
// cut off once its headers (or its body) take longer than their deadline.
TEST(Listener, TrickledRequestsAreCutOffAtTheirDeadline) {
  ConnectionLimits limits;
  limits.headers = std::chrono::milliseconds(300);
  limits.body = std::chrono::milliseconds(600);
  Limited server(limits);
  const struct {
    std::string sent, trickled;
  } cases[] = {
      {"GET / HTTP/1.1\r\n", "Host: 127.0.0.1\r\nX-Slow: " + std::string(200, 'a') + "\r\n\r\n"},
      {"POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 200\r\n\r\n",
       std::string(200, 'b')},
  };
  for (const auto& c : cases) {
    const int fd = server.connect();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, c.sent.data(), c.sent.size(), MSG_NOSIGNAL), ssize_t(c.sent.size()));
    size_t sent = 0;
    for (; sent < c.trickled.size(); ++sent) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      if (::send(fd, &c.trickled[sent], 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1) break;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 0) > 0) break;  // answered or closed early
    }
    const std::string answer = readAll(fd);
    ::close(fd);
    EXPECT_LT(sent, c.trickled.size()) << c.sent << "the server waited for the whole request";
    EXPECT_EQ(answer.find("200 OK"), std::string::npos) << answer;
  }
}

// Reads are buffered per connection: a second request sent in the same
// packet as the first is answered too, in order.
TEST(Listener, PipelinedRequestsAreAllAnswered) {
  Limited server(ConnectionLimits{});
  const int fd = server.connect();
  ASSERT_GE(fd, 0);
  const std::string two =
      "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n\r\nfirst"
      "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(::send(fd, two.data(), two.size(), MSG_NOSIGNAL), ssize_t(two.size()));
  const std::string answer = readAll(fd);
  ::close(fd);
  const size_t first = answer.find("\r\n\r\nfirst"), second = answer.find("\r\n\r\nok");
  EXPECT_NE(first, std::string::npos) << answer;
  EXPECT_NE(second, std::string::npos) << answer;
  EXPECT_LT(first, second);
}

// Connections made while the listener is busy wait to be accepted, however
// many come at once: with the library's queue of 5 the rest were dropped.
TEST(Listener, ABurstOfConnectionsIsHeldUntilAccepted) {
  constexpr int kBurst = 32;
  HttpServer http;
  http.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("ok", "text/plain");
  });
  const int port = http.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  // Nothing accepts yet: each connection completes only if the system holds it.
  std::vector<int> fds;
  for (int i = 0; i < kBurst; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fds.push_back(fd);
  }
  int connected = 0;
  for (int fd : fds) {
    pollfd p{fd, POLLOUT, 0};
    int err = 0;
    socklen_t n = sizeof err;
    if (::poll(&p, 1, 500) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &n) == 0 &&
        err == 0)
      ++connected;
  }
  ASSERT_EQ(connected, kBurst);

  std::thread t([&] { http.listen_after_bind(); });
  const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  int answered = 0;
  for (int fd : fds) {
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    if (readAll(fd).find("\r\n\r\nok") != std::string::npos) ++answered;
    ::close(fd);
  }
  EXPECT_EQ(answered, kBurst);
  http.stop();
  t.join();
}

}  // namespace
}  // namespace qv::web
