// Tests of the simulated driver through its exported entry points: scenario
// parsing, the vehicle's answers on each bus, filters, faults and the trace.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "scenario.h"
#include "status.h"
#include "wire.h"

extern "C" {
// The driver's C entry points, declared here so the tests call them the way a host would.
int32_t PassThruOpen(void*, uint32_t*);
int32_t PassThruClose(uint32_t);
int32_t PassThruConnect(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t*);
int32_t PassThruDisconnect(uint32_t);
int32_t PassThruReadMsgs(uint32_t, passthruMsg*, uint32_t*, uint32_t);
int32_t PassThruWriteMsgs(uint32_t, passthruMsg*, uint32_t*, uint32_t);
int32_t PassThruStartMsgFilter(uint32_t, uint32_t, passthruMsg*, passthruMsg*, passthruMsg*, uint32_t*);
int32_t PassThruStopMsgFilter(uint32_t, uint32_t);
int32_t PassThruIoctl(uint32_t, uint32_t, void*, void*);
int32_t PassThruGetLastError(char*);
}

namespace sim {
namespace {

// The hex must be valid, since fromHex's result is dereferenced, and it must fit in Data.
passthruMsg message(uint32_t proto, const std::string& hex, uint32_t txFlags = 0) {
  passthruMsg m{};
  m.ProtocolID = proto;
  m.TxFlags = txFlags;
  Bytes b = *fromHex(hex);
  m.DataSize = uint32_t(b.size());
  std::memcpy(m.Data, b.data(), b.size());
  return m;
}

// One byte more than the 80 the driver may fill, zeroed so the text ends even when all 80 are
// written; strnlen caps the length at 80.
std::string lastError() {
  char buf[81] = {};
  PassThruGetLastError(buf);
  return std::string(buf, strnlen(buf, 80));
}

// Opens the device on a scenario (JSON text; empty: the default vehicle),
// traced to a fresh file; closes it at the end.
class Sim : public ::testing::Test {
 protected:
  // Tests that close the device themselves clear open_, so it is not closed twice.
  void TearDown() override {
    if (open_) PassThruClose(dev_);
    unsetenv("PASSTHRU_SIM_TRACE");
  }

  // An empty scenario unsets the variable so that PassThruOpen loads the default vehicle. The old
  // trace is removed first so that traceLines sees only this open's calls.
  int32_t open(const std::string& scenario) {
    if (scenario.empty()) {
      unsetenv("PASSTHRU_SIM_SCENARIO");
    } else {
      // The temporary stream is flushed and closed at the end of this statement, before
      // PassThruOpen reads the file.
      std::ofstream(scenarioPath_) << scenario;
      setenv("PASSTHRU_SIM_SCENARIO", scenarioPath_.c_str(), 1);
    }
    std::remove(tracePath_.c_str());
    setenv("PASSTHRU_SIM_TRACE", tracePath_.c_str(), 1);
    int32_t st = PassThruOpen(nullptr, &dev_);
    open_ = st == STATUS_NOERROR;
    return st;
  }

  // A failed connect is reported with the driver's last error text and returns channel 0.
  uint32_t connect(uint32_t proto, uint32_t flags, uint32_t baud) {
    uint32_t chan = 0;
    EXPECT_EQ(PassThruConnect(dev_, proto, flags, baud, &chan), STATUS_NOERROR) << lastError();
    return chan;
  }

  // The mask covers all 29 id bits. The pattern is the response id and the flow message is the
  // request id, each as four id bytes with no data. flags carries CAN_29BIT_ID for 29-bit modules.
  int32_t flowControl(uint32_t chan, uint32_t tx, uint32_t rx, uint32_t flags = 0) {
    passthruMsg mask = message(ISO15765, "1fffffff", flags | ISO15765_FRAME_PAD);
    passthruMsg pattern = message(ISO15765, toHex(withId(rx, {})), flags | ISO15765_FRAME_PAD);
    passthruMsg flow = message(ISO15765, toHex(withId(tx, {})), flags | ISO15765_FRAME_PAD);
    uint32_t id = 0;
    return PassThruStartMsgFilter(chan, FLOW_CONTROL_FILTER, &mask, &pattern, &flow, &id);
  }

  // A zero mask equal to the pattern lets every message through; CAN needs four mask bytes for the
  // id, the older lines one.
  void passAll(uint32_t chan, uint32_t proto) {
    passthruMsg mask = message(proto, proto == CAN ? "00000000" : "00");
    uint32_t id = 0;
    ASSERT_EQ(PassThruStartMsgFilter(chan, PASS_FILTER, &mask, &mask, nullptr, &id), STATUS_NOERROR);
  }

