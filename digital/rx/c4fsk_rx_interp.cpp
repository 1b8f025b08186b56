/*
 * Carries out the peer's receiver requests on the service's command thread. The constructor
 * creates a receive front end with a non-throwing new, makes it the record/playback manager's
 * packet recorder when both exist, and starts the service for the block code and the AGC mode
 * code. HandleCommand works in a fixed order: record/playback requests first, which need no front
 * end; then the front-end check; then the averaging table, the limit table and the remaining
 * settings. The destructor stops the service, detaches the manager and deletes the front end that
 * g_C4fskInterface points to.
 */
#include "digital/rx/c4fsk_rx_interp.h"

#include <cmath>
#include <new>

#include "digital/rx/c4fsk_interface.h"
#include "digital/rx/record_play_manager.h"
#include "framework/callback.h"
#include "framework/log.h"
#include "framework/message.h"

using namespace c4fsk;

C4FSK_RX_INTERP* g_C4fskRxInterp = nullptr;

namespace {

// Builds the service's configuration, which the constructor hands to the Service base before its
// own body runs.
ServiceConfig RxConfig() {
  ServiceConfig c{"C4FSK_RX_INTERP", "C4FSK_RX_INTERP_CALLBACK", GATE_C4FSK_RX_INTERP, 64, 64, 64};
  c.assertLines = {50, 64, 66, 75};
  return c;
}

// The averaging requests: code -> statistic.
struct AverageRow {
  uint32_t code;
  DemodStat stat;
};
// HandleCommand scans these rows in order. A matching code passes payload word 0 and word 1 to
// SetStatAverage. For example, 0x8010D sets the bit error rate averaging.
constexpr AverageRow kAverages[] = {
    {0x80107, kStatModFid}, {0x80109, kStatPwr},  {0x8010B, kStatDev},  {0x8010D, kStatBer},
    {0x8010F, kStatFreq},   {0x80110, kStatTime}, {0x80111, kStatFreqErr}, {0x8016C, kStatPwr2},
    {0x80174, kStatDev2},   {0x8017C, kStatMagErr}};

// The limit requests: code -> triple and what it sets.
enum class LimitPart { kLower, kUpper, kEnable };
struct LimitRow {
  uint32_t code;
  int triple;
  LimitPart part;
};
// Row t is limit triple t + 1. The columns follow LimitPart's order (lower, upper, enable), and
// FindLimit relies on that order when it casts the column index. For example, 0x8014E is row 1,
// column 1, which gives triple 2, kUpper.
constexpr uint32_t kTripleCodes[C4FSK_INTERFACE::kLimitTriples][3] = {
    {0x80140, 0x80142, 0x80144}, {0x80146, 0x80148, 0x8014A}, {0x8014C, 0x8014E, 0x80150}, {0x80152, 0x80154, 0x80156},
    {0x80158, 0x8015A, 0x8015C}, {0x8015E, 0x80160, 0x80162}, {0x80166, 0x80168, 0x8016A}, {0x8016E, 0x80170, 0x80172},
    {0x80176, 0x80178, 0x8017A}, {0x80180, 0x80182, 0x80184}};
// Linear search over all 30 codes. On a miss it returns false and leaves *out unwritten.
bool FindLimit(uint32_t code, LimitRow* out) {
  for (int t = 0; t < C4FSK_INTERFACE::kLimitTriples; ++t)
    for (int k = 0; k < 3; ++k)
      if (kTripleCodes[t][k] == code) {
        *out = {code, t + 1, static_cast<LimitPart>(k)};
        return true;
      }
  return false;
}

// The AGC level's range as an integer number of dB; a level outside it is
// brought to its end before the conversion.
constexpr float kAgcLevelLimit = 1000.0f;

}  // namespace

