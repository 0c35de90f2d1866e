/*
 * Binds each URL path to its handler, wrapping every handler in cors. registerRoutes also calls
 * registerProtocolHandlers, so one call to it installs all sixteen paths.
 */
#include "service/endpoints.h"
#include "service/frame.h"

void registerRoutes(Router& router) {
  router.handle("/status", cors(handleStatus));
  router.handle("/devices", cors(handleDevices));
  router.handle("/open", cors(handleOpen));
  router.handle("/read", cors(handleRead));
  router.handle("/voltage", cors(handleVoltage));
  router.handle("/dtcs", cors(handleDtcs));
  router.handle("/freeze", cors(handleFreeze));
  router.handle("/restore-coding", cors(handleRestoreCoding));
  router.handle("/restore-coding-unit", cors(handleRestoreCodingUnit));
  router.handle("/close", cors(handleClose));
  router.handle("/clear-dtcs", cors(handleClearDtcs));
  router.handle("/obd", cors(handleObd));
  router.handle("/probe", cors(handleProbe));
  router.handle("/obd-clear", cors(handleObdClear));
  registerProtocolHandlers(router);
}

// Adds the link-detection and TP 2.0 paths, either on its own or through registerRoutes.
void registerProtocolHandlers(Router& router) {
  router.handle("/obd-detect", cors(handleObdDetect));
  router.handle("/tp20", cors(handleTp20));
}