  int32_t write(uint32_t chan, uint32_t proto, const std::string& hex) {
    passthruMsg m = message(proto, hex);
    uint32_t n = 1;
    return PassThruWriteMsgs(chan, &m, &n, 1000);
  }

  // The data of every message received until a read of `quietMs` stays
  // empty, as hex; RxStatus other than 0 is shown as "<status>:" prefix.
  std::vector<std::string> drain(uint32_t chan, uint32_t quietMs = 250) {
    std::vector<std::string> out;
    for (int i = 0; i < 200; ++i) {
      passthruMsg m{};
      uint32_t n = 1;
      int32_t st = PassThruReadMsgs(chan, &m, &n, quietMs);
      if (st == ERR_BUFFER_EMPTY) break;
      EXPECT_EQ(st, STATUS_NOERROR);
      EXPECT_EQ(n, 1u);
      std::string prefix = m.RxStatus ? std::to_string(m.RxStatus) + ":" : "";
      out.push_back(prefix + toHex(m.Data, m.DataSize));
    }
    return out;
  }

  // Every trace line as JSON.
  std::vector<nlohmann::json> traceLines() {
    std::ifstream in(tracePath_);
    std::vector<nlohmann::json> out;
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }

  uint32_t dev_ = 0;
  bool open_ = false;
  std::string scenarioPath_ = ::testing::TempDir() + "sim_scenario.json";
  std::string tracePath_ = ::testing::TempDir() + "sim_trace.jsonl";
};

// Each error names the JSON path of the first bad value; top-level failures have no path and read
// "scenario".
TEST(ScenarioTest, MalformedScenariosNameThePlace) {
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {"{", "scenario: not valid JSON"},
      {"[]", "scenario: expected an object"},
      {R"({"vbatt": 1})", "scenario: unknown key \"vbatt\""},
      {R"({"modules": [{"request": "7E0"}]})", "modules[0]: needs \"request\" and \"response\" ids"},
      {R"({"modules": [{"request": "7G0", "response": "7E8"}]})", "modules[0].request: bad hex id"},
      {R"({"modules": [{"request": "7E0", "response": "7E8", "answers": {"22f190": "6x"}}]})",
       "modules[0].answers.22f190: bad hex"},
      {R"({"modules": [{"request": "7E0", "response": "7E8", "answers": {"22": [{"delayMs": 1}]}}]})",
       "modules[0].answers.22[0]: missing \"data\""},
      {R"({"faults": [{"fn": "PassThruRead"}]})", "faults[0].fn: unknown entry point \"PassThruRead\""},
      {R"({"faults": [{"fn": "PassThruReadMsgs", "times": -2}]})", "faults[0].times: out of range"},
      {R"({"obd": {"link": "can"}})", "obd.link: unknown link \"can\""},
      {R"({"tp20": [{"setup": "maybe"}]})", "tp20[0].setup: expected \"accept\", \"refuse\" or \"silent\""},
      {R"({"tp20": [{"noise": [{"id": "123", "data": "010203040506070809"}]}]})",
       "tp20[0].noise[0].data: a CAN frame holds at most 8 bytes"},
  };
  for (const Case& c : cases) EXPECT_EQ(parseScenario(c.json).error, c.error) << c.json;
}

// The built-in vehicle holds two UDS modules, an OBD profile and one TP 2.0 module.
TEST(ScenarioTest, DefaultVehicleParses) {
  Outcome<Scenario> s = parseScenario(defaultScenarioJson());
  ASSERT_TRUE(s.ok()) << s.error;
  EXPECT_EQ(s.value.modules.size(), 2u);
  EXPECT_TRUE(s.value.obd.present);
  EXPECT_EQ(s.value.tp20.size(), 1u);
}

// A parse error fails PassThruOpen, and its text becomes the last error.
TEST_F(Sim, MalformedScenarioFailsOpenWithReason) {
  EXPECT_EQ(open(R"({"echo": 3})"), ERR_FAILED);
  EXPECT_EQ(lastError(), "echo: expected true or false");
}

// Closing and reopening picks up the rewritten file, so the scenario is not kept between opens.
TEST_F(Sim, ScenarioIsReloadedAtEveryOpen) {
  ASSERT_EQ(open(R"({"vbattMv": 11000})"), STATUS_NOERROR);
  uint32_t mv = 0;
  ASSERT_EQ(PassThruIoctl(dev_, READ_VBATT, nullptr, &mv), STATUS_NOERROR);
  EXPECT_EQ(mv, 11000u);
  ASSERT_EQ(PassThruClose(dev_), STATUS_NOERROR);
  ASSERT_EQ(open(R"({"vbattMv": 13100})"), STATUS_NOERROR);
  ASSERT_EQ(PassThruIoctl(dev_, READ_VBATT, nullptr, &mv), STATUS_NOERROR);
  EXPECT_EQ(mv, 13100u);
}

// Connecting CAN while the ISO15765 channel is open is refused. Writing without a flow-control
// filter, and writing a CAN message on an ISO15765 channel, fail with their own codes.
TEST_F(Sim, BadArgumentsAreRefused) {
  ASSERT_EQ(open(""), STATUS_NOERROR);
  uint32_t chan = connect(ISO15765, 0, 500000);
  passthruMsg m{};
  uint32_t n = 1;
  EXPECT_EQ(PassThruOpen(nullptr, nullptr), ERR_NULL_PARAMETER);
  EXPECT_EQ(PassThruReadMsgs(chan, nullptr, &n, 0), ERR_NULL_PARAMETER);
  EXPECT_EQ(PassThruReadMsgs(chan + 100, &m, &n, 0), ERR_INVALID_CHANNEL_ID);
  EXPECT_EQ(PassThruWriteMsgs(chan, &m, nullptr, 0), ERR_NULL_PARAMETER);
  EXPECT_EQ(PassThruStartMsgFilter(chan, FLOW_CONTROL_FILTER, &m, &m, nullptr, &n), ERR_NULL_PARAMETER);
  EXPECT_EQ(PassThruStopMsgFilter(chan, 77), ERR_INVALID_FILTER_ID);
  EXPECT_EQ(PassThruIoctl(chan, 0x7777, nullptr, nullptr), ERR_INVALID_IOCTL_ID);
  EXPECT_EQ(PassThruConnect(dev_, 9, 0, 500000, &n), ERR_INVALID_PROTOCOL_ID);
  EXPECT_EQ(PassThruConnect(dev_, CAN, 0, 500000, &n), ERR_CHANNEL_IN_USE);
  EXPECT_EQ(PassThruGetLastError(nullptr), ERR_NULL_PARAMETER);
  EXPECT_EQ(write(chan, ISO15765, "000007e022f190"), ERR_NO_FLOW_CONTROL);
  EXPECT_EQ(write(chan, CAN, "000007e022f190"), ERR_MSG_PROTOCOL_ID);
}

TEST_F(Sim, EmptyReadReportsBufferEmptyAndNoMessage) {
  ASSERT_EQ(open(""), STATUS_NOERROR);
  uint32_t chan = connect(ISO15765, 0, 500000);
  passthruMsg m{};
  uint32_t n = 1;
  EXPECT_EQ(PassThruReadMsgs(chan, &m, &n, 20), ERR_BUFFER_EMPTY);
  EXPECT_EQ(n, 0u);
}

// The filter for 7e0 expects 7e1 while that module answers on 7e8, so its request gets nothing.
// The module on 710 answers on 77a through its matching filter.
TEST_F(Sim, DefaultEngineAnswersThroughItsFlowControlFilterOnly) {
  ASSERT_EQ(open(""), STATUS_NOERROR);
  uint32_t chan = connect(ISO15765, 0, 500000);
  ASSERT_EQ(flowControl(chan, 0x710, 0x77A), STATUS_NOERROR);
  ASSERT_EQ(flowControl(chan, 0x7E0, 0x7E1), STATUS_NOERROR);  // wrong response id for 7E0
  ASSERT_EQ(write(chan, ISO15765, "000007e022f190"), STATUS_NOERROR);
  EXPECT_TRUE(drain(chan).empty());
  ASSERT_EQ(write(chan, ISO15765, "0000071022f190"), STATUS_NOERROR);
  EXPECT_EQ(drain(chan), std::vector<std::string>{"0000077a62f19054524e574b303053494d30303030303432"});
}

// The cases run in order on one channel and share state. The coding write 2e0600a1b2c3 changes
// what the later 220600 reads, while the scripted 2e0600ffff leaves the coding alone.
TEST_F(Sim, UdsAnswers) {
  ASSERT_EQ(open(R"({"modules": [{"request": "7E0", "response": "7E8", "coding": "0102",
      "answers": {"3101": [{"delayMs": 1, "data": "7F3178"}, {"delayMs": 1, "data": "7F3178"}, "710100"],
                  "3e80": [], "2e0600ffff": "7f2e22"}},
    {"request": "7E1", "response": "7E9", "unknown": "silent", "firstFrameIndication": true,
      "answers": {"1a": "5a0102030405060708"}}]})"),
            STATUS_NOERROR);
  uint32_t chan = connect(ISO15765, 0, 500000);
  // 3e80 has an empty script and gets nothing. An unscripted 1001 gets a negative answer from the
  // first module, which rejects unknown requests, and nothing from the second, which is silent.
  // With firstFrameIndication, the second module's nine-byte answer comes after an id-only message
  // with status 2.
  struct Case {
    uint32_t tx, rx;
    const char* request;
    std::vector<std::string> received;
  } cases[] = {
      {0x7E0, 0x7E8, "3101", {"000007e87f3178", "000007e87f3178", "000007e8710100"}},
      {0x7E0, 0x7E8, "3e80", {}},
      {0x7E0, 0x7E8, "1001", {"000007e87f1011"}},
      {0x7E0, 0x7E8, "220600", {"000007e86206000102"}},
      {0x7E0, 0x7E8, "2e0600ffff", {"000007e87f2e22"}},  // scripted answers win
      {0x7E0, 0x7E8, "2e0600a1b2c3", {"000007e86e0600"}},
      {0x7E0, 0x7E8, "220600", {"000007e8620600a1b2c3"}},
      {0x7E1, 0x7E9, "1001", {}},
      {0x7E1, 0x7E9, "1a", {"2:000007e9", "000007e95a0102030405060708"}},
  };
  uint32_t filterTx = 0;
  for (const Case& c : cases) {
    // The filter is rebuilt only when the target module changes; the status of the clear is not
    // checked.
    if (c.tx != filterTx) {
      PassThruIoctl(chan, CLEAR_MSG_FILTERS, nullptr, nullptr);
      ASSERT_EQ(flowControl(chan, c.tx, c.rx), STATUS_NOERROR);
      filterTx = c.tx;
    }
    ASSERT_EQ(write(chan, ISO15765, toHex(withId(c.tx, *fromHex(c.request)))), STATUS_NOERROR);
    EXPECT_EQ(drain(chan), c.received) << c.request;
  }
}

