// The UDS endpoints and coding restore, end to end, with the driver trace
// showing what went on the bus.

#include <future>
#include <thread>

#include "fixture.h"

namespace e2e {
namespace {

// Drives the service's UDS endpoints and its coding restore over HTTP against a simulated vehicle,
// then checks both the HTTP reply and the driver calls recorded in the trace. Each test opens the
// simulator with openSim, takes a traceMark before the requests it cares about and reads
// traceSince that mark, so calls made while opening are left out. The helpers build a one-module
// vehicle, the headers that pass the origin and confirmation checks, and the list of written
// payloads. The Uds validation table pins the order in which checks run by sending each row with
// no device and then with one open.
const std::map<std::string, std::string> kTrusted = {{"Origin", "http://localhost:8080"}};

// Trusted origin plus the X-ECU-Confirm token; clear and restore each want their own token value,
// and a token for another endpoint is refused.
std::map<std::string, std::string> confirm(const char* value) {
  return {{"Origin", "http://localhost:8080"}, {"X-ECU-Confirm", value}};
}

// A vehicle with one engine module at 7E0/7E8 answering `answers`.
Json engine(Json answers, Json extra = Json::object()) {
  // `extra` is merged last with update, so it can add keys such as coding or replace the defaults.
  Json m = {{"name", "engine"}, {"request", "7E0"}, {"response", "7E8"}, {"answers", answers}};
  m.update(extra);
  return {{"modules", {m}}};
}

// Payloads (hex, after the 4 id bytes) of the ISO 15765 messages written.
std::vector<std::string> written(const std::vector<Json>& trace) {
  std::vector<std::string> out;
  for (const auto& w : callsOf(trace, "PassThruWriteMsgs")) {
    // substr(8) drops eight hex digits, the 4 id bytes, so 000007e022f190 becomes 22f190. Every
    // message of every write is listed, in call order.
    for (const auto& m : w["msgs"]) out.push_back(m["data"].get<std::string>().substr(8));
  }
  return out;
}

class Uds : public ServiceTest {};

TEST_F(Uds, ReadSendsTheDidAndRelaysTheAnswer) {
  // The second answer starts with 7F, a negative answer, and is what the string-Did request below
  // receives.
  openSim(engine({{"22F190", "62F190574155"}, {"220000", "7F2231"}}));
  size_t mark = traceMark();
  // Did 61840 is 0xF190, so the written data is the id bytes 00 00 07 E0 followed by 22 F1 90, as
  // checked below.
  HttpReply r = post("/read", R"({"Tx":"7E0","Rx":"7E8","Did":61840})");
  ASSERT_EQ(r.status, 200);
  // The answer is relayed in lower-case hex whatever case the simulator used.
  EXPECT_EQ(r.body, "{\"response\":\"62f190574155\"}\n");
  auto trace = traceSince(mark);
  auto writes = callsOf(trace, "PassThruWriteMsgs");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0]["msgs"][0]["data"], "000007e022f190");
  EXPECT_EQ(writes[0]["msgs"][0]["tx"], 0x40);
  EXPECT_EQ(writes[0]["timeout"], 1000);
  // The flow filter matches replies on 7E8 and sends flow control to 7E0.
  expectFlowFilter(trace, "000007e8", "000007e0");

  // Did given as a string is left at 0; a negative answer is relayed as is.
  r = post("/read", R"({"Tx":"7e0","Rx":"7e8","Did":"61840"})");
  // With Did 0 the payload is 220000, the key of the negative answer above; lower-case ids are
  // accepted too.
  EXPECT_EQ(r.body, "{\"response\":\"7f2231\"}\n");
}

