// bench_http: a small HTTP/1.1 client for the benchmarks. It times requests
// over keep-alive connections to 127.0.0.1 and prints one JSON object per
// line, for bench/bench.py to read.
//
//   bench_http latency PORT WARMUP KIND...
//       KIND is "name|METHOD|PATH|COUNT|STATUS|BODY". The kinds are sent over
//       one connection, interleaved evenly, so that they see the same machine;
//       each reply must have the given status. Two more methods make the same
//       UDS exchange as POST /read inside this process, without HTTP, through
//       the driver library named by $BENCH_DRIVER (the simulated vehicle picks
//       its scenario from PASSTHRU_SIM_SCENARIO); PATH is then the DID in hex
//       and STATUS is ignored:
//         "transport": udsRequest, the helper's own exchange with 7E0/7E8;
//         "driver":    the driver calls alone (clear the receive buffer,
//                      write, read until the answer).
//       Prints per kind the count, the failures, the median and 99th
//       percentile round trip and every round trip, in microseconds.
//   bench_http load PORT REQUESTS CONNECTIONS THREADS
//       Sends REQUESTS requests (GET /status, an OPTIONS preflight and
//       POST /read in turn) over CONNECTIONS keep-alive connections opened one
//       after another by THREADS threads. Prints the count and the failures.
//   bench_http listen PORT RUNS PROGRAM ARGS...
//       Starts PROGRAM RUNS times and times each start until a TCP connection
//       to PORT is accepted, polling every 100 microseconds; the program is
//       killed after each run.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <memory>
#include <vector>

#include "passthru/session.h"
#include "transport/iso15765.h"
#include "transport/message.h"