// A failed allocation is only logged. The service still starts, and later commands then meet a
// null front end in HandleCommand's check.
C4FSK_RX_INTERP::C4FSK_RX_INTERP() : Service(RxConfig()) {
  TRACE_PRINT("C4FSK_RX_INTERP");
  C4FSK_INTERFACE* fe = new (std::nothrow) C4FSK_INTERFACE;
  if (fe == nullptr) LogPrint(LOG_ERROR, "ASSERT err, %s:%d\n", "C4FSK_RX_INTERP", 54);
  if (fe != nullptr && g_RecordPlayManager != nullptr) {
    TRACE_PRINT("C4FSK_RX_INTERP::C4FSK_RX_INTERP usePacketRecorder %0lx\n", reinterpret_cast<unsigned long>(fe));
    g_RecordPlayManager->usePacketRecorder(fe);
  }
  // Registers the 0x80100 block and the receiver's AGC mode code, which lies outside that block.
  Start({RegisterBlock(RX_BLOCK), RegisterCode(REC_AGC_MODE)});
}

// Stop comes first so that no command is still being handled against the front end while it is
// deleted.
C4FSK_RX_INTERP::~C4FSK_RX_INTERP() {
  Stop();
  C4FSK_INTERFACE* fe = g_C4fskInterface.load();
  if (fe == nullptr) return;
  // The manager must not go on recording into a front end that is gone.
  if (g_RecordPlayManager != nullptr) g_RecordPlayManager->usePacketRecorder(nullptr);
  // The destructor deletes whatever g_C4fskInterface holds, not the local pointer the constructor
  // created.
  delete fe;
}

