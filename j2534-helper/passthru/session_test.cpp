/*
 * Tests the pass-thru session against a fake driver that records every call it gets and can be
 * told to fail or to lack chosen entry points. Opening is expected to call PassThruOpen and then
 * PassThruConnect in the default mode, and each failure to produce the text "J2534 error N:
 * description". The tests check which cleanup calls follow a failure, how errText reads the
 * last-error description, which calls each change of link mode needs, and the order of calls at
 * shutdown.
 */
#include "passthru/session.h"

#include <gtest/gtest.h>

#include "fake_driver.h"

namespace {

using Names = std::vector<std::string>;

TEST(OpenJ2534, OpensTheDeviceAndConnectsTheDefaultMode) {
  FakeDriver drv;
  auto s = j2534::openJ2534(drv.library());
  ASSERT_TRUE(s.err.ok()) << s.err.text();
  // Exactly two calls are made, so the default mode needs no filter and no initialisation.
  EXPECT_EQ(drv.callNames(), (Names{"PassThruOpen", "PassThruConnect"}));
  // Connect arguments are the device, protocol, flags and baud, matching the check in the mode
  // table below.
  EXPECT_EQ(drv.calls[1].args, (std::vector<uint32_t>{7, ISO15765, 0, 500000}));
  EXPECT_TRUE(s.value->connected);
  EXPECT_EQ(s.value->mode, modeCAN11);
  EXPECT_FALSE(s.value->hasFilter);
}

TEST(OpenJ2534, Failures) {
  {
    FakeDriver drv;
    // A failed open still asks PassThruGetLastError for the description, but closes nothing
    // because no device was opened.
    drv.fail("PassThruOpen", 8);
    drv.lastError = "device not connected";
    auto s = j2534::openJ2534(drv.library());
    EXPECT_EQ(s.value, nullptr);
    EXPECT_EQ(s.err.text(), "J2534 error 8: device not connected");
    EXPECT_EQ(drv.callNames(), (Names{"PassThruOpen", "PassThruGetLastError"}));  // no PassThruClose
  }
  {
    FakeDriver drv;
    // Once the device is open, a failed connect queries the description and then closes the
    // device. An empty description leaves the text ending in ": ".
    drv.fail("PassThruConnect", 3);
    drv.lastError = "";
    auto s = j2534::openJ2534(drv.library());
    EXPECT_EQ(s.value, nullptr);
    EXPECT_EQ(s.err.text(), "J2534 error 3: ");
    EXPECT_EQ(drv.callNames(), (Names{"PassThruOpen", "PassThruConnect", "PassThruGetLastError", "PassThruClose"}));
  }
  {
    FakeDriver drv;
    // A missing export is reported by its name, not as a J2534 error number.
    drv.omit("PassThruConnect");
    auto s = j2534::openJ2534(drv.library());
    EXPECT_EQ(s.value, nullptr);
    EXPECT_EQ(s.err.text(), "the driver library has no PassThruConnect entry point");
  }
  // Only the prefix is compared, because the rest of the text is the platform's own loader
  // message.
  auto missing = j2534::openJ2534("/nonexistent/driver.so");
  EXPECT_EQ(missing.value, nullptr);
  EXPECT_EQ(missing.err.text().rfind("cannot load driver /nonexistent/driver.so: ", 0), 0u) << missing.err.text();
}

TEST(ErrText, DescriptionOfUpTo80Bytes) {
  FakeDriver drv;
  auto s = openFakeSession(drv);
  // A description of the full 80 bytes is kept whole.
  drv.lastError = std::string(80, 'x');
  EXPECT_EQ(s->errText(7).text(), "J2534 error 7: " + std::string(80, 'x'));
  // The description ends at its first NUL, so "bad\0tail" gives "bad". The code 0x10 is printed in
  // decimal as 16.
  drv.lastError = std::string("bad\0tail", 8);
  EXPECT_EQ(s->errText(0x10).text(), "J2534 error 16: bad");
  drv.lastError = "";
  EXPECT_EQ(s->errText(9).text(), "J2534 error 9: ");
}

// Moves between modes: each row starts from a fresh session in modeCAN11.
TEST(Use, ModeMovesCallExactlyWhatTheModeNeeds) {
  struct Case {
    linkMode to;
    Names calls;
  } cases[] = {
      {modeCAN11, {}},
      {obdModes[0], {}},  // the same mode as modeCAN11
      {{"renamed", ISO15765, 0, 500000}, {"PassThruDisconnect", "PassThruConnect"}},
      {obdModes[1], {"PassThruDisconnect", "PassThruConnect"}},
      {modeTP20, {"PassThruDisconnect", "PassThruConnect", "PassThruStartMsgFilter"}},
      {obdModes[4], {"PassThruDisconnect", "PassThruConnect", "PassThruStartMsgFilter"}},
      {obdModes[5], {"PassThruDisconnect", "PassThruConnect", "PassThruStartMsgFilter"}},
      {obdModes[6], {"PassThruDisconnect", "PassThruConnect", "PassThruStartMsgFilter", "PassThruIoctl"}},
      {obdModes[7], {"PassThruDisconnect", "PassThruConnect", "PassThruStartMsgFilter", "PassThruIoctl"}},
  };
  // hasFilter is set before each move, so the check below can see it cleared whenever the session
  // reconnected.
  for (const auto& c : cases) {
    FakeDriver drv;
    auto s = openFakeSession(drv);
    s->hasFilter = true;
    ASSERT_TRUE(s->use(c.to).ok()) << c.to.Name;
    EXPECT_EQ(drv.callNames(), c.calls) << c.to.Name;
    EXPECT_EQ(s->mode, c.to);
    EXPECT_EQ(s->hasFilter, c.calls.empty()) << c.to.Name;  // kept only when nothing moved
    for (const auto& call : drv.calls) {
      if (call.fn == "PassThruConnect") {
        EXPECT_EQ(call.args, (std::vector<uint32_t>{7, c.to.Proto, c.to.Flags, c.to.Baud}));
      }
      // The filter is a pass filter whose mask and pattern are equal and all zero. They are 4
      // bytes long for CAN and 1 byte otherwise.
      if (call.fn == "PassThruStartMsgFilter") {
        EXPECT_EQ(call.args[1], PASS_FILTER);
        EXPECT_EQ(call.args[2], 0u);  // no flow-control message
        const passthruMsg& mask = call.msgs[0];
        EXPECT_EQ(mask.ProtocolID, c.to.Proto);
        EXPECT_EQ(mask.DataSize, c.to.Proto == CAN ? 4u : 1u);
        EXPECT_EQ(FakeDriver::dataOf(mask), Bytes(mask.DataSize, 0));
        EXPECT_EQ(FakeDriver::dataOf(call.msgs[1]), FakeDriver::dataOf(mask));
      }
      // ISO9141 modes run a five-baud init with the single input byte 0x33.
      if (call.fn == "PassThruIoctl" && c.to.Proto == ISO9141) {
        EXPECT_EQ(call.args[1], FIVE_BAUD_INIT);
        EXPECT_EQ(call.input, (Bytes{0x33}));
      }
      // ISO14230 modes run a fast init that sends this four-byte ISO14230 message.
      if (call.fn == "PassThruIoctl" && c.to.Proto == ISO14230) {
        EXPECT_EQ(call.args[1], FAST_INIT);
        EXPECT_EQ(call.msgs[0].ProtocolID, ISO14230);
        EXPECT_EQ(FakeDriver::dataOf(call.msgs[0]), (Bytes{0xC1, 0x33, 0xF1, 0x81}));
      }
    }
  }
}

// After a failed connect the session has no channel. Even a move to the mode it already had
// therefore connects again, without a disconnect first.
TEST(Use, FailedConnectLeavesNoChannel) {
  FakeDriver drv;
  auto s = openFakeSession(drv);
  drv.fail("PassThruConnect", 7);
  EXPECT_EQ(s->use(modeTP20).text(), "J2534 error 7: fake failure");
  EXPECT_FALSE(s->connected);
  EXPECT_EQ(s->mode, modeCAN11);  // still the previous mode
  drv.clearCalls();
  EXPECT_TRUE(s->use(modeCAN11).ok());  // connects afresh, with no disconnect
  EXPECT_EQ(drv.callNames(), (Names{"PassThruConnect"}));
}

// The mode is taken over before initialisation runs, so a failed init leaves the new mode in
// place. Asking for that mode again makes no calls at all and does not retry the init.
TEST(Use, FailedInitialisationKeepsTheChannelInTheNewMode) {
  FakeDriver drv;
  auto s = openFakeSession(drv);
  drv.fail("PassThruIoctl", 7);
  EXPECT_FALSE(s->use(obdModes[7]).ok());
  EXPECT_TRUE(s->connected);
  EXPECT_EQ(s->mode, obdModes[7]);
  drv.clearCalls();
  EXPECT_TRUE(s->use(obdModes[7]).ok());
  EXPECT_TRUE(drv.calls.empty());
}

// Shutdown disconnects the channel before it closes the device.
TEST(Shutdown, DisconnectsAndCloses) {
  FakeDriver drv;
  auto s = openFakeSession(drv);
  s->shutdown();
  EXPECT_EQ(drv.callNames(), (Names{"PassThruDisconnect", "PassThruClose"}));
}

}  // namespace
