/*
 * Checks the TP 2.0 transport against FakeDriver playing a scripted module. A Bus owns the driver
 * and a session on it, and script() hooks the driver's write callback. Each written frame that
 * matches an unused Rule makes the fake deliver that rule's timed frames, and can arm a failure of
 * a later driver call. Tests compare what the helper returned with what it tried to write, taken
 * from the driver's call log. send, receive and rawRead run on a hand-built tp20 or directly,
 * while tp20Session runs whole exchanges, covering each failure and when the disconnect goes out.
 */
#include "transport/tp20.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <ostream>
#include <string>

#include "fake_driver.h"
#include "transport/message.h"

namespace {

using std::chrono::milliseconds;
using Names = std::vector<std::string>;

// One CAN frame: identifier and frame bytes.
struct Frame {
  uint32_t id;
  Bytes data;
};
// Used both for rule matching and by EXPECT_EQ on Frames; PrintTo gives gtest a readable form such
// as 740: 10 00 01 3E.
bool operator==(const Frame& a, const Frame& b) { return a.id == b.id && a.data == b.data; }
void PrintTo(const Frame& f, std::ostream* os) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%03X:", f.id);
  *os << buf;
  for (uint8_t b : f.data) {
    std::snprintf(buf, sizeof buf, " %02X", b);
    *os << buf;
  }
}
using Frames = std::vector<Frame>;

// A frame the module puts on the bus `afterMs` after the write that triggers
// it (or after the start); TX_MSG_TYPE in `rxStatus` makes it an echo.
struct Timed {
  Frame frame;
  // Delay in milliseconds from when the frame is handed to the fake driver: after the triggering
  // write for a rule, or at the start when a test delivers directly.
  int afterMs = 0;
  uint32_t rxStatus = 0;
};

// The module's script: when the helper writes `when` (the first unused rule
// that matches), the module sends `then`, and the driver entry point
// `failFn` (if any) fails its next call with status 8.
struct Rule {
  Frame when;
  std::vector<Timed> then;
  const char* failFn = nullptr;
};

// The worked module: address 0x01, sending on 0x300, listening on 0x740.
constexpr uint8_t kAddr = 0x01;
// Both follow from kSetupAnswer: bytes 00 03 give 0x300 and 40 07 give 0x740. Its seventh byte is
// never read.
constexpr uint32_t kRx = 0x300;
constexpr uint32_t kTx = 0x740;
const Frame kSetup{0x200, {0x01, 0xC0, 0x00, 0x10, 0x00, 0x03, 0x01}};
const Frame kSetupAnswer{0x201, {0x00, 0xD0, 0x00, 0x03, 0x40, 0x07, 0x01}};
const Frame kParams{kTx, {0xA0, 0x0F, 0x8A, 0xFF, 0x32, 0xFF}};
const Frame kParamsAnswer{kRx, {0xA1, 0x0F, 0x8A, 0xFF, 0x32, 0xFF}};
const Frame kTestAnswer{kTx, {0xA1, 0x0F, 0x8A, 0xFF, 0x32, 0xFF}};
const Frame kDisconnect{kTx, {0xA8}};
const Frame kChannelTest{kRx, {0xA3}};
// The text the helper returns when an injected status 8 surfaces as a driver error.
const char kDriverError[] = "J2534 error 8: fake failure";

Frame toModule(Bytes d) { return {kTx, std::move(d)}; }
Frame fromModule(Bytes d) { return {kRx, std::move(d)}; }

// A fake driver with a session on it, playing a scripted module.
struct Bus {
  FakeDriver drv;
  std::unique_ptr<j2534> j = openFakeSession(drv);
  std::vector<Rule> rules;
  // Parallel to rules: each rule fires at most once, so a frame written twice can draw different
  // replies from two rules.
  std::vector<bool> used;

  void deliver(const std::vector<Timed>& frames) {
    for (const Timed& t : frames) {
      drv.deliver(FakeDriver::canMessage(CAN, t.frame.id, t.frame.data, t.rxStatus), milliseconds(t.afterMs));
    }
  }

