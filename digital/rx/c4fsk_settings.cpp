// The per-protocol settings and readings of the receive front end: the
// statistics, the limit triples, the display intervals, the test pattern and
// the decoded fields. The pattern setter works under the interface mutex and
// each statistic under its own lock; the rest are single words of the
// demodulators (atomics), so readings of two words may come from two
// successive blocks.
#include <algorithm>
#include <cmath>

#include "digital/demod/dmr/dmr_demod.h"
#include "digital/demod/dpmr/dpmr_demod.h"
#include "digital/demod/nxdn/nxdn_demod.h"
#include "digital/demod/p25/p25_demod.h"
#include "digital/demod/ptc/ptc_demod.h"
#include "digital/rx/c4fsk_interface.h"
#include "digital/rx/c4fsk_status.h"
#include "framework/dispatcher_tool.h"
#include "framework/log.h"
#include "framework/message.h"

using namespace c4fsk;

namespace {

constexpr int kAverageMin = 1;
constexpr int kAverageMax = 99;
// A display interval is taken as given when it is 0 or in 10..10000; anything else becomes
// kIntervalFallback, e.g. 5 or 20000 both give 11.
constexpr uint32_t kIntervalMin = 10;
constexpr uint32_t kIntervalMax = 10000;
constexpr uint16_t kIntervalFallback = 11;
// Indices into display_period for the two interval setters below.
constexpr int kPowerRampInterval = 2;
constexpr int kSecondInterval = 1;
// Message code that SetRxPatternNotify sends to the peer.
constexpr uint32_t RX_PATTERN_ECHO = 0x80117;

// Inclusive bounds that SetBound clamps a triple's lower or upper limit into.
struct Range {
  float lower;
  float upper;
};
// The bounds' range of each limit triple (1..10).
constexpr Range kTripleRange[C4FSK_INTERFACE::kLimitTriples] = {
    {-800, 800}, {0, 100}, {0, 9999}, {-130, 60}, {0, 100}, {-130, 60}, {-130, 60}, {0, 9999}, {-130, 60}, {-100, 100}};

// Selects a summary of a SharedRunningStats; any value other than kMax or kMin reads the mean.
enum class Pick { kMax, kMin, kMean };

float Value(SharedRunningStats& s, Pick pick) {
  switch (pick) {
    case Pick::kMax:
      return s.Max();
    case Pick::kMin:
      return s.Min();
    default:
      return s.Mean();
  }
}

// Gives 0 without a demodulator. For DMR the two power statistics are merged: kStatPwr reports the
// larger reading and kStatPwr2 the smaller, so means of -40 and -45 give -40 and -45 whichever
// statistic holds which. Deviation statistics are scaled by deviation_hz / level_outer_pos,
// dividing by 1 when that level is 0; e.g. v 0.5, 1800 Hz, level 3 gives 300.
float Reading(DIGITAL_DEMOD* d, DemodStat stat, int protocol, Pick pick) {
  if (d == nullptr) return 0.0f;
  if (NormalizeProtocol(protocol) == kProtocolDmr && (stat == kStatPwr || stat == kStatPwr2)) {
    const float a = Value(d->stat(kStatPwr), pick);
    const float b = Value(d->stat(kStatPwr2), pick);
    return stat == kStatPwr ? std::max(a, b) : std::min(a, b);
  }
  const float v = Value(d->stat(stat), pick);
  if (stat == kStatDev || stat == kStatDev2) {
    const float outer = d->level_outer_pos != 0 ? static_cast<float>(d->level_outer_pos) : 1.0f;
    return v * static_cast<float>(d->deviation_hz) / outer;
  }
  return v;
}

// Maps a 1-based triple number to limits[triple - 1]. It returns null for a missing demodulator or
// for a number outside 1..kLimitTriples, so callers can reject the request before indexing.
DemodLimit* Triple(DIGITAL_DEMOD* d, int triple) {
  if (d == nullptr || triple < 1 || triple > C4FSK_INTERFACE::kLimitTriples) return nullptr;
  return &d->limits[static_cast<size_t>(triple - 1)];
}

// The member pointer selects upper or lower, and the value is clamped into that triple's
// kTripleRange entry; e.g. triple 4 with -200 stores -130. NaN is refused with false. Each bound
// is clamped on its own, so nothing here keeps lower at or below upper.
bool SetBound(DIGITAL_DEMOD* d, int triple, float value, std::atomic<float> DemodLimit::*bound) {
  DemodLimit* l = Triple(d, triple);
  if (l == nullptr || std::isnan(value)) return false;
  const Range& r = kTripleRange[triple - 1];
  (*l).*bound = std::clamp(value, r.lower, r.upper);
  return true;
}

}  // namespace

