// The listener's socket settings, checked on the server's side of a connection.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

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
  httplib::Server http;
  listenerSettings(http);
  http.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  const int port = http.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread t([&] { http.listen_after_bind(); });
  while (!http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  // One answered request on a kept-alive connection; then find the server's
  // end of it among this process's descriptors.
  httplib::Client client("127.0.0.1", port);
  client.set_keep_alive(true);
  ASSERT_EQ(client.Get("/")->status, 200);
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
  client.stop();
  http.stop();
  t.join();
}

}  // namespace
}  // namespace qv::web
