/*
 * Defines the fixed link modes: the default ISO 15765 11-bit mode, raw CAN for TP 2.0, and the OBD
 * list tried in order.
 */
#include "passthru/link_mode.h"

#include "passthru/j2534.h"

const linkMode modeCAN11{"ISO 15765-4 CAN 11-bit 500k", ISO15765, 0, 500000};
const linkMode modeTP20{"VW TP 2.0 (CAN 500k)", CAN, 0, 500000};

// The first entry equals modeCAN11 in all four fields, so operator== treats the two as the same
// mode.
const std::array<linkMode, 8> obdModes = {{
    {"ISO 15765-4 CAN 11-bit 500k", ISO15765, 0, 500000},
    {"ISO 15765-4 CAN 29-bit 500k", ISO15765, CAN_29BIT_ID, 500000},
    {"ISO 15765-4 CAN 11-bit 250k", ISO15765, 0, 250000},
    {"ISO 15765-4 CAN 29-bit 250k", ISO15765, CAN_29BIT_ID, 250000},
    {"SAE J1850 VPW", J1850VPW, 0, 10400},
    {"SAE J1850 PWM", J1850PWM, 0, 41600},
    {"ISO 14230-4 KWP2000 fast init", ISO14230, 0, 10400},
    {"ISO 9141-2 (5-baud init)", ISO9141, 0, 10400},
}};
