#pragma once
// J2534 04.04 numbers the simulator needs beyond those the helper's header
// names: every status a driver can return, the filter and ioctl ids it
// understands. Values follow the standard's numbering.

#include <cstdint>

#include "passthru/j2534.h"

namespace sim {

constexpr int32_t ERR_NOT_SUPPORTED = 0x01;
constexpr int32_t ERR_INVALID_CHANNEL_ID = 0x02;
constexpr int32_t ERR_INVALID_PROTOCOL_ID = 0x03;
constexpr int32_t ERR_NULL_PARAMETER = 0x04;
constexpr int32_t ERR_INVALID_IOCTL_VALUE = 0x05;
constexpr int32_t ERR_INVALID_FLAGS = 0x06;
constexpr int32_t ERR_FAILED = 0x07;
constexpr int32_t ERR_DEVICE_NOT_CONNECTED = 0x08;
constexpr int32_t ERR_INVALID_MSG = 0x0A;
constexpr int32_t ERR_INVALID_TIME_INTERVAL = 0x0B;
constexpr int32_t ERR_EXCEEDED_LIMIT = 0x0C;
constexpr int32_t ERR_INVALID_MSG_ID = 0x0D;
constexpr int32_t ERR_DEVICE_IN_USE = 0x0E;
constexpr int32_t ERR_INVALID_IOCTL_ID = 0x0F;
constexpr int32_t ERR_BUFFER_FULL = 0x11;
constexpr int32_t ERR_BUFFER_OVERFLOW = 0x12;
constexpr int32_t ERR_PIN_INVALID = 0x13;
constexpr int32_t ERR_CHANNEL_IN_USE = 0x14;
constexpr int32_t ERR_MSG_PROTOCOL_ID = 0x15;
constexpr int32_t ERR_INVALID_FILTER_ID = 0x16;
constexpr int32_t ERR_NO_FLOW_CONTROL = 0x17;
constexpr int32_t ERR_NOT_UNIQUE = 0x18;
constexpr int32_t ERR_INVALID_BAUDRATE = 0x19;
constexpr int32_t ERR_INVALID_DEVICE_ID = 0x1A;

constexpr uint32_t BLOCK_FILTER = 2;

constexpr uint32_t GET_CONFIG = 1;
constexpr uint32_t SET_CONFIG = 2;
constexpr uint32_t CLEAR_TX_BUFFER = 7;
constexpr uint32_t CLEAR_PERIODIC_MSGS = 9;
constexpr uint32_t CLEAR_MSG_FILTERS = 0x0A;

// Most filters one channel holds at once, as the standard requires.
constexpr size_t kMaxFilters = 10;

}  // namespace sim
