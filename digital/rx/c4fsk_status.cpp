/*
 * Copies the current demodulator's readings into the interface's status words, sends them to the
 * peer, and formats per-protocol "all values" text lines. UpdateDiagnostics writes measurements,
 * the decoded fields of each demodulator that exists, and a protocol-specific valid word, then
 * derives limit flags from the written floats and decides whether to send. The GetAllVal functions
 * share CommonValues, which writes the common readings and NAC, and then append protocol fields
 * after it. Finish turns a failed common part into an empty string and a return of 1. The small
 * helpers in namespace c4fsk are shared with the settings code.
 */
#include "digital/rx/c4fsk_status.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "digital/demod/arc/arc_demod.h"
#include "digital/demod/aribt98/aribt98_demod.h"
#include "digital/demod/dmr/dmr_demod.h"
#include "digital/demod/dpmr/dpmr_demod.h"
#include "digital/demod/nxdn/nxdn_demod.h"
#include "digital/demod/p25/p25_demod.h"
#include "digital/rx/c4fsk_interface.h"
#include "framework/dispatcher_tool.h"
#include "framework/log.h"
#include "framework/message.h"

namespace c4fsk {

// Slot one's activity is the low 16 bits and slot two's the high 16, as DmrActivity packs them;
// e.g. 0x00010000 gives kSlotTwoOnly and 0x00010001 gives kSlotsBoth.
int SlotCodeFor(uint32_t activity) {
  const bool one = (activity & 0xFFFFu) != 0;
  const bool two = (activity >> 16) != 0;
  if (one && two) return kSlotsBoth;
  if (one) return kSlotOneOnly;
  if (two) return kSlotTwoOnly;
  return kSlotsNone;
}

// Returns 20·log10(level) + offset; level 0 would give minus infinity, so it returns
// kLowestLevelDb instead. E.g. level 1000 with offset -100 gives 60 - 100 = -40.
float LevelDb(uint32_t level, float offset) {
  if (level == 0) return kLowestLevelDb;
  return static_cast<float>(20.0 * std::log10(static_cast<double>(level)) + offset);
}

// Chooses the field by comparing pointers: the P25 stored NAC, the DMR colour code or the NXDN
// RAN; null and every other demodulator give 0.
int NacOf(const DIGITAL_DEMOD* d) {
  if (d == nullptr) return 0;
  if (d == static_cast<const DIGITAL_DEMOD*>(P25Demod)) return P25Demod->stored_nac;
  if (d == static_cast<const DIGITAL_DEMOD*>(DMRDemod)) return DMRDemod->color_code;
  if (d == static_cast<const DIGITAL_DEMOD*>(NXDNDemod)) return NXDNDemod->detected_ran;
  return 0;
}

// A disabled triple gives ' ', otherwise 'U' below lower, 'O' above upper and 'P' in between,
// bounds included; e.g. lower 0, upper 100, value 100 gives 'P'. A NaN value fails both
// comparisons and gives 'P'.
uint32_t LimitFlag(float value, const DemodLimit& limit) {
  if (limit.check == 0) return ' ';
  if (value < limit.lower) return 'U';
  if (value > limit.upper) return 'O';
  return 'P';
}

}  // namespace c4fsk

using namespace c4fsk;

namespace {

// The conversion is modulo 2^32, so -1 becomes 0xFFFFFFFF.
uint32_t IntWord(int v) { return static_cast<uint32_t>(v); }

// Limit set -> status word it tests.
struct LimitedWord {
  int set;
  int word;
};
// Pairs a 0-based index into d->limits with the float status word it tests; the flag goes into the
// following word (word + 1). Index 7 has no entry, so that triple never yields a flag here.
constexpr LimitedWord kLimited[] = {{0, kStFreqErr}, {1, kStModFid}, {2, kStDeviation}, {3, kStPower},
                                    {4, kStBer},     {5, kStDmrSlotPowerHigh}, {6, kStDmrSlotPowerLow},
                                    {8, kStDmrMagErr}, {9, kStCarrierFeed}};

// Returns 0 without a DMR demodulator, so DMR then reads as not valid.
uint32_t DmrActivity() {
  if (DMRDemod == nullptr) return 0;
  return static_cast<uint32_t>(DMRDemod->detect_slot0.load()) |
         (static_cast<uint32_t>(DMRDemod->detect_slot1.load()) << 16);
}

// Copies 16 bytes into four consecutive status words, four bytes each in memory order; text16 must
// have 16 readable bytes.
void PutText(C4FSK_INTERFACE* self, int first, const char* text16) {
  for (int i = 0; i < 4; ++i) {
    uint32_t w = 0;
    std::memcpy(&w, text16 + 4 * i, 4);
    self->SetStatusWord(first + i, w);
  }
}

}  // namespace

