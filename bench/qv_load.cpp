// A light load client for the scale walk: N kept-alive connections send the
// paths read from standard input (one per line, dealt out in turn) and print
// each answer's latency in ms, one per line. Written in C++ so that the
// clients' own work does not crowd the server off a small machine's cores.
//
// usage: qv_load PORT CLIENTS [SECONDS]   (each client stops after SECONDS, default 15)
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: qv_load PORT CLIENTS [SECONDS]\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const int clients = std::max(1, std::atoi(argv[2]));
  const double seconds = argc > 3 ? std::atof(argv[3]) : 15.0;
  std::vector<std::string> paths;
  for (std::string line; std::getline(std::cin, line);)
    if (!line.empty()) paths.push_back(line);

  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(seconds));
  std::vector<std::vector<double>> times(static_cast<size_t>(clients));
  std::vector<std::string> errors(static_cast<size_t>(clients));
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      httplib::Client cli("127.0.0.1", port);
      cli.set_keep_alive(true);
      cli.set_read_timeout(600, 0);
      for (size_t i = size_t(c); i < paths.size(); i += size_t(clients)) {
        if (Clock::now() > end) break;
        const auto t = Clock::now();
        const auto r = cli.Get(paths[i]);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t).count();
        if (!r || r->status != 200) {
          errors[size_t(c)] =
              paths[i] + ": " + (r ? std::to_string(r->status) : httplib::to_string(r.error()));
          return;
        }
        times[size_t(c)].push_back(ms);
      }
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& e : errors)
    if (!e.empty()) {
      std::fprintf(stderr, "qv_load: %s\n", e.c_str());
      return 1;
    }
  for (const auto& ts : times)
    for (double ms : ts) std::printf("%.3f\n", ms);
  return 0;
}
