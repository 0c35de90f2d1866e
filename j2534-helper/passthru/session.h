#pragma once
// One open pass-thru device with at most one connected channel.
//
// The session has no lock of its own: every call happens inside an HTTP
// handler, which holds the service mutex for its whole run.

#include <cstdint>
#include <memory>
#include <string>

#include "passthru/j2534.h"
#include "passthru/link_mode.h"
#include "platform/clock.h"
#include "platform/dynamic_library.h"
#include "platform/error.h"

// The status the driver calls below return when the library lacks the entry
// point; errText turns it into a text that names the missing export.
constexpr uint32_t kNoEntryPoint = 0xFFFFFFFFu;

// One driver export, looked up by name at its first call.
template <typename Fn>
class EntryPoint {
 public:
  EntryPoint(SymbolSource* lib, const char* name) : lib_(lib), name_(name) {}
  // The function, or nullptr when the library has no such export.
  Fn get() {
    if (!looked_) {
      fn_ = reinterpret_cast<Fn>(lib_->symbol(name_));
      looked_ = true;
    }
    return fn_;
  }
  const char* name() const { return name_; }

 private:
  SymbolSource* lib_;
  const char* name_;
  Fn fn_ = nullptr;
  bool looked_ = false;
};

class j2534 {
 public:
  // Loads the driver library at `path` and opens a session in modeCAN11.
  // Errors: "cannot load driver <path>: <reason>"; the driver's failure of
  // PassThruOpen; the failure of connecting modeCAN11 (the device is closed
  // again). The library is never unloaded, whatever happens.
  static Result<std::unique_ptr<j2534>> openJ2534(const std::string& path);
  // The same with the entry points of an already loaded library (tests).
  static Result<std::unique_ptr<j2534>> openJ2534(std::unique_ptr<SymbolSource> lib);

  j2534(const j2534&) = delete;
  j2534& operator=(const j2534&) = delete;

  // The error for a failed status: "J2534 error <code>: <driver's text>", the
  // text being the driver's last-error description (up to 80 bytes).
  Error errText(uint32_t code);

  // Makes sure the channel is connected in `m`: nothing happens when it
  // already is; otherwise disconnects, connects, and installs the pass-all
  // filter and line initialisation the mode needs. On a failed connect the
  // session is left without a channel; on a failed filter or initialisation
  // the channel stays connected in `m`.
  Error use(const linkMode& m);

  // Disconnects the channel and closes the device; statuses are ignored.
  // Changes no field: the caller drops the session.
  void shutdown();

  // The driver calls, returning the driver's status (0 is success) or
  // kNoEntryPoint. `stopMsgFilter` looks its export up at every call.
  uint32_t connect(uint32_t proto, uint32_t flags, uint32_t baud, uint32_t* channel);
  uint32_t disconnect(uint32_t channel);
  uint32_t readMsgs(passthruMsg* msg, uint32_t* count, uint32_t timeoutMs);
  uint32_t writeMsgs(passthruMsg* msg, uint32_t* count, uint32_t timeoutMs);
  uint32_t startMsgFilter(uint32_t type, passthruMsg* mask, passthruMsg* pattern, passthruMsg* flow,
                          uint32_t* filter);
  uint32_t stopMsgFilter(uint32_t filter);
  uint32_t ioctl(uint32_t id, uint32_t ioctlID, void* input, void* output);

  // Session state, as the transports read and write it.
  uint32_t devID = 0;
  uint32_t chanID = 0;
  linkMode mode;
  bool connected = false;
  uint32_t tx = 0;
  uint32_t rx = 0;
  uint32_t filterID = 0;
  bool hasFilter = false;

  // Where the exchanges take their deadlines from.
  Clock* clock = &systemClock();

 private:
  explicit j2534(std::unique_ptr<SymbolSource> lib);

  std::unique_ptr<SymbolSource> dll;
  EntryPoint<PassThruOpenFn> open;
  EntryPoint<PassThruCloseFn> close;
  EntryPoint<PassThruConnectFn> connect_;
  EntryPoint<PassThruDisconnectFn> disconnect_;
  EntryPoint<PassThruReadMsgsFn> read;
  EntryPoint<PassThruWriteMsgsFn> write;
  EntryPoint<PassThruStartMsgFilterFn> filter;
  EntryPoint<PassThruIoctlFn> ioctl_;
  EntryPoint<PassThruGetLastErrorFn> lastErr;
  std::string missing;  // the export whose absence last gave kNoEntryPoint
};
