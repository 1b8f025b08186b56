// The receive status block, the display cadences and the all-values texts of
// the receive front end.
#pragma once

#include <cstddef>
#include <cstdint>

#include "digital/demod/core/digital_demod.h"

class C4FSK_INTERFACE;

namespace c4fsk {

// Messages of the processing threads.
constexpr uint32_t RX_CONSTELLATION = 0x80188;
constexpr uint32_t RX_POWER_RAMP = 0x80189;
constexpr uint32_t RX_HISTOGRAM = 0x8018A;
constexpr uint32_t RX_EYE = 0x8018B;

// Status block words.
enum StatusWordIndex : int {
  kStTiming = 0,
  kStFreqErr = 1,
  kStBer = 3,
  kStPick = 5,
  kStPower = 6,
  kStModFid = 8,
  kStModFidCopy = 10,
  kStDeviation = 14,
  kStSymClkErr = 16,
  kStNac = 17,
  kStValid = 18,
  kStRan = 19,
  kStDmrColourCode = 20,
  kStDmrSlotPowerHigh = 23,
  kStDmrSlotPowerLow = 25,
  kStDmrMagErr = 27,
  kStCarrierFeed = 29,
  kStDpmrCalledId = 33,
  kStDpmrUnitId = 37,
  kStFormat = 41,
  kStNxdnFields = 44,
  kStDemodFields = 50,
  kStNxdnCipher = 59,
  kStDmrFields = 61,
  kStP25ServiceOptions = 66,
  kStArcVersion = 71,
  kStArcFrameType = 72,
};

// DMR slot codes of the displays.
constexpr int kSlotsBoth = 2;
constexpr int kSlotOneOnly = 0;
constexpr int kSlotTwoOnly = 1;
constexpr int kSlotsNone = 3;
// The slot code of a slot-activity word (low half slot 1, high half slot 2).
int SlotCodeFor(uint32_t activity);

// The lowest reading a level step takes when the detector reads 0.
constexpr float kLowestLevelDb = -200.0f;
// 20 x log10(level) + offset, or kLowestLevelDb for a level of 0.
float LevelDb(uint32_t level, float offset);

// The limit flag of a reading: ' ' when the limit is off, else 'U' below,
// 'O' above, 'P' inside.
uint32_t LimitFlag(float value, const DemodLimit& limit);

// The network access code field of a demodulator: the P25 NAC, the DMR
// colour code, the NXDN RAN; 0 for the others and for none.
int NacOf(const DIGITAL_DEMOD* d);

// True when a display with this interval is due at `counter`: counter mod
// interval == phase. An interval of 0 turns the display off.
inline bool Due(uint32_t counter, uint32_t interval, uint32_t phase) {
  return interval != 0 && counter % interval == phase;
}

// Mode of the all-values texts.
enum AllValMode : int { kAllValMean = 0, kAllValMax = 1, kAllValMin = 2 };

}  // namespace c4fsk

// Sends `count` words of a display or record to the peer.
void SendRxWords(uint32_t code, int count, const int* words);

// Fills the status block from the current demodulator and sends it when due.
void UpdateDiagnostics(C4FSK_INTERFACE* self);

// The all-values text of a protocol into out (size bytes, always terminated).
// 0 with the text written; 1 for a mode other than 0, 1, 2 or no front end
// (out is then the empty string).
int GetAllValAribT98(int mode, char* out, size_t size);
int GetAllValNxdn(int mode, char* out, size_t size);
int GetAllValDpmr(int mode, char* out, size_t size);
int GetAllValDmr(int mode, char* out, size_t size);
int GetAllValP25(int mode, char* out, size_t size);
