/*
 * Checks the ISO 15765 request path against a FakeDriver: canMsg's layout, then udsRequest,
 * udsRequestT and requestT as seen through the driver calls they make. Each test opens a fake
 * session and sets the driver's onWrite handler, which queues incoming messages at chosen delays
 * after every write. It then runs one or more requests and compares the answer, the error text and
 * the recorded calls with their arguments. The session's filter state (hasFilter, tx, rx) lasts
 * between requests, so the order of requests within a test matters. Driver failures are injected
 * per entry point with fail() or omit().
 */
#include "transport/iso15765.h"

#include <gtest/gtest.h>

#include "fake_driver.h"
#include "transport/message.h"

namespace {

using std::chrono::milliseconds;
using Names = std::vector<std::string>;

// A module at 7E0/7E8 that answers every request with `steps`: (delay, payload).
void answerWith(FakeDriver& drv, std::vector<std::pair<int, Bytes>> steps, uint32_t rx = 0x7E8) {
  // Captured by value, so every later write replays the same steps; each answer comes from
  // identifier `rx`, delivered `first` milliseconds after the write.
  drv.onWrite = [steps, rx](FakeDriver& d, const passthruMsg&) {
    for (const auto& s : steps) d.deliver(FakeDriver::canMessage(ISO15765, rx, s.second), milliseconds(s.first));
  };
}

// In the 11-bit mode the data area is the identifier as 4 bytes, most significant first, followed
// by the payload. After switching to obdModes[1], TxFlags gains 0x100 and the identifier
// 0x18DA10F1 fills all 4 bytes.
TEST(CanMsg, LayoutInElevenAndTwentyNineBitModes) {
  FakeDriver drv;
  auto s = openFakeSession(drv);
  passthruMsg m = canMsg(*s, 0x7E0, {0x22, 0xF1, 0x90});
  EXPECT_EQ(m.ProtocolID, ISO15765);
  EXPECT_EQ(m.TxFlags, 0x40u);
  EXPECT_EQ(FakeDriver::dataOf(m), (Bytes{0x00, 0x00, 0x07, 0xE0, 0x22, 0xF1, 0x90}));
  ASSERT_TRUE(s->use(obdModes[1]).ok());
  m = canMsg(*s, 0x18DA10F1, {0x01, 0x00});
  EXPECT_EQ(m.TxFlags, 0x140u);
  EXPECT_EQ(FakeDriver::dataOf(m), (Bytes{0x18, 0xDA, 0x10, 0xF1, 0x01, 0x00}));
}

// The first request to a pair makes four calls in order: start the filter, clear the receive
// buffer, write and read. The filter is a flow-control filter with mask 1F FF FF FF, pattern 7E8
// (the answer id) and flow-control id 7E0 (the request id), and all three messages carry 0x40.
TEST(RequestT, ReadsTheAnswerAndKeepsTheFilterPerPair) {
  FakeDriver drv;
  auto s = openFakeSession(drv);
  answerWith(drv, {{20, {0x62, 0xF1, 0x90, 0x57}}});
  auto a = udsRequest(*s, 0x7E0, 0x7E8, {0x22, 0xF1, 0x90});
  ASSERT_TRUE(a.err.ok());
  EXPECT_EQ(a.value, (Bytes{0x62, 0xF1, 0x90, 0x57}));
  EXPECT_EQ(drv.callNames(), (Names{"PassThruStartMsgFilter", "PassThruIoctl", "PassThruWriteMsgs", "PassThruReadMsgs"}));
  auto filter = drv.callsOf("PassThruStartMsgFilter")[0];
  EXPECT_EQ(filter.args[1], FLOW_CONTROL_FILTER);
  EXPECT_EQ(FakeDriver::dataOf(filter.msgs[0]), (Bytes{0x1F, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(FakeDriver::dataOf(filter.msgs[1]), (Bytes{0x00, 0x00, 0x07, 0xE8}));
  EXPECT_EQ(FakeDriver::dataOf(filter.msgs[2]), (Bytes{0x00, 0x00, 0x07, 0xE0}));
  for (const auto& m : filter.msgs) EXPECT_EQ(m.TxFlags, 0x40u);
  auto write = drv.callsOf("PassThruWriteMsgs")[0];
  // The write waits up to 1000 ms, while each read waits at most 200 ms before the deadline is
  // checked again.
  EXPECT_EQ(write.args[2], 1000u);
  EXPECT_EQ(drv.callsOf("PassThruIoctl")[0].args[1], CLEAR_RX_BUFFER);
  EXPECT_EQ(drv.callsOf("PassThruReadMsgs")[0].args[2], 200u);

  // The same pair again: no filter call. Another pair: stop, then start.
  drv.clearCalls();
  // The session already holds a filter for 7E0/7E8, so no filter call is made for it.
  ASSERT_TRUE(udsRequest(*s, 0x7E0, 0x7E8, {0x3E, 0x00}).err.ok());
  EXPECT_TRUE(drv.callsOf("PassThruStartMsgFilter").empty());
  drv.clearCalls();
  answerWith(drv, {{5, {0x7E, 0x00}}}, 0x7E9);
  ASSERT_TRUE(udsRequest(*s, 0x7E1, 0x7E9, {0x3E, 0x00}).err.ok());
  EXPECT_EQ(drv.callNames()[0], "PassThruStopMsgFilter");
  // The stop names the id that the earlier start returned in its fourth argument, so only the old
  // pair's filter is removed.
  EXPECT_EQ(drv.calls[0].args[1], filter.args[3]);  // the old filter's id
  EXPECT_EQ(drv.callNames()[1], "PassThruStartMsgFilter");
  // After a new filter, the session records the new pair, which decides whether the next request
  // needs a filter call.
  EXPECT_EQ(s->tx, 0x7E1u);
  EXPECT_EQ(s->rx, 0x7E9u);
}

// The default deadline is 1500 ms after the write. A 7F xx 78 answer resets it to 5 s after that
// answer: 10 + 5000 lets the answer at 3010 in, and the 4 s gaps up to 12000 each stay within 5 s.
// An answer at 1800 with no pending answer comes too late and gives an empty value without an
// error.
TEST(RequestT, WhatIsSkippedAndWhatIsReturned) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, passthruMsg>> incoming;
    Bytes answer;
  } cases[] = {
      {"transmit echo skipped",
       {{1, FakeDriver::canMessage(ISO15765, 0x7E0, {0x22, 0xF1, 0x90}, TX_MSG_TYPE)},
        {10, FakeDriver::canMessage(ISO15765, 0x7E8, {0x62, 0x01})}},
       {0x62, 0x01}},
      {"first-frame indication skipped",
       {{1, FakeDriver::canMessage(ISO15765, 0x7E8, {}, START_OF_MESSAGE)},
        {10, FakeDriver::canMessage(ISO15765, 0x7E8, {0x62, 0x02})}},
       {0x62, 0x02}},
      {"identifier-only message skipped",
       {{1, FakeDriver::canMessage(ISO15765, 0x7E8, {})}, {10, FakeDriver::canMessage(ISO15765, 0x7E8, {0x62, 0x03})}},
       {0x62, 0x03}},
      {"negative answer returned", {{5, FakeDriver::canMessage(ISO15765, 0x7E8, {0x7F, 0x22, 0x31})}}, {0x7F, 0x22, 0x31}},
      {"two bytes are not a pending answer", {{5, FakeDriver::canMessage(ISO15765, 0x7E8, {0x7F, 0x22})}}, {0x7F, 0x22}},
      {"pending extends past the timeout",
       {{10, FakeDriver::canMessage(ISO15765, 0x7E8, {0x7F, 0x22, 0x78})},
        {3010, FakeDriver::canMessage(ISO15765, 0x7E8, {0x62, 0x04})}},
       {0x62, 0x04}},
      {"pending answers every 4 s keep it waiting",
       {{10, FakeDriver::canMessage(ISO15765, 0x7E8, {0x7F, 0x22, 0x78})},
        {4010, FakeDriver::canMessage(ISO15765, 0x7E8, {0x7F, 0x22, 0x78})},
        {8010, FakeDriver::canMessage(ISO15765, 0x7E8, {0x7F, 0x22, 0x78})},
        {12000, FakeDriver::canMessage(ISO15765, 0x7E8, {0x62, 0x05})}},
       {0x62, 0x05}},
      {"answer after the deadline is not taken", {{1800, FakeDriver::canMessage(ISO15765, 0x7E8, {0x62, 0x06})}}, {}},
      {"pending, then silence for 5 s", {{10, FakeDriver::canMessage(ISO15765, 0x7E8, {0x7F, 0x22, 0x78})}}, {}},
  };
  for (const auto& c : cases) {
    FakeDriver drv;
    auto s = openFakeSession(drv);
    // The handler keeps its own copy of the case's messages and delivers each one at its delay
    // after the write.
    auto incoming = c.incoming;
    drv.onWrite = [incoming](FakeDriver& d, const passthruMsg&) {
      for (const auto& in : incoming) d.deliver(in.second, milliseconds(in.first));
    };
    auto a = udsRequest(*s, 0x7E0, 0x7E8, {0x22, 0xF1, 0x90});
    EXPECT_TRUE(a.err.ok()) << c.name;
    EXPECT_EQ(a.value, c.answer) << c.name;
  }
}

// A failed status becomes "J2534 error <status>: <driver's last error text>" with an empty value.
// The only call after the failing one is PassThruGetLastError, so the exchange stops there: no
// write follows a refused filter and no read follows a refused write.
TEST(RequestT, DriverFailuresBecomeErrors) {
  struct Case {
    const char* fn;
    int32_t status;
    Names callsAfterFailure;  // what follows the failing call
  } cases[] = {
      {"PassThruStartMsgFilter", 7, {"PassThruGetLastError"}},
      {"PassThruWriteMsgs", 8, {"PassThruGetLastError"}},
      {"PassThruReadMsgs", 2, {"PassThruGetLastError"}},
  };
  for (const auto& c : cases) {
    FakeDriver drv;
    auto s = openFakeSession(drv);
    drv.lastError = "simulated";
    drv.fail(c.fn, c.status);
    auto a = udsRequest(*s, 0x7E0, 0x7E8, {0x22, 0xF1, 0x90});
    EXPECT_EQ(a.err.text(), "J2534 error " + std::to_string(c.status) + ": simulated") << c.fn;
    EXPECT_TRUE(a.value.empty());
    Names names = drv.callNames();
    auto at = std::find(names.begin(), names.end(), c.fn);
    ASSERT_NE(at, names.end());
    EXPECT_EQ(Names(at + 1, names.end()), c.callsAfterFailure) << c.fn;
  }
}

// A refused start leaves hasFilter false and sends nothing. The next request for the same pair
// starts a filter again, with no stop, because no filter id was recorded.
TEST(RequestT, RefusedFilterRecordsNothingAndIsTriedAgain) {
  FakeDriver drv;
  auto s = openFakeSession(drv);
  drv.fail("PassThruStartMsgFilter", 7);
  EXPECT_FALSE(udsRequest(*s, 0x7E0, 0x7E8, {0x3E, 0x00}).err.ok());
  EXPECT_FALSE(s->hasFilter);
  EXPECT_TRUE(drv.callsOf("PassThruWriteMsgs").empty());
  drv.clearCalls();
  EXPECT_TRUE(udsRequest(*s, 0x7E0, 0x7E8, {0x3E, 0x00}).err.ok());
  EXPECT_EQ(drv.callsOf("PassThruStartMsgFilter").size(), 1u);
  EXPECT_TRUE(drv.callsOf("PassThruStopMsgFilter").empty());
}

// A silent bus and reads that report ERR_BUFFER_EMPTY or ERR_TIMEOUT are all treated as nothing
// arrived yet. The request ends at the deadline with no error and no answer.
TEST(RequestT, SilenceAndBusyReadsEndEmptyAtTheDeadline) {
  // 0: the bus is simply silent; else every read reports that status.
  for (int32_t status : {0, ERR_BUFFER_EMPTY, ERR_TIMEOUT}) {
    FakeDriver drv;
    auto s = openFakeSession(drv);
    if (status) drv.fail("PassThruReadMsgs", status, -1);
    auto start = drv.now();
    auto a = udsRequest(*s, 0x7E0, 0x7E8, {0x3E, 0x00});
    EXPECT_TRUE(a.err.ok()) << status;
    EXPECT_TRUE(a.value.empty()) << status;
    EXPECT_EQ(drv.callsOf("PassThruReadMsgs").size(), 8u) << status;  // 1500 ms in 200 ms reads
    EXPECT_GE(drv.now() - start, milliseconds(1500));
  }
}

// With a 0 ms timeout the deadline is already reached after the write, so no read is made.
TEST(RequestT, ZeroTimeoutSendsWithoutReading) {
  FakeDriver drv;
  auto s = openFakeSession(drv);
  auto a = udsRequestT(*s, 0x7E0, 0x7E8, {0x3E, 0x00}, milliseconds(0));
  EXPECT_TRUE(a.err.ok());
  EXPECT_EQ(drv.callsOf("PassThruWriteMsgs").size(), 1u);
  EXPECT_TRUE(drv.callsOf("PassThruReadMsgs").empty());
}

// A DataSize of 5000 exceeds the data area, so the answer is the oversize error and no bytes are
// copied.
TEST(RequestT, OversizedMessageIsAnErrorNotAnAnswer) {
  FakeDriver drv;
  auto s = openFakeSession(drv);
  drv.onWrite = [](FakeDriver& d, const passthruMsg&) {
    passthruMsg m = FakeDriver::canMessage(ISO15765, 0x7E8, {0x62, 0xF1, 0x90});
    m.DataSize = 5000;
    d.deliver(m);
  };
  auto a = udsRequest(*s, 0x7E0, 0x7E8, {0x22, 0xF1, 0x90});
  EXPECT_EQ(a.err.text(), kOversizeMessage);
  EXPECT_TRUE(a.value.empty());
}

// The payload and the 4 identifier bytes must fit the 4128-byte data area: 4124 + 4 = 4128 passes,
// while 4125 is refused before the driver is called.
TEST(RequestT, TooLongPayloadIsRefusedBeforeAnyDriverCall) {
  FakeDriver drv;
  auto s = openFakeSession(drv);
  EXPECT_FALSE(requestT(*s, 0x7E0, 0x7E8, Bytes(4125, 0), milliseconds(100)).err.ok());
  EXPECT_TRUE(drv.calls.empty());
  EXPECT_TRUE(requestT(*s, 0x7E0, 0x7E8, Bytes(4124, 0), milliseconds(0)).err.ok());
}

// In a mode other than the default, the request first disconnects and reconnects in the default
// mode. The channel is new, so a fresh filter is started without stopping the remembered one, and
// the write carries the 11-bit flags 0x40.
TEST(UdsRequest, ReconnectsInTheDefaultModeFirst) {
  FakeDriver drv;
  auto s = openFakeSession(drv);
  ASSERT_TRUE(s->use(obdModes[1]).ok());
  s->hasFilter = true;
  drv.clearCalls();
  ASSERT_TRUE(udsRequest(*s, 0x7E0, 0x7E8, {0x3E, 0x00}).err.ok());
  EXPECT_EQ(drv.callNames()[0], "PassThruDisconnect");
  EXPECT_EQ(drv.callNames()[1], "PassThruConnect");
  EXPECT_EQ(drv.callNames()[2], "PassThruStartMsgFilter");  // fresh filter, no stop of the old one
  EXPECT_EQ(drv.callsOf("PassThruWriteMsgs")[0].msgs[0].TxFlags, 0x40u);
}

// The first pair needs no stop, so it succeeds. Changing pairs needs PassThruStopMsgFilter, and
// its absence becomes that exchange's error.
TEST(SelectEcu, MissingStopEntryPointIsTheExchangesError) {
  FakeDriver drv;
  drv.omit("PassThruStopMsgFilter");
  auto s = openFakeSession(drv);
  ASSERT_TRUE(udsRequest(*s, 0x7E0, 0x7E8, {0x3E, 0x00}).err.ok());
  auto a = udsRequest(*s, 0x7E1, 0x7E9, {0x3E, 0x00});
  EXPECT_EQ(a.err.text(), "the driver library has no PassThruStopMsgFilter entry point");
}

}  // namespace
