// The OBD endpoints end to end: detection over the eight links, requests on
// CAN and the older lines, clearing, and the checks made before any of it.

#include "fixture.h"

namespace e2e {
namespace {

// Asks 7E0 for 01 00 with replies on 7E8; used where only the protocol and the answers matter.
const char kRead0100[] = R"({"Tx":"7E0","Rx":"7E8","Req":"0100"})";
const char kCan11[] = "ISO 15765-4 CAN 11-bit 500k";
const char kNoneAnswered[] = "no OBD protocol answered; check ignition is on";

// A null argument leaves that header out, so cases can drop the origin and the confirmation
// independently.
std::map<std::string, std::string> clearHeaders(const char* origin, const char* confirm) {
  std::map<std::string, std::string> h;
  if (origin) h["Origin"] = origin;
  if (confirm) h["X-ECU-Confirm"] = confirm;
  return h;
}
// The origin and confirmation value that pass the /obd-clear checks in the cases below.
const auto kConfirmed = clearHeaders("http://localhost:8080", "clear-obd-codes");

// A vehicle whose OBD ECUs answer on `link` only.
Json obdVehicle(const char* link, Json ecus) { return {{"obd", {{"link", link}, {"ecus", ecus}}}}; }

// An ECU at `address` answering 01 00 with `answer`.
Json ecu(const char* address, const char* answer, Json extra = Json::object()) {
  // `update` merges `extra` over the ECU, so it can add delayMs or checksum, or replace the
  // answers.
  Json e = {{"address", address}, {"answers", {{"0100", answer}}}};
  e.update(extra);
  return e;
}

class Obd : public ServiceTest {};

// Each case opens afresh on one link. Answers come back in lower-case hex, and the read after
// detection makes no PassThruConnect, which shows the detected link is kept.
TEST_F(Obd, DetectsEachLinkAndStaysOnIt) {
  struct Case {
    const char* link;
    const char* protocol;
  } cases[] = {
      {"can11-500k", "ISO 15765-4 CAN 11-bit 500k"}, {"can29-500k", "ISO 15765-4 CAN 29-bit 500k"},
      {"can11-250k", "ISO 15765-4 CAN 11-bit 250k"}, {"can29-250k", "ISO 15765-4 CAN 29-bit 250k"},
      {"j1850vpw", "SAE J1850 VPW"},                 {"j1850pwm", "SAE J1850 PWM"},
      {"iso14230", "ISO 14230-4 KWP2000 fast init"},  {"iso9141", "ISO 9141-2 (5-baud init)"},
  };
  for (const auto& c : cases) {
    openSim(obdVehicle(c.link, {ecu("10", "4100BE1FA813")}));
    HttpReply r = http("GET", "/obd-detect");
    ASSERT_EQ(r.status, 200) << c.link << ": " << r.body;
    EXPECT_EQ(r.body, Json({{"protocol", c.protocol}}).dump() + "\n");

    size_t mark = traceMark();
    r = post("/obd", kRead0100);
    EXPECT_EQ(r.status, 200) << c.link;
    EXPECT_EQ(r.body, obdBody(c.protocol, {"4100be1fa813"})) << c.link;
    EXPECT_TRUE(callsOf(traceSince(mark), "PassThruConnect").empty()) << c.link;  // still on the detected link
  }
}

TEST_F(Obd, DetectionFailures) {
  struct Case {
    const char* name;
    Json scenario;
    std::string error;
  } cases[] = {
      {"every link silent", Json::object(), kNoneAnswered},
      // The session opens on CAN 11-bit 500k; every other link refuses to
      // connect, the last one tried (ISO 9141) with its own status.
      {"every other link refuses",
       {{"lastError", "no such link"},
        {"connectFail",
         {{{"proto", 6}, {"flags", 256}, {"status", 7}},
          {{"proto", 6}, {"baud", 250000}, {"status", 7}},
          {{"proto", 1}, {"status", 7}},
          {{"proto", 2}, {"status", 7}},
          {{"proto", 4}, {"status", 7}},
          {{"proto", 3}, {"status", 8}}}}},
       "no OBD protocol answered (last error: J2534 error 8: no such link)"},
  };
  // Failed detection answers 404 and leaves the session usable on its first link.
  for (const auto& c : cases) {
    openSim(c.scenario);
    HttpReply r = post("/obd-detect", "");
    EXPECT_EQ(r.status, 404) << c.name;
    EXPECT_EQ(r.body, errorBody(c.error)) << c.name;

    // Back on the default link, where nothing answers: a success without answers.
    r = post("/obd", kRead0100);
    EXPECT_EQ(r.status, 200) << c.name;
    EXPECT_EQ(r.body, obdBody(kCan11, {})) << c.name;
  }
}

// Two ECUs answer on 29-bit CAN; the request to 7E3 reaches only the one at address 13, so only
// its answer comes back.
TEST_F(Obd, TwentyNineBitIdsOnTheWire) {
  openSim(obdVehicle("can29-500k", {ecu("10", "4100BE1FA813"), ecu("13", "410080000001")}));
  ASSERT_EQ(post("/obd-detect", "").body, "{\"protocol\":\"ISO 15765-4 CAN 29-bit 500k\"}\n");

  size_t mark = traceMark();
  HttpReply r = post("/obd", R"({"Tx":"7E3","Rx":"7EB","Req":"0100"})");
  EXPECT_EQ(r.body, obdBody("ISO 15765-4 CAN 29-bit 500k", {"410080000001"}));
  auto trace = traceSince(mark);
  // Both filter ids carry address 13, in opposite orders, matching the request sent to 7E3.
  expectFlowFilter(trace, "18daf113", "18da13f1");
  auto writes = callsOf(trace, "PassThruWriteMsgs");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0]["msgs"][0]["data"], "18da13f10100");
  EXPECT_EQ(writes[0]["msgs"][0]["tx"], 0x140);
}

