#pragma once
// The scripted vehicle and the faults a test asks for, as read from a JSON
// scenario file (format in README.md) or taken from the built-in default.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "wire.h"

namespace sim {

// A value together with the reason it could not be made; `value` is
// meaningful only when `error` is empty.
template <typename T>
struct Outcome {
  T value{};
  std::string error;
  bool ok() const { return error.empty(); }
};

// One message of an answer, sent `delayMs` after the previous step (the first
// step: after the request). `declaredLength` (TP 2.0 only) overrides the
// length bytes in front of the message.
struct Step {
  int delayMs = 0;
  Bytes data;
  std::optional<uint16_t> declaredLength;
};

// Answers keyed by the request bytes as lowercase hex; an empty step list
// means the module stays silent.
using Script = std::map<std::string, std::vector<Step>>;

// What a module does with a request its script does not name.
enum class Unknown { Reject, Silent };

// A UDS module reached over ISO 15765.
struct UdsModule {
  std::string name;
  uint32_t request = 0;   // id the module listens on; > 0x7FF means 29-bit
  uint32_t response = 0;  // id the module answers on
  uint32_t baud = 500000;
  int delayMs = 5;  // delay of built-in answers and of steps given as plain hex
  Script answers;
  Unknown unknown = Unknown::Reject;
  std::optional<Bytes> coding;  // served by ReadDataByIdentifier/WriteDataByIdentifier
  uint16_t codingDid = 0x0600;
  bool firstFrameIndication = false;
};

// The eight OBD links, in the order the helper tries them.
enum class ObdLink { Can11At500k, Can29At500k, Can11At250k, Can29At250k, J1850Vpw, J1850Pwm, Iso14230, Iso9141 };

// An OBD ECU: answers J1979 requests on the profile's one link.
struct ObdEcu {
  std::string name;
  uint8_t address = 0x10;    // older-line header source, 29-bit id byte
  uint32_t canRequest = 0;   // 11-bit ids; 0 = none
  uint32_t canResponse = 0;
  bool checksum = true;      // ISO 9141 / ISO 14230 answers end with a checksum
  int delayMs = 20;          // delay of built-in answers and of plain-hex steps
  Script answers;
  Unknown unknown = Unknown::Silent;
};

// The vehicle's OBD side; absent means no link answers.
struct ObdProfile {
  bool present = false;
  ObdLink link = ObdLink::Can11At500k;
  std::vector<ObdEcu> ecus;
  Bytes keyBytes = {0x08, 0x08};  // ISO 9141 five-baud init key bytes
};

// Where a TP 2.0 module sends a channel test in the middle of an answer.
struct ChannelTest {
  int request = 1;      // answer to the n-th request of the channel (1-based)
  int afterFrame = 1;   // after this many data frames of it
  bool wait = true;     // hold the rest of the answer until the tester's A1
};

// A frame a TP 2.0 module puts on another id between its own frames.
struct NoiseFrame {
  uint32_t id = 0;
  Bytes data;
};

// A VW TP 2.0 module on raw CAN at 500 kbit/s.
struct Tp20Module {
  enum class Setup { Accept, Refuse, Silent };
  std::string name;
  uint8_t address = 0x01;
  uint32_t rx = 0x300;  // id the module sends on
  uint32_t tx = 0x740;  // id the module listens on
  Setup setup = Setup::Accept;
  bool answerParameters = true;
  bool answerDisconnect = true;
  bool ackMiddleFrames = false;  // middle answer frames of kind 0x0 instead of 0x2
  int delayMs = 5;               // delay of built-in answers and of plain-hex steps
  Script answers;
  Unknown unknown = Unknown::Reject;
  std::set<int> noAck;         // request numbers (1-based) not acknowledged
  std::set<int> silentFor;     // request numbers not answered
  std::set<int> disconnectAt;  // request numbers answered with a disconnect
  std::optional<ChannelTest> channelTest;
  std::vector<NoiseFrame> noise;  // sent after each data frame of an answer
};

// One injected failure: the `skip + 1`-th matching call of `fn` and the
// `times - 1` following ones fail with `status` (`times` -1: all of them).
struct Fault {
  std::string fn;
  int32_t status = 7;
  int skip = 0;
  int times = 1;
  std::optional<uint32_t> proto, flags, baud, ioctl;  // match keys
};

struct Scenario {
  uint32_t vbattMv = 12400;
  bool echo = false;     // queue transmit echoes
  int frameGapMs = 2;    // spacing of TP 2.0 frames
  bool emptyReads = false;
  std::optional<int> oversizeSkip;
  std::string lastError = "simulated failure";
  bool lastErrorRaw80 = false;
  std::vector<Fault> faults;
  std::vector<UdsModule> modules;
  ObdProfile obd;
  std::vector<Tp20Module> tp20;
};

// Parses scenario JSON text. The error names the offending place, e.g.
// "modules[0].answers.22f190: bad hex".
Outcome<Scenario> parseScenario(const std::string& text);

// The scenario for PassThruOpen: the file named by PASSTHRU_SIM_SCENARIO, or
// the built-in default vehicle when the variable is unset or empty.
Outcome<Scenario> loadScenario();

// The built-in default vehicle as JSON text.
const char* defaultScenarioJson();

}  // namespace sim