  void script(std::vector<Rule> r) {
    rules = std::move(r);
    used.assign(rules.size(), false);
    // The callback captures this, so the Bus must stay in place while the driver runs. A write
    // that matches no unused rule gets no reply.
    drv.onWrite = [this](FakeDriver& d, const passthruMsg& m) {
      Frame f = frameOf(m);
      for (size_t i = 0; i < rules.size(); ++i) {
        if (used[i] || !(rules[i].when == f)) continue;
        used[i] = true;
        deliver(rules[i].then);
        // The failure is armed after the reply frames are queued, and it hits the next call of
        // that function, not the current write. For example, a rule on the set-up frame with
        // PassThruWriteMsgs fails the parameters write.
        if (rules[i].failFn) d.fail(rules[i].failFn, 8);
        return;
      }
    };
  }

  // A written message as a frame, checking that it is the raw CAN message.
  static Frame frameOf(const passthruMsg& m) {
    // frameOf sees every write, so these checks hold each frame to a raw CAN message with flags 0
    // and at least one byte after the identifier.
    EXPECT_EQ(m.ProtocolID, CAN);
    EXPECT_EQ(m.TxFlags, 0u);
    EXPECT_GE(m.DataSize, 5u);
    Bytes d = FakeDriver::dataOf(m);
    return {idOf(m), Bytes(d.begin() + 4, d.end())};
  }

  // Every frame the helper tried to write, in order, each with its 500 ms
  // write timeout and one message.
  Frames written() const {
    Frames out;
    // Taken from the call log, so a write the driver failed still appears; that is how the failure
    // cases see the frame that was tried.
    for (const auto& c : drv.callsOf("PassThruWriteMsgs")) {
      EXPECT_EQ(c.args[1], 1u);
      EXPECT_EQ(c.args[2], 500u);
      out.push_back(frameOf(c.msgs[0]));
    }
    return out;
  }

  // Skips the set-up: the tp20 is built on the worked identifiers directly, with a chosen starting
  // sequence number.
  tp20 channel(uint8_t seq = 0) { return tp20{*j, kTx, kRx, seq}; }
};