namespace {

using Clock = std::chrono::steady_clock;

double microsSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

// A connected socket to 127.0.0.1:port with Nagle off, or -1.
int dial(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// One keep-alive connection that sends a request and reads its whole reply.
class Connection {
 public:
  explicit Connection(int port) : fd_(dial(port)) {}
  ~Connection() {
    if (fd_ >= 0) close(fd_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool ok() const { return fd_ >= 0; }

  // Sends `request` (complete bytes) and returns the reply's status, or -1
  // when the connection failed or the reply is not HTTP.
  int exchange(const std::string& request) {
    if (!sendAll(request)) return -1;
    size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return -1;
    }
    if (buf_.compare(0, 9, "HTTP/1.1 ") != 0 || buf_.size() < 12) return -1;
    int status = std::atoi(buf_.c_str() + 9);
    size_t length = 0;
    std::string head = buf_.substr(0, end);
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t at = head.find("\r\ncontent-length:");
    if (at != std::string::npos) length = std::strtoul(head.c_str() + at + 17, nullptr, 10);
    size_t total = end + 4 + length;
    while (buf_.size() < total) {
      if (!fill()) return -1;
    }
    buf_.erase(0, total);
    return status;
  }

 private:
  bool sendAll(const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
      ssize_t n = send(fd_, s.data() + done, s.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  bool fill() {
    char tmp[16384];
    ssize_t n = recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf_.append(tmp, static_cast<size_t>(n));
    return true;
  }

  int fd_;
  std::string buf_;
};

std::string request(const std::string& method, const std::string& path, const std::string& body) {
  std::string r = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (method == "OPTIONS") {
    r += "Origin: https://app.tarnwick.com\r\nAccess-Control-Request-Method: POST\r\n"
         "Access-Control-Request-Headers: content-type\r\n";
  }
  if (method == "POST") r += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  return r + "\r\n" + body;
}

// The in-process session for the "transport" and "driver" kinds.
constexpr uint32_t kTx = 0x7E0, kRx = 0x7E8;

std::unique_ptr<j2534> openDriver() {
  const char* lib = std::getenv("BENCH_DRIVER");
  if (!lib) {
    std::fprintf(stderr, "BENCH_DRIVER is not set\n");
    return nullptr;
  }
  auto opened = j2534::openJ2534(lib);
  if (!opened.err.ok()) {
    std::fprintf(stderr, "open %s: %s\n", lib, opened.err.text().c_str());
    return nullptr;
  }
  // The filter for 7E0/7E8 is installed once, as in the helper after its first /read.
  if (!selectEcu(*opened.value, kTx, kRx).ok()) {
    std::fprintf(stderr, "cannot install the flow-control filter\n");
    return nullptr;
  }
  return std::move(opened.value);
}

// The driver calls of one exchange without the helper's transport code.
// True when an answer came.
bool driverExchange(j2534& j, const Bytes& req) {
  j.ioctl(j.chanID, CLEAR_RX_BUFFER, nullptr, nullptr);
  passthruMsg m = canMsg(j, kTx, req);
  uint32_t n = 1;
  if (j.writeMsgs(&m, &n, 1000) != 0) return false;
  for (int tries = 0; tries < 10; ++tries) {
    passthruMsg in{};
    n = 1;
    j.readMsgs(&in, &n, 200);
    if (n == 1 && in.DataSize > 4) return true;
  }
  return false;
}

struct Kind {
  std::string name;
  enum { Http, Transport, Driver } how = Http;
  std::string bytes;  // the request (Http)
  Bytes uds;          // the UDS request (Transport, Driver)
  size_t count = 0;
  int status = 200;
  std::vector<double> micros;
  size_t bad = 0;
};

// Splits "a|b|c" at the first `parts - 1` bars.
std::vector<std::string> split(const std::string& s, size_t parts) {
  std::vector<std::string> out;
  size_t from = 0;
  while (out.size() + 1 < parts) {
    size_t bar = s.find('|', from);
    if (bar == std::string::npos) break;
    out.push_back(s.substr(from, bar - from));
    from = bar + 1;
  }
  out.push_back(s.substr(from));
  return out;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  // nearest rank
  size_t rank = static_cast<size_t>(std::max(1.0, std::ceil(p / 100.0 * static_cast<double>(v.size()))));
  return v[std::min(rank, v.size()) - 1];
}

int latency(int port, size_t warmup, const std::vector<std::string>& kindArgs) {
  std::vector<Kind> kinds;
  for (const auto& arg : kindArgs) {
    auto f = split(arg, 6);
    if (f.size() != 6) {
      std::fprintf(stderr, "bad kind: %s\n", arg.c_str());
      return 2;
    }
    Kind k;
    k.name = f[0];
    if (f[1] == "transport" || f[1] == "driver") {
      k.how = f[1] == "transport" ? Kind::Transport : Kind::Driver;
      unsigned did = static_cast<unsigned>(std::strtoul(f[2].c_str(), nullptr, 16));
      k.uds = {0x22, static_cast<uint8_t>(did >> 8), static_cast<uint8_t>(did)};
    } else {
      k.bytes = request(f[1], f[2], f[5]);
    }
    k.count = std::strtoul(f[3].c_str(), nullptr, 10);
    k.status = std::atoi(f[4].c_str());
    kinds.push_back(std::move(k));
  }
  std::unique_ptr<j2534> session;
  for (const auto& k : kinds) {
    if (k.how != Kind::Http && !session && !(session = openDriver())) return 1;
  }
  // One exchange of kind k: the HTTP status, 200 for a good in-process
  // exchange, 0 for a failed one, -1 for a broken connection.
  auto once = [&](Connection& c, const Kind& k) {
    switch (k.how) {
      case Kind::Transport:
        return udsRequest(*session, kTx, kRx, k.uds).value.empty() ? 0 : k.status;
      case Kind::Driver:
        return driverExchange(*session, k.uds) ? k.status : 0;
      default:
        return c.exchange(k.bytes);
    }
  };
  // Spread each kind evenly over the run: request i of kind k sits at (i + 0.5) / count.
  std::vector<std::pair<double, size_t>> order;
  for (size_t k = 0; k < kinds.size(); ++k) {
    for (size_t i = 0; i < kinds[k].count; ++i) order.emplace_back((static_cast<double>(i) + 0.5) / kinds[k].count, k);
  }
  std::stable_sort(order.begin(), order.end());

  Connection c(port);
  if (!c.ok()) {
    std::fprintf(stderr, "cannot connect to port %d\n", port);
    return 1;
  }
  for (size_t i = 0; i < warmup; ++i) {
    for (const auto& k : kinds) once(c, k);
  }
  for (const auto& o : order) {
    Kind& k = kinds[o.second];
    auto t0 = Clock::now();
    int status = once(c, k);
    double us = microsSince(t0);
    if (status < 0) {
      std::fprintf(stderr, "connection failed during %s\n", k.name.c_str());
      return 1;
    }
    if (status != k.status) ++k.bad;
    k.micros.push_back(us);
  }
  for (const auto& k : kinds) {
    std::printf("{\"name\":\"%s\",\"n\":%zu,\"bad\":%zu,\"p50_us\":%.1f,\"p99_us\":%.1f,\"samples_us\":[",
                k.name.c_str(), k.micros.size(), k.bad, percentile(k.micros, 50), percentile(k.micros, 99));
    for (size_t i = 0; i < k.micros.size(); ++i) std::printf("%s%.1f", i ? "," : "", k.micros[i]);
    std::printf("]}\n");
  }
  return 0;
}

int load(int port, size_t requests, size_t connections, size_t threads) {
  const std::string mix[] = {
      request("GET", "/status", ""),
      request("OPTIONS", "/read", ""),
      request("POST", "/read", R"({"Tx":"7E0","Rx":"7E8","Did":61696})"),
  };
  std::atomic<size_t> nextConnection{0}, failures{0}, sent{0};
  size_t perConnection = (requests + connections - 1) / connections;
  auto worker = [&] {
    for (size_t conn; (conn = nextConnection++) < connections;) {
      size_t first = conn * perConnection;
      size_t last = std::min(requests, first + perConnection);
      if (first >= last) break;
      Connection c(port);
      for (size_t i = first; i < last; ++i) {
        int status = c.ok() ? c.exchange(mix[i % 3]) : -1;
        ++sent;
        if (status != 200 && status != 204) ++failures;
      }
    }
  };
  auto t0 = Clock::now();
  std::vector<std::thread> pool;
  for (size_t t = 0; t < threads; ++t) pool.emplace_back(worker);
  for (auto& t : pool) t.join();
  std::printf("{\"requests\":%zu,\"failures\":%zu,\"seconds\":%.2f}\n", sent.load(), failures.load(),
              microsSince(t0) / 1e6);
  return failures ? 1 : 0;
}

int listenTimes(int port, size_t runs, char** argv) {
  std::vector<double> micros;
  for (size_t r = 0; r < runs; ++r) {
    auto t0 = Clock::now();
    pid_t pid = fork();
    if (pid < 0) return 1;
    if (pid == 0) {
      int devnull = open("/dev/null", O_RDWR);
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(devnull, 2);
      execv(argv[0], argv);
      _exit(127);
    }
    bool up = false;
    while (microsSince(t0) < 5e6) {
      int fd = dial(port);
      if (fd >= 0) {
        close(fd);
        up = true;
        break;
      }
      int status;
      if (waitpid(pid, &status, WNOHANG) == pid) break;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    double us = microsSince(t0);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    if (!up) {
      std::fprintf(stderr, "%s did not listen on port %d\n", argv[0], port);
      return 1;
    }
    micros.push_back(us);
  }
  std::printf("{\"runs\":%zu,\"p50_us\":%.1f,\"p99_us\":%.1f,\"min_us\":%.1f,\"max_us\":%.1f}\n", micros.size(),
              percentile(micros, 50), percentile(micros, 99), percentile(micros, 0), percentile(micros, 100));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  std::string mode = argc > 2 ? argv[1] : "";
  if (mode == "latency" && argc >= 5) {
    return latency(std::atoi(argv[2]), std::strtoul(argv[3], nullptr, 10), std::vector<std::string>(argv + 4, argv + argc));
  }
  if (mode == "load" && argc == 6) {
    return load(std::atoi(argv[2]), std::strtoul(argv[3], nullptr, 10), std::strtoul(argv[4], nullptr, 10),
                std::strtoul(argv[5], nullptr, 10));
  }
  if (mode == "listen" && argc >= 5) {
    return listenTimes(std::atoi(argv[2]), std::strtoul(argv[3], nullptr, 10), argv + 4);
  }
  std::fprintf(stderr,
               "usage: bench_http latency PORT WARMUP 'name|METHOD|PATH|COUNT|STATUS|BODY'...\n"
               "       bench_http load PORT REQUESTS CONNECTIONS THREADS\n"
               "       bench_http listen PORT RUNS PROGRAM ARGS...\n");
  return 2;
}