// The ECU at 1A answers 900 ms late and is left out of the collected answers, while the one at 28
// is kept despite its checksum setting.
TEST_F(Obd, OlderLineCollectsEveryEcu) {
  openSim(obdVehicle("iso9141", {ecu("10", "4100BE1FA813", {{"delayMs", 20}}),
                                 ecu("28", "410080000001", {{"delayMs", 60}, {"checksum", false}}),
                                 ecu("1A", "4100FFFFFFFF", {{"delayMs", 900}})}));  // long after the others
  ASSERT_EQ(post("/obd-detect", "").status, 200);

  size_t mark = traceMark();
  HttpReply r = post("/obd", kRead0100);
  EXPECT_EQ(r.body, obdBody("ISO 9141-2 (5-baud init)", {"4100be1fa813", "410080000001"}));
  auto trace = traceSince(mark);
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(trace[0]["fn"], "PassThruIoctl");
  EXPECT_EQ(trace[0]["ioctl"], 8);  // CLEAR_RX_BUFFER before the write
  auto writes = callsOf(trace, "PassThruWriteMsgs");
  ASSERT_EQ(writes.size(), 1u);
  // The written bytes end with the request 0100.
  EXPECT_EQ(writes[0]["msgs"][0]["data"], "686af10100");
  EXPECT_EQ(writes[0]["msgs"][0]["proto"], 3);
  EXPECT_EQ(writes[0]["msgs"][0]["tx"], 0);

  // Only 7E0 stands for the line's ECUs: another address is answered at once, with no driver call.
  mark = traceMark();
  r = post("/obd", R"({"Tx":"7E1","Rx":"7E9","Req":"0100"})");
  EXPECT_EQ(r.body, obdBody("ISO 9141-2 (5-baud init)", {}));
  EXPECT_TRUE(traceSince(mark).empty());
}

// SetUp leaves no session open, so "Not connected" marks a request that passed every other check.
// Keys and hex digits are matched without regard to case, a four-digit Tx with a leading zero is
// accepted, and a seven-byte request passes while an eight-byte one does not. Each accepted Tx/Rx
// pair in these tests has Rx equal to Tx plus 8.
TEST_F(Obd, RequestsAreCheckedBeforeTheSession) {
  struct Case {
    const char* method;
    std::string body;
    int status;
    const char* error;
  } cases[] = {
      {"GET", kRead0100, 400, "bad request"},
      {"POST", "", 400, "bad request"},
      {"POST", "{\"Tx\":", 400, "bad request"},
      {"POST", R"({"Tx":2016,"Rx":"7E8","Req":"0100"})", 400, "bad request"},
      {"POST", R"({"Tx":"7E8","Rx":"7F0","Req":"0100"})", 400, "bad OBD request"},
      {"POST", R"({"Tx":"7E0","Rx":"7E9","Req":"0100"})", 400, "bad OBD request"},
      {"POST", R"({"Tx":"0x7E0","Rx":"7E8","Req":"0100"})", 400, "bad OBD request"},
      {"POST", R"({"Tx":"7E0","Rx":"7E8","Req":""})", 400, "bad OBD request"},
      {"POST", R"({"Tx":"7E0","Rx":"7E8","Req":"0100000000000000"})", 400, "bad OBD request"},
      {"POST", R"({"Tx":"7E0","Rx":"7E8","Req":"010"})", 400, "bad OBD request"},
      {"POST", R"({"Tx":"7E0","Rx":"7E9","Req":"04"})", 400, "bad OBD request"},  // the form before the service
      {"POST", R"({"Tx":"7E0","Rx":"7E8","Req":"0400"})", 400, "Only read-only OBD services are allowed here"},
      {"POST", R"({"Tx":"7E0","Rx":"7E8","Req":"0800"})", 400, "Only read-only OBD services are allowed here"},
      {"POST", R"({"tx":"7e7","RX":"7ef","req":"0A"})", 409, "Not connected"},
      {"POST", R"({"Tx":"07E0","Rx":"7e8","Req":"09020000000000"})", 409, "Not connected"},
  };
  for (const auto& c : cases) {
    HttpReply r = http(c.method, "/obd", c.body);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.body;
    EXPECT_EQ(r.body, errorBody(c.error)) << c.method << " " << c.body;
  }
  // The checks do not apply to a preflight.
  EXPECT_EQ(http("OPTIONS", "/obd").status, 204);
  // Detection also requires an open session.
  EXPECT_EQ(post("/obd-detect", "").body, errorBody("Not connected"));
}