// The module side of a channel that is set up and accepts the parameters.
std::vector<Rule> openChannel() {
  return {{kSetup, {{kSetupAnswer}}}, {kParams, {{kParamsAnswer}}}};
}
std::vector<Rule> plus(std::vector<Rule> a, const std::vector<Rule>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The example exchange, frame by frame: a stale refusal waiting in the
// driver is cleared first, the channel is set up on the identifiers of the
// set-up answer, 10 89 goes out as one frame, and 10 00 02 50 89 comes back.
TEST(Tp20Session, WorkedExampleFrameByFrame) {
  Bus bus;
  // A refusal (byte 1 0xD6) already waiting on 0x201. If CLEAR_RX_BUFFER did not drop it, the
  // set-up read would take it and fail with kSetupRefused.
  bus.deliver({{{0x201, {0x00, 0xD6, 0x00, 0x03, 0x40, 0x07, 0x01}}}});  // cleared before the set-up
  // The module acknowledges the request with B1 and answers in one last frame with sequence 0,
  // which the helper in turn acknowledges with B1.
  bus.script(plus(openChannel(), {{toModule({0x10, 0x00, 0x02, 0x10, 0x89}),
                                   {{fromModule({0xB1})}, {fromModule({0x10, 0x00, 0x02, 0x50, 0x89})}}}}));

  auto r = tp20Session(*bus.j, kAddr, {{0x10, 0x89}});

  ASSERT_TRUE(r.err.ok()) << r.err.text();
  EXPECT_EQ(r.value, (std::vector<Bytes>{{0x50, 0x89}}));
  EXPECT_EQ(bus.written(), (Frames{kSetup, kParams, toModule({0x10, 0x00, 0x02, 0x10, 0x89}), toModule({0xB1}),
                                   kDisconnect}));
  Names calls;
  // Reads depend on polling timing, so only their 50 ms timeout is checked. Every other call must
  // come in exactly this order, and the five writes are the frames listed above.
  for (const auto& c : bus.drv.calls) {
    if (c.fn == "PassThruReadMsgs") {
      EXPECT_EQ(c.args[2], 50u);
    } else {
      calls.push_back(c.fn);
    }
  }
  EXPECT_EQ(calls, (Names{"PassThruDisconnect", "PassThruConnect", "PassThruStartMsgFilter", "PassThruIoctl",
                          "PassThruWriteMsgs", "PassThruWriteMsgs", "PassThruWriteMsgs", "PassThruWriteMsgs",
                          "PassThruWriteMsgs"}));
  // PassThruConnect arguments after the first: protocol CAN, no flags, 500000 baud.
  EXPECT_EQ(bus.drv.callsOf("PassThruConnect")[0].args, (std::vector<uint32_t>{7, CAN, 0, 500000}));
  EXPECT_EQ(bus.drv.callsOf("PassThruIoctl")[0].args[1], CLEAR_RX_BUFFER);
  EXPECT_EQ(bus.j->mode, modeTP20);
}

// Requests cut into frames: the length goes first, 7 bytes a frame, 0x2n for
// all but the last, 0x1n for the last, n counting on modulo 16; only after
// the last frame does the module acknowledge.
TEST(Tp20Send, SegmentsAndCountsSequenceNumbers) {
  const Bytes six = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
  const Bytes thirteen = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
  // Trace for seq 14 with 13 bytes: the message is 00 0D plus 13 bytes, 15 in all, cut 7, 7, 1.
  // The opcodes are 0x2E, 0x2F, then 0x10 as the count wraps, which leaves seq 1. With seq 15, a
  // one-byte request is a single last frame 0x1F and leaves 0.
  struct Case {
    uint8_t seq;
    Bytes req;
    Frames frames;
    uint8_t seqAfter;
  } cases[] = {
      {1, {0x18, 0x02, 0xFF, 0x00}, {toModule({0x11, 0x00, 0x04, 0x18, 0x02, 0xFF, 0x00})}, 2},
      {0, six, {toModule({0x20, 0x00, 0x06, 1, 2, 3, 4, 5}), toModule({0x11, 0x06})}, 2},
      {15, six, {toModule({0x2F, 0x00, 0x06, 1, 2, 3, 4, 5}), toModule({0x10, 0x06})}, 1},
      {15, {0x1A}, {toModule({0x1F, 0x00, 0x01, 0x1A})}, 0},
      {14, thirteen,
       {toModule({0x2E, 0x00, 0x0D, 1, 2, 3, 4, 5}), toModule({0x2F, 6, 7, 8, 9, 10, 11, 12}), toModule({0x10, 13})},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.frames));
    Bus bus;
    // Only the last frame draws an acknowledgement, so a helper that waited after earlier frames
    // would time out.
    bus.script({{c.frames.back(), {{fromModule({0xB0})}}}});
    tp20 ch = bus.channel(c.seq);

    Error err = ch.send(c.req);

    EXPECT_TRUE(err.ok()) << err.text();
    EXPECT_EQ(bus.written(), c.frames);
    EXPECT_EQ(ch.seq, c.seqAfter);
  }
}