// A request id above 7ff makes the module 29-bit. Each module answers only on a channel with its
// id width and its baud: 250000 for the 7e0 module, the 500000 default for the other.
TEST_F(Sim, ModulesAnswerOnlyOnTheirIdWidthAndBaud) {
  ASSERT_EQ(open(R"({"modules": [
    {"request": "18DA40F1", "response": "18DAF140", "answers": {"3e00": "7e00"}},
    {"request": "7E0", "response": "7E8", "baud": 250000, "answers": {"3e00": "7e00"}}]})"),
            STATUS_NOERROR);
  struct Case {
    uint32_t flags, baud, tx, rx;
    bool answers;
  } cases[] = {
      {CAN_29BIT_ID, 500000, 0x18DA40F1, 0x18DAF140, true}, {0, 500000, 0x18DA40F1, 0x18DAF140, false},
      {CAN_29BIT_ID, 250000, 0x18DA40F1, 0x18DAF140, false}, {0, 250000, 0x7E0, 0x7E8, true},
      {0, 500000, 0x7E0, 0x7E8, false},
  };
  for (const Case& c : cases) {
    uint32_t chan = connect(ISO15765, c.flags, c.baud);
    ASSERT_EQ(flowControl(chan, c.tx, c.rx, c.flags), STATUS_NOERROR);
    ASSERT_EQ(write(chan, ISO15765, toHex(withId(c.tx, {0x3E, 0x00}))), STATUS_NOERROR);
    EXPECT_EQ(drain(chan).size(), c.answers ? 1u : 0u) << std::hex << c.tx << " at " << std::dec << c.baud;
    PassThruDisconnect(chan);
  }
}

