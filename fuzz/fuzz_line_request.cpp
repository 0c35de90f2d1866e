// lineRequest: the collection of OBD answers on the older lines (J1850 VPW
// and PWM, ISO 9141-2, ISO 14230-4), fed by a driver whose every read the
// input chooses (scripted_driver.h): nothing, a status, or a message with
// any RxStatus, DataSize and bytes.
//
// Invariant: no crash and no read past a message's data area
// (AddressSanitizer); every answer returned is a contiguous part of one
// message a read handed out, after its 3 header bytes, so never longer than
// that message's data, and never a response-pending answer; there are never
// more answers than messages; a message (not an echo) whose DataSize
// overruns the data area ends the exchange at once with the oversize error;
// every other failure is errText's, "J2534 error N: " and the driver's 80
// bytes taken whole.
//
// Input: the line (one byte), the request length (one byte, 0 to 7) and
// bytes, then the read script.

#include <cstdint>

#include "check.h"
#include "scripted_driver.h"
#include "transport/iso15765.h"
#include "transport/message.h"
#include "transport/obd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteReader in(data, size);
  const linkMode& line = obdModes[4 + in.byte() % 4];
  Bytes req = in.bytes(in.byte() % 8);

  ScriptedDriver drv(in, {});
  std::unique_ptr<j2534> j = drv.openSession();
  FUZZ_CHECK(j->use(line).ok());
  Result<ObdAnswers> r = lineRequest(*j, req);

  if (drv.firstOversize >= 0) {
    FUZZ_CHECK(r.err.text() == kOversizeMessage);
    FUZZ_CHECK(drv.readsAfterOversize == 0);
  }
  if (!r.err.ok()) {
    FUZZ_CHECK(isDriverError(r.err.text()));
    return 0;
  }
  FUZZ_CHECK(r.value.size() <= drv.delivered.size());
  for (const Bytes& answer : r.value) {
    FUZZ_CHECK(answer.size() + 3 <= kMsgDataCapacity);
    FUZZ_CHECK(!responsePending(answer));
    bool found = false;
    for (const auto& m : drv.delivered) {
      if (m.data.size() < 4 || m.dataSize != m.data.size()) continue;
      found = found || contains(Bytes(m.data.begin() + 3, m.data.end()), answer);
    }
    FUZZ_CHECK(found);
  }
  return 0;
}