TEST_F(Uds, FilterIsInstalledOncePerPair) {
  openSim();
  size_t mark = traceMark();
  // Three reads on the same Tx/Rx pair reuse the filter already installed.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(post("/read", R"({"Tx":"7E0","Rx":"7E8","Did":61840})").status, 200);
  auto trace = traceSince(mark);
  EXPECT_EQ(callsOf(trace, "PassThruStartMsgFilter").size(), 1u);
  EXPECT_TRUE(callsOf(trace, "PassThruStopMsgFilter").empty());
  mark = traceMark();
  // A new pair replaces the filter: the old one is stopped once and a flow filter for 77A/710 goes
  // in.
  HttpReply r = post("/read", R"({"Tx":"710","Rx":"77A","Did":61840})");
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.json()["response"], "");
  trace = traceSince(mark);
  ASSERT_EQ(callsOf(trace, "PassThruStopMsgFilter").size(), 1u);
  expectFlowFilter(trace, "0000077a", "00000710");
}

TEST_F(Uds, ResponsePendingExtendsTheWait) {
  // The module first answers 7F 19 78 after 5 ms, then gives the real answer 2500 ms later;
  // getting 5902ff back shows the wait was lengthened after the pending answer instead of giving
  // up.
  Json steps = {{{"delayMs", 5}, {"data", "7F1978"}}, {{"delayMs", 2500}, {"data", "5902FF"}}};
  openSim(engine({{"1902FF", steps}}));
  HttpReply r = post("/dtcs", R"({"Tx":"7E0","Rx":"7E8"})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"response\":\"5902ff\"}\n");
}

TEST_F(Uds, EachEndpointSendsItsRequest) {
  openSim(engine({{"1902FF", "5902FF"},
                  {"1904030100FF", "590403010001"},
                  {"3E00", "7E00"},
                  {"14FFFFFF", "54"}}));
  // request is the one payload the call must write; reply is the exact HTTP body expected.
  struct Case {
    const char* path;
    std::string body;
    std::map<std::string, std::string> headers;
    std::string request;
    std::string reply;
  } cases[] = {
      {"/dtcs", R"({"Tx":"7E0","Rx":"7E8"})", {}, "1902ff", "{\"response\":\"5902ff\"}\n"},
      {"/freeze", R"({"Tx":"7E0","Rx":"7E8","Dtc":"030100"})", {}, "1904030100ff", "{\"response\":\"590403010001\"}\n"},
      {"/probe", R"({"Tx":"7E0","Rx":"7E8"})", {}, "3e00", "{\"present\":true}\n"},
      {"/clear-dtcs", R"({"Tx":"7E0","Rx":"7E8"})", confirm("clear-module-dtcs"), "14ffffff", "{\"response\":\"54\"}\n"},
  };
  for (const auto& c : cases) {
    size_t mark = traceMark();
    HttpReply r = post(c.path, c.body, c.headers);
    EXPECT_EQ(r.status, 200) << c.path << " " << r.body;
    EXPECT_EQ(r.body, c.reply) << c.path;
    // Exactly one message per endpoint call: no extra session or retry requests.
    EXPECT_EQ(written(traceSince(mark)), std::vector<std::string>{c.request}) << c.path;
  }
}

TEST_F(Uds, SilenceIsNotAnError) {
  // An empty answer list means the module stays silent.
  openSim(engine({{"3E00", Json::array()}, {"1902FF", Json::array()}}));
  EXPECT_EQ(post("/probe", R"({"Tx":"7E0","Rx":"7E8"})").body, "{\"present\":false}\n");
  EXPECT_EQ(post("/dtcs", R"({"Tx":"7E0","Rx":"7E8"})").body, "{\"response\":\"\"}\n");
  // A module answering 7F 3E 12 is present.
  openSim(engine({{"3E00", "7F3E12"}}));
  EXPECT_EQ(post("/probe", R"({"Tx":"7E0","Rx":"7E8"})").body, "{\"present\":true}\n");
}

