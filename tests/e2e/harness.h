#pragma once
// End-to-end harness: runs the real helper program (native, or a Windows
// build under Wine) against the simulated pass-thru driver, and talks HTTP
// to it on 127.0.0.1:27534.
//
// The target comes from the environment, set by the test command:
//   E2E_TARGET   native | wine
//   E2E_HELPER   the helper program
//   E2E_SIM      the simulated driver library (E2E_SIM_NOSTOP, E2E_SIM_NOREAD:
//                variants without PassThruStopMsgFilter / PassThruReadMsgs)
//   E2E_WINE     the Wine loader (wine targets; WINEPREFIX names the prefix)

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace e2e {

using Json = nlohmann::json;

bool underWine();
// A path as the helper sees it (Z:\... under Wine).
std::string helperPath(const std::string& unixPath);
// The helper program's file (E2E_HELPER) and, on wine targets, the Wine
// loader (E2E_WINE); each throws when its variable is unset.
std::string helperProgram();
std::string wineLoader();
// The simulated driver library, as the helper sees it; `variant` is "", "nostop" or "noread".
std::string simLibrary(const std::string& variant = "");

// A scratch folder for one test run, removed at exit.
const std::string& workDir();

struct DriverEntry {
  std::string key, name, vendor, library;  // empty name/vendor: value not written
  bool wow64 = false;                      // under the WOW6432Node root (Wine only)
};
// Replaces the installed drivers (Linux: ~/.passthru of the helper's HOME;
// Wine: the PassThruSupport.04.04 keys of the prefix's registry).
void setDrivers(const std::vector<DriverEntry>& drivers);

// Writes the simulated vehicle the next PassThruOpen loads.
void setScenario(const Json& scenario);
// The built-in default vehicle.
void useDefaultScenario();

// Trace of the simulated driver's calls: mark a point, read what came after.
size_t traceMark();
std::vector<Json> traceSince(size_t mark);
// Only the calls of entry point `fn` (e.g. "PassThruWriteMsgs").
std::vector<Json> callsOf(const std::vector<Json>& trace, const std::string& fn);
// Checks that `trace` installs exactly one ISO 15765 flow-control filter, for
// the response id `pattern` and the request id `flow` (8 hex digits each).
void expectFlowFilter(const std::vector<Json>& trace, const std::string& pattern, const std::string& flow);

// Reply bodies as the helper writes them: {"error": text}, and the answer of
// /obd and /obd-clear (the first answer, then all of them).
std::string errorBody(const std::string& text);
std::string obdBody(const std::string& protocol, const std::vector<std::string>& answers);

struct ProcessResult {
  int status = -1;
  std::string out, err;
};

// Runs the helper with `args` until it exits (modes that do not serve).
ProcessResult runHelper(const std::vector<std::string>& args,
                        std::chrono::seconds limit = std::chrono::seconds(120));

// A serving helper process. start() waits until it listens.
class HelperProcess {
 public:
  HelperProcess() = default;
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;
  ~HelperProcess() { stop(); }

  // Starts the helper; returns false (and fills failure()) when it exits or
  // does not listen in time. Extra environment entries may be given.
  bool start(const std::vector<std::string>& args = {}, const std::map<std::string, std::string>& env = {});
  void stop();
  bool running();
  // Waits for the process to end by itself; its exit status, or -1 on timeout.
  int wait(std::chrono::seconds limit);
  std::string out() const;
  std::string err() const;
  const std::string& failure() const { return failure_; }

 private:
  int pid_ = -1;
  int status_ = -1;
  std::string outFile_, errFile_, failure_;
};

// The HOME the native helper runs with (registration files land below it).
std::string helperHome();

// Runs a command to completion, returning status and output.
ProcessResult runCommand(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
                         std::chrono::seconds limit = std::chrono::seconds(120));

struct HttpReply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  Json json() const { return Json::parse(body, nullptr, false); }
  bool has(const std::string& lowerName) const { return headers.count(lowerName) != 0; }
};

// One HTTP/1.1 request on a fresh connection. status 0: no answer.
HttpReply http(const std::string& method, const std::string& path, const std::string& body = "",
               const std::map<std::string, std::string>& headers = {},
               std::chrono::milliseconds limit = std::chrono::seconds(60));
inline HttpReply post(const std::string& path, const std::string& body,
                      const std::map<std::string, std::string>& headers = {}) {
  return http("POST", path, body, headers);
}

// True when something accepts connections on the helper's port.
bool portOpen();

}  // namespace e2e
