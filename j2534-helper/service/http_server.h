#pragma once
#include <cstdint>
#include <string>

#include "platform/error.h"
#include "service/http.h"

// Listens on host:port and serves `router`: plain HTTP/1.1, each connection
// on a thread of its own, no read, write, header or idle time limits.
// Returns only when the listener fails, with the reason.
Error serveHttp(const std::string& host, uint16_t port, const Router& router);
