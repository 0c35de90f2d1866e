// /devices, /open, /voltage and /close against the simulated driver.

#include <regex>

#include "fixture.h"

namespace e2e {
namespace {

// Adds nothing to ServiceTest; the name only groups these tests.
class Devices : public ServiceTest {};

// The base scenario has 12400 mV; update() replaces the keys given in `extra`, so {"vbattMv":
// 11980} overrides that value.
Json scenarioWith(Json extra) {
  Json s = {{"vbattMv", 12400}};
  s.update(extra);
  return s;
}

// The Dll value is the library path dumped as JSON, so it is quoted and escaped exactly like the
// reply.
TEST_F(Devices, ListsTheInstalledDrivers) {
  HttpReply r = http("GET", "/devices");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"devices\":[{\"Name\":\"Tarnwick Sim\",\"Vendor\":\"Tarnwick\",\"Dll\":" +
                        Json(simLibrary()).dump() + "}]}\n");
}

// A Name without a Dll opens the installed simulated driver, and the reply names that driver.
TEST_F(Devices, OpenStatusVoltageClose) {
  size_t mark = traceMark();
  HttpReply r = post("/open", "{\"Name\":\"ignored when no Dll is given\"}");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "{\"device\":\"Tarnwick Sim\"}\n");
  // The device is opened and connected in the default mode.
  auto trace = traceSince(mark);
  // traceMark and traceSince limit the checks to the driver calls made after the mark.
  ASSERT_EQ(callsOf(trace, "PassThruOpen").size(), 1u);
  auto connect = callsOf(trace, "PassThruConnect");
  ASSERT_EQ(connect.size(), 1u);
  // Protocol 6 is ISO 15765 in J2534 numbering, at 500 kbit/s and with no flags.
  EXPECT_EQ(connect[0]["proto"], 6);
  EXPECT_EQ(connect[0]["flags"], 0);
  EXPECT_EQ(connect[0]["baud"], 500000);
  EXPECT_NE(helper_->err().find(" connected: Tarnwick Sim ("), std::string::npos) << helper_->err();

  EXPECT_EQ(http("GET", "/status").body,
            "{\"app\":\"tarnwick-j2534\",\"connected\":true,\"device\":\"Tarnwick Sim\",\"version\":\"1.11.0\"}\n");
  // 12400 mV in the scenario is shown as 12.4 V.
  EXPECT_EQ(http("GET", "/voltage").body, "{\"volts\":12.4}\n");

  mark = traceMark();
  EXPECT_EQ(post("/close", "").body, "{\"ok\":true}\n");
  trace = traceSince(mark);
  EXPECT_EQ(callsOf(trace, "PassThruDisconnect").size(), 1u);
  EXPECT_EQ(callsOf(trace, "PassThruClose").size(), 1u);
  // The name of the device stays after closing.
  EXPECT_EQ(http("GET", "/status").body,
            "{\"app\":\"tarnwick-j2534\",\"connected\":false,\"device\":\"Tarnwick Sim\",\"version\":\"1.11.0\"}\n");
  EXPECT_EQ(http("GET", "/voltage").body, "{\"error\":\"Not connected\"}\n");
  // Closing when no session is open still succeeds.
  EXPECT_EQ(post("/close", "").body, "{\"ok\":true}\n");
}

// Volts are printed in their shortest form, with trailing zeros dropped: 12000 mV gives 12, 11980
// mV gives 11.98. Each case reopens the device with its own scenario.
TEST_F(Devices, VoltageInShortestForm) {
  struct Case {
    int mv;
    const char* body;
  } cases[] = {{11980, "{\"volts\":11.98}\n"}, {12000, "{\"volts\":12}\n"}, {0, "{\"volts\":0}\n"},
               {12345, "{\"volts\":12.345}\n"}};
  for (const auto& c : cases) {
    openSim(scenarioWith({{"vbattMv", c.mv}}));
    size_t mark = traceMark();
    HttpReply r = http("GET", "/voltage");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, c.body);
    auto ioctl = callsOf(traceSince(mark), "PassThruIoctl");
    ASSERT_EQ(ioctl.size(), 1u);
    EXPECT_EQ(ioctl[0]["ioctl"], 3);  // READ_VBATT, on the device id
  }
}

// The lowercase "dll" key is accepted, and with no name the device name is empty.
TEST_F(Devices, OpenWithAGivenDllAndName) {
  HttpReply r = post("/open", Json({{"dll", simLibrary()}}).dump());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"device\":\"\"}\n");
  EXPECT_EQ(http("GET", "/status").json()["device"], "");
  r = post("/open", Json({{"Dll", simLibrary()}, {"Name", "My <tool>"}}).dump());
  EXPECT_EQ(r.body, "{\"device\":\"My \\u003ctool\\u003e\"}\n");
}