// An echo of the written message arrives first, marked with RxStatus 1, before the module's
// answer.
TEST_F(Sim, EchoesCarryTheTransmitFlag) {
  ASSERT_EQ(open(R"({"echo": true, "modules": [{"request": "7E0", "response": "7E8", "answers": {"3e00": "7e00"}}]})"),
            STATUS_NOERROR);
  uint32_t chan = connect(ISO15765, 0, 500000);
  ASSERT_EQ(flowControl(chan, 0x7E0, 0x7E8), STATUS_NOERROR);
  ASSERT_EQ(write(chan, ISO15765, "000007e03e00"), STATUS_NOERROR);
  EXPECT_EQ(drain(chan), (std::vector<std::string>{"1:000007e03e00", "000007e87e00"}));
}

// The first step arrives at once and is cleared. The second arrives 1000 ms later, after the
// clear, and is kept, so the drain waits 1500 ms.
TEST_F(Sim, ClearRxBufferDropsArrivedMessagesButNotLaterOnes) {
  ASSERT_EQ(open(R"({"modules": [{"request": "7E0", "response": "7E8",
      "answers": {"31": [{"delayMs": 0, "data": "7f3178"}, {"delayMs": 1000, "data": "71"}]}}]})"),
            STATUS_NOERROR);
  uint32_t chan = connect(ISO15765, 0, 500000);
  ASSERT_EQ(flowControl(chan, 0x7E0, 0x7E8), STATUS_NOERROR);
  ASSERT_EQ(write(chan, ISO15765, "000007e031"), STATUS_NOERROR);  // 7f3178 arrives at once
  ASSERT_EQ(PassThruIoctl(chan, CLEAR_RX_BUFFER, nullptr, nullptr), STATUS_NOERROR);
  EXPECT_EQ(drain(chan, 1500), std::vector<std::string>{"000007e871"});
}

