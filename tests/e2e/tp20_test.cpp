// /tp20 against the simulated VW module: the frames on the bus, the answers,
// the failures and the input checks.

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "fixture.h"

namespace e2e {
namespace {

using Strings = std::vector<std::string>;

const char kTrusted[] = "http://localhost:8080";
const char kConfirm[] = "clear-module-dtcs";

// The frames of the channel to the module at 01 (sending on 300, listening on 740).
const char kSetup[] = "200:01c00010000301";
const char kParams[] = "740:a00f8aff32ff";
const char kTestAnswer[] = "740:a10f8aff32ff";
const char kDisconnect[] = "740:a8";
const char kStartSession[] = "740:1000021089";

// The default vehicle's answers.
const char kSessionAnswer[] = "5089";
const char kDtcsAnswer[] = "5805412c2041996044c3234602204a2224";
const char kIdentAnswer[] = "5a9b30334739303630313641422020523420322c304c2045444320473030304147202039393734";

// The module of the default vehicle with `changes` merged in, in a vehicle
// that echoes the helper's frames (which the helper must skip) and has the
// `top` settings.
Json vehicle(const Json& changes = Json(), const Json& top = Json()) {
  Json module = {{"name", "engine"},
                 {"address", "01"},
                 {"rx", "300"},
                 {"tx", "740"},
                 {"delayMs", 5},
                 {"answers",
                  {{"1089", "5089"},
                   {"1802FF00", "5805 412C20 419960 44C323 460220 4A2224"},
                   {"1A9B", "5A9B30334739303630313641422020523420322C304C2045444320473030304147202039393734"},
                   {"14FF00", "54FF00"}}}};
  if (!changes.is_null()) module.update(changes, /*merge_objects=*/true);
  Json s = {{"echo", true}, {"tp20", Json::array({module})}};
  if (!top.is_null()) s.update(top);
  return s;
}

// The frames the helper wrote, as "id:bytes" in lowercase hex, checking
// that each is one raw CAN message with no transmit flags and the 500 ms
// write timeout.
Strings framesWritten(const std::vector<Json>& trace) {
  Strings out;
  for (const Json& call : callsOf(trace, "PassThruWriteMsgs")) {
    EXPECT_EQ(call["timeout"], 500);
    EXPECT_EQ(call["msgs"].size(), 1u);
    for (const Json& m : call["msgs"]) {
      EXPECT_EQ(m["proto"], 5);
      EXPECT_EQ(m["tx"], 0);
      std::string data = m["data"];
      EXPECT_EQ(m["size"], data.size() / 2);
      std::string id = data.substr(0, 8);
      id.erase(0, std::min(id.find_first_not_of('0'), size_t(7)));
      out.push_back(id + ":" + data.substr(8));
    }
  }
  return out;
}

Strings plus(Strings a, const Strings& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Outcome {
  HttpReply reply;
  Strings frames;
};

// Posts one job and collects the frames it put on the bus.
Outcome runJob(const std::string& addr, const std::string& op, const std::map<std::string, std::string>& headers = {}) {
  size_t mark = traceMark();
  Json body = {{"Addr", addr}, {"Op", op}};
  Outcome o{post("/tp20", body.dump(), headers), {}};
  o.frames = framesWritten(traceSince(mark));
  return o;
}

class Tp20 : public ServiceTest {};

// Each job, frame by frame: set-up, parameters, one frame per request with
// the sequence number running on, one acknowledgement per answer with the
// answer's last sequence number plus one, the disconnect.
TEST_F(Tp20, EachJobFrameByFrame) {
  openSim(vehicle());
  struct Case {
    const char* op;
    Strings sent;
    Json responses;
  } cases[] = {
      {"dtcs",
       {kStartSession, "740:b1", "740:1100041802ff00", "740:b4"},
       {kSessionAnswer, kDtcsAnswer}},
      {"clear", {kStartSession, "740:b1", "740:11000314ff00", "740:b2"}, {kSessionAnswer, "54ff00"}},
      {"ident",
       {kStartSession, "740:b1", "740:1100021a9b", "740:b7", "740:1200041802ff00", "740:ba"},
       {kSessionAnswer, kIdentAnswer, kDtcsAnswer}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    Outcome o = runJob("01", c.op, {{"Origin", kTrusted}, {"X-ECU-Confirm", kConfirm}});
    ASSERT_EQ(o.reply.status, 200) << o.reply.body;
    EXPECT_EQ(o.reply.json(), (Json{{"error", ""}, {"responses", c.responses}}));
    EXPECT_EQ(o.frames, plus(plus({kSetup, kParams}, c.sent), {kDisconnect}));
  }
}

// The driver's receive queue is emptied before the set-up, on the channel
// switched to raw CAN at 500 kbit/s.
TEST_F(Tp20, SwitchesToRawCanAndClearsTheQueue) {
  openSim(vehicle());
  size_t mark = traceMark();
  ASSERT_EQ(runJob("01", "dtcs").reply.status, 200);
  std::vector<Json> trace = traceSince(mark);
  auto connects = callsOf(trace, "PassThruConnect");
  ASSERT_EQ(connects.size(), 1u);
  EXPECT_EQ(connects[0]["proto"], 5);
  EXPECT_EQ(connects[0]["baud"], 500000);
  size_t clear = 0, firstWrite = 0;
  for (size_t i = 0; i < trace.size(); ++i) {
    if (trace[i]["fn"] == "PassThruIoctl" && trace[i]["ioctl"] == 8 && !clear) clear = i + 1;
    if (trace[i]["fn"] == "PassThruWriteMsgs" && !firstWrite) firstWrite = i + 1;
  }
  EXPECT_NE(clear, 0u);
  EXPECT_LT(clear, firstWrite);
}

// Answers in several frames: with middle frames that want no
// acknowledgement only the last is acknowledged; with middle frames that
// want one, every frame is.
TEST_F(Tp20, SegmentedAnswersAcknowledged) {
  struct Case {
    bool ackMiddleFrames;
    Strings acks;
  } cases[] = {
      {false, {"740:b1", "740:b7", "740:ba"}},
      {true, {"740:b1", "740:b2", "740:b3", "740:b4", "740:b5", "740:b6", "740:b7", "740:b8", "740:b9", "740:ba"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ackMiddleFrames);
    openSim(vehicle({{"ackMiddleFrames", c.ackMiddleFrames}}));
    Outcome o = runJob("01", "ident");
    ASSERT_EQ(o.reply.status, 200) << o.reply.body;
    EXPECT_EQ(o.reply.json(), (Json{{"error", ""}, {"responses", {kSessionAnswer, kIdentAnswer, kDtcsAnswer}}}));
    Strings acks;
    for (const auto& f : o.frames) {
      if (f.size() == 6 && f.compare(0, 5, "740:b") == 0) acks.push_back(f);
    }
    EXPECT_EQ(acks, c.acks);
  }
}

// A channel test in the middle of the identification answer is answered at
// once, frames on other identifiers are passed over, and the answer is
// still collected whole.
TEST_F(Tp20, ChannelTestAnsweredMidAnswer) {
  openSim(vehicle({{"channelTest", {{"request", 2}, {"afterFrame", 2}, {"wait", true}}},
                   {"noise", {{{"id", "301"}, {"data", "1000021111"}}}}}));
  Outcome o = runJob("01", "ident");
  ASSERT_EQ(o.reply.status, 200) << o.reply.body;
  EXPECT_EQ(o.reply.json(), (Json{{"error", ""}, {"responses", {kSessionAnswer, kIdentAnswer, kDtcsAnswer}}}));
  EXPECT_EQ(o.frames, (Strings{kSetup, kParams, kStartSession, "740:b1", "740:1100021a9b", kTestAnswer, "740:b7",
                               "740:1200041802ff00", "740:ba", kDisconnect}));
}

// How a job ends: the answers collected (all of them, or those before a
// failure), the error, and the disconnect: never before the channel
// parameters are accepted, always after.
TEST_F(Tp20, HowAJobEndsAndTheDisconnectRule) {
  const char* driverError = "J2534 error 7: bus fault";
  struct Case {
    const char* name;
    Json changes, top;
    Json responses;
    std::string error;
    Strings frames;
  } cases[] = {
      {"set-up unanswered", {{"setup", "silent"}}, {}, Json::array(),
       "TP 2.0: module did not answer the channel set-up", {kSetup}},
      {"set-up refused", {{"setup", "refuse"}}, {}, Json::array(), "TP 2.0: module refused the channel set-up",
       {kSetup}},
      {"another address", {{"address", "02"}}, {}, Json::array(), "TP 2.0: module did not answer the channel set-up",
       {kSetup}},
      {"parameters unanswered", {{"answerParameters", false}}, {}, Json::array(),
       "TP 2.0: channel parameters refused", {kSetup, kParams}},
      {"first request unacknowledged", {{"noAck", {1}}}, {}, Json::array(), "TP 2.0: module did not acknowledge",
       {kSetup, kParams, kStartSession, kDisconnect}},
      {"second request unacknowledged", {{"noAck", {2}}}, {}, {kSessionAnswer}, "TP 2.0: module did not acknowledge",
       {kSetup, kParams, kStartSession, "740:b1", "740:1100041802ff00", kDisconnect}},
      {"second request unanswered", {{"silentFor", {2}}}, {}, {kSessionAnswer}, "TP 2.0: no answer",
       {kSetup, kParams, kStartSession, "740:b1", "740:1100041802ff00", kDisconnect}},
      {"module closes the channel", {{"disconnectAt", {2}}}, {}, {kSessionAnswer}, "TP 2.0: module closed the channel",
       {kSetup, kParams, kStartSession, "740:b1", "740:1100041802ff00", kDisconnect}},
      {"response pending", Json::parse(R"({"answers": {"1089": ["7F1078", {"delayMs": 1500, "data": "5089"}]}})"), {},
       {kSessionAnswer, kDtcsAnswer}, "",
       {kSetup, kParams, kStartSession, "740:b1", "740:b2", "740:1100041802ff00", "740:b5", kDisconnect}},
      {"declared length shorter than the message",
       Json::parse(R"({"answers": {"1089": [{"delayMs": 5, "data": "5089AABBCC", "declaredLength": 2}]}})"), {},
       {kSessionAnswer, kDtcsAnswer}, "",
       {kSetup, kParams, kStartSession, "740:b1", "740:1100041802ff00", "740:b4", kDisconnect}},
      {"frame write fails", {},
       Json::parse(R"({"lastError": "bus fault", "faults": [{"fn": "PassThruWriteMsgs", "skip": 2}]})"),
       Json::array(), driverError, {kSetup, kParams, kStartSession, kDisconnect}},
      {"link mode refused", {}, Json::parse(R"({"lastError": "bus fault", "connectFail": [{"proto": 5}]})"),
       Json::array(),
       driverError, {}},
      {"oversized message", {}, Json::parse(R"({"echo": false, "oversize": {"skip": 0}})"), Json::array(),
       "J2534 driver returned a message larger than its 4128-byte data area", {kSetup}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    openSim(vehicle(c.changes, c.top));
    Outcome o = runJob("01", "dtcs");
    ASSERT_EQ(o.reply.status, 200) << o.reply.body;
    EXPECT_EQ(o.reply.json(), (Json{{"error", c.error}, {"responses", c.responses}}));
    EXPECT_EQ(o.frames, c.frames);
  }
}

// The input checks in their order, first with no device open (the address
// and operation are judged before the session is looked at), then with one
// open, where every refusal comes before any frame is sent.
TEST_F(Tp20, InputChecksInOrder) {
  const std::map<std::string, std::string> trusted = {{"Origin", kTrusted}, {"X-ECU-Confirm", kConfirm}};
  struct Case {
    const char* method;
    std::string body;
    std::map<std::string, std::string> headers;
    int status;
    const char* error;
  } cases[] = {
      {"GET", R"({"Addr":"01","Op":"dtcs"})", {}, 400, "bad request"},
      {"post", R"({"Addr":"01","Op":"dtcs"})", {}, 400, "bad request"},
      {"POST", "", {}, 400, "bad request"},
      {"POST", "[1]", {}, 400, "bad request"},
      {"POST", R"({"Addr":1,"Op":"dtcs"})", {}, 400, "bad request"},
      {"POST", R"({"Addr":"01","Op":"dtcs","pad":")" + std::string(1100, 'x') + "\"}", {}, 400, "bad request"},
      {"POST", R"({"Addr":"0","Op":"dtcs"})", {}, 400, "bad module address"},
      {"POST", R"({"Addr":"100","Op":"dtcs"})", {}, 400, "bad module address"},
      {"POST", R"({"Addr":"","Op":"dtcs"})", {}, 400, "bad module address"},
      {"POST", R"({"Op":"dtcs"})", {}, 400, "bad module address"},
      {"POST", R"({"Addr":"0x01","Op":"dtcs"})", {}, 400, "bad module address"},
      {"POST", R"({"Addr":"zz","Op":"clear"})", {{"Origin", "https://evil.example"}}, 400, "bad module address"},
      {"POST", R"({"Addr":"01","Op":"clear"})", {{"Origin", "https://evil.example"}, {"X-ECU-Confirm", kConfirm}},
       403, "Explicit clear confirmation required"},
      {"POST", R"({"Addr":"01","Op":"clear"})", {{"Origin", kTrusted}}, 403, "Explicit clear confirmation required"},
      {"POST", R"({"Addr":"01","Op":"clear"})", {{"Origin", kTrusted}, {"X-ECU-Confirm", "CLEAR-MODULE-DTCS"}}, 403,
       "Explicit clear confirmation required"},
      {"POST", R"({"Addr":"01","Op":"DTCS"})", {}, 400, "unknown operation"},
      {"POST", R"({"Addr":"01","Op":""})", {}, 400, "unknown operation"},
      {"POST", R"({"Addr":"01"})", trusted, 400, "unknown operation"},
      {"POST", R"({"Addr":"1","Op":"dtcs"})", {}, 409, "Not connected"},
      {"POST", R"({"addr":"ff","op":"ident"})", {}, 409, "Not connected"},
      {"POST", R"({"Addr":"01","Op":"clear"})", trusted, 409, "Not connected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.body.substr(0, 60));
    HttpReply r = http(c.method, "/tp20", c.body, c.headers);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.json(), (Json{{"error", c.error}}));
  }

  openSim(vehicle());
  for (const auto& c : cases) {
    if (c.status == 409) continue;
    SCOPED_TRACE(std::string("with a device open: ") + c.method + " " + c.body.substr(0, 60));
    size_t mark = traceMark();
    HttpReply r = http(c.method, "/tp20", c.body, c.headers);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.json(), (Json{{"error", c.error}}));
    EXPECT_EQ(framesWritten(traceSince(mark)), Strings{});
  }
}

}  // namespace
}  // namespace e2e
