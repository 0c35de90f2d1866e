#pragma once
// The HTTP endpoints. Each runs inside cors(), so under mu, and answers
// through writeJSON.

#include "service/http.h"

void handleStatus(Reply& w, const Request& r);
void handleDevices(Reply& w, const Request& r);
void handleOpen(Reply& w, const Request& r);
void handleVoltage(Reply& w, const Request& r);
void handleClose(Reply& w, const Request& r);

void handleRead(Reply& w, const Request& r);
void handleDtcs(Reply& w, const Request& r);
void handleFreeze(Reply& w, const Request& r);
void handleProbe(Reply& w, const Request& r);
void handleClearDtcs(Reply& w, const Request& r);
void handleRestoreCoding(Reply& w, const Request& r);
void handleRestoreCodingUnit(Reply& w, const Request& r);

void handleObd(Reply& w, const Request& r);
void handleObdClear(Reply& w, const Request& r);
void handleObdDetect(Reply& w, const Request& r);

void handleTp20(Reply& w, const Request& r);

// Registers the route table, in order, each route through its own cors()
// wrapper; the last two come from registerProtocolHandlers.
void registerRoutes(Router& router);
void registerProtocolHandlers(Router& router);