// Each case reopens the device with an OBD profile on one link and one ECU at address 10. The
// 29-bit ids carry the address, and the older lines a 48 6b 10 or 41 6b 10 header. On ISO 9141 the
// trailing 9c is the low byte of the sum of the bytes before it; ISO 14230 has format byte 86 for
// six payload bytes and a trailing 60 summed the same way.
TEST_F(Sim, ObdOnEachLink) {
  struct Case {
    const char* link;
    uint32_t proto, flags, baud;
    const char* request;   // as written, header or id included
    const char* answer;    // as received
  } cases[] = {
      {"can11-500k", ISO15765, 0, 500000, "000007e00100", "000007e84100be1fa813"},
      {"can29-250k", ISO15765, CAN_29BIT_ID, 250000, "18da10f10100", "18daf1104100be1fa813"},
      {"j1850vpw", J1850VPW, 0, 10400, "686af10100", "486b104100be1fa813"},
      {"j1850pwm", J1850PWM, 0, 41600, "616af10100", "416b104100be1fa813"},
      {"iso9141", ISO9141, 0, 10400, "686af10100", "486b104100be1fa8139c"},
      {"iso14230", ISO14230, 0, 10400, "c233f10100", "86f1104100be1fa81360"},
  };
  for (const Case& c : cases) {
    std::string scenario = std::string(R"({"obd": {"link": ")") + c.link +
                           R"(", "ecus": [{"address": "10", "answers": {"0100": "4100BE1FA813"}}]}})";
    ASSERT_EQ(open(scenario), STATUS_NOERROR);
    uint32_t chan = connect(c.proto, c.flags, c.baud);
    if (c.proto == ISO15765) {
      uint32_t tx = idOf(fromHex(c.request)->data());
      uint32_t rx = idOf(fromHex(c.answer)->data());
      ASSERT_EQ(flowControl(chan, tx, rx, c.flags), STATUS_NOERROR);
    } else {
      passAll(chan, c.proto);
    }
    if (c.proto == ISO9141 || c.proto == ISO14230) {  // silent before the line is initialised
      ASSERT_EQ(write(chan, c.proto, c.request), STATUS_NOERROR);
      EXPECT_TRUE(drain(chan, 100).empty()) << c.link;
    }
    // A five-baud init to address 33 returns the profile's default key bytes 08 08.
    if (c.proto == ISO9141) {
      uint8_t address = 0x33, keys[8] = {};
      sbyteArray in{1, &address}, out{8, keys};
      ASSERT_EQ(PassThruIoctl(chan, FIVE_BAUD_INIT, &in, &out), STATUS_NOERROR);
      EXPECT_EQ(toHex(keys, out.NumOfBytes), "0808");
    }
    // ISO 14230 needs a fast init before the ECU answers; the init response is compared byte for
    // byte.
    if (c.proto == ISO14230) {
      passthruMsg in = message(ISO14230, "c133f181"), out{};
      ASSERT_EQ(PassThruIoctl(chan, FAST_INIT, &in, &out), STATUS_NOERROR);
      EXPECT_EQ(toHex(out.Data, out.DataSize), "83f110c1e98fbd");
    }
    ASSERT_EQ(write(chan, c.proto, c.request), STATUS_NOERROR);
    EXPECT_EQ(drain(chan), std::vector<std::string>{c.answer}) << c.link;
    PassThruDisconnect(chan);
    // Every other link stays silent.
    uint32_t other = connect(J1850VPW, 0, c.proto == J1850VPW ? 41600 : 10400);
    passAll(other, J1850VPW);
    ASSERT_EQ(write(other, J1850VPW, "686af10100"), STATUS_NOERROR);
    EXPECT_TRUE(drain(other, 100).empty()) << c.link;
    PassThruDisconnect(other);
    // Closing ends the iteration, so the next open loads the next link's scenario; open_ is
    // cleared so that TearDown does not close again.
    ASSERT_EQ(PassThruClose(dev_), STATUS_NOERROR);
    open_ = false;
  }
}