// Appending "x" gives a path outside the installed list, so the request is refused with 400.
TEST_F(Devices, OpenRefusals) {
  openSim();
  // A library that is not installed is refused before anything is loaded,
  // and the previous session is already closed.
  size_t mark = traceMark();
  HttpReply r = post("/open", Json({{"Dll", simLibrary() + "x"}}).dump());
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "{\"error\":\"That driver is not one of the installed J2534 drivers\"}\n");
  auto trace = traceSince(mark);
  EXPECT_EQ(callsOf(trace, "PassThruClose").size(), 1u);
  EXPECT_TRUE(callsOf(trace, "PassThruOpen").empty());
  EXPECT_EQ(http("GET", "/status").json()["connected"], false);

  // A malformed body acts like {}.
  EXPECT_EQ(post("/open", "{not json").status, 200);
}

// Each case opens a sound session first, then swaps the scenario, so the next /open hits the
// fault. The error text is "J2534 error <status>: <last error>".
TEST_F(Devices, OpenFailuresLeaveNoSession) {
  struct Case {
    Json scenario;
    std::string error;
    std::vector<std::string> calls;
  } cases[] = {
      {scenarioWith({{"faults", {{{"fn", "PassThruOpen"}, {"status", 8}}}}, {"lastError", "no device"}}),
       "J2534 error 8: no device", {"PassThruDisconnect", "PassThruClose", "PassThruOpen", "PassThruGetLastError"}},
      {scenarioWith({{"faults", {{{"fn", "PassThruConnect"}, {"status", 3}}}}, {"lastError", "bad protocol"}}),
       "J2534 error 3: bad protocol",
       {"PassThruDisconnect", "PassThruClose", "PassThruOpen", "PassThruConnect", "PassThruGetLastError",
        "PassThruClose"}},
  };
  for (const auto& c : cases) {
    openSim();
    setScenario(c.scenario);
    size_t mark = traceMark();
    HttpReply r = post("/open", "{}");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.json()["error"], c.error);
    // The previous session is shut down first; a failed PassThruOpen is not
    // followed by PassThruClose, a failed default connect is.
    std::vector<std::string> calls;
    for (const auto& j : traceSince(mark)) calls.push_back(j["fn"]);
    // The leading Disconnect and Close calls come from shutting down the session that openSim left
    // open.
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(http("GET", "/status").json()["connected"], false);
  }
}

// The second /voltage succeeds, which shows that the driver error did not end the session.
TEST_F(Devices, VoltageDriverErrorKeepsTheSession) {
  openSim(scenarioWith({{"faults", {{{"fn", "PassThruIoctl"}, {"status", 7}}}}, {"lastError", "vbatt failed"}}));
  HttpReply r = http("GET", "/voltage");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "{\"error\":\"J2534 error 7: vbatt failed\"}\n");
  EXPECT_EQ(http("GET", "/voltage").status, 200);
}

// The error starts with "cannot load driver <path>: ", and the loader's reason follows it.
TEST_F(Devices, UnloadableLibrary) {
  setDrivers({{"Broken", "Broken", "", helperPath("/nonexistent/driver.bin")}});
  HttpReply r = post("/open", "{}");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.json()["error"].get<std::string>().rfind("cannot load driver " + helperPath("/nonexistent/driver.bin") + ": ", 0),
            0u)
      << r.body;
  // With no drivers installed, /open is refused with 400 and a hint to install a driver.
  setDrivers({});
  r = post("/open", "{}");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json()["error"],
            "No J2534 driver installed. Install your device's J2534 driver first (e.g. the Godiag GD101 driver).");
  // Restores the simulated driver so later tests find it installed.
  setDrivers({{"Sim", "Tarnwick Sim", "Tarnwick", simLibrary()}});
}

// The "noread" library lacks PassThruReadMsgs, but /open still succeeds. The gap shows up only
// when /read needs that entry point, which gives a 500, and the helper keeps answering /status.
TEST_F(Devices, MissingEntryPointIsAnErrorNotACrash) {
  setDrivers({{"NoRead", "No read", "", simLibrary("noread")}});
  ASSERT_EQ(post("/open", "{}").status, 200);
  HttpReply r = post("/read", R"({"Tx":"7E0","Rx":"7E8","Did":61840})");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "{\"error\":\"the driver library has no PassThruReadMsgs entry point\"}\n");
  EXPECT_EQ(http("GET", "/status").status, 200);
  setDrivers({{"Sim", "Tarnwick Sim", "Tarnwick", simLibrary()}});
}

}  // namespace
}  // namespace e2e
