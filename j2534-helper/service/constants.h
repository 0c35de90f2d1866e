#pragma once
// Build-time constants shared with the web app. There is no configuration file.

#include <array>

constexpr const char* appID = "tarnwick-j2534";
constexpr const char* appVersion = "1.11.0";
constexpr const char* listenHost = "127.0.0.1";
constexpr unsigned short listenPort = 27534;
constexpr const char* listenAddr = "127.0.0.1:27534";

// The web app's origins, from which destructive operations are accepted.
constexpr std::array<const char*, 3> trustedOrigins = {
    "https://app.tarnwick.com",
    "https://preview.tarnwick.com",
    "http://localhost:8080",
};

// Values the X-ECU-Confirm header must carry for each destructive operation.
constexpr const char* confirmClearModule = "clear-module-dtcs";
constexpr const char* confirmRestoreEngine = "restore-engine-coding";
constexpr const char* confirmRestoreUnit = "restore-unit-coding";
constexpr const char* confirmClearObd = "clear-obd-codes";
