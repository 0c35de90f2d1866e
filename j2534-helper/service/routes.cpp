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
  // route: /obd
  router.handle("/probe", cors(handleProbe));
  // route: /obd-clear
  registerProtocolHandlers(router);
}

void registerProtocolHandlers(Router& router) {
  // route: /obd-detect
  router.handle("/tp20", cors(handleTp20));
  (void)router;
}
