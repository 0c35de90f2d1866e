// A smoke run of the program users download: one helper start, then one pass
// through what a visit of the web app does, from the console lines to the
// link and sign-in registrations. scripts/smoke-win32.sh runs it against the
// 32-bit Windows build under Wine's 32-bit loader (the faults that exist only
// there: __stdcall calls into the driver, 32-bit record layouts, a missing
// DLL); e2e_tests also runs it natively and against the 64-bit build.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>

#include "harness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

const char kStatusClosed[] = "{\"app\":\"tarnwick-j2534\",\"connected\":false,\"device\":\"\",\"version\":\"1.11.0\"}\n";
const char kStatusOpen[] =
    "{\"app\":\"tarnwick-j2534\",\"connected\":true,\"device\":\"Tarnwick Sim\",\"version\":\"1.11.0\"}\n";
const char kStatusAfterClose[] =
    "{\"app\":\"tarnwick-j2534\",\"connected\":false,\"device\":\"Tarnwick Sim\",\"version\":\"1.11.0\"}\n";
const char kCan11[] = "ISO 15765-4 CAN 11-bit 500k";
const char kVinHex[] = "54524e574b303053494d30303030303432";  // TRNWK00SIM0000042
const std::map<std::string, std::string> kTrusted = {{"Origin", "http://localhost:8080"}};
const std::map<std::string, std::string> kConfirmed = {{"Origin", "http://localhost:8080"},
                                                       {"X-ECU-Confirm", "clear-module-dtcs"}};

const char kSchemeKey[] = "HKCU\\Software\\Classes\\tarnwick";
const char kCommandKey[] = "HKCU\\Software\\Classes\\tarnwick\\shell\\open\\command";
const char kRunKey[] = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const char kRunValue[] = "Tarnwick J2534 Helper";

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The default vehicle, with the body module (710/77A) answering its DTC read
// with a response-pending message first and the real answer 2.5 s later,
// beyond the plain 1.5 s wait.
Json smokeVehicle() {
  Json v = Json::parse(readText(E2E_SOURCE_DIR "/passthru-sim/default_vehicle.json"));
  for (Json& m : v["modules"]) {
    if (m["name"] == "body") {
      m["answers"]["1902FF"] = {{{"delayMs", 5}, {"data", "7F1978"}}, {{"delayMs", 2500}, {"data", "5902FF0301002F"}}};
    }
  }
  return v;
}

// Payloads (hex after the id bytes) of the ISO 15765 messages written.
std::vector<std::string> written(const std::vector<Json>& trace) {
  std::vector<std::string> out;
  for (const auto& w : callsOf(trace, "PassThruWriteMsgs")) {
    for (const auto& m : w["msgs"]) out.push_back(m["data"].get<std::string>().substr(8));
  }
  return out;
}

// The raw CAN frames written, as "id:bytes" (TP 2.0).
std::vector<std::string> frames(const std::vector<Json>& trace) {
  std::vector<std::string> out;
  for (const auto& w : callsOf(trace, "PassThruWriteMsgs")) {
    for (const auto& m : w["msgs"]) {
      std::string data = m["data"];
      std::string id = data.substr(0, 8);
      id.erase(0, std::min(id.find_first_not_of('0'), size_t(7)));
      out.push_back(id + ":" + data.substr(8));
    }
  }
  return out;
}

// Payloads of the messages the driver handed back.
std::vector<std::string> received(const std::vector<Json>& trace) {
  std::vector<std::string> out;
  for (const auto& r : callsOf(trace, "PassThruReadMsgs")) {
    for (const auto& m : r["msgs"]) out.push_back(m["data"].get<std::string>().substr(8));
  }
  return out;
}

std::string header(const HttpReply& r, const std::string& lowerName) {
  auto it = r.headers.find(lowerName);
  return it == r.headers.end() ? "" : it->second;
}

void expectCors(const HttpReply& r, const std::string& what) {
  EXPECT_EQ(header(r, "access-control-allow-origin"), "*") << what;
  EXPECT_EQ(header(r, "access-control-allow-headers"), "Content-Type, X-ECU-Confirm") << what;
  EXPECT_EQ(header(r, "access-control-allow-methods"), "GET, POST, OPTIONS") << what;
  EXPECT_EQ(header(r, "access-control-allow-private-network"), "true") << what;
}

// Runs Wine's reg or regedit in the helper's prefix. Named by its file in the
// prefix, Wine runs it as one program; by its bare name, Wine first runs
// start.exe to find it (twice the start-up).
ProcessResult wineTool(std::vector<std::string> args) {
  const char* prefix = std::getenv("WINEPREFIX");
  if (prefix) {
    for (const char* folder : {"/drive_c/windows/system32/", "/drive_c/windows/"}) {
      std::string file = prefix + std::string(folder) + args[0] + ".exe";
      if (fs::exists(file)) {
        args[0] = file;
        break;
      }
    }
  }
  args.insert(args.begin(), wineLoader());
  return runCommand(args, {{"WINEDEBUG", "-all"}}, std::chrono::seconds(600));
}