// Returns true for every code, whether it was carried out, ignored for lack of payload, or not
// recognised.
bool C4FSK_RX_INTERP::HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t* /*data*/, uint32_t length) {
  C4FSK_INTERFACE* fe = g_C4fskInterface.load();
  RecordPlayManager* manager = g_RecordPlayManager;
  // Counts payload words without unsigned wrap: a length at or below the header gives 0. For
  // example, kMsgHeaderWords + 2 gives 2.
  const uint32_t count = length > kMsgHeaderWords ? length - kMsgHeaderWords : 0;
  auto need = [&](uint32_t n) {
    if (count >= n) return true;
    ERR_PRINT("C4FSK_RX_INTERP::CmdTask %X with %u payload words, %u needed; ignored\n", code,
              static_cast<unsigned>(count), static_cast<unsigned>(n));
    return false;
  };
  auto word = [&](uint32_t i) { return DISPATCHER_CALLBACK::GetMessageWord(slot, i); };
  auto i0 = [&] { return static_cast<int32_t>(word(0)); };
  auto i1 = [&] { return static_cast<int32_t>(word(1)); };
  // Reads message word i and reinterprets its bits as a float.
  auto f = [&](uint32_t i) { return WordFloat(word(i)); };

  // The manager's requests (ignored without the manager).
  switch (code) {
    // The manager's requests are answered before the front-end check, so they work even with no
    // front end. Each returns at once and does nothing without a manager.
    case 0x8018D:
      if (manager != nullptr && need(1)) manager->startRecord(static_cast<double>(f(0)));
      return true;
    case 0x8018E:
      if (manager != nullptr) manager->stopRecord();
      return true;
    case 0x80190:
      if (manager != nullptr) manager->startPlayback();
      return true;
    case 0x80191:
      if (manager != nullptr) manager->stopPlayback();
      return true;
    case 0x80192:
      if (manager != nullptr) manager->reset();
      return true;
    case 0x80197:
      // The status result is not used here.
      if (manager != nullptr) manager->getStatus(nullptr);
      return true;
    case 0x8019E:
      if (manager != nullptr && need(1)) manager->isRecordCapable(i0());
      return true;
    case 0x801A0:
      if (manager != nullptr && need(1)) manager->isPlayCapable(i0());
      return true;
    default:
      break;
  }

  // Every request below needs the front end.
  if (fe == nullptr) {
    ERR_PRINT("C4FSK_RX_INTERP::CmdTask Spi or ptr err %p\n", static_cast<void*>(fe));
    return true;
  }
  // A single table row can match. With too few words the code is still consumed, as the return
  // does not depend on need.
  for (const AverageRow& row : kAverages) {
    if (row.code != code) continue;
    if (need(2)) {
      // SetStatAverage takes its count by pointer, so word 1 is copied into a local, and whatever
      // the call leaves there is dropped.
      int n = i1();
      fe->SetStatAverage(row.stat, i0(), &n);
    }
    return true;
  }
  LimitRow limit;
  // Both limit forms need two words. The enable passes word 1 raw, while the lower and upper
  // bounds read it as a float.
  if (FindLimit(code, &limit)) {
    if (!need(2)) return true;
    if (limit.part == LimitPart::kEnable) {
      fe->SetLimitEnable(limit.triple, i0(), word(1));
    } else {
      const float v = f(1);
      const bool stored = limit.part == LimitPart::kLower ? fe->SetLimitLower(limit.triple, i0(), v)
                                                          : fe->SetLimitUpper(limit.triple, i0(), v);
      // A false return from a bound setter is logged as a bound that is not a number.
      if (!stored) ERR_PRINT("C4FSK_RX_INTERP::CmdTask %X: the bound is not a number; ignored\n", code);
    }
    return true;
  }

  switch (code) {
    case REC_AGC_MODE:
    // The receiver's AGC mode code and 0x801A3 share one handler.
    case 0x801A3:
      if (need(1)) fe->C4FSKSetAGCMode(i0());
      break;
    case 0x80103:
      fe->ApplyFreqCorrection();
      break;
    case 0x80104:
      // Only the low 16 bits of word 1 are used. For example, 0x00030019 gives 25.
      if (need(2)) fe->SetConstellationInterval(i0(), static_cast<int>(word(1) & 0xFFFFu));
      break;
    case 0x80105:
      if (need(2)) fe->SetPowerRampInterval(i0(), word(1) & 0xFFFFu);
      break;
    case 0x80106:
      if (need(2)) fe->SetSecondInterval(i0(), word(1) & 0xFFFFu);
      break;
    case 0x80113:
      if (need(1)) fe->Config216(i0());
      break;
    case 0x80114:
      if (need(2)) fe->SetDemodState(i0(), i1());
      break;
    case 0x80116:
      if (need(2)) fe->SetRxPattern(i0(), i1());
      break;
    case 0x80137:
      if (need(1)) fe->SetIfFreq(static_cast<double>(f(0)));
      break;
    case 0x8017E:
      if (need(1)) fe->SetNxdnRate(i0());
      break;
    case 0x8017F:
      if (need(1)) fe->SetPtcRate(i0());
      break;
    case 0x80198:
      if (need(2)) fe->SetProtocolRecordThreshold(i0(), f(1));
      break;
    case 0x8019A:
      if (need(1)) fe->GetProtocolRecordThreshold(i0());
      break;
    case 0x8019C:
      if (need(1)) fe->SetPtcBerState(i0());
      break;
    case 0x801A2:
      if (need(1)) fe->SetSymClkErrUnitsQuiet(i0());
      break;
    case 0x801A4:
      if (need(1)) {
        const float level = f(0);
        // The NaN check must come first: fmin(1000, NaN) returns 1000, so a NaN would otherwise
        // turn into a full-scale level.
        if (std::isnan(level)) {
          ERR_PRINT("C4FSK_RX_INTERP::CmdTask %X: the level is not a number; ignored\n", code);
          break;
        }
        // The clamp keeps the float-to-int conversion in range, since an out-of-range conversion
        // is undefined. The cast truncates toward zero, so 2500.7 becomes 1000 and -3.9 becomes
        // -3.
        fe->C4FSKSetAGC(static_cast<int>(std::fmax(-kAgcLevelLimit, std::fmin(kAgcLevelLimit, level))));
      }
      break;
    // Unmatched codes, the front end's own reports among them, fall through to the common true
    // return.
    default:
      // Other codes of the block (the front end's own reports among them) are released.
      break;
  }
  return true;
}