// The checks run in a fixed order: origin (403) even without a confirmation header, then the
// confirmation value and the POST method (400), then the body. A second origin passes as well.
TEST_F(Obd, ClearIsCheckedBeforeTheSession) {
  const char* valid = R"({"Tx":"7E0","Rx":"7E8"})";
  struct Case {
    const char* method;
    std::map<std::string, std::string> headers;
    std::string body;
    int status;
    const char* error;
  } cases[] = {
      {"POST", clearHeaders(nullptr, "clear-obd-codes"), valid, 403, "Clearing is only permitted from Tarnwick"},
      {"GET", clearHeaders(nullptr, nullptr), "", 403, "Clearing is only permitted from Tarnwick"},
      {"POST", clearHeaders("http://localhost:8080/", "clear-obd-codes"), valid, 403,
       "Clearing is only permitted from Tarnwick"},
      {"GET", kConfirmed, valid, 400, "Explicit clear confirmation required"},
      {"POST", clearHeaders("https://app.tarnwick.com", nullptr), valid, 400, "Explicit clear confirmation required"},
      {"POST", clearHeaders("http://localhost:8080", "clear-module-dtcs"), valid, 400,
       "Explicit clear confirmation required"},
      {"POST", kConfirmed, "[", 400, "bad request"},
      {"POST", kConfirmed, R"({"Tx":"7E0","Rx":"7E9"})", 400, "OBD ECU address required"},
      {"POST", kConfirmed, R"({"Tx":"7E8","Rx":"7F0"})", 400, "OBD ECU address required"},
      {"POST", kConfirmed, R"({"Tx":"","Rx":"7E8"})", 400, "OBD ECU address required"},
      {"POST", kConfirmed, valid, 409, "Not connected"},
  };
  for (const auto& c : cases) {
    HttpReply r = http(c.method, "/obd-clear", c.body, c.headers);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.body << " " << c.error;
    EXPECT_EQ(r.body, errorBody(c.error)) << c.method << " " << c.body;
  }
}

// On the default vehicle the clear answers 44, and the single write is the CAN id 000007e0
// followed by 04.
TEST_F(Obd, ClearAndReadOnTheDefaultVehicle) {
  openSim();
  size_t mark = traceMark();
  HttpReply r = http("POST", "/obd-clear", R"({"Tx":"7E0","Rx":"7E8"})", kConfirmed);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, obdBody(kCan11, {"44"}));
  auto writes = callsOf(traceSince(mark), "PassThruWriteMsgs");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0]["msgs"][0]["data"], "000007e004");

  // The default vehicle also has an ECU on 7E1, so the read goes beyond 7E0.
  r = post("/obd", R"({"Tx":"7E1","Rx":"7E9","Req":"0100"})");
  EXPECT_EQ(r.body, obdBody(kCan11, {"410080000000"}));
}

// A /tp20 request leaves the session on another link, so the next /obd connects exactly once, with
// the settings of the default CAN 11-bit 500k link.
TEST_F(Obd, AfterRawCanTheDefaultModeIsUsed) {
  openSim();
  ASSERT_EQ(post("/tp20", R"({"Addr":"01","Op":"dtcs"})").status, 200);
  size_t mark = traceMark();
  HttpReply r = post("/obd", kRead0100);
  EXPECT_EQ(r.body, obdBody(kCan11, {"4100be1fa813"}));
  auto connects = callsOf(traceSince(mark), "PassThruConnect");
  ASSERT_EQ(connects.size(), 1u);
  EXPECT_EQ(connects[0]["proto"], 6);
  EXPECT_EQ(connects[0]["flags"], 0);
  EXPECT_EQ(connects[0]["baud"], 500000);
}

}  // namespace
}  // namespace e2e