void SendRxWords(uint32_t code, int count, const int* words) {
  // count goes out as the message's length word and words as its payload.
  DISPATCHERTOOL(DEST_PEER).SendMsg_1intptr(code, static_cast<uint32_t>(count), reinterpret_cast<const int32_t*>(words));
}

// Does nothing without a current demodulator. The order matters: limit flags read back the floats
// written above, and the send decision reads the valid word set in the switch.
void UpdateDiagnostics(C4FSK_INTERFACE* self) {
  DIGITAL_DEMOD* d = self->CurrentDemod();
  if (d == nullptr) return;
  const int protocol = NormalizeProtocol(self->CurrentProtocol());
  self->SetStatusFloat(kStTiming, d->timing_error);
  self->SetStatusFloat(kStFreqErr, d->stat(kStatFreqErr).Mean());
  self->SetStatusFloat(kStBer, d->ber);
  self->SetStatusFloat(kStPower, d->power);
  self->SetStatusFloat(kStModFid, d->evm);
  self->SetStatusFloat(kStModFidCopy, d->evm);
  self->SetStatusFloat(kStDeviation, d->deviation);
  self->SetStatusFloat(kStSymClkErr, d->clock_error);
  self->SetStatusWord(kStNac, IntWord(NacOf(d)));
  self->SetStatusFloat(kStCarrierFeed, d->stat(kStatCarrierFeed).Mean());
  // NXDN, DMR and P25 fields are refreshed from whichever demodulators exist, whatever the current
  // protocol is.
  if (NXDNDemod != nullptr) {
    const ChanData c = NXDNDemod->ReportedChanData();
    self->SetStatusWord(kStRan, IntWord(NXDNDemod->detected_ran));
    const int nxdn[] = {c.call_type, c.duplex, c.priority, c.emergency, c.source_id, c.group_dest_id};
    for (int i = 0; i < 6; ++i) self->SetStatusWord(kStNxdnFields + i, IntWord(nxdn[i]));
    self->SetStatusWord(kStNxdnCipher, c.cipher);
    self->SetStatusWord(kStNxdnCipher + 1, c.key_id);
  }
  if (DMRDemod != nullptr) {
    const DMR_DEMOD& m = *DMRDemod;
    // Privacy, FID and emergency keep only their low 16 bits in this block.
    const int dmr[] = {m.lc_service_options, m.lc_flco, m.lc_privacy & 0xFFFF, m.lc_fid & 0xFFFF,
                       m.lc_emergency & 0xFFFF};
    for (int i = 0; i < 5; ++i) self->SetStatusWord(kStDmrFields + i, IntWord(dmr[i]));
  }
  if (P25Demod != nullptr) self->SetStatusWord(kStP25ServiceOptions, IntWord(P25Demod->lc_service_options));

  // Fidelity counts as valid while EVM is below 25; P25, ARIB T98, NXDN, dPMR and ARC use it.
  const bool fidelityValid = d->evm < 25.0f;
  switch (protocol) {
    case kProtocolP25:
    case kProtocolAribT98:
    case kProtocolNxdn:
      self->SetStatusWord(kStValid, fidelityValid ? 1 : 0);
      break;
    case kProtocolDmr:
      // DMR validity comes from slot activity instead of EVM.
      self->SetStatusWord(kStValid, DmrActivity() != 0 ? 1 : 0);
      if (DMRDemod != nullptr) {
        self->SetStatusWord(kStDmrColourCode, IntWord(DMRDemod->color_code));
        self->SetStatusWord(kStDmrColourCode + 1, IntWord(DMRDemod->chan_id));
        self->SetStatusWord(kStDmrColourCode + 2, IntWord(DMRDemod->unit_id));
      }
      break;
    case kProtocolDpmr: {
      self->SetStatusWord(kStValid, fidelityValid ? 1 : 0);
      if (DPMRDemod != nullptr) {
        char digits[16] = {};
        DPMR_DEMOD::ConvertIdToAddressDigits(DPMRDemod->GetCallId(), digits);
        PutText(self, kStDpmrCalledId, digits);
        // Zeroing between conversions keeps the unit id's padding from carrying the called id's
        // digits.
        std::memset(digits, 0, sizeof digits);
        DPMR_DEMOD::ConvertIdToAddressDigits(DPMRDemod->GetUnitId(), digits);
        PutText(self, kStDpmrUnitId, digits);
        self->SetStatusWord(kStFormat, DPMRDemod->GetCommsFormat());
        self->SetStatusWord(kStFormat + 1, DPMRDemod->GetEmergencyPriority());
        self->SetStatusWord(kStFormat + 2, DPMRDemod->GetChannelCodeIndex());
      }
      break;
    }
    case kProtocolArc:
      self->SetStatusWord(kStValid, fidelityValid ? 1 : 0);
      if (ARCDemod != nullptr) {
        self->SetStatusWord(kStFormat, ARCDemod->GetCommsFormat());
        self->SetStatusWord(kStFormat + 1, ARCDemod->GetEmergencyPriority());
        self->SetStatusWord(kStFormat + 2, ARCDemod->GetChannelCodeIndex());
        self->SetStatusWord(kStDemodFields + 4, ARCDemod->GetOwnId());
        self->SetStatusWord(kStDemodFields + 5, ARCDemod->GetCallId());
        self->SetStatusWord(kStArcVersion, ARCDemod->GetVersion());
        self->SetStatusWord(kStArcFrameType, ARCDemod->GetFrameType());
      }
      break;
    case kProtocolPtc:
      break;  // the FIFO reader sets valid
    default:
      self->SetStatusWord(kStValid, 0);
      break;
  }
  // The shared field block is written by the current demodulator only: P25 fills all eight words,
  // DMR fills five and leaves offsets 1, 2 and 5 as they were.
  if (d == static_cast<DIGITAL_DEMOD*>(P25Demod)) {
    const P25_DEMOD& p = *P25Demod;
    const int f[] = {p.lc_mfid, p.lc_algid, p.lc_kid, p.lc_talk_group, p.lc_source, p.lc_destination,
                     p.lc_emergency, p.lc_format};
    for (int i = 0; i < 8; ++i) self->SetStatusWord(kStDemodFields + i, IntWord(f[i]));
  } else if (d == static_cast<DIGITAL_DEMOD*>(DMRDemod)) {
    const DMR_DEMOD& m = *DMRDemod;
    self->SetStatusWord(kStDemodFields, IntWord(m.lc_fid));
    self->SetStatusWord(kStDemodFields + 3, IntWord(m.chan_id));
    self->SetStatusWord(kStDemodFields + 4, IntWord(m.unit_id));
    self->SetStatusWord(kStDemodFields + 6, IntWord(m.lc_emergency));
    self->SetStatusWord(kStDemodFields + 7, IntWord(m.lc_flco));
  }

  for (const LimitedWord& l : kLimited)
    self->SetStatusWord(l.word + 1, LimitFlag(self->StatusFloat(l.word), d->limits[static_cast<size_t>(l.set)]));
  // Copies the fidelity flag word into kStModFid + 3.
  self->SetStatusWord(kStModFid + 3, self->StatusWord(kStModFid + 1));

  const int valid = static_cast<int>(self->StatusWord(kStValid));
  if (d->DebugStages == 8)
    TRACE_PRINT("%f %f %f %f %f %f %f %f, valid %d\n", static_cast<double>(self->StatusFloat(0)),
                static_cast<double>(self->StatusFloat(1)), static_cast<double>(self->StatusFloat(3)),
                static_cast<double>(self->StatusFloat(6)), static_cast<double>(self->StatusFloat(8)),
                static_cast<double>(self->StatusFloat(14)), static_cast<double>(self->StatusFloat(16)),
                static_cast<double>(self->StatusFloat(29)), valid);
  // Periodic sending needs a nonzero interval, a counter that is a multiple of it and a counter
  // above 5; e.g. interval 5 sends at 10 and 15 but not at 5. PTC sends on every call. When not
  // due, status still goes out while valid is 0.
  const uint32_t counter = d->demod_freq_burst_counter.load();
  const uint32_t interval = d->display_period[4];
  const bool due = (interval != 0 && counter % interval == 0 && counter > 5) || protocol == kProtocolPtc;
  if (due) {
    self->SendStatus();
  } else if (valid == 0) {
    if (d->DebugStages == 8) TRACE_PRINT("diagnostic.valid  ");
    self->SendStatus();
  }
}

