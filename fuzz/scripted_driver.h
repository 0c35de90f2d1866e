#pragma once
// A pass-thru driver whose reads are scripted by the fuzz input, for the
// harnesses of the frame-level collectors.
//
// tests/support/fake_driver plays a bus (messages due at set times) and fails
// an entry point for its next N calls; a fuzzer needs each single read to be
// chosen by the input instead: nothing, a tolerated or a failing status, or a
// message with any RxStatus, any DataSize (also past the 4128-byte data area)
// and any bytes. So this driver reads its script from the input, one entry
// per PassThruReadMsgs call, and is its own fake clock: an empty read moves
// the clock by the read's timeout, a message by a scripted part of it, so
// the collectors' deadlines cost no real time and every run ends (once the
// script is used up, every read is empty).
//
// Every other entry point succeeds. PassThruGetLastError writes 80 bytes
// without a NUL, as a careless driver does.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "passthru/bytes.h"
#include "passthru/j2534.h"
#include "passthru/session.h"
#include "platform/clock.h"

// Reads the fuzz input from the front; gives zeros once it is used up, so
// seeds can be written by hand.
class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint32_t u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
    return v;
  }
  Bytes bytes(size_t n) {
    size_t take = std::min(n, size_ - std::min(pos_, size_));
    Bytes out(data_ + pos_, data_ + pos_ + take);
    pos_ += take;
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// The text PassThruGetLastError writes: exactly 80 bytes, no NUL.
extern const char kScriptedLastError[80];

class ScriptedDriver : public Clock {
 public:
  // `script` must outlive the driver. `ids`: the 4-byte identifiers that
  // message entries put before their bytes (CAN frames); none for the older
  // lines, whose messages are all raw.
  ScriptedDriver(ByteReader& script, std::vector<uint32_t> ids);
  ~ScriptedDriver() override;
  ScriptedDriver(const ScriptedDriver&) = delete;
  ScriptedDriver& operator=(const ScriptedDriver&) = delete;

  // A session on this driver (open and the default connect done), with this
  // driver as its clock.
  std::unique_ptr<j2534> openSession();

  time_point now() override { return now_; }

  // What the reads handed out.
  struct Delivered {
    uint32_t rxStatus;
    uint32_t dataSize;  // as reported, possibly past the data area
    Bytes data;         // Data[0 .. min(DataSize, 4128))
  };
  std::vector<Delivered> delivered;
  // A read handed out a message (not an echo) whose DataSize overruns the
  // data area; index into `delivered`, or -1.
  long firstOversize = -1;
  // The reads made after that one.
  size_t readsAfterOversize = 0;

  int32_t read(passthruMsg* msg, uint32_t* n, uint32_t timeout);
  int32_t write(const passthruMsg* msg, const uint32_t* n);

 private:
  ByteReader& script_;
  std::vector<uint32_t> ids_;
  time_point now_{};
};

// The error texts a collector may end with: errText's ("J2534 error N: " and
// the 80 bytes) or the oversize error.
bool isDriverError(const std::string& text);

// Whether `part` occurs in `whole` as a contiguous run.
bool contains(const Bytes& whole, const Bytes& part);