TEST_F(Uds, DriverReadErrorGives500AndTheSessionGoesOn) {
  // Status 7 is injected on the first PassThruReadMsgs only (times 1), and lastError supplies the
  // text of the 500 body.
  openSim({{"modules", engine({{"22F190", "62F190"}})["modules"]},
           {"faults", {{{"fn", "PassThruReadMsgs"}, {"status", 7}, {"skip", 0}, {"times", 1}}}},
           {"lastError", "bus fault"}});
  HttpReply r = post("/read", R"({"Tx":"7E0","Rx":"7E8","Did":61840})");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "{\"error\":\"J2534 error 7: bus fault\"}\n");
  // The fault is spent, so the same session answers the next read normally.
  EXPECT_EQ(post("/read", R"({"Tx":"7E0","Rx":"7E8","Did":61840})").body, "{\"response\":\"62f190\"}\n");
}

// Check order: each row is sent with no device open and then with one.
TEST_F(Uds, ValidationAndCheckOrder) {
  // closed* is the reply expected before openSim, open* after it. Did must be 0..65535, ids are
  // plain hex without 0x, 800 is refused as a CAN address, Dtc must be exactly 6 hex digits, and
  // Tx must differ from Rx.
  struct Case {
    const char* method;
    const char* path;
    std::string body;
    std::map<std::string, std::string> headers;
    int closedStatus;
    std::string closedBody;
    int openStatus;
    std::string openBody;
  } cases[] = {
      {"GET", "/read", "", {}, 409, "Not connected", 400, "bad request"},
      {"POST", "/read", R"({"Tx":"7E0","Rx":"7E8","Did":65536})", {}, 409, "Not connected", 400, "bad request"},
      {"POST", "/read", R"({"Tx":"7E0","Rx":"7E8","Did":-1})", {}, 409, "Not connected", 400, "bad request"},
      {"POST", "/read", R"({"Tx":"0x7E0","Rx":"7E8","Did":1})", {}, 409, "Not connected", 400, "bad request"},
      {"GET", "/dtcs", "", {}, 405, "POST required", 405, "POST required"},
      {"POST", "/dtcs", "[]", {}, 400, "bad request", 400, "bad request"},
      {"POST", "/dtcs", R"({"Tx":"800","Rx":"7E8"})", {}, 409, "Not connected", 400, "bad CAN address"},
      {"GET", "/freeze", "", {}, 405, "POST required", 405, "POST required"},
      {"POST", "/freeze", R"({"Tx":"7E0","Rx":"7E8","Dtc":"03010"})", {}, 409, "Not connected", 400, "bad request"},
      {"POST", "/freeze", R"({"Tx":"7E0","Rx":"7E8","Dtc":"0301"})", {}, 409, "Not connected", 400, "bad request"},
      {"GET", "/probe", "", {}, 400, "bad request", 400, "bad request"},
      {"POST", "/probe", R"({"Tx":"7E0","Rx":"7E0"})", {}, 400, "bad CAN address", 400, "bad CAN address"},
      {"POST", "/probe", R"({"Tx":"7E0","Rx":"7E8"})", {}, 409, "Not connected", 200, ""},
      {"POST", "/clear-dtcs", R"({"Tx":"7E0","Rx":"7E8"})", {}, 403, "Clearing is only permitted from Tarnwick", 403,
       "Clearing is only permitted from Tarnwick"},
      {"GET", "/clear-dtcs", "", {{"Origin", "https://app.tarnwick.com/"}}, 403,
       "Clearing is only permitted from Tarnwick", 403, "Clearing is only permitted from Tarnwick"},
      {"GET", "/clear-dtcs", "", confirm("clear-module-dtcs"), 400, "Explicit clear confirmation required", 400,
       "Explicit clear confirmation required"},
      {"POST", "/clear-dtcs", R"({"Tx":"7E0","Rx":"7E8"})", kTrusted, 400, "Explicit clear confirmation required",
       400, "Explicit clear confirmation required"},
      {"POST", "/clear-dtcs", "{", confirm("clear-module-dtcs"), 400, "bad request", 400, "bad request"},
      {"POST", "/clear-dtcs", R"({"Tx":"7F0","Rx":"7E8"})", confirm("clear-module-dtcs"), 400,
       "Physical 11-bit module addresses required", 400, "Physical 11-bit module addresses required"},
      {"POST", "/clear-dtcs", R"({"Tx":"0","Rx":"7E8"})", confirm("clear-module-dtcs"), 400,
       "Physical 11-bit module addresses required", 400, "Physical 11-bit module addresses required"},
      {"POST", "/clear-dtcs", R"({"Tx":"7DF","Rx":"7E8"})", confirm("clear-module-dtcs"), 409, "Not connected", 200,
       ""},
  };
  // The closed pass shows where the connection check falls: /read checks it before anything else;
  // /dtcs and /freeze check method and body shape first but the address and Dtc after; /probe and
  // /clear-dtcs check everything before it.
  for (bool open : {false, true}) {
    if (open) openSim();
    for (const auto& c : cases) {
      size_t mark = traceMark();
      HttpReply r = http(c.method, c.path, c.body, c.headers);
      int status = open ? c.openStatus : c.closedStatus;
      const std::string& text = open ? c.openBody : c.closedBody;
      EXPECT_EQ(r.status, status) << c.method << " " << c.path << " " << c.body << (open ? " (open)" : "");
      // A 200 row's body is not compared, since probe and clear answers come from the simulator.
      if (status != 200) {
        EXPECT_EQ(r.body, Json({{"error", text}}).dump() + "\n") << c.path << " " << c.body;
        // Refused input never reaches the driver.
        EXPECT_TRUE(callsOf(traceSince(mark), "PassThruWriteMsgs").empty()) << c.path << " " << c.body;
      }
      // Every reply, refused or not, carries the CORS header.
      EXPECT_EQ(r.headers["access-control-allow-origin"], "*");
    }
  }
}