// ---- All-values texts ----

namespace {

// Same selection as the settings code's Value, keyed by the all-values mode; any mode other than
// max or min reads the mean.
float Pick(SharedRunningStats& s, int mode) {
  switch (mode) {
    case kAllValMax:
      return s.Max();
    case kAllValMin:
      return s.Min();
    default:
      return s.Mean();
  }
}

// The seven common readings and the NAC of the current demodulator; returns
// the characters written (bounded by size), or -1 for a bad mode.
int CommonValues(DIGITAL_DEMOD* d, bool dmrPower, int mode, char* out, size_t size) {
  C4FSK_INTERFACE* fe = g_C4fskInterface.load();
  // mode must lie between kAllValMean and kAllValMin inclusive; the fe check is needed because cur
  // comes from the global interface.
  if (mode < kAllValMean || mode > kAllValMin || d == nullptr || fe == nullptr) return -1;
  DIGITAL_DEMOD* cur = fe->CurrentDemod();
  float power = Pick(d->stat(kStatPwr), mode);
  // For DMR, power reports the larger of the two power statistics.
  if (dmrPower) power = std::max(power, Pick(d->stat(kStatPwr2), mode));
  // The deviation scale comes from the current demodulator, not from d: the divisor is 1 when
  // level_outer_pos is 0 and the factor is 0 without a current demodulator.
  const float outerThreshold = cur != nullptr && cur->level_outer_pos != 0 ? static_cast<float>(cur->level_outer_pos) : 1.0f;
  const float outerDeviation = cur != nullptr ? static_cast<float>(cur->deviation_hz) : 0.0f;
  const float dev = Pick(d->stat(kStatDev), mode) * outerDeviation / outerThreshold;
  const int n = std::snprintf(out, size, "%E,%E,%E,%E,%E,%E,%E,%X,", static_cast<double>(Pick(d->stat(kStatFreqErr), mode)),
                              static_cast<double>(Pick(d->stat(kStatModFid), mode)), static_cast<double>(power),
                              static_cast<double>(dev), static_cast<double>(Pick(d->stat(kStatBer), mode)),
                              static_cast<double>(Pick(d->stat(kStatFreq), mode)),
                              static_cast<double>(Pick(d->stat(kStatTime), mode)), static_cast<unsigned>(NacOf(cur)));
  if (n < 0) return -1;
  // snprintf returns the full length even when it truncates, so this clamps to size - 1 to keep
  // the append offset inside the buffer; e.g. size 64 with 90 needed gives 63, leaving room only
  // for the tail's terminator.
  return std::min(n, static_cast<int>(size) - 1);
}

// A negative count means the common part failed: it empties the buffer and returns 1. Otherwise it
// returns 0, even if the appended tail was truncated.
int Finish(int written, char* out, size_t size) {
  if (written < 0) {
    if (size > 0) out[0] = '\0';
    return 1;
  }
  return 0;
}

}  // namespace