// What the helper takes as the acknowledgement of a one-frame request.
TEST(Tp20Send, WaitsForAnAcknowledgement) {
  // Delays count from the request write. In the restart case each gap is 900 ms, under the 1 s
  // wait, though the acknowledgement comes 1.8 s after the write; in the late case, 1100 ms is
  // past it.
  struct Case {
    const char* name;
    std::vector<Timed> module;
    const char* failFn;
    const char* error;  // nullptr: acknowledged
  } cases[] = {
      {"ack", {{fromModule({0xB1})}}, nullptr, nullptr},
      {"any sequence number", {{fromModule({0xB7, 0x00})}}, nullptr, nullptr},
      {"other frames dropped, channel test unanswered",
       {{kChannelTest}, {fromModule({0x10, 0x00, 0x01, 0x7F})}, {fromModule({0xB1})}}, nullptr, nullptr},
      {"other identifiers dropped", {{{0x301, {0xB1}}}, {fromModule({0xB1}), 10}}, nullptr, nullptr},
      {"each frame restarts the 1 s wait", {{fromModule({0x90}), 900}, {fromModule({0xB1}), 1800}}, nullptr, nullptr},
      {"silence", {}, nullptr, "TP 2.0: module did not acknowledge"},
      {"ack too late", {{fromModule({0xB1}), 1100}}, nullptr, "TP 2.0: module did not acknowledge"},
      {"only other frames", {{fromModule({0x90})}, {{0x301, {0xB1}}, 200}}, nullptr,
       "TP 2.0: module did not acknowledge"},
      {"read error", {{fromModule({0xB1})}}, "PassThruReadMsgs", "TP 2.0: module did not acknowledge"},
      {"write error", {}, "PassThruWriteMsgs", kDriverError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bus bus;
    bus.script({{toModule({0x10, 0x00, 0x01, 0x3E}), c.module}});
    // Armed from the start. A failed read is reported as no acknowledgement, while a failed write
    // passes the driver's text through.
    if (c.failFn) bus.drv.fail(c.failFn, 8);
    tp20 ch = bus.channel();

    Error err = ch.send({0x3E});

    EXPECT_EQ(err.ok() ? "" : err.text(), c.error ? c.error : "");
    // Exactly one frame in every case: while waiting, the helper neither answers the channel test
    // nor acknowledges the data frame.
    EXPECT_EQ(bus.written(), (Frames{toModule({0x10, 0x00, 0x01, 0x3E})}));
  }
}

// Collecting one answer: acknowledgements, channel tests, response pending,
// declared lengths, and the failures.
TEST(Tp20Receive, CollectsOneAnswer) {
  // Frames here are delivered directly, so every delay counts from the start of receive. In the
  // 0x0n case, 0x05 has kind 0 and sequence 5, so it is acknowledged with B6. Then 0x36 has kind 3
  // and ends the message unacknowledged, and the buffer 00 08 1..8 yields eight bytes.
  struct Case {
    const char* name;
    std::vector<Timed> module;
    Bytes answer;
    const char* error;  // nullptr: answered
    Frames acks;        // what the helper writes meanwhile
  } cases[] = {
      {"one frame", {{fromModule({0x10, 0x00, 0x02, 0x50, 0x89})}}, {0x50, 0x89}, nullptr, {toModule({0xB1})}},
      {"acknowledged with its sequence number plus one",
       {{fromModule({0x13, 0x00, 0x02, 0x50, 0x89})}}, {0x50, 0x89}, nullptr, {toModule({0xB4})}},
      {"sequence 15 acknowledged with 0",
       {{fromModule({0x1F, 0x00, 0x02, 0x50, 0x89})}}, {0x50, 0x89}, nullptr, {toModule({0xB0})}},
      {"no ack for 0x2n, one for the last",
       {{fromModule({0x2F, 0x00, 0x02, 0x50})}, {fromModule({0x10, 0x89})}}, {0x50, 0x89}, nullptr,
       {toModule({0xB1})}},
      {"0x0n acknowledged, 0x3n ends without",
       {{fromModule({0x05, 0x00, 0x08, 1, 2, 3, 4, 5})}, {fromModule({0x36, 6, 7, 8})}},
       {1, 2, 3, 4, 5, 6, 7, 8}, nullptr, {toModule({0xB6})}},
      {"bytes beyond the declared length dropped",
       {{fromModule({0x10, 0x00, 0x02, 0x50, 0x89, 0xAA, 0xBB, 0xCC})}}, {0x50, 0x89}, nullptr,
       {toModule({0xB1})}},
      {"shorter than declared taken as it came",
       {{fromModule({0x10, 0x00, 0x05, 0x50, 0x89})}}, {0x50, 0x89}, nullptr, {toModule({0xB1})}},
      {"channel test answered mid-answer",
       {{fromModule({0x20, 0x00, 0x0A, 1, 2, 3, 4, 5})}, {kChannelTest}, {fromModule({0x11, 6, 7, 8, 9, 10})}},
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, nullptr, {kTestAnswer, toModule({0xB2})}},
      {"other control frames ignored",
       {{fromModule({0xB1})}, {fromModule({0xA1, 0x0F})}, {fromModule({0x90})}, {fromModule({0x10, 0x00, 0x01, 0x7E})}},
       {0x7E}, nullptr, {toModule({0xB1})}},
      {"frames on other identifiers and echoes dropped",
       {{{0x301, {0x10, 0x00, 0x01, 0x11}}}, {{kTx, {0x12, 0x00, 0x01, 0x22}}},
        {fromModule({0x13, 0x00, 0x01, 0x33}), 5, TX_MSG_TYPE}, {fromModule({0x10, 0x00, 0x01, 0x7E}), 10}},
       {0x7E}, nullptr, {toModule({0xB1})}},
      {"response pending waits 5 s more, buffer emptied",
       {{fromModule({0x10, 0x00, 0x03, 0x7F, 0x1A, 0x78}), 2000}, {fromModule({0x11, 0x00, 0x02, 0x5A, 0x9B}), 6500}},
       {0x5A, 0x9B}, nullptr, {toModule({0xB1}), toModule({0xB2})}},
      {"negative answer returned", {{fromModule({0x10, 0x00, 0x03, 0x7F, 0x1A, 0x31})}}, {0x7F, 0x1A, 0x31}, nullptr,
       {toModule({0xB1})}},
      {"silence", {}, {}, "TP 2.0: no answer", {}},
      {"3 s cover the whole answer",
       {{fromModule({0x20, 0x00, 0x02, 0x50}), 2000}, {fromModule({0x10, 0x89}), 3200}}, {}, "TP 2.0: no answer",
       {}},
      {"pending then silence", {{fromModule({0x10, 0x00, 0x03, 0x7F, 0x1A, 0x78})}}, {}, "TP 2.0: no answer",
       {toModule({0xB1})}},
      {"module closes", {{fromModule({0x20, 0x00, 0x02, 0x50})}, {fromModule({0xA8})}}, {},
       "TP 2.0: module closed the channel", {}},
      {"short message", {{fromModule({0x10, 0x05})}}, {}, "TP 2.0: short message", {toModule({0xB1})}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bus bus;
    bus.deliver(c.module);
    tp20 ch = bus.channel();

    // In the pending case, the 78 answer at 2 s moves the deadline to about 7 s, so the real
    // answer at 6.5 s still counts. In the 3 s case, the last frame at 3.2 s is past the deadline,
    // so no acknowledgement is written.
    Result<Bytes> r = ch.receive();

    EXPECT_EQ(r.err.ok() ? "" : r.err.text(), c.error ? c.error : "");
    EXPECT_EQ(r.value, c.answer);
    // The acknowledgements and channel-test answers in written order. The frame on kTx in the drop
    // case shows that only rx is accepted, not the helper's own identifier.
    EXPECT_EQ(bus.written(), c.acks);
  }
}

// What rawRead passes on and what it drops, and its errors.
TEST(Tp20RawRead, FirstFrameOnTheIdentifier) {
  // DataSize one past kMsgDataCapacity makes receivedData fail with kOversizeMessage.
  auto oversize = [](passthruMsg m) {
    m.DataSize = kMsgDataCapacity + 1;
    return m;
  };
  passthruMsg oversized = oversize(FakeDriver::canMessage(CAN, kRx, {0x10}));
  passthruMsg oversizedOther = oversize(FakeDriver::canMessage(CAN, 0x301, {0x10}));
  passthruMsg oversizedEcho = oversize(FakeDriver::canMessage(CAN, kRx, {0x10}, TX_MSG_TYPE));
  // Identifier only: DataSize 4, below the 5 rawRead needs, so it is skipped.
  passthruMsg idOnly = FakeDriver::canMessage(CAN, kRx, {});
  passthruMsg echo = FakeDriver::canMessage(CAN, kRx, {0x01}, TX_MSG_TYPE);
  passthruMsg other = FakeDriver::canMessage(CAN, 0x301, {0x02});
  passthruMsg wanted = FakeDriver::canMessage(CAN, kRx, {0x03, 0x04});
  struct Case {
    const char* name;
    std::vector<passthruMsg> bus;
    int32_t readStatus;  // injected into the first read, 0: none
    Bytes frame;
    const char* error;
  } cases[] = {
      {"wanted", {wanted}, 0, {0x03, 0x04}, nullptr},
      {"dropped before it", {idOnly, echo, other, wanted}, 0, {0x03, 0x04}, nullptr},
      {"nothing in time", {other}, 0, {}, nullptr},
      {"timeout status is no message", {wanted}, ERR_TIMEOUT, {0x03, 0x04}, nullptr},
      {"driver error", {wanted}, 8, {}, kDriverError},
      {"oversized on the identifier", {oversized}, 0, {}, kOversizeMessage},
      {"oversized on another identifier", {other, oversizedOther, wanted}, 0, {}, kOversizeMessage},
      {"oversized echo dropped unread", {oversizedEcho, wanted}, 0, {0x03, 0x04}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bus bus;
    for (const auto& m : c.bus) bus.drv.deliver(m);
    // Only the first read gets the injected status. ERR_TIMEOUT is taken as no message, so a later
    // read still finds the frame, while status 8 ends rawRead with the driver's text.
    if (c.readStatus) bus.drv.fail("PassThruReadMsgs", c.readStatus);

    // The oversized message on 0x301 ends the read with an error even though the wanted frame
    // follows, while the oversized echo is dropped before its size is looked at.
    Result<Bytes> r = rawRead(*bus.j, kRx, milliseconds(200));

    EXPECT_EQ(r.err.ok() ? "" : r.err.text(), c.error ? c.error : "");
    EXPECT_EQ(r.value, c.frame);
  }
}

// Every way a call ends, and when it disconnects: never before the
// parameters are accepted, always after.
TEST(Tp20Session, FailuresAndTheDisconnectRule) {
  // start is the first request as one last frame with sequence 0. second carries sequence 1, since
  // the counter runs on across the requests of one session.
  const Frame start = toModule({0x10, 0x00, 0x02, 0x10, 0x89});
  const Frame second = toModule({0x11, 0x00, 0x04, 0x18, 0x02, 0xFF, 0x00});
  const Frame answer = fromModule({0x10, 0x00, 0x02, 0x50, 0x89});
  const Frame ack1 = fromModule({0xB1});
  const std::vector<Rule> startAnswered = {{start, {{ack1}, {answer}}}};
  const Frames opened = {kSetup, kParams, start, toModule({0xB1})};
  // Answers the set-up with the given bytes on 0x201, for the short-answer and refusal cases.
  auto setupAnswer = [](Bytes d) { return std::vector<Rule>{{kSetup, {{{0x201, std::move(d)}}}}}; };

  struct Case {
    const char* name;
    std::vector<Rule> module;
    const char* failFn;  // fails from the start, once
    std::vector<Bytes> answers;
    std::string error;
    Frames written;
  } cases[] = {
      {"two requests answered",
       plus(plus(openChannel(), startAnswered),
            {{second, {{ack1}, {fromModule({0x11, 0x00, 0x03, 0x58, 0x01, 0x02})}}}}),
       nullptr, {{0x50, 0x89}, {0x58, 0x01, 0x02}}, "",
       {kSetup, kParams, start, toModule({0xB1}), second, toModule({0xB2}), kDisconnect}},
      {"link mode refused", openChannel(), "PassThruConnect", {}, kDriverError, {}},
      {"set-up write fails", openChannel(), "PassThruWriteMsgs", {}, kDriverError, {kSetup}},
      {"set-up read fails", {{kSetup, {{kSetupAnswer}}, "PassThruReadMsgs"}}, nullptr, {}, kDriverError, {kSetup}},
      {"set-up unanswered", {}, nullptr, {}, kSetupNotAnswered, {kSetup}},
      {"set-up answer too late", {{kSetup, {{kSetupAnswer, 450}}}}, nullptr, {}, kSetupNotAnswered, {kSetup}},
      {"set-up answer on another identifier", {{kSetup, {{{0x202, kSetupAnswer.data}}}}}, nullptr, {},
       kSetupNotAnswered, {kSetup}},
      {"set-up answer of 5 bytes", setupAnswer({0x00, 0xD0, 0x00, 0x03, 0x40}), nullptr, {}, kSetupNotAnswered,
       {kSetup}},
      {"set-up refused", setupAnswer({0x00, 0xD6, 0x00, 0x03, 0x40, 0x07}), nullptr, {}, kSetupRefused, {kSetup}},
      {"parameters write fails", {{kSetup, {{kSetupAnswer}}, "PassThruWriteMsgs"}}, nullptr, {}, kDriverError,
       {kSetup, kParams}},
      {"parameters unanswered", {{kSetup, {{kSetupAnswer}}}}, nullptr, {}, "TP 2.0: channel parameters refused",
       {kSetup, kParams}},
      {"parameters answered with another frame", {{kSetup, {{kSetupAnswer}}}, {kParams, {{kChannelTest}}}}, nullptr,
       {}, "TP 2.0: channel parameters refused", {kSetup, kParams}},
      {"parameters read fails", {{kSetup, {{kSetupAnswer}}}, {kParams, {{kParamsAnswer}}, "PassThruReadMsgs"}},
       nullptr, {}, "TP 2.0: channel parameters refused", {kSetup, kParams}},
      {"data write fails", {{kSetup, {{kSetupAnswer}}}, {kParams, {{kParamsAnswer}}, "PassThruWriteMsgs"}}, nullptr,
       {}, kDriverError, {kSetup, kParams, start, kDisconnect}},
      {"first request unacknowledged", openChannel(), nullptr, {}, "TP 2.0: module did not acknowledge",
       {kSetup, kParams, start, kDisconnect}},
      {"second request unacknowledged", plus(openChannel(), startAnswered), nullptr, {{0x50, 0x89}},
       "TP 2.0: module did not acknowledge", {kSetup, kParams, start, toModule({0xB1}), second, kDisconnect}},
      {"second request acknowledged, never answered", plus(plus(openChannel(), startAnswered), {{second, {{ack1}}}}),
       nullptr, {{0x50, 0x89}}, "TP 2.0: no answer", {kSetup, kParams, start, toModule({0xB1}), second, kDisconnect}},
      {"module closes the channel", plus(openChannel(), {{start, {{ack1}, {fromModule({0xA8})}}}}), nullptr, {},
       "TP 2.0: module closed the channel", {kSetup, kParams, start, kDisconnect}},
      {"failed disconnect ignored",
       plus(plus(openChannel(), startAnswered),
            {{second, {{ack1}, {fromModule({0x11, 0x00, 0x01, 0x58})}}}, {toModule({0xB2}), {}, "PassThruWriteMsgs"}}),
       nullptr, {{0x50, 0x89}, {0x58}}, "",
       {kSetup, kParams, start, toModule({0xB1}), second, toModule({0xB2}), kDisconnect}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bus bus;
    bus.script(c.module);
    // Armed before the call, so in the link-mode case the PassThruConnect made by use() fails and
    // nothing is written.
    if (c.failFn) bus.drv.fail(c.failFn, 8);

    // In the data-write case, the rule on kParams arms the failure, so the first data frame's
    // write fails; that frame is still listed, followed by the disconnect. In the
    // failed-disconnect case, the B2 acknowledgement arms it, so only the disconnect fails and the
    // result stays a success.
    auto r = tp20Session(*bus.j, kAddr, {{0x10, 0x89}, {0x18, 0x02, 0xFF, 0x00}});

    EXPECT_EQ(r.err.ok() ? "" : r.err.text(), c.error);
    // Answers collected before a failure come back together with the error, as in the
    // second-request cases.
    EXPECT_EQ(r.value, c.answers);
    EXPECT_EQ(bus.written(), c.written);
  }
}

}  // namespace
