/*
 * Drives the helper program as a child process and talks to it the way the end-to-end tests need.
 * `spawn` and `waitFor` start and reap processes with their output sent to files under `workDir`,
 * and `runCommand`/`runHelper` run one to completion while `HelperProcess` keeps a serving one
 * alive until its port answers. Drivers and the simulated vehicle are set up through files: JSON
 * registrations or a Wine registry import, plus `scenario.json`, whose path `helperEnv` hands to
 * the helper. The driver's `trace.jsonl` is read back from a byte mark. `http` is a minimal
 * HTTP/1.1 client on a fresh loopback connection to port 27534.
 */
#include "harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// The parent's environment, which `spawn` copies before applying overrides.
extern char** environ;

namespace fs = std::filesystem;

namespace e2e {

namespace {

// An unset variable and one set to an empty value both give "".
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Throws for a variable that is unset or empty, so callers get a non-empty value or an exception.
std::string required(const char* name) {
  std::string v = env(name);
  if (v.empty()) throw std::runtime_error(std::string("environment variable ") + name + " is not set");
  return v;
}

// A file that cannot be opened gives an empty string, so a missing output or trace file reads as
// "".
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// These two paths reach the simulated driver only through `helperEnv`, which converts them with
// `helperPath`.
std::string scenarioFile() { return workDir() + "/scenario.json"; }
std::string traceFile() { return workDir() + "/trace.jsonl"; }

// The program and its arguments for running the helper on this target.
std::vector<std::string> helperArgv(const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  // Under Wine the loader is the program and the helper becomes its first argument, since `execve`
  // needs a real executable path.
  if (underWine()) argv.push_back(wineLoader());
  argv.push_back(helperProgram());
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// The empty XDG values make `spawn` remove those variables from the inherited environment, leaving
// HOME as the only location pointed at the scratch folder. Entries in `extra` are applied last, so
// they override these, and an empty one removes the variable.
std::map<std::string, std::string> helperEnv(const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> e;
  e["PASSTHRU_SIM_SCENARIO"] = helperPath(scenarioFile());
  e["PASSTHRU_SIM_TRACE"] = helperPath(traceFile());
  if (underWine()) {
    e["WINEDEBUG"] = "-all";
  } else {
    e["HOME"] = helperHome();
    e["XDG_CONFIG_HOME"] = "";
    e["XDG_DATA_HOME"] = "";
  }
  for (const auto& kv : extra) e[kv.first] = kv.second;
  return e;
}

// Starts argv with env overrides (an empty value removes the variable) and
// stdout/stderr sent to the given files. Returns the pid.
int spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& overrides,
          const std::string& outFile, const std::string& errFile) {
  // The parent environment goes into a sorted map; an entry without '=' is dropped.
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    size_t eq = kv.find('=');
    if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& kv : overrides) {
    if (kv.second.empty()) {
      vars.erase(kv.first);
    } else {
      vars[kv.first] = kv.second;
    }
  }
  // The environment strings are built before the fork, so the child only takes pointers into them.
  std::vector<std::string> envStrings;
  for (const auto& kv : vars) envStrings.push_back(kv.first + "=" + kv.second);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  // In the child, stdin is /dev/null and stdout/stderr go to the truncated files. `setpgid` makes
  // the child lead its own process group, so `kill(-pid, ...)` also reaches processes it starts.
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    setpgid(0, 0);
    std::vector<char*> a, e;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    for (const auto& s : envStrings) e.push_back(const_cast<char*>(s.c_str()));
    e.push_back(nullptr);
    // `execve` does not search PATH, so argv[0] must be a path. If it fails, the child exits with
    // 127, which the parent sees as status 127.
    execve(a[0], a.data(), e.data());
    _exit(127);
  }
  return pid;
}

// A process killed by a signal maps to 128 plus the signal number; for example, SIGKILL (9) gives
// 137.
int exitStatus(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  return 128 + WTERMSIG(raw);
}