int GetAllValAribT98(int mode, char* out, size_t size) {
  // A null or zero-sized buffer is refused before anything is written.
  if (out == nullptr || size == 0) return 1;
  return Finish(CommonValues(ARIBT98Demod, false, mode, out, size), out, size);
}

int GetAllValNxdn(int mode, char* out, size_t size) {
  if (out == nullptr || size == 0) return 1;
  const int n = CommonValues(NXDNDemod, false, mode, out, size);
  // n >= 0 means CommonValues saw a non-null NXDNDemod, so dereferencing it here is guarded.
  if (n >= 0) {
    const NXDN_DEMOD& x = *NXDNDemod;
    const ChanData c = x.ReportedChanData();
    std::snprintf(out + n, size - static_cast<size_t>(n), "%X,%X,%X,%X,%X,%X,%X,%X,%X", static_cast<unsigned>(x.symbol_rate),
                  static_cast<unsigned>(c.call_type), static_cast<unsigned>(c.duplex), static_cast<unsigned>(c.priority),
                  static_cast<unsigned>(c.emergency), static_cast<unsigned>(c.group_dest_id),
                  static_cast<unsigned>(c.source_id), static_cast<unsigned>(c.cipher), static_cast<unsigned>(c.key_id));
  }
  return Finish(n, out, size);
}

