#pragma once
// The HTTP endpoints. Each runs inside cors(), so under mu, and answers
// through writeJSON.

#include "service/http.h"

void handleStatus(Reply& w, const Request& r);
void handleDevices(Reply& w, const Request& r);
void handleOpen(Reply& w, const Request& r);
void handleVoltage(Reply& w, const Request& r);
void handleClose(Reply& w, const Request& r);

// Registers the route table, in order, each route through its own cors()
// wrapper; the last two come from registerProtocolHandlers.
void registerRoutes(Router& router);
void registerProtocolHandlers(Router& router);