// Waits for pid up to `limit`; the exit status, or -1 when it still runs.
int waitFor(int pid, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    int raw = 0;
    pid_t r = waitpid(pid, &raw, WNOHANG);
    // Polls with WNOHANG every 20 ms. A limit of 0 makes one poll, and -2 means `waitpid` failed,
    // for instance because the pid was already reaped.
    if (r == pid) return exitStatus(raw);
    if (r < 0) return -2;
    if (std::chrono::steady_clock::now() >= end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Escapes backslashes and quotes for a .reg string value; for example, Z:\tmp\a.dll becomes
// Z:\\tmp\\a.dll.
std::string regText(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

bool underWine() { return env("E2E_TARGET") == "wine"; }

// Under Wine, /tmp/x becomes Z:\tmp\x; natively the path is returned unchanged.
std::string helperPath(const std::string& unixPath) {
  if (!underWine()) return unixPath;
  std::string p = "Z:" + unixPath;
  for (char& c : p) {
    if (c == '/') c = '\\';
  }
  return p;
}

std::string helperProgram() { return required("E2E_HELPER"); }
std::string wineLoader() { return required("E2E_WINE"); }

std::string simLibrary(const std::string& variant) {
  if (variant == "nostop") return helperPath(required("E2E_SIM_NOSTOP"));
  if (variant == "noread") return helperPath(required("E2E_SIM_NOREAD"));
  return helperPath(required("E2E_SIM"));
}

const std::string& workDir() {
  // Never destroyed: exit runs handlers and static destructors in reverse
  // order of registration, so a static string's destructor (registered once
  // its initializer, which registers the handler below, has returned) would
  // free the path before the handler reads it.
  static const std::string& dir = *new std::string([] {
    // `mkdtemp` replaces the XXXXXX in place, which is why it writes into the string's own buffer.
    std::string tmpl = (fs::temp_directory_path() / "tarnwick-e2e-XXXXXX").string();
    if (!mkdtemp(&tmpl[0])) throw std::runtime_error("mkdtemp failed");
    fs::create_directories(tmpl + "/home");
    // The handler reads `dir`, which is initialized by the time exit runs it. Setting E2E_KEEP to
    // any non-empty value keeps the folder.
    std::atexit([] {
      std::error_code ec;
      if (env("E2E_KEEP").empty()) fs::remove_all(dir, ec);
    });
    return tmpl;
  }());
  return dir;
}

std::string helperHome() { return workDir() + "/home"; }

void setDrivers(const std::vector<DriverEntry>& drivers) {
  // Natively, the folder is wiped and one `<key>.json` per driver is written, so drivers from an
  // earlier call never survive.
  if (!underWine()) {
    std::string folder = helperHome() + "/.passthru";
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const auto& d : drivers) {
      Json doc = Json::object();
      doc["FUNCTION_LIB"] = d.library;
      if (!d.name.empty()) doc["NAME"] = d.name;
      if (!d.vendor.empty()) doc["VENDOR"] = d.vendor;
      writeFile(folder + "/" + d.key + ".json", doc.dump());
    }
    return;
  }
  // Under Wine, the [-...] sections first delete both registry roots; then each driver's key is
  // added under the root its `wow64` flag picks.
  std::string reg = "Windows Registry Editor Version 5.00\r\n\r\n";
  reg += "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\PassThruSupport.04.04]\r\n\r\n";
  reg += "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\PassThruSupport.04.04]\r\n\r\n";
  for (const auto& d : drivers) {
    std::string root = d.wow64 ? "SOFTWARE\\WOW6432Node\\PassThruSupport.04.04" : "SOFTWARE\\PassThruSupport.04.04";
    reg += "[HKEY_LOCAL_MACHINE\\" + root + "\\" + d.key + "]\r\n";
    reg += "\"FunctionLibrary\"=\"" + regText(d.library) + "\"\r\n";
    if (!d.name.empty()) reg += "\"Name\"=\"" + regText(d.name) + "\"\r\n";
    if (!d.vendor.empty()) reg += "\"Vendor\"=\"" + regText(d.vendor) + "\"\r\n";
    reg += "\r\n";
  }
  std::string file = workDir() + "/drivers.reg";
  writeFile(file, reg);
  // `regedit /S` imports the file without prompting; a non-zero status throws with regedit's
  // stderr.
  auto r = runCommand({required("E2E_WINE"), "regedit", "/S", helperPath(file)}, {{"WINEDEBUG", "-all"}});
  if (r.status != 0) throw std::runtime_error("regedit failed: " + r.err);
}

void setScenario(const Json& scenario) { writeFile(scenarioFile(), scenario.dump(2)); }

// E2E_SOURCE_DIR is a compile-time macro, concatenated with the literal.
void useDefaultScenario() { writeFile(scenarioFile(), readFile(E2E_SOURCE_DIR "/passthru-sim/default_vehicle.json")); }

// The mark is the trace file's byte size, or 0 when the file does not exist yet.
size_t traceMark() {
  std::error_code ec;
  auto size = fs::file_size(traceFile(), ec);
  return ec ? 0 : static_cast<size_t>(size);
}

std::vector<Json> traceSince(size_t mark) {
  std::string all = readFile(traceFile());
  std::vector<Json> out;
  // A mark past the current size, for instance after the file was recreated, yields no entries.
  // Lines that fail to parse (parse without exceptions) are skipped.
  if (mark > all.size()) return out;
  std::istringstream lines(all.substr(mark));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    Json j = Json::parse(line, nullptr, false);
    if (!j.is_discarded()) out.push_back(j);
  }
  return out;
}

std::vector<Json> callsOf(const std::vector<Json>& trace, const std::string& fn) {
  std::vector<Json> out;
  for (const auto& j : trace) {
    // An entry without a string "fn" gets the default "" and so never matches a real name.
    if (j.value("fn", "") == fn) out.push_back(j);
  }
  return out;
}

void expectFlowFilter(const std::vector<Json>& trace, const std::string& pattern, const std::string& flow) {
  auto filters = callsOf(trace, "PassThruStartMsgFilter");
  // `ASSERT_EQ` returns from this void helper, so the field checks only run once exactly one
  // filter exists.
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(filters[0]["type"], 3);
  EXPECT_EQ(filters[0]["mask"]["data"], "1fffffff");
  EXPECT_EQ(filters[0]["pattern"]["data"], pattern);
  EXPECT_EQ(filters[0]["flow"]["data"], flow);
}

std::string errorBody(const std::string& text) { return Json{{"error", text}}.dump() + "\n"; }

std::string obdBody(const std::string& protocol, const std::vector<std::string>& answers) {
  // `nlohmann::json` dumps keys in sorted order, which the byte-exact body comparisons in the
  // tests rely on. With no answers, "response" is "" and "responses" is [].
  Json reply = {{"protocol", protocol},
                {"response", answers.empty() ? "" : answers.front()},
                {"responses", Json::array()}};
  for (const auto& a : answers) reply["responses"].push_back(a);
  return reply.dump() + "\n";
}

ProcessResult runCommand(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                         std::chrono::seconds limit) {
  // The counter gives each call its own .out/.err files, so results never mix.
  static int counter = 0;
  std::string base = workDir() + "/cmd" + std::to_string(++counter);
  int pid = spawn(argv, env, base + ".out", base + ".err");
  ProcessResult r;
  r.status = waitFor(pid, limit);
  // On timeout, the process group and then the pid are killed and reaped; the status stays -1
  // while the output read so far is still returned.
  if (r.status == -1) {
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  r.out = readFile(base + ".out");
  r.err = readFile(base + ".err");
  return r;
}

ProcessResult runHelper(const std::vector<std::string>& args, std::chrono::seconds limit) {
  return runCommand(helperArgv(args), helperEnv({}), limit);
}

bool HelperProcess::start(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
  stop();
  failure_.clear();
  // A listener found before spawning would be mistaken for this helper, so starting fails instead.
  if (portOpen()) {
    failure_ = "something already listens on 127.0.0.1:27534";
    return false;
  }
  static int counter = 0;
  std::string base = workDir() + "/helper" + std::to_string(++counter);
  outFile_ = base + ".out";
  errFile_ = base + ".err";
  pid_ = spawn(helperArgv(args), helperEnv(env), outFile_, errFile_);
  status_ = -1;
  // Readiness means the port accepts a connection. An exit during the wait records the status and
  // stderr in `failure_`; Wine gets 180 s instead of 20 s.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(underWine() ? 180 : 20);
  while (std::chrono::steady_clock::now() < end) {
    if (portOpen()) return true;
    int s = waitFor(pid_, std::chrono::milliseconds(0));
    if (s >= 0) {
      status_ = s;
      pid_ = -1;
      failure_ = "helper exited with status " + std::to_string(s) + ": " + err();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  failure_ = "helper did not listen in time";
  stop();
  return false;
}

void HelperProcess::stop() {
  if (pid_ <= 0) return;
  // The group kill also reaches children of the helper. After reaping, the port is polled for up
  // to 200 × 25 ms = 5 s.
  kill(-pid_, SIGKILL);
  kill(pid_, SIGKILL);
  int raw = 0;
  waitpid(pid_, &raw, 0);
  pid_ = -1;
  // Under Wine the port is released once wineserver notices; wait for it.
  for (int i = 0; i < 200 && portOpen(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
}

bool HelperProcess::running() {
  if (pid_ <= 0) return false;
  // A process found ended is reaped here, and its status is kept for a later `wait`.
  int s = waitFor(pid_, std::chrono::milliseconds(0));
  if (s >= 0) {
    status_ = s;
    pid_ = -1;
    return false;
  }
  return true;
}

int HelperProcess::wait(std::chrono::seconds limit) {
  // Once the process has been reaped, this returns the saved status. A -2 from `waitFor` is passed
  // through without clearing `pid_`.
  if (pid_ <= 0) return status_;
  int s = waitFor(pid_, limit);
  if (s >= 0) {
    status_ = s;
    pid_ = -1;
  }
  return s;
}

std::string HelperProcess::out() const { return readFile(outFile_); }
std::string HelperProcess::err() const { return readFile(errFile_); }

bool portOpen() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(27534);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A successful connect is the only sign used that the helper listens.
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

HttpReply http(const std::string& method, const std::string& path, const std::string& body,
               const std::map<std::string, std::string>& headers, std::chrono::milliseconds limit) {
  HttpReply reply;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  timeval tv{};
  // The limit becomes a receive timeout, so it bounds each `recv`, not the whole exchange. A
  // failed connect returns status 0.
  tv.tv_sec = static_cast<long>(limit.count() / 1000);
  tv.tv_usec = static_cast<long>((limit.count() % 1000) * 1000);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(27534);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return reply;
  }
  std::string req = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:27534\r\nConnection: close\r\n";
  for (const auto& h : headers) req += h.first + ": " + h.second + "\r\n";
  // A POST always carries Content-Length, even with an empty body.
  if (!body.empty() || method == "POST") req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "\r\n" + body;
  size_t sent = 0;
  while (sent < req.size()) {
    // MSG_NOSIGNAL keeps a closed server socket from raising SIGPIPE in the test process.
    ssize_t n = send(fd, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string raw;
  char buf[65536];
  // The request asked for Connection: close, so the reply is read until the server closes or the
  // timeout hits.
  while (true) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    raw.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  size_t headEnd = raw.find("\r\n\r\n");
  if (headEnd == std::string::npos) return reply;
  std::istringstream head(raw.substr(0, headEnd));
  std::string line;
  std::getline(head, line);
  if (line.size() < 12) return reply;
  // In "HTTP/1.1 200 OK", characters 9 to 11 are "200". A status line shorter than 12 characters
  // leaves status 0.
  reply.status = std::atoi(line.substr(9, 3).c_str());
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    // Header names are lower-cased, and a repeated name keeps its last value.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    // Only leading spaces of a value are stripped.
    value.erase(0, value.find_first_not_of(' '));
    reply.headers[name] = value;
  }
  reply.body = raw.substr(headEnd + 4);
  return reply;
}

}  // namespace e2e