int GetAllValDpmr(int mode, char* out, size_t size) {
  if (out == nullptr || size == 0) return 1;
  const int n = CommonValues(DPMRDemod, false, mode, out, size);
  if (n >= 0) {
    char called[8] = {}, unit[8] = {};
    DPMR_DEMOD::ConvertIdToAddressDigits(DPMRDemod->GetCallId(), called);
    DPMR_DEMOD::ConvertIdToAddressDigits(DPMRDemod->GetUnitId(), unit);
    // The last byte is forced to a terminator, so each id prints at most seven characters.
    called[7] = unit[7] = '\0';
    std::snprintf(out + n, size - static_cast<size_t>(n), "%s,%s,%X,%X,%X", called, unit, DPMRDemod->GetCommsFormat(),
                  DPMRDemod->GetEmergencyPriority(), DPMRDemod->GetChannelCodeIndex());
  }
  return Finish(n, out, size);
}

int GetAllValDmr(int mode, char* out, size_t size) {
  if (out == nullptr || size == 0) return 1;
  // Only DMR passes true, merging its second power statistic into the power field.
  const int n = CommonValues(DMRDemod, true, mode, out, size);
  if (n >= 0) {
    const DMR_DEMOD& m = *DMRDemod;
    std::snprintf(out + n, size - static_cast<size_t>(n), "%X,%X,%X,%X", static_cast<unsigned>(m.lc_flco),
                  static_cast<unsigned>(m.lc_fid), static_cast<unsigned>(m.lc_service_options),
                  static_cast<unsigned>(m.lc_emergency));
  }
  return Finish(n, out, size);
}

int GetAllValP25(int mode, char* out, size_t size) {
  if (out == nullptr || size == 0) return 1;
  const int n = CommonValues(P25Demod, false, mode, out, size);
  if (n >= 0) {
    const P25_DEMOD& p = *P25Demod;
    // The tail order (format, MFID, options, emergency, talk group, destination, source,
    // algorithm, key) differs from the status-word order, so the two formats cannot share an index
    // table.
    std::snprintf(out + n, size - static_cast<size_t>(n), "%X,%X,%X,%X,%X,%X,%X,%X,%X", static_cast<unsigned>(p.lc_format),
                  static_cast<unsigned>(p.lc_mfid), static_cast<unsigned>(p.lc_service_options),
                  static_cast<unsigned>(p.lc_emergency), static_cast<unsigned>(p.lc_talk_group),
                  static_cast<unsigned>(p.lc_destination), static_cast<unsigned>(p.lc_source),
                  static_cast<unsigned>(p.lc_algid), static_cast<unsigned>(p.lc_kid));
  }
  return Finish(n, out, size);
}