// Both ECUs hear the functional request. The ECU with the 10 ms delay answers before the one with
// 40 ms, each with its own address in the header. checksum false changes nothing on J1850 VPW.
TEST_F(Sim, SeveralEcusAnswerAnOlderLineInDelayOrder) {
  ASSERT_EQ(open(R"({"obd": {"link": "j1850vpw", "ecus": [
      {"address": "10", "delayMs": 40, "answers": {"0100": "4100ff"}},
      {"address": "18", "delayMs": 10, "checksum": false, "answers": {"0100": "410001"}}]}})"),
            STATUS_NOERROR);
  uint32_t chan = connect(J1850VPW, 0, 10400);
  passAll(chan, J1850VPW);
  ASSERT_EQ(write(chan, J1850VPW, "686af10100"), STATUS_NOERROR);
  EXPECT_EQ(drain(chan), (std::vector<std::string>{"486b18410001", "486b104100ff"}));
}

// TP 2.0 through the module's eyes: frames written and frames received.
class Tp20 : public Sim {
 protected:
  // Left empty; each test opens the device through start instead.
  void SetUp() override {}

  // The options text is spliced into the module object, so it must begin with a comma. A frame gap
  // and delay of 1 ms leave the 150 ms drains ample.
  void start(const std::string& moduleOptions) {
    std::string scenario = R"({"frameGapMs": 1, "tp20": [{"address": "01", "rx": "300", "tx": "740", "delayMs": 1,
        "answers": {"1089": "5089", "1802ff00": "5805412c20419960 44c323460220 4a2224"})" +
                           moduleOptions + "}]}";
    ASSERT_EQ(open(scenario), STATUS_NOERROR);
    chan_ = connect(CAN, 0, 500000);
    passAll(chan_, CAN);
  }

  // Sends the frame on id and returns everything received until 150 ms pass without a message.
  std::vector<std::string> send(uint32_t id, const std::string& frame) {
    EXPECT_EQ(write(chan_, CAN, toHex(withId(id, *fromHex(frame)))), STATUS_NOERROR);
    return drain(chan_, 150);
  }

  // Channel setup on 200 for address 01 is answered on 201, then channel parameters on 740 are
  // answered on 300. Every test that sends data needs this first.
  void openChannel() {
    ASSERT_EQ(send(0x200, "01c00010000301"), std::vector<std::string>{"0000020100d00003400701"});
    ASSERT_EQ(send(0x740, "a00f8aff32ff"), std::vector<std::string>{"00000300a10f8aff32ff"});
  }

  uint32_t chan_ = 0;
};

// The 17-byte answer carries length 0011 in its first frame and is split as 5 bytes after the
// length, then 7, then 5. Each frame starts with its kind and sequence nibble, and only the last
// one asks for an acknowledgement.
TEST_F(Tp20, SegmentedAnswerWithAcknowledgements) {
  start("");
  openChannel();
  // Request 1 in a single frame is acknowledged with b1 before its one-frame answer.
  EXPECT_EQ(send(0x740, "1000021089"), (std::vector<std::string>{"00000300b1", "000003001000025089"}));
  // Request 2 in two frames: only the last asks for an acknowledgement.
  EXPECT_TRUE(send(0x740, "21000418").empty());
  EXPECT_EQ(send(0x740, "1202ff00"), (std::vector<std::string>{"00000300b3", "000003002100115805412c20",
                                                               "0000030022419960" "44c32346", "00000300130220" "4a2224"}));
}

// A refusing module answers the setup with d6, and a silent one sends nothing. A setup for address
// 02 gets no answer in either case.
TEST_F(Tp20, SetUpVariants) {
  struct Case {
    const char* options;
    std::vector<std::string> answer;
  } cases[] = {
      {R"(, "setup": "refuse")", {"0000020100d60000000001"}},
      {R"(, "setup": "silent")", {}},
  };
  for (const Case& c : cases) {
    start(c.options);
    EXPECT_EQ(send(0x200, "01c00010000301"), c.answer) << c.options;
    EXPECT_TRUE(send(0x200, "02c00010000301").empty());  // another address
    PassThruClose(dev_);
    open_ = false;
  }
}