// Removes the link and sign-in registrations, so that the ones read back
// afterwards were written by the start under test.
void forgetRegistrations() {
  if (!underWine()) {
    fs::remove_all(helperHome() + "/.config");
    fs::remove_all(helperHome() + "/.local");
    return;
  }
  std::string file = workDir() + "/forget.reg";
  std::ofstream(file, std::ios::binary) << "Windows Registry Editor Version 5.00\r\n\r\n"
                                           "[-HKEY_CURRENT_USER\\Software\\Classes\\tarnwick]\r\n\r\n"
                                           "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run]\r\n"
                                           "\"Tarnwick J2534 Helper\"=-\r\n\r\n";
  ProcessResult r = wineTool({"regedit", "/S", helperPath(file)});
  ASSERT_EQ(r.status, 0) << r.err;
}

// `reg query` of one key (all its values, and its subkeys) or of one value
// ("" names the default value); the exact output.
std::string regQuery(const std::string& key, const char* value = nullptr) {
  std::vector<std::string> args = {"reg", "query", key};
  if (value && !*value) args.push_back("/ve");
  if (value && *value) {
    args.push_back("/v");
    args.push_back(value);
  }
  ProcessResult r = wineTool(args);
  EXPECT_EQ(r.status, 0) << key << ": " << r.err;
  return r.out;
}

