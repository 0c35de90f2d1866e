#include "service/endpoints.h"
#include "service/frame.h"

void registerRoutes(Router& router) {
  router.handle("/status", cors(handleStatus));
  router.handle("/devices", cors(handleDevices));
  router.handle("/open", cors(handleOpen));
  router.handle("/voltage", cors(handleVoltage));
  router.handle("/close", cors(handleClose));
  registerProtocolHandlers(router);
}

void registerProtocolHandlers(Router&) {}