// declaredLength 1 makes the second frame announce length 0001 even though it carries two bytes. A
// noise frame on 2a0 follows the data frame.
TEST_F(Tp20, ScriptedMisbehaviour) {
  struct Case {
    const char* options;
    std::vector<std::string> answer;  // to request 1 (10 89)
  } cases[] = {
      {R"(, "noAck": [1])", {"000003001000025089"}},
      {R"(, "silentFor": [1])", {"00000300b1"}},
      {R"(, "disconnectAt": [1])", {"00000300b1", "00000300a8"}},
      {R"(, "answers": {"1089": [{"delayMs": 1, "data": "7f1078"}, {"delayMs": 5, "data": "5089", "declaredLength": 1}]})",
       {"00000300b1", "000003001000037f1078", "000003001100015089"}},
      {R"(, "noise": [{"id": "2a0", "data": "0102"}])", {"00000300b1", "000003001000025089", "000002a00102"}},
  };
  for (const Case& c : cases) {
    start(c.options);
    openChannel();
    EXPECT_EQ(send(0x740, "1000021089"), c.answer) << c.options;
    PassThruClose(dev_);
    open_ = false;
  }
}

// With ackMiddleFrames the first data frame starts with 0 instead of 2. After it the module sends
// the channel test a3 and holds the rest until the tester's a1 reply. The a8 disconnect is echoed
// back, and after it a request gets no answer.
TEST_F(Tp20, ChannelTestHoldsTheAnswerUntilAnswered) {
  start(R"(, "ackMiddleFrames": true, "channelTest": {"request": 1, "afterFrame": 1})");
  openChannel();
  EXPECT_EQ(send(0x740, "1000041802ff00"),
            (std::vector<std::string>{"00000300b1", "000003000000115805412c20", "00000300a3"}));
  EXPECT_EQ(send(0x740, "a10f8aff32ff"),
            (std::vector<std::string>{"0000030001419960" "44c32346", "00000300120220" "4a2224"}));
  EXPECT_EQ(send(0x740, "a8"), std::vector<std::string>{"00000300a8"});
  EXPECT_TRUE(send(0x740, "1000021089").empty());  // closed
}

// The CAN connect matches the proto 5 fault and fails every time, while the ISO15765 connect does
// not match. With skip 1 and times 2, the second and third reads fail with 7. The ioctl fault
// matches only ioctl 8, so READ_VBATT passes and CLEAR_RX_BUFFER fails once.
TEST_F(Sim, InjectedFaults) {
  ASSERT_EQ(open(R"({"lastError": "bus off", "faults": [
      {"fn": "PassThruReadMsgs", "status": 7, "skip": 1, "times": 2},
      {"fn": "PassThruConnect", "status": 8, "proto": 5, "times": -1},
      {"fn": "PassThruIoctl", "status": 9, "ioctl": 8}]})"),
            STATUS_NOERROR);
  uint32_t chan = 0;
  EXPECT_EQ(PassThruConnect(dev_, CAN, 0, 500000, &chan), 8);
  EXPECT_EQ(lastError(), "bus off");
  EXPECT_EQ(PassThruConnect(dev_, CAN, 0, 500000, &chan), 8);
  chan = connect(ISO15765, 0, 500000);
  passthruMsg m{};
  std::vector<int32_t> statuses;
  for (int i = 0; i < 4; ++i) {
    uint32_t n = 1;
    statuses.push_back(PassThruReadMsgs(chan, &m, &n, 0));
  }
  EXPECT_EQ(statuses, (std::vector<int32_t>{ERR_BUFFER_EMPTY, 7, 7, ERR_BUFFER_EMPTY}));
  uint32_t mv = 0;
  EXPECT_EQ(PassThruIoctl(dev_, READ_VBATT, nullptr, &mv), STATUS_NOERROR);
  EXPECT_EQ(PassThruIoctl(chan, CLEAR_RX_BUFFER, nullptr, nullptr), 9);
  EXPECT_EQ(PassThruIoctl(chan, CLEAR_RX_BUFFER, nullptr, nullptr), STATUS_NOERROR);
}

// Faults default to status 7. The buffer is prefilled with x so that bytes the driver leaves alone
// would show. An empty lastError fills all 80 bytes with zeros, and lastErrorRaw80 pads abc with
// dots to 80 without a terminator.
TEST_F(Sim, LastErrorTexts) {
  struct Case {
    const char* scenario;
    std::string buffer;  // all 80 bytes PassThruGetLastError wrote
  } cases[] = {
      {R"({"lastError": "", "faults": [{"fn": "PassThruClose"}]})", std::string(80, '\0')},
      {R"({"lastError": "abc", "lastErrorRaw80": true, "faults": [{"fn": "PassThruClose"}]})",
       "abc" + std::string(77, '.')},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(open(c.scenario), STATUS_NOERROR);
    EXPECT_EQ(PassThruClose(dev_), 7);
    char buf[80];
    std::memset(buf, 'x', sizeof buf);
    ASSERT_EQ(PassThruGetLastError(buf), STATUS_NOERROR);
    EXPECT_EQ(std::string(buf, 80), c.buffer);
    EXPECT_EQ(PassThruOpen(nullptr, &dev_), ERR_DEVICE_IN_USE);  // the failed close left it open
    ASSERT_EQ(PassThruClose(dev_), STATUS_NOERROR);
    open_ = false;
  }
}

