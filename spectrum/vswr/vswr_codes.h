// Message codes and constants of the VSWR cable test (block 0x8000).
#pragma once

#include <cstdint>

namespace vswr {

// Messages of the block.
constexpr uint32_t kCalDatabaseOpen = 0x800D;   // recall answer of table 8
constexpr uint32_t kCalDatabaseShort = 0x800E;  // table 9
constexpr uint32_t kCalDatabaseLoad = 0x800F;   // table 10
constexpr uint32_t kCalStepDone = 0x8011;       // two floats, to the peer
constexpr uint32_t kPdVoltagesAnswer = 0x8014;  // recall answer of table 28
constexpr uint32_t kPdFrequenciesAnswer = 0x8040;  // recall answer of table 29
constexpr uint32_t kProgress = 0x803C;          // int percent, to the peer
constexpr uint32_t kSweepDone = 0x8063;         // int unstable flag, to the peer

// Database tables.
constexpr int kTableOpen = 8;
constexpr int kTableShort = 9;
constexpr int kTableLoad = 10;
constexpr int kTablePdVoltages = 28;
constexpr int kTablePdFrequencies = 29;

// The calibration grid: 512 points from 2 MHz, 998/512 MHz apart.
constexpr int kCalPoints = 512;
constexpr float kCalStartMHz = 2.0f;
constexpr float kCalStopMHz = 1000.0f;
constexpr float kCalStepMHz = 1.94921875f;
constexpr float kCalFineStepMHz = 0.24365234375f;
constexpr uint32_t kCaptureCapacity = 512;

// Sweep states the calibration sweep looks at.
constexpr int kSweepRunning = 2;

}  // namespace vswr
