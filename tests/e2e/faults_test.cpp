// A faulty driver at every call of every transport: the simulated driver
// fails one entry point (a status), hands back a message whose DataSize
// overruns its data area, lacks an entry point, or never has anything to
// read. Each row shows the reply the web app gets, that the helper keeps
// serving with its session, and that a fresh session on a sound driver
// works at once. The sanitizer build runs these rows too, so a read past a
// message's data area shows up there.
//
// Failures the other suites already show are not repeated here: a refused
// read on /read, /open's refused PassThruOpen and default connect, /voltage's
// refused ioctl, /read without PassThruReadMsgs, detection with every link
// refusing to connect, and /tp20's refused connect, refused frame write and
// oversized set-up answer.

#include <fstream>
#include <sstream>

#include "fixture.h"

namespace e2e {
namespace {

const char kLastError[] = "bus fault";
const char kOversize[] = "J2534 driver returned a message larger than its 4128-byte data area";
const char kNoRead[] = "the driver library has no PassThruReadMsgs entry point";
const char kNoStop[] = "the driver library has no PassThruStopMsgFilter entry point";

const char kReadVin[] = R"({"Tx":"7E0","Rx":"7E8","Did":61840})";
const char kReadBodyModule[] = R"({"Tx":"710","Rx":"77A","Did":61840})";
const char kVinReply[] = "{\"response\":\"62f19054524e574b303053494d30303030303432\"}\n";
const char kObd0100[] = R"({"Tx":"7E0","Rx":"7E8","Req":"0100"})";
const char kTp20Dtcs[] = R"({"Addr":"01","Op":"dtcs"})";
const char kCan11[] = "ISO 15765-4 CAN 11-bit 500k";
const char kVpw[] = "SAE J1850 VPW";

Json defaultVehicle() {
  std::ifstream in(E2E_SOURCE_DIR "/passthru-sim/default_vehicle.json");
  std::stringstream text;
  text << in.rdbuf();
  return Json::parse(text.str());
}

// One injected failure: the calls of `fn` matching `keys` ("proto",
// "ioctl"), after `skip` of them, fail `times` times (-1: for ever).
Json fault(const char* fn, int status, int skip = 0, int times = 1, Json keys = Json::object()) {
  Json f = {{"fn", fn}, {"status", status}, {"skip", skip}, {"times", times}};
  f.update(keys);
  return f;
}

// The vehicle's OBD ECU 10 answers 01 00 on `link` only.
Json obdOn(const char* link) {
  return {{"link", link}, {"ecus", {{{"address", "10"}, {"answers", {{"0100", "4100BE1FA813"}}}}}}};
}

// The four ISO 15765 rows of detection fail at once at their flow-control
// filter (status 7), so detection comes to the older lines without any read.
Json canRowsRefused() { return fault("PassThruStartMsgFilter", 7, 0, 4); }

std::string tp20Body(const std::string& error, Json responses = Json::array()) {
  return Json{{"error", error}, {"responses", responses}}.dump() + "\n";
}
std::string detectFailure(const std::string& lastError) {
  return errorBody("no OBD protocol answered (last error: " + lastError + ")");
}
std::string driverError(int status, const std::string& text = kLastError) {
  return "J2534 error " + std::to_string(status) + ": " + text;
}

struct Call {
  const char* method;
  const char* path;
  std::string body;
};

struct Row {
  const char* name;
  Json changes;               // top-level keys replacing the default vehicle's
  std::vector<Call> before;   // requests that must succeed first (they put the channel in a link mode)
  Call call;                  // the request the fault hits
  int status;
  std::string body;           // the whole reply
  const char* variant = "";   // the simulated library: "", "nostop" or "noread"
  bool opened = true;         // /open runs before `before` (false: `call` is the opening itself)
  bool sessionAfter = true;   // /status reports a session after `call`
};

class Faults : public ServiceTest {
 protected:
  void TearDown() override {
    setDrivers({{"Sim", "Tarnwick Sim", "Tarnwick", simLibrary()}});
    ServiceTest::TearDown();
  }

