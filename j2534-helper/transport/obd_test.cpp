/*
 * Checks the OBD transport against a FakeDriver across the obdModes rows. It covers what
 * obdExchange writes per link, when it switches to the default mode, and how line answers are
 * collected, trimmed of checksums and timed. It also covers detectObd's order of tries and failure
 * texts, and obdReply's JSON. Helpers build answers the way an ECU with address 0x10 would send
 * them and script the driver to deliver them after each write. sessionIn clears the call log so
 * that each test sees only the calls of the request under test.
 */
#include "transport/obd.h"

#include <gtest/gtest.h>

#include "fake_driver.h"
#include "transport/message.h"

namespace {

using std::chrono::milliseconds;
using Names = std::vector<std::string>;

const linkMode& kCan11 = obdModes[0];
const linkMode& kCan29 = obdModes[1];
const linkMode& kVpw = obdModes[4];
const linkMode& kPwm = obdModes[5];
const linkMode& kKwp = obdModes[6];
const linkMode& kIso9141 = obdModes[7];

// 0x41 0x00 and the supported-PID bits: an ECU's answer to 01 00.
const Bytes kPids = {0x41, 0x00, 0xBE, 0x1F, 0xA8, 0x13};

// The data of an older-line answer from ECU 0x10: a header, the payload and,
// when `checksum`, the sum of everything before it.
Bytes lineAnswer(uint32_t proto, const Bytes& payload, bool checksum) {
  // The ISO 14230 format byte carries the payload length, e.g. 0x86 for 6 bytes. The other lines
  // use 0x41 (PWM) or 0x48 with 6B; every answer is from source 0x10.
  Bytes d;
  if (proto == ISO14230) {
    d = {static_cast<uint8_t>(0x80 | payload.size()), 0xF1, 0x10};
  } else {
    d = {proto == J1850PWM ? uint8_t(0x41) : uint8_t(0x48), 0x6B, 0x10};
  }
  d.insert(d.end(), payload.begin(), payload.end());
  if (checksum) {
    uint8_t sum = 0;
    // The checksum covers the header too, matching what checksumOf in the transport compares.
    for (uint8_t b : d) sum = static_cast<uint8_t>(sum + b);
    d.push_back(sum);
  }
  return d;
}

// The answer to 01 00 in link mode `m`, as the ECU 0x7E0 (or the line) sends it.
passthruMsg answerIn(const linkMode& m, const Bytes& payload) {
  if (m.Proto == ISO15765) {
    // ECU 0x7E0 answers on 0x7E8 with 11-bit identifiers, or on 0x18DAF110 in the 29-bit modes.
    uint32_t id = (m.Flags & CAN_29BIT_ID) ? 0x18DAF110 : 0x7E8;
    return FakeDriver::canMessage(ISO15765, id, payload);
  }
  return FakeDriver::rawMessage(m.Proto, lineAnswer(m.Proto, payload, m.Proto == ISO9141 || m.Proto == ISO14230));
}

// A fresh session switched to `m`, with the calls so far forgotten.
std::unique_ptr<j2534> sessionIn(FakeDriver& drv, const linkMode& m) {
  auto s = openFakeSession(drv);
  // A failed switch is reported with the mode's name but does not stop the test.
  EXPECT_TRUE(s->use(m).ok()) << m.Name;
  drv.clearCalls();
  return s;
}

// Every write is answered with `incoming`: (delay after the write, message).
void answerWith(FakeDriver& drv, std::vector<std::pair<int, passthruMsg>> incoming) {
  drv.onWrite = [incoming](FakeDriver& d, const passthruMsg&) {
    for (const auto& in : incoming) d.deliver(in.second, milliseconds(in.first));
  };
}

// For each row, the written message's protocol, flags and data are checked, along with the 1000 ms
// write timeout. The 29-bit rows map 0x7E3 to request 18 DA 13 F1 and answer pattern 18 DA F1 13.
// The ISO 14230 header is C0 | 3 = C3 for the three request bytes.
TEST(ObdExchange, WhatGoesOnTheWirePerLink) {
  const Bytes req = {0x01, 0x0C, 0x0D};
  struct Case {
    const linkMode& mode;
    uint32_t tx;
    Bytes written;     // the data of the written message
    uint32_t txFlags;
    Bytes pattern;     // CAN: the answer id the filter lets in
    uint32_t answerId;
  } cases[] = {
      {obdModes[0], 0x7E3, {0x00, 0x00, 0x07, 0xE3, 0x01, 0x0C, 0x0D}, 0x40, {0x00, 0x00, 0x07, 0xEB}, 0x7EB},
      {obdModes[1], 0x7E3, {0x18, 0xDA, 0x13, 0xF1, 0x01, 0x0C, 0x0D}, 0x140, {0x18, 0xDA, 0xF1, 0x13}, 0x18DAF113},
      {obdModes[2], 0x7E0, {0x00, 0x00, 0x07, 0xE0, 0x01, 0x0C, 0x0D}, 0x40, {0x00, 0x00, 0x07, 0xE8}, 0x7E8},
      {obdModes[3], 0x7E7, {0x18, 0xDA, 0x17, 0xF1, 0x01, 0x0C, 0x0D}, 0x140, {0x18, 0xDA, 0xF1, 0x17}, 0x18DAF117},
      {obdModes[4], 0x7E0, {0x68, 0x6A, 0xF1, 0x01, 0x0C, 0x0D}, 0, {}, 0},
      {obdModes[5], 0x7E0, {0x61, 0x6A, 0xF1, 0x01, 0x0C, 0x0D}, 0, {}, 0},
      {obdModes[6], 0x7E0, {0xC3, 0x33, 0xF1, 0x01, 0x0C, 0x0D}, 0, {}, 0},
      {obdModes[7], 0x7E0, {0x68, 0x6A, 0xF1, 0x01, 0x0C, 0x0D}, 0, {}, 0},
  };
  const Bytes payload = {0x41, 0x0C, 0x1A, 0xF8, 0x0D, 0x32};
  for (const auto& c : cases) {
    FakeDriver drv;
    auto s = sessionIn(drv, c.mode);
    bool can = c.mode.Proto == ISO15765;
    bool checksum = c.mode.Proto == ISO9141 || c.mode.Proto == ISO14230;
    answerWith(drv, {{30, can ? FakeDriver::canMessage(ISO15765, c.answerId, payload)
                              : FakeDriver::rawMessage(c.mode.Proto, lineAnswer(c.mode.Proto, payload, checksum))}});
    auto a = obdExchange(*s, c.tx, req);
    ASSERT_TRUE(a.err.ok()) << c.mode.Name << ": " << a.err.text();
    EXPECT_EQ(a.value, ObdAnswers{payload}) << c.mode.Name;
    // The exchange does not change the mode when the link is already usable.
    EXPECT_EQ(s->mode, c.mode);  // no switch

    auto writes = drv.callsOf("PassThruWriteMsgs");
    ASSERT_EQ(writes.size(), 1u) << c.mode.Name;
    EXPECT_EQ(writes[0].msgs[0].ProtocolID, c.mode.Proto) << c.mode.Name;
    EXPECT_EQ(writes[0].msgs[0].TxFlags, c.txFlags) << c.mode.Name;
    EXPECT_EQ(FakeDriver::dataOf(writes[0].msgs[0]), c.written) << c.mode.Name;
    EXPECT_EQ(writes[0].args[2], 1000u) << c.mode.Name;
    if (can) {
      auto filter = drv.callsOf("PassThruStartMsgFilter");
      ASSERT_EQ(filter.size(), 1u) << c.mode.Name;
      EXPECT_EQ(FakeDriver::dataOf(filter[0].msgs[1]), c.pattern) << c.mode.Name;
    } else {
      // On the lines the only calls before the write are the queue clear; there is no filter.
      EXPECT_EQ(drv.callNames()[0], "PassThruIoctl") << c.mode.Name;  // the queue is emptied before the write
      EXPECT_EQ(drv.calls[0].args[1], CLEAR_RX_BUFFER) << c.mode.Name;
      EXPECT_EQ(drv.callNames()[1], "PassThruWriteMsgs") << c.mode.Name;
      for (const auto& read : drv.callsOf("PassThruReadMsgs")) EXPECT_EQ(read.args[2], 100u) << c.mode.Name;
    }
  }
}

TEST(ObdExchange, OlderLinesAnswerOtherEcusEmptyWithoutBusTraffic) {
  for (const linkMode* m : {&kVpw, &kPwm, &kKwp, &kIso9141}) {
    FakeDriver drv;
    auto s = sessionIn(drv, *m);
    auto a = obdExchange(*s, 0x7E1, {0x01, 0x00});
    EXPECT_TRUE(a.err.ok()) << m->Name;
    EXPECT_TRUE(a.value.empty()) << m->Name;
    // Identifiers other than 0x7E0 are refused before any driver call on all four line modes.
    EXPECT_EQ(drv.callNames(), Names{}) << m->Name;
  }
}

TEST(ObdExchange, RawCanOrNoChannelSwitchesToTheDefaultMode) {
  struct Case {
    const char* name;
    const linkMode& start;
    bool dropChannel;      // a failed connect leaves the session without a channel, still naming `start`
    int32_t connectFault;  // status of the switching connect, 0 for none
    const char* error;
  } cases[] = {
      {"from modeTP20", modeTP20, false, 0, ""},
      {"without a channel", kVpw, true, 0, ""},
      {"switch refused", modeTP20, false, 8, "J2534 error 8: fake failure"},
  };
  for (const auto& c : cases) {
    FakeDriver drv;
    auto s = sessionIn(drv, c.start);
    if (c.dropChannel) {
      // A refused connect leaves the session without a channel while still naming its old mode,
      // which forces the switch on the next exchange.
      drv.fail("PassThruConnect", 3);
      ASSERT_FALSE(s->use(kCan29).ok());
      ASSERT_FALSE(s->connected);
      ASSERT_EQ(s->mode, c.start);
    }
    if (c.connectFault) drv.fail("PassThruConnect", c.connectFault);
    drv.clearCalls();
    answerWith(drv, {{20, answerIn(kCan11, kPids)}});
    auto a = obdExchange(*s, 0x7E0, {0x01, 0x00});
    ASSERT_FALSE(drv.callsOf("PassThruConnect").empty()) << c.name;
    // The connect asks for ISO15765 with flags 0 at 500000 baud; the fourth argument is the baud,
    // as the DetectObd test's expected Baud shows.
    EXPECT_EQ(drv.callsOf("PassThruConnect")[0].args, (std::vector<uint32_t>{7, ISO15765, 0, 500000})) << c.name;
    EXPECT_EQ(a.err.text(), c.error) << c.name;
    if (c.connectFault) {
      // When the switch fails, nothing is written and the connect's error is returned.
      EXPECT_TRUE(drv.callsOf("PassThruWriteMsgs").empty()) << c.name;
    } else {
      EXPECT_EQ(s->mode, modeCAN11) << c.name;
      EXPECT_EQ(a.value, ObdAnswers{kPids}) << c.name;
    }
  }
}

// Status 0x1A appears as 26 in the error text. An oversized answer gives kOversizeMessage on both
// kinds of link.
TEST(ObdExchange, DriverFaults) {
  struct Case {
    const char* name;
    const linkMode& mode;
    const char* fn;  // the entry point that fails, with status 0x1A
    bool oversized;  // instead: the answer claims more than the data area
    std::string error;
  } cases[] = {
      {"line read", kVpw, "PassThruReadMsgs", false, "J2534 error 26: fake failure"},
      {"line write", kIso9141, "PassThruWriteMsgs", false, "J2534 error 26: fake failure"},
      {"CAN read", kCan29, "PassThruReadMsgs", false, "J2534 error 26: fake failure"},
      {"line oversized answer", kKwp, nullptr, true, kOversizeMessage},
      {"CAN oversized answer", kCan11, nullptr, true, kOversizeMessage},
  };
  for (const auto& c : cases) {
    FakeDriver drv;
    auto s = sessionIn(drv, c.mode);
    passthruMsg answer = answerIn(c.mode, kPids);
    if (c.oversized) answer.DataSize = 5000;
    answerWith(drv, {{10, answer}});
    if (c.fn) drv.fail(c.fn, 0x1A);
    auto a = obdExchange(*s, 0x7E0, {0x01, 0x00});
    EXPECT_EQ(a.err.text(), c.error) << c.name;
    EXPECT_TRUE(a.value.empty()) << c.name;
  }
}

// 48 6B 10 41 00 BE 1F A8 13 sums to 0x29C, so 0x9C is dropped. 86 F1 10 41 00 BE 1F A8 13 sums to
// 0x360, so 0x60 is dropped.
TEST(ObdLineRequest, ChecksumDroppedOnlyWhenItMatchesOnIsoLines) {
  struct Case {
    uint32_t proto;
    Bytes data;
    Bytes payload;
  } cases[] = {
      {ISO9141, {0x48, 0x6B, 0x10, 0x41, 0x00, 0xBE, 0x1F, 0xA8, 0x13, 0x9C}, kPids},
      {ISO9141, {0x48, 0x6B, 0x10, 0x41, 0x00, 0xBE, 0x1F, 0xA8, 0x13}, kPids},  // no checksum: 0x13 is not the sum
      {ISO14230, {0x86, 0xF1, 0x10, 0x41, 0x00, 0xBE, 0x1F, 0xA8, 0x13, 0x60}, kPids},
      // The J1850 lines keep everything after the header, a matching last byte included.
      {J1850VPW, {0x48, 0x6B, 0x10, 0x41, 0x00, 0xBE, 0x1F, 0xA8, 0x13, 0x9C},
       {0x41, 0x00, 0xBE, 0x1F, 0xA8, 0x13, 0x9C}},
      {J1850PWM, {0x41, 0x6B, 0x10, 0x41, 0x00, 0xBE, 0x1F, 0xA8, 0x13, 0x95},
       {0x41, 0x00, 0xBE, 0x1F, 0xA8, 0x13, 0x95}},
  };
  for (const auto& c : cases) {
    FakeDriver drv;
    // This takes the first row with the case's protocol; every protocol listed has such a row.
    const linkMode& m = *std::find_if(obdModes.begin(), obdModes.end(), [&](const linkMode& x) { return x.Proto == c.proto; });
    auto s = sessionIn(drv, m);
    answerWith(drv, {{40, FakeDriver::rawMessage(c.proto, c.data)}});
    auto a = lineRequest(*s, {0x01, 0x00});
    ASSERT_TRUE(a.err.ok()) << m.Name;
    EXPECT_EQ(a.value, ObdAnswers{c.payload}) << m.Name;
  }
}

// A pending answer at 100 ms moves the deadline to 5100 ms; ecu1 at 4000 then moves it to 4250,
// which lets ecu2 in at 4100. Echoes, a header-only message and an empty message are skipped
// without moving the deadline.
TEST(ObdLineRequest, WhatIsCollected) {
  auto vpw = [](const Bytes& payload, uint32_t rxStatus = 0) {
    return FakeDriver::rawMessage(J1850VPW, lineAnswer(J1850VPW, payload, false), rxStatus);
  };
  const Bytes ecu1 = {0x41, 0x00, 0xBE, 0x1F, 0xA8, 0x13};
  const Bytes ecu2 = {0x41, 0x00, 0x80, 0x00, 0x00, 0x01};
  const Bytes ecu3 = {0x41, 0x00, 0x98, 0x18, 0x00, 0x01};
  struct Case {
    const char* name;
    std::vector<std::pair<int, passthruMsg>> incoming;
    ObdAnswers answers;
  } cases[] = {
      {"several ECUs in arrival order, until 250 ms after the last",
       {{50, vpw(ecu1)}, {200, vpw(ecu2)}, {600, vpw(ecu3)}},
       {ecu1, ecu2}},
      {"a late first answer within 1.5 s", {{1350, vpw(ecu1)}}, {ecu1}},
      {"nothing within 1.5 s", {{1700, vpw(ecu1)}}, {}},
      {"response pending keeps it open for 5 s and is not kept",
       {{100, vpw({0x7F, 0x01, 0x78})}, {4000, vpw(ecu1)}, {4100, vpw(ecu2)}},
       {ecu1, ecu2}},
      {"response pending, then silence", {{100, vpw({0x7F, 0x01, 0x78})}}, {}},
      {"negative answer kept", {{100, vpw({0x7F, 0x01, 0x11})}}, {{0x7F, 0x01, 0x11}}},
      {"echo and short messages ignored",
       {{5, vpw({0x01, 0x00}, TX_MSG_TYPE)},
        {10, FakeDriver::rawMessage(J1850VPW, {0x48, 0x6B, 0x10})},
        {15, FakeDriver::rawMessage(J1850VPW, {})},
        {30, vpw(ecu1)}},
       {ecu1}},
  };
  for (const auto& c : cases) {
    FakeDriver drv;
    auto s = sessionIn(drv, kVpw);
    answerWith(drv, c.incoming);
    auto a = lineRequest(*s, {0x01, 0x00});
    ASSERT_TRUE(a.err.ok()) << c.name;
    EXPECT_EQ(a.value, c.answers) << c.name;
  }
}

TEST(ObdLineRequest, TooLongRequestIsRefusedBeforeAnyDriverCall) {
  FakeDriver drv;
  auto s = sessionIn(drv, kKwp);
  // 64 bytes do not fit the six-bit length field, so the driver is never called; 63 bytes fit and
  // give the format byte FF.
  EXPECT_FALSE(lineRequest(*s, Bytes(64, 0x01)).err.ok());
  EXPECT_TRUE(drv.calls.empty());
  ASSERT_TRUE(lineRequest(*s, Bytes(63, 0x01)).err.ok());
  EXPECT_EQ(drv.callsOf("PassThruWriteMsgs")[0].msgs[0].Data[0], 0xFF);  // C0 | 63
}

// A vehicle that answers 01 00 only while the session is in obdModes[row].
void vehicleOn(FakeDriver& drv, const j2534& s, size_t row, const Bytes& payload) {
  // The session is captured by reference, so the handler sees each mode switch made during
  // detection; the session must outlive the driver's use of the handler.
  drv.onWrite = [&s, row, payload](FakeDriver& d, const passthruMsg&) {
    if (s.mode == obdModes[row]) d.deliver(answerIn(obdModes[row], payload), milliseconds(30));
  };
}

TEST(DetectObd, TriesTheLinksInOrderAndStaysOnTheOneThatAnswers) {
  // For row 0 there is no connect and one write. Each later row adds one connect and one write per
  // mode tried before it.
  for (size_t row = 0; row < obdModes.size(); ++row) {
    FakeDriver drv;
    auto s = openFakeSession(drv);
    vehicleOn(drv, *s, row, kPids);
    auto name = detectObd(*s);
    ASSERT_TRUE(name.err.ok()) << row << ": " << name.err.text();
    EXPECT_EQ(name.value, obdModes[row].Name);
    EXPECT_EQ(s->mode, obdModes[row]);
    // Row 1 is the mode the session opened in; each later row connects once.
    std::vector<std::vector<uint32_t>> connects, expected;
    for (const auto& c : drv.callsOf("PassThruConnect")) connects.push_back(c.args);
    for (size_t k = 1; k <= row; ++k) expected.push_back({7, obdModes[k].Proto, obdModes[k].Flags, obdModes[k].Baud});
    EXPECT_EQ(connects, expected) << obdModes[row].Name;
    EXPECT_EQ(drv.callsOf("PassThruWriteMsgs").size(), row + 1);
  }
}

TEST(DetectObd, ANegativeFirstAnswerIsNotDetection) {
  FakeDriver drv;
  auto s = openFakeSession(drv);
  drv.onWrite = [&s](FakeDriver& d, const passthruMsg&) {
    // The 11-bit link answers only with a negative answer, so detection must continue to the
    // 29-bit link.
    if (s->mode == kCan11) d.deliver(answerIn(kCan11, {0x7F, 0x01, 0x11}), milliseconds(30));
    if (s->mode == kCan29) d.deliver(answerIn(kCan29, kPids), milliseconds(30));
  };
  auto name = detectObd(*s);
  EXPECT_EQ(name.value, kCan29.Name) << name.err.text();
}

// A times value of -1 makes every call fail. When every connect fails, the final switch back also
// fails, so the session is not back in the default mode even though that connect was attempted
// last. In the third case, the 8 from the connects replaces the earlier 5, and the silent rows
// after it leave it in place.
TEST(DetectObd, FailureTextsAndTheWayBack) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, std::pair<int32_t, int>>> faults;  // fn, (status, times)
    std::string error;
    bool backInDefault;
  } cases[] = {
      {"every link silent", {}, "no OBD protocol answered; check ignition is on", true},
      {"every connect fails",
       {{"PassThruConnect", {8, -1}}},
       "no OBD protocol answered (last error: J2534 error 8: fake failure)", false},
      // Row 1's read fails with 5, rows 2 to 5 fail to connect with 8, rows 6 to 8 are silent.
      {"the latest error is remembered past silent links",
       {{"PassThruReadMsgs", {5, 1}}, {"PassThruConnect", {8, 4}}},
       "no OBD protocol answered (last error: J2534 error 8: fake failure)", true},
      {"an exchange error alone",
       {{"PassThruReadMsgs", {5, 1}}},
       "no OBD protocol answered (last error: J2534 error 5: fake failure)", true},
  };
  for (const auto& c : cases) {
    FakeDriver drv;
    auto s = openFakeSession(drv);
    for (const auto& f : c.faults) drv.fail(f.first, f.second.first, f.second.second);
    auto name = detectObd(*s);
    EXPECT_EQ(name.err.text(), c.error) << c.name;
    EXPECT_EQ(name.value, "") << c.name;
    auto connects = drv.callsOf("PassThruConnect");
    // The switch back always makes a connect, so at least one connect is recorded even when every
    // link is silent.
    ASSERT_FALSE(connects.empty()) << c.name;
    EXPECT_EQ(connects.back().args, (std::vector<uint32_t>{7, ISO15765, 0, 500000})) << c.name;
    EXPECT_EQ(s->connected && s->mode == modeCAN11, c.backInDefault) << c.name;
  }
}

TEST(ObdReply, Members) {
  // With no answers, "response" is "" and "responses" is an empty array. An empty answer entry
  // becomes "" in the array.
  EXPECT_EQ(json::toText(obdReply({}, "SAE J1850 VPW")),
            R"({"protocol":"SAE J1850 VPW","response":"","responses":[]})");
  EXPECT_EQ(json::toText(obdReply({{0x41, 0x00, 0xBE}, {0x41, 0x00, 0x80}, {}}, "ISO 9141-2 (5-baud init)")),
            R"j({"protocol":"ISO 9141-2 (5-baud init)","response":"4100be","responses":["4100be","410080",""]})j");
}

}  // namespace