// ---- Statistics ----

void C4FSK_INTERFACE::SetStatAverage(DemodStat stat, int protocol, int* length) {
  *length = std::clamp(*length, kAverageMin, kAverageMax);
  // The clamped length is written back through length even when the protocol has no demodulator;
  // length must not be null.
  if (DIGITAL_DEMOD* d = DemodFor(protocol)) d->stat(stat).Reset(*length);
}

int C4FSK_INTERFACE::GetStatAverage(DemodStat stat, int protocol) {
  DIGITAL_DEMOD* d = DemodFor(protocol);
  // Gives 0 when the protocol has no demodulator.
  return d != nullptr ? d->stat(stat).Length() : 0;
}

void C4FSK_INTERFACE::ClearStat(DemodStat stat, int protocol) {
  if (DIGITAL_DEMOD* d = DemodFor(protocol)) d->stat(stat).Clear();
}

// All three readers go through Reading, so DMR power merging and deviation scaling apply to each.
float C4FSK_INTERFACE::GetStatMax(DemodStat stat, int protocol) {
  return Reading(DemodFor(protocol), stat, protocol, Pick::kMax);
}
float C4FSK_INTERFACE::GetStatMin(DemodStat stat, int protocol) {
  return Reading(DemodFor(protocol), stat, protocol, Pick::kMin);
}
float C4FSK_INTERFACE::GetStatMean(DemodStat stat, int protocol) {
  return Reading(DemodFor(protocol), stat, protocol, Pick::kMean);
}

// Always reads the DMR demodulator: selector 1 gives the maximum, 2 the minimum and any other
// value the mean, with no scaling.
float C4FSK_INTERFACE::GetMagErr(int selector) {
  DIGITAL_DEMOD* d = DemodFor(kProtocolDmr);
  if (d == nullptr) return 0.0f;
  return Value(d->stat(kStatMagErr), selector == 1 ? Pick::kMax : selector == 2 ? Pick::kMin : Pick::kMean);
}

// ---- Limits ----

bool C4FSK_INTERFACE::SetLimitUpper(int triple, int protocol, float value) {
  // The triple number is range-checked through Triple before kTripleRange is indexed.
  return SetBound(DemodFor(protocol), triple, value, &DemodLimit::upper);
}
bool C4FSK_INTERFACE::SetLimitLower(int triple, int protocol, float value) {
  return SetBound(DemodFor(protocol), triple, value, &DemodLimit::lower);
}
bool C4FSK_INTERFACE::SetLimitEnable(int triple, int protocol, uint32_t value) {
  DemodLimit* l = Triple(DemodFor(protocol), triple);
  if (l == nullptr) return false;
  // Any nonzero value enables the check and is stored as 1; LimitFlag reports a blank flag for a
  // disabled triple.
  l->check = value != 0 ? 1 : 0;
  return true;
}

// ---- Display intervals ----

uint16_t C4FSK_INTERFACE::IntervalValue(uint32_t value) {
  if (value == 0 || (value >= kIntervalMin && value <= kIntervalMax)) return static_cast<uint16_t>(value);
  return kIntervalFallback;
}
void C4FSK_INTERFACE::SetPowerRampInterval(int protocol, uint32_t value) {
  // Writes display_period slot 2; SetSecondInterval writes slot 1, and both go through
  // IntervalValue.
  if (DIGITAL_DEMOD* d = DemodFor(protocol)) d->display_period[kPowerRampInterval] = IntervalValue(value);
}
void C4FSK_INTERFACE::SetSecondInterval(int protocol, uint32_t value) {
  if (DIGITAL_DEMOD* d = DemodFor(protocol)) d->display_period[kSecondInterval] = IntervalValue(value);
}

// ---- Test pattern ----

void C4FSK_INTERFACE::SetRxPattern(int protocol, int pattern) {
  DIGITAL_DEMOD* d = DemodFor(protocol);
  if (d == nullptr) return;
  // Uses the published pattern library when one is loaded, otherwise the built-in patterns_;
  // InstallPattern is given the interface mutex.
  const PatternLibrary* library = patternLibrary_.load();
  InstallPattern(mutex_, *d, pattern, library != nullptr ? *library : patterns_);
}

void C4FSK_INTERFACE::SetRxPatternNotify(int protocol, int pattern) {
  SetRxPattern(protocol, pattern);
  // The pattern is read back after installing, so the peer gets the installed pattern, or -1
  // without a demodulator, not the requested value.
  DISPATCHERTOOL(DEST_PEER).SendMsg_2int(RX_PATTERN_ECHO, protocol, GetRxPattern(protocol));
}

