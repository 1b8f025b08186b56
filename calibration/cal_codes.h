// Message codes of the calibration service, its steps and the external
// reference power meter.
#pragma once

#include <cstdint>

#include "framework/command_codes.h"

namespace cal {

// Requests from the peer to the calibration service.
constexpr uint32_t kStart = 0x800038;  // step, remote flag, arg
constexpr uint32_t kStartB = 0x80003A;
constexpr uint32_t kStartC = 0x80003E;
constexpr uint32_t kStop = 0x800044;  // step
constexpr uint32_t kStopB = 0x800046;
constexpr uint32_t kStopC = 0x800048;
constexpr uint32_t kSave = 0x800045;  // step
constexpr uint32_t kSaveB = 0x800047;
constexpr uint32_t kSaveC = 0x800049;
constexpr uint32_t kContinue = 0x80004A;  // step
// Reference readings the peer measured: step, float dBm.
constexpr uint32_t kGenReading = 0x2028;
constexpr uint32_t kRecReading = 0x1032;

// The generator step's result (local, then to the peer): the port's bit or 0.
constexpr uint32_t kGenResult = 0x800039;
// To the peer when the peer supplies the generator step's readings.
constexpr uint32_t kGenPeerReadings = 0x2029;  // int 0
constexpr uint32_t kGenReadingRequest = 0x202A;  // point number (from 1), point count

// The receiver step.
constexpr uint32_t kRecPeerReadings = 0x1033;    // (peer) int 0: the peer supplies the readings
constexpr uint32_t kRecReadingRequest = 0x1034;  // (peer) point number (0: 40 MHz), 52
constexpr uint32_t kRecResult = 0x80003B;        // (peer) the mode that ran
constexpr uint32_t kRssiDebug = 0x20E;           // int 4; no service here acts on it

// The audio input step.
constexpr uint32_t kAlmRangeSelect = 0x800001D;   // int 0
constexpr uint32_t kAlmRangeValue = 0x800001E;    // float: the range's nominal value
constexpr uint32_t kAlmInputRange = 0x8000043;    // int range
constexpr uint32_t kAlmReading = 0x8000020;       // the audio level reading
constexpr uint32_t kAlmFactors = 0x8000046;       // five floats
constexpr uint32_t kAudioRangeNow = 0x43A;        // (peer) int range
constexpr uint32_t kAudioPrompt = 0x440;          // (peer) range + 1, number of ranges
constexpr uint32_t kAudioResult = 0x80003F;       // (peer) 0 stored, 1 failed
constexpr int32_t kAudioInTable = 30;             // audio_in_data

// The external meter on the peer's instrument port.
constexpr uint32_t kMeterOpen = 0x800040;   // int 0
constexpr uint32_t kMeterClose = 0x800041;  // int 0
constexpr uint32_t kMeterScpi = cmd::GENERAL_EXT_METER_SCPI;    // one SCPI line
constexpr uint32_t kMeterReply = cmd::GENERAL_EXT_METER_REPLY;  // word, then the reply text

// The whole block the service and the open external meter subscribe to.
constexpr uint32_t kBlock = 0x800000;

}  // namespace cal