TEST_F(Uds, ReadWithALongIdGoesToTheDriverUnchanged) {
  openSim();
  size_t mark = traceMark();
  // A 29-bit id is written as its own 4 bytes, and Did 0 gives 220000.
  HttpReply r = post("/read", R"({"Tx":"18DA10F1","Rx":"18DAF110","Did":0})");
  EXPECT_EQ(r.status, 200);
  auto writes = callsOf(traceSince(mark), "PassThruWriteMsgs");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0]["msgs"][0]["data"], "18da10f1220000");
}

TEST_F(Uds, PreflightIsAnsweredWhileASlowExchangeHoldsTheLock) {
  Json steps = {{{"delayMs", 5}, {"data", "7F1978"}}, {{"delayMs", 3000}, {"data", "5902FF"}}};
  openSim(engine({{"1902FF", steps}}));
  // The real answer to 1902FF comes 3000 ms after the pending reply, so this exchange is still
  // running when the preflight goes out 500 ms later.
  auto slow = std::async(std::launch::async, [] { return post("/dtcs", R"({"Tx":"7E0","Rx":"7E8"})"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  HttpReply pre = http("OPTIONS", "/dtcs");
  EXPECT_EQ(pre.status, 204);
  // The preflight came back while the exchange was still running.
  EXPECT_EQ(slow.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  // get waits for the slow exchange, which still ends with the real answer.
  EXPECT_EQ(slow.get().body, "{\"response\":\"5902ff\"}\n");
}

class Restore : public ServiceTest {};

TEST_F(Restore, WritesAndReadsBack) {
  // Four coding bytes, so a 4-byte Value matches in length.
  openSim(engine(Json::object(), {{"coding", "01020304"}}));
  size_t mark = traceMark();
  HttpReply r = post("/restore-coding", R"({"Value":"0A0B0C0D"})", confirm("restore-engine-coding"));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "{\"after\":\"6206000a0b0c0d\",\"response\":\"6e0600\"}\n");
  // The current coding is read first, then 1003, the write to DID 0600 with the new bytes, and a
  // second read whose answer is returned as after.
  EXPECT_EQ(written(traceSince(mark)),
            (std::vector<std::string>{"220600", "1003", "2e06000a0b0c0d", "220600"}));
}

TEST_F(Restore, UnitEndpointUsesTheGivenModule) {
  openSim();  // the default vehicle's body module at 710/77A has 4 coding bytes
  size_t mark = traceMark();
  HttpReply r = post("/restore-coding-unit", R"({"Tx":"710","Rx":"77A","Value":"aabbccdd"})",
                     confirm("restore-unit-coding"));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "{\"after\":\"620600aabbccdd\",\"response\":\"6e0600\"}\n");
  auto writes = callsOf(traceSince(mark), "PassThruWriteMsgs");
  // All four messages of the restore go to the given Tx 710, none to the engine module.
  ASSERT_EQ(writes.size(), 4u);
  for (const auto& w : writes) EXPECT_EQ(w["msgs"][0]["data"].get<std::string>().substr(0, 8), "00000710");
}

TEST_F(Restore, NothingIsWrittenWhenTheCodingCannotBeTrusted) {
  // engineText is the error expected from /restore-coding.
  struct Case {
    const char* name;
    Json answers;
    const char* value;
    std::string engineText;
  } cases[] = {
      {"negative read", {{"220600", "7F2231"}}, "01", "Could not read current coding; nothing written"},
      {"silent read", {{"220600", Json::array()}}, "01", "Could not read current coding; nothing written"},
      {"short read", {{"220600", "6206"}}, "01", "Could not read current coding; nothing written"},
      {"header only", {{"220600", "620600"}}, "01", "Backup length does not match this ECU; nothing written"},
      {"longer coding", {{"220600", "6206000102030405"}}, "01020304",
       "Backup length does not match this ECU; nothing written"},
  };
  // Each case gets a fresh simulator; a 409 with only the first read written shows the check
  // happens before 1003 or any write. 6206 is too short to hold the DID, 620600 holds no coding
  // bytes against a 1-byte value, and 6206000102030405 holds five against four.
  for (const auto& c : cases) {
    openSim(engine(c.answers));
    size_t mark = traceMark();
    HttpReply r = post("/restore-coding", Json({{"Value", c.value}}).dump(), confirm("restore-engine-coding"));
    EXPECT_EQ(r.status, 409) << c.name;
    EXPECT_EQ(r.json()["error"], c.engineText) << c.name;
    EXPECT_EQ(written(traceSince(mark)), std::vector<std::string>{"220600"}) << c.name;  // only the read
  }
  // The unit endpoint refuses in the same cases with its own wording.
  openSim(engine({{"220600", "7F2231"}}));
  HttpReply r = post("/restore-coding-unit", R"({"Tx":"7E0","Rx":"7E8","Value":"01"})", confirm("restore-unit-coding"));
  EXPECT_EQ(r.json()["error"], "That unit would not give its current coding; nothing written");
  // Two coding bytes after 620600 against a 1-byte value.
  openSim(engine({{"220600", "6206000102"}}));
  r = post("/restore-coding-unit", R"({"Tx":"7E0","Rx":"7E8","Value":"01"})", confirm("restore-unit-coding"));
  EXPECT_EQ(r.json()["error"], "Backup length does not match this unit; nothing written");
}

TEST_F(Restore, AnswersAfterTheReadAreRelayedNotJudged) {
  // The 7F answers to 1003 and to the write do not stop the restore; the status stays 200 and the
  // write's answer is relayed.
  openSim(engine({{"220600", "62060001"}, {"1003", "7F1022"}, {"2E060002", "7F2E33"}}));
  HttpReply r = post("/restore-coding", R"({"Value":"02"})", confirm("restore-engine-coding"));
  EXPECT_EQ(r.status, 200);
  // after is the read-back answer, unchanged here because the simulator's answers are fixed.
  EXPECT_EQ(r.body, "{\"after\":\"62060001\",\"response\":\"7f2e33\"}\n");
  // No answer to the write: an empty "response".
  openSim(engine({{"220600", "62060001"}, {"2E060002", Json::array()}}));
  r = post("/restore-coding", R"({"Value":"02"})", confirm("restore-engine-coding"));
  EXPECT_EQ(r.body, "{\"after\":\"62060001\",\"response\":\"\"}\n");
}

TEST_F(Restore, ValidationAndCheckOrder) {
  // No device is opened here, so rows that pass every check end at 409 Not connected.
  const std::string engineText = "bad coding value";
  const std::string unitText = "Physical module address and a coding value of 1-40 bytes are required";
  // Origin is checked first, then the token for that endpoint, then the JSON, then the value:
  // even-length hex of 1 to 40 bytes, so 80 hex digits pass and 82 do not. The unit endpoint also
  // refuses Tx 0, 7F0 and Tx equal to Rx, while 7EF passes.
  struct Case {
    const char* method;
    const char* path;
    std::string body;
    std::map<std::string, std::string> headers;
    int status;
    std::string text;
  } cases[] = {
      {"GET", "/restore-coding", "", {}, 403, "Coding restore is only permitted from Tarnwick"},
      {"POST", "/restore-coding-unit", "", {}, 403, "Coding restore is only permitted from Tarnwick"},
      {"GET", "/restore-coding", "", confirm("restore-engine-coding"), 400, "Explicit restore confirmation required"},
      {"POST", "/restore-coding", R"({"Value":"01"})", kTrusted, 400, "Explicit restore confirmation required"},
      {"POST", "/restore-coding", R"({"Value":"01"})", confirm("restore-unit-coding"), 400,
       "Explicit restore confirmation required"},
      {"POST", "/restore-coding", "nope", confirm("restore-engine-coding"), 400, "bad request"},
      {"POST", "/restore-coding", R"({"Value":""})", confirm("restore-engine-coding"), 400, engineText},
      {"POST", "/restore-coding", R"({"Value":"012"})", confirm("restore-engine-coding"), 400, engineText},
      {"POST", "/restore-coding", R"({"Value":"0G"})", confirm("restore-engine-coding"), 400, engineText},
      {"POST", "/restore-coding", Json({{"Value", std::string(82, 'a')}}).dump(), confirm("restore-engine-coding"),
       400, engineText},
      {"POST", "/restore-coding", Json({{"Value", std::string(80, 'a')}}).dump(), confirm("restore-engine-coding"),
       409, "Not connected"},
      {"POST", "/restore-coding-unit", R"({"Tx":"0","Rx":"7E8","Value":"01"})", confirm("restore-unit-coding"), 400,
       unitText},
      {"POST", "/restore-coding-unit", R"({"Tx":"7F0","Rx":"7E8","Value":"01"})", confirm("restore-unit-coding"),
       400, unitText},
      {"POST", "/restore-coding-unit", R"({"Tx":"7E8","Rx":"7E8","Value":"01"})", confirm("restore-unit-coding"),
       400, unitText},
      {"POST", "/restore-coding-unit", R"({"Tx":"7E0","Rx":"7E8","Value":""})", confirm("restore-unit-coding"), 400,
       unitText},
      {"POST", "/restore-coding-unit", R"({"Tx":"7EF","Rx":"7E8","Value":"01"})", confirm("restore-unit-coding"),
       409, "Not connected"},
  };
  for (const auto& c : cases) {
    HttpReply r = http(c.method, c.path, c.body, c.headers);
    EXPECT_EQ(r.status, c.status) << c.path << " " << c.body;
    // Every row is refused, so each body is an error object.
    EXPECT_EQ(r.body, Json({{"error", c.text}}).dump() + "\n") << c.path << " " << c.body;
  }
}

}  // namespace
}  // namespace e2e