  static void run(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      setDrivers({{"Sim", "Tarnwick Sim", "Tarnwick", simLibrary(row.variant)}});
      Json scenario = defaultVehicle();
      scenario["lastError"] = kLastError;
      scenario.update(row.changes);
      setScenario(scenario);
      if (row.opened) {
        ASSERT_EQ(post("/open", "{}").status, 200);
      }
      for (const Call& b : row.before) {
        HttpReply r = http(b.method, b.path, b.body);
        ASSERT_EQ(r.status, 200) << b.path << ": " << r.body;
      }

      HttpReply r = http(row.call.method, row.call.path, row.call.body);
      EXPECT_EQ(r.status, row.status);
      EXPECT_EQ(r.body, row.body);

      // Still serving, with the session as it was.
      ASSERT_TRUE(helper_->running()) << helper_->err();
      HttpReply status = http("GET", "/status");
      ASSERT_EQ(status.status, 200);
      EXPECT_EQ(status.json()["connected"], row.sessionAfter);

      // A sound driver and vehicle, opened afresh, answer the next request.
      setDrivers({{"Sim", "Tarnwick Sim", "Tarnwick", simLibrary()}});
      useDefaultScenario();
      ASSERT_EQ(post("/open", "{}").status, 200);
      EXPECT_EQ(post("/read", kReadVin).body, kVinReply);
    }
  }
};

TEST_F(Faults, Uds) {
  run({
      {"flow-control filter refused", {{"faults", {fault("PassThruStartMsgFilter", 7)}}}, {},
       {"POST", "/read", kReadVin}, 500, errorBody(driverError(7))},
      {"receive queue clear refused: ignored", {{"faults", {fault("PassThruIoctl", 7, 0, 1, {{"ioctl", 8}})}}}, {},
       {"POST", "/read", kReadVin}, 200, kVinReply},
      {"write refused, 80-byte last error without a NUL",
       {{"faults", {fault("PassThruWriteMsgs", 8)}}, {"lastErrorRaw80", true}}, {},
       {"POST", "/dtcs", R"({"Tx":"7E0","Rx":"7E8"})"}, 500,
       errorBody(driverError(8, std::string(kLastError) + std::string(80 - sizeof kLastError + 1, '.')))},
      {"read refused, empty last error", {{"faults", {fault("PassThruReadMsgs", 6)}}, {"lastError", ""}}, {},
       {"POST", "/probe", R"({"Tx":"7E0","Rx":"7E8"})"}, 500, errorBody(driverError(6, ""))},
      {"oversized answer", {{"oversize", {{"skip", 0}}}}, {}, {"POST", "/read", kReadVin}, 500, errorBody(kOversize)},
      {"switch back from raw CAN refused", {{"faults", {fault("PassThruConnect", 7, 1, 1, {{"proto", 6}})}}},
       {{"POST", "/tp20", kTp20Dtcs}}, {"POST", "/read", kReadVin}, 500, errorBody(driverError(7))},
      {"no PassThruStopMsgFilter when the module changes", Json::object(), {{"POST", "/read", kReadVin}},
       {"POST", "/read", kReadBodyModule}, 500, errorBody(kNoStop), "nostop"},
      {"reads stay empty", {{"emptyReads", true}}, {}, {"POST", "/read", kReadVin}, 200, "{\"response\":\"\"}\n"},
  });
}

TEST_F(Faults, ObdOnCan) {
  const Call obd = {"POST", "/obd", kObd0100};
  run({
      {"flow-control filter refused", {{"faults", {fault("PassThruStartMsgFilter", 7)}}}, {}, obd, 500,
       errorBody(driverError(7))},
      {"write refused", {{"faults", {fault("PassThruWriteMsgs", 8)}}}, {}, obd, 500, errorBody(driverError(8))},
      {"read refused", {{"faults", {fault("PassThruReadMsgs", 8)}}}, {}, obd, 500, errorBody(driverError(8))},
      {"oversized answer", {{"oversize", {{"skip", 0}}}}, {}, obd, 500, errorBody(kOversize)},
      {"switch back from raw CAN refused", {{"faults", {fault("PassThruConnect", 7, 1, 1, {{"proto", 6}})}}},
       {{"POST", "/tp20", kTp20Dtcs}}, obd, 500, errorBody(driverError(7))},
      {"reads stay empty", {{"emptyReads", true}}, {}, obd, 200, obdBody(kCan11, {})},
      {"no PassThruReadMsgs", Json::object(), {}, obd, 500, errorBody(kNoRead), "noread"},
  });
}

// /obd on J1850 VPW, reached by a detection that passes over the CAN rows
// without reading; the counts of writes, clears and answered reads are
// those of that detection (one each) plus the request's own.
TEST_F(Faults, ObdOnAnOlderLine) {
  const std::vector<Call> detect = {{"POST", "/obd-detect", ""}};
  const Call obd = {"POST", "/obd", kObd0100};
  Json onVpw = obdOn("j1850vpw");
  run({
      {"write refused", {{"obd", onVpw}, {"faults", {canRowsRefused(), fault("PassThruWriteMsgs", 8, 1)}}}, detect,
       obd, 500, errorBody(driverError(8))},
      {"receive queue clear refused: ignored",
       {{"obd", onVpw}, {"faults", {canRowsRefused(), fault("PassThruIoctl", 8, 1, 1, {{"ioctl", 8}})}}}, detect, obd,
       200, obdBody(kVpw, {"4100be1fa813"})},
      {"oversized answer", {{"obd", onVpw}, {"faults", {canRowsRefused()}}, {"oversize", {{"skip", 1}}}}, detect, obd,
       500, errorBody(kOversize)},
  });
}

// Detection goes on past a failing link and names the latest error.
TEST_F(Faults, ObdDetection) {
  const Call detect = {"POST", "/obd-detect", ""};
  run({
      {"filter refused on every link", {{"faults", {fault("PassThruStartMsgFilter", 7, 0, -1)}}}, {}, detect, 404,
       detectFailure(driverError(7))},
      // The first seven rows fail at their filter; ISO 9141's five-baud init then fails.
      {"five-baud init refused",
       {{"obd", obdOn("iso9141")},
        {"faults", {fault("PassThruStartMsgFilter", 7, 0, 7), fault("PassThruIoctl", 8, 0, 1, {{"ioctl", 4}})}}},
       {}, detect, 404, detectFailure(driverError(8))},
      // ISO 14230's fast init fails; ISO 9141 after it stays silent, which keeps the error.
      {"fast init refused",
       {{"obd", obdOn("iso14230")},
        {"faults", {fault("PassThruStartMsgFilter", 7, 0, 6), fault("PassThruIoctl", 8, 0, 1, {{"ioctl", 5}})}}},
       {}, detect, 404, detectFailure(driverError(8))},
      {"write refused on every link", {{"faults", {fault("PassThruWriteMsgs", 8, 0, -1)}}}, {}, detect, 404,
       detectFailure(driverError(8))},
      {"read refused on every link", {{"faults", {fault("PassThruReadMsgs", 8, 0, -1)}}}, {}, detect, 404,
       detectFailure(driverError(8))},
      // The first seven rows fail at their filter; ISO 9141's answer is oversized.
      {"oversized answer on an older line",
       {{"obd", obdOn("iso9141")}, {"faults", {fault("PassThruStartMsgFilter", 7, 0, 7)}}, {"oversize", {{"skip", 0}}}},
       {}, detect, 404, detectFailure(kOversize)},
      {"no PassThruReadMsgs", Json::object(), {}, detect, 404, detectFailure(kNoRead), "noread"},
  });
}

// /tp20 always answers 200, with the error in "error".
TEST_F(Faults, Tp20) {
  const Call tp20 = {"POST", "/tp20", kTp20Dtcs};
  run({
      {"pass-all filter refused", {{"faults", {fault("PassThruStartMsgFilter", 7)}}}, {}, tp20, 200,
       tp20Body(driverError(7))},
      {"receive queue clear refused: ignored", {{"faults", {fault("PassThruIoctl", 7, 0, 1, {{"ioctl", 8}})}}}, {},
       tp20, 200, tp20Body("", {"5089", "5805412c2041996044c3234602204a2224"})},
      {"set-up read refused", {{"faults", {fault("PassThruReadMsgs", 8)}}}, {}, tp20, 200, tp20Body(driverError(8))},
      // The frames read: the set-up answer, the parameters answer, the
      // acknowledgement of the first request, the first answer frame.
      {"oversized acknowledgement", {{"oversize", {{"skip", 2}}}}, {}, tp20, 200,
       tp20Body("TP 2.0: module did not acknowledge")},
      {"oversized answer frame", {{"oversize", {{"skip", 3}}}}, {}, tp20, 200, tp20Body(kOversize)},
      {"reads stay empty", {{"emptyReads", true}}, {}, tp20, 200,
       tp20Body("TP 2.0: module did not answer the channel set-up")},
      {"no PassThruReadMsgs", Json::object(), {}, tp20, 200, tp20Body(kNoRead), "noread"},
  });
}

TEST_F(Faults, Device) {
  Row open = {"open refused, 80-byte last error without a NUL",
              {{"faults", {fault("PassThruOpen", 8)}}, {"lastErrorRaw80", true}, {"lastError", std::string(100, 'x')}},
              {},
              {"POST", "/open", "{}"},
              500,
              errorBody(driverError(8, std::string(80, 'x')))};
  open.opened = false;
  open.sessionAfter = false;
  // (A refused PassThruClose is left out: the simulated device then stays
  // open, as a real one would, and refuses the next PassThruOpen.)
  Row close = {"disconnect refused: ignored",
               {{"faults", {fault("PassThruDisconnect", 7)}}},
               {},
               {"POST", "/close", ""},
               200,
               "{\"ok\":true}\n"};
  close.sessionAfter = false;
  run({
      open,
      {"battery voltage refused, empty last error",
       {{"faults", {fault("PassThruIoctl", 7, 0, 1, {{"ioctl", 3}})}}, {"lastError", ""}}, {}, {"GET", "/voltage", ""},
       500, errorBody(driverError(7, ""))},
      close,
      {"no PassThruReadMsgs: the battery needs none", Json::object(), {}, {"GET", "/voltage", ""}, 200,
       "{\"volts\":12.4}\n", "noread"},
  });
}

}  // namespace
}  // namespace e2e