int C4FSK_INTERFACE::GetRxPattern(int protocol) {
  DIGITAL_DEMOD* d = DemodFor(protocol);
  // -1 marks a protocol without a demodulator.
  return d != nullptr ? d->GetPattern() : -1;
}

// ---- Decoded fields and other readers ----

#define C4FSK_FIELD(name, demod, expr) \
  int C4FSK_INTERFACE::name() { return demod != nullptr ? static_cast<int>(demod->expr) : 0; }

// Each generated getter returns 0 while its demodulator pointer is null; otherwise it returns the
// member or call result cast to int.
C4FSK_FIELD(GetDmrColorCode, DMRDemod, color_code)
C4FSK_FIELD(GetDmrChanId, DMRDemod, chan_id)
C4FSK_FIELD(GetDmrUnitId, DMRDemod, unit_id)
C4FSK_FIELD(GetDmrLinkControl, DMRDemod, lc_flco)
C4FSK_FIELD(GetDmrMfid, DMRDemod, lc_fid)
C4FSK_FIELD(GetDmrServiceOptions, DMRDemod, lc_service_options)
C4FSK_FIELD(GetDmrEmergency, DMRDemod, lc_emergency)
C4FSK_FIELD(GetP25LinkControl, P25Demod, lc_format)
C4FSK_FIELD(GetP25Mfid, P25Demod, lc_mfid)
C4FSK_FIELD(GetP25ServiceOptions, P25Demod, lc_service_options)
C4FSK_FIELD(GetP25Emergency, P25Demod, lc_emergency)
C4FSK_FIELD(GetP25TgId, P25Demod, lc_talk_group)
C4FSK_FIELD(GetP25DestId, P25Demod, lc_destination)
C4FSK_FIELD(GetP25SourceId, P25Demod, lc_source)
C4FSK_FIELD(GetP25AlgorithmId, P25Demod, lc_algid)
C4FSK_FIELD(GetP25KeyId, P25Demod, lc_kid)
C4FSK_FIELD(GetNxdnRan, NXDNDemod, detected_ran)
C4FSK_FIELD(GetNxdnCallType, NXDNDemod, ReportedChanData().call_type)
C4FSK_FIELD(GetNxdnDuplex, NXDNDemod, ReportedChanData().duplex)
C4FSK_FIELD(GetNxdnPriority, NXDNDemod, ReportedChanData().priority)
C4FSK_FIELD(GetNxdnEmergency, NXDNDemod, ReportedChanData().emergency)
C4FSK_FIELD(GetNxdnSourceId, NXDNDemod, ReportedChanData().source_id)
C4FSK_FIELD(GetNxdnGroupDestId, NXDNDemod, ReportedChanData().group_dest_id)
C4FSK_FIELD(GetNxdnCipher, NXDNDemod, ReportedChanData().cipher)
C4FSK_FIELD(GetNxdnKeyId, NXDNDemod, ReportedChanData().key_id)
C4FSK_FIELD(GetNxdnRxRate, NXDNDemod, symbol_rate)
C4FSK_FIELD(GetPtcRxRate, PTCDemod, ptc_rate)
C4FSK_FIELD(GetPtcBerState, PTCDemod, ptc_ber_state)
C4FSK_FIELD(GetDpmrEmergencyPriority, DPMRDemod, GetEmergencyPriority())
C4FSK_FIELD(GetDpmrChannelCode, DPMRDemod, GetChannelCodeIndex())
C4FSK_FIELD(GetDpmrCommsFormat, DPMRDemod, GetCommsFormat())

#undef C4FSK_FIELD

int C4FSK_INTERFACE::GetNac() { return NacOf(CurrentDemod()); }
// These read status words filled by UpdateDiagnostics, so they hold values from its last run.
float C4FSK_INTERFACE::GetDmrDeviation() { return StatusFloat(kStDeviation); }
int C4FSK_INTERFACE::GetValid() { return static_cast<int>(StatusWord(kStValid)); }
int C4FSK_INTERFACE::GetRxState(int protocol) {
  // Protocols are compared after normalization; any protocol other than the current one reports
  // state 0.
  return NormalizeProtocol(protocol) == NormalizeProtocol(CurrentProtocol()) ? State() : 0;
}

void C4FSK_INTERFACE::PrintNextNid() {
  // Sets the P25 debug counter only while P25 is the current demodulator; otherwise it does
  // nothing.
  if (P25Demod != nullptr && CurrentDemod() == static_cast<DIGITAL_DEMOD*>(P25Demod)) P25Demod->debug_counter = 1;
}