// With skip 1 only the second read reports DataSize 5000, while its first six bytes still hold the
// answer; the reads before and after report 6. With emptyReads the reads return no messages at
// all.
TEST_F(Sim, OversizeAndEmptyReads) {
  ASSERT_EQ(open(R"({"oversize": {"skip": 1}, "modules": [{"request": "7E0", "response": "7E8",
      "answers": {"3e00": "7e00"}}]})"),
            STATUS_NOERROR);
  uint32_t chan = connect(ISO15765, 0, 500000);
  ASSERT_EQ(flowControl(chan, 0x7E0, 0x7E8), STATUS_NOERROR);
  std::vector<uint32_t> sizes;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(write(chan, ISO15765, "000007e03e00"), STATUS_NOERROR);
    passthruMsg m{};
    uint32_t n = 1;
    ASSERT_EQ(PassThruReadMsgs(chan, &m, &n, 1000), STATUS_NOERROR);
    sizes.push_back(m.DataSize);
    EXPECT_EQ(toHex(m.Data, 6), "000007e87e00");
  }
  EXPECT_EQ(sizes, (std::vector<uint32_t>{6, 5000, 6}));
  ASSERT_EQ(PassThruClose(dev_), STATUS_NOERROR);

  ASSERT_EQ(open(R"({"emptyReads": true})"), STATUS_NOERROR);
  chan = connect(ISO15765, 0, 500000);
  ASSERT_EQ(flowControl(chan, 0x7E0, 0x7E8), STATUS_NOERROR);
  ASSERT_EQ(write(chan, ISO15765, "000007e03e00"), STATUS_NOERROR);
  EXPECT_TRUE(drain(chan, 50).empty());
}

// Each call becomes one JSON line in call order, starting with PassThruOpen because open removed
// the old trace. tx 64 records the ISO15765_FRAME_PAD flag the write used. The last line's chan is
// the device id because READ_VBATT was issued on the device, and mv is the 12400 default.
TEST_F(Sim, TraceRecordsEveryCall) {
  ASSERT_EQ(open(R"({"modules": [{"request": "7E0", "response": "7E8", "answers": {"3e00": "7e00"}}]})"),
            STATUS_NOERROR);
  uint32_t chan = connect(ISO15765, 0, 500000);
  ASSERT_EQ(flowControl(chan, 0x7E0, 0x7E8), STATUS_NOERROR);
  passthruMsg out = message(ISO15765, "000007e03e00", ISO15765_FRAME_PAD);
  uint32_t n = 1;
  ASSERT_EQ(PassThruWriteMsgs(chan, &out, &n, 1000), STATUS_NOERROR);
  drain(chan);
  uint32_t mv = 0;
  PassThruIoctl(dev_, READ_VBATT, nullptr, &mv);
  std::vector<nlohmann::json> lines = traceLines();
  ASSERT_GE(lines.size(), 6u);
  using nlohmann::json;
  EXPECT_EQ(lines[0], json::parse(R"({"fn": "PassThruOpen", "status": 0, "dev": )" + std::to_string(dev_) + "}"));
  EXPECT_EQ(lines[1]["fn"], "PassThruConnect");
  EXPECT_EQ(lines[1]["proto"], ISO15765);
  EXPECT_EQ(lines[1]["chan"], chan);
  EXPECT_EQ(lines[2]["fn"], "PassThruStartMsgFilter");
  EXPECT_EQ(lines[2]["flow"]["data"], "000007e0");
  EXPECT_EQ(lines[3], json::parse(R"({"fn": "PassThruWriteMsgs", "status": 0, "chan": )" + std::to_string(chan) +
                                  R"(, "timeout": 1000, "msgs": [{"proto": 6, "rx": 0, "tx": 64, "size": 6,
                                  "data": "000007e03e00"}]})"));
  EXPECT_EQ(lines[4]["fn"], "PassThruReadMsgs");
  EXPECT_EQ(lines[4]["msgs"][0]["data"], "000007e87e00");
  EXPECT_EQ(lines.back(), json::parse(R"({"fn": "PassThruIoctl", "status": 0, "chan": )" + std::to_string(dev_) +
                                      R"(, "ioctl": 3, "mv": 12400})"));
}

}  // namespace
}  // namespace sim