TEST(Win32Smoke, OneStartOneVisit) {
  const std::string helperFile = fs::absolute(helperProgram()).string();
  // scripts/smoke-win32.sh gives a fresh prefix with no registrations and
  // the driver already registered, so no Wine program is spent on either.
  if (!std::getenv("E2E_FRESH_PREFIX")) {
    forgetRegistrations();
    setDrivers({{"Sim", "Tarnwick Sim", "Tarnwick", simLibrary()}});
  }
  setScenario(smokeVehicle());

  HelperProcess helper;
  auto begin = std::chrono::steady_clock::now();
  ASSERT_TRUE(helper.start()) << helper.failure();
  std::cout << "the helper listened after "
            << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - begin).count()
            << " s\n";

  // Console lines: the banner and the driver found in the registry (Linux: ~/.passthru).
  EXPECT_EQ(helper.out(),
            "Tarnwick J2534 helper 1.11.0\n"
            "Listening on http://127.0.0.1:27534 - keep this window open while scanning.\n"
            "It will start by itself when you sign in to Windows (run with -no-startup to turn that off).\n"
            "  found driver: Tarnwick Sim (" +
                simLibrary() + ")\n");
  EXPECT_EQ(helper.err(), "");

  HttpReply r = http("GET", "/status");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, kStatusClosed);
  EXPECT_EQ(header(r, "content-type"), "application/json");
  expectCors(r, "/status");

  r = http("OPTIONS", "/open", "", {{"Origin", "http://localhost:8080"},
                                     {"Access-Control-Request-Method", "POST"},
                                     {"Access-Control-Request-Headers", "content-type,x-ecu-confirm"}});
  EXPECT_EQ(r.status, 204);
  EXPECT_EQ(r.body, "");
  expectCors(r, "preflight");

  r = http("GET", "/devices");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"devices\":[{\"Name\":\"Tarnwick Sim\",\"Vendor\":\"Tarnwick\",\"Dll\":" +
                        Json(simLibrary()).dump() + "}]}\n");

  // Open: the driver loaded from the registry entry, connected in the default mode.
  size_t mark = traceMark();
  r = post("/open", "{}");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "{\"device\":\"Tarnwick Sim\"}\n");
  auto trace = traceSince(mark);
  auto connects = callsOf(trace, "PassThruConnect");
  ASSERT_EQ(connects.size(), 1u);
  EXPECT_EQ(connects[0]["proto"], 6);
  EXPECT_EQ(connects[0]["flags"], 0);
  EXPECT_EQ(connects[0]["baud"], 500000);
  // One log line on stderr: a time stamp, then what was connected.
  std::string log = helper.err();
  EXPECT_TRUE(std::regex_match(log.substr(0, 20), std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )"))) << log;
  EXPECT_EQ(log.substr(std::min(log.size(), size_t(20))), "connected: Tarnwick Sim (" + simLibrary() + ")\n");
  EXPECT_EQ(http("GET", "/status").body, kStatusOpen);
  EXPECT_EQ(http("GET", "/voltage").body, "{\"volts\":12.4}\n");

  // The VIN over UDS: the request record as the driver received it.
  mark = traceMark();
  r = post("/read", R"({"Tx":"7E0","Rx":"7E8","Did":61840})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, std::string("{\"response\":\"62f190") + kVinHex + "\"}\n");
  trace = traceSince(mark);
  auto writes = callsOf(trace, "PassThruWriteMsgs");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0]["msgs"][0], Json::parse(R"({"proto":6,"rx":0,"tx":64,"size":7,"data":"000007e022f190"})"));
  expectFlowFilter(trace, "000007e8", "000007e0");

  r = post("/dtcs", R"({"Tx":"7E0","Rx":"7E8"})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"response\":\"5902ff0301002f0420002f\"}\n");

  // Response pending: the wait is extended past the plain one, the final answer relayed.
  mark = traceMark();
  r = post("/dtcs", R"({"Tx":"710","Rx":"77A"})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"response\":\"5902ff0301002f\"}\n");
  EXPECT_EQ(received(traceSince(mark)), (std::vector<std::string>{"7f1978", "5902ff0301002f"}));

  // OBD: detection finds CAN 11-bit 500k first; the VIN from the engine.
  r = post("/obd-detect", "");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, Json({{"protocol", kCan11}}).dump() + "\n");
  r = post("/obd", R"({"Tx":"7E0","Rx":"7E8","Req":"0902"})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, obdBody(kCan11, {std::string("490201") + kVinHex}));

  // VW TP 2.0 identification, frame by frame on raw CAN.
  mark = traceMark();
  r = post("/tp20", R"({"Addr":"01","Op":"ident"})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body,
            "{\"error\":\"\",\"responses\":[\"5089\","
            "\"5a9b30334739303630313641422020523420322c304c2045444320473030304147202039393734\","
            "\"5805412c2041996044c3234602204a2224\"]}\n");
  EXPECT_EQ(frames(traceSince(mark)),
            (std::vector<std::string>{"200:01c00010000301", "740:a00f8aff32ff", "740:1000021089", "740:b1",
                                      "740:1100021a9b", "740:b7", "740:1200041802ff00", "740:ba", "740:a8"}));

  // Clearing: refused without the confirmation, sent with it.
  mark = traceMark();
  r = post("/clear-dtcs", R"({"Tx":"7E0","Rx":"7E8"})", kTrusted);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "{\"error\":\"Explicit clear confirmation required\"}\n");
  EXPECT_EQ(written(traceSince(mark)), std::vector<std::string>{});
  r = post("/clear-dtcs", R"({"Tx":"7E0","Rx":"7E8"})", kConfirmed);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"response\":\"54\"}\n");
  EXPECT_EQ(written(traceSince(mark)), std::vector<std::string>{"14ffffff"});

  mark = traceMark();
  r = post("/close", "");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"ok\":true}\n");
  trace = traceSince(mark);
  EXPECT_EQ(callsOf(trace, "PassThruDisconnect").size(), 1u);
  EXPECT_EQ(callsOf(trace, "PassThruClose").size(), 1u);
  EXPECT_EQ(http("GET", "/status").body, kStatusAfterClose);
  EXPECT_TRUE(helper.running()) << helper.err();

  // What the normal start registered: the tarnwick:// link and the start at sign-in.
  if (underWine()) {
    const std::string exe = helperPath(helperFile);
    EXPECT_EQ(regQuery(kSchemeKey),
              "\r\nHKEY_CURRENT_USER\\Software\\Classes\\tarnwick\r\n"
              "    (Default)    REG_SZ    URL:Tarnwick helper\r\n"
              "    URL Protocol    REG_SZ    \r\n"
              "\r\nHKEY_CURRENT_USER\\Software\\Classes\\tarnwick\\shell\r\n");
    EXPECT_EQ(regQuery(kCommandKey, ""), "\r\nHKEY_CURRENT_USER\\Software\\Classes\\tarnwick\\shell\\open\\command\r\n"
                                         "    (Default)    REG_SZ    \"" +
                                             exe + "\" \"%1\"\r\n\r\n");
    EXPECT_EQ(regQuery(kRunKey, kRunValue), "\r\nHKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\r\n"
                                            "    Tarnwick J2534 Helper    REG_SZ    \"" +
                                                exe + "\"\r\n\r\n");
  } else {
    const std::string program = fs::canonical(helperFile).string();
    const std::string entry = "[Desktop Entry]\nType=Application\nName=Tarnwick J2534 Helper\n"
                              "Comment=Lets the Tarnwick web app reach your J2534 pass-thru interface\n";
    EXPECT_EQ(readText(helperHome() + "/.local/share/applications/tarnwick-j2534-helper.desktop"),
              entry + "Exec=\"" + program + "\" %u\nTerminal=true\nNoDisplay=true\n"
                      "MimeType=x-scheme-handler/tarnwick;\n");
    EXPECT_EQ(readText(helperHome() + "/.config/mimeapps.list"),
              "[Default Applications]\nx-scheme-handler/tarnwick=tarnwick-j2534-helper.desktop\n");
    EXPECT_EQ(readText(helperHome() + "/.config/autostart/tarnwick-j2534-helper.desktop"),
              entry + "Exec=\"" + program + "\"\nTerminal=true\nX-GNOME-Autostart-enabled=true\n");
  }
}

}  // namespace
}  // namespace e2e
