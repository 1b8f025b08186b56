/*
 * Runs two normalisation procedures on their own threads. A reference measurement records a
 * level-detector reading and two averaged RSSI values. A run steers the generator's ALC code until
 * the detector matches that reading, then derives two receiver offsets from new RSSI averages. A
 * start request sets a state flag and posts the thread's semaphore, and the shared active_ value
 * lets one procedure run at a time. Setting messages are mirrored into mirrored_ under lock_,
 * copied to saved_ before a procedure reconfigures the hardware and sent back afterwards; results
 * go to table 23 through DATABASE_SAVE and to the peer.
 */
#include "setup/normalize.h"

#include <errno.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "framework/command_codes.h"
#include "framework/dispatcher_tool.h"
#include "framework/fpga.h"
#include "framework/log.h"
#include "framework/message.h"
#include "framework/thread.h"
#include "hardware/ports.h"
#include "platform/sleeper.h"
#include "setup/cal_tables.h"
#include "setup/normalize_neighbours.h"

NORMALIZE* g_Normalize = nullptr;

namespace {

// Shared by both threads for every reading wait; SetReadingTimeoutMs stores at least 1.
std::atomic<int> g_readingTimeoutMs{kDefaultNormalizeReadingTimeoutMs};

// Sleep durations are in microseconds for platform::SleepMicros: 200 * kMs is 200000 µs, that is
// 200 ms.
constexpr uint64_t kMs = 1000;
constexpr uint64_t kAdjustWait = 200 * kMs;
constexpr uint64_t kRefSettle = 2000 * kMs;
constexpr uint64_t kTrSettle = 1000 * kMs;
constexpr uint64_t kIdleSleep = 1000 * kMs;
// The code under which the database is asked to send table 23 back.
constexpr uint32_t kNormalizeReplyCode = cmd::REC_NORMALIZE_TABLE;

// FloatOf and BitsOf move the bits unchanged between a bus word and a float; memcpy keeps the
// reinterpretation defined.
float FloatOf(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

uint32_t BitsOf(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

// The high word comes first, so a frequency setting carries words[0] as the upper 32 bits and
// words[1] as the lower.
double DoubleOf(uint32_t high, uint32_t low) {
  uint64_t bits = (static_cast<uint64_t>(high) << 32) | low;
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// A float setting truncated toward zero, saturated at the int range (a value
// that is not a number gives 0).
int TruncateToInt(float value) {
  // Examples: 3.9f gives 3, -3.9f gives -3, 1e10f gives 2147483647. The float nearest 2147483647
  // is 2^31, so the >= test catches every value too large for int before the cast.
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0f) return 2147483647;
  if (value <= -2147483648.0f) return -2147483647 - 1;
  return static_cast<int>(value);
}

// Takes every pending post without blocking, so a later wait sees only posts made after this call.
void DrainSemaphore(sem_t* semaphore) {
  while (sem_trywait(semaphore) == 0) {
  }
}

// Retries only when a signal interrupted the wait; any other failure returns at once.
void WaitSemaphore(sem_t* semaphore) {
  while (sem_wait(semaphore) != 0 && errno == EINTR) {
  }
}

// Keeps the ports object in step with the port sent on the bus; with no ports object only the bus
// command takes effect.
void SetPorts(bool gen, uint32_t port) {
  if (g_Ports == nullptr) return;
  if (gen)
    g_Ports->SetGenPort(port);
  else
    g_Ports->SetRecPort(static_cast<int>(port));
}

}  // namespace

void NORMALIZE::SetReadingTimeoutMs(int ms) { g_readingTimeoutMs.store(ms > 0 ? ms : 1); }
int NORMALIZE::ReadingTimeoutMs() { return g_readingTimeoutMs.load(); }

// The semaphores start at zero, so each thread blocks until a request or reading is posted. They
// are initialised before the threads start because both threads wait on them at once; the started
// flags let the destructor stop only threads that exist.
NORMALIZE::NORMALIZE() : meter_(std::make_unique<INTERNAL_METER>(cmd::RSSI_READING, 0, 0x3FFFFFFF, 3, cmd::RSSI_READING)) {
  if (g_Ports == nullptr) LogPrint(LOG_ERROR, "ASSERT err, %s:%d\n", "NORMALIZE", 103);
  sem_init(&readingSem_, 0, 0);
  sem_init(&preSem_, 0, 0);
  sem_init(&runSem_, 0, 0);
  if (StartThread(&preThread_, PreTask, this, kPriorityService) == 0)
    preStarted_ = true;
  else
    LogPrint(LOG_ERROR, "ASSERT err, %s:%d\n", "NORMALIZE", 106);
  if (StartThread(&runThread_, RunTask, this, kPriorityService) == 0)
    runStarted_ = true;
  else
    LogPrint(LOG_ERROR, "ASSERT err, %s:%d\n", "NORMALIZE", 108);
}

// The threads are stopped before the semaphores they may be blocked on are destroyed.
NORMALIZE::~NORMALIZE() {
  if (preStarted_) StopThread(&preThread_);
  if (runStarted_) StopThread(&runThread_);
  sem_destroy(&readingSem_);
  sem_destroy(&preSem_);
  sem_destroy(&runSem_);
  meter_.reset();
}

// --- requests and records -------------------------------------------------

void NORMALIZE::SetAdcReading(int32_t value) {
  // The value is stored before the post, so a waiter woken by the post reads this value or a newer
  // one.
  adcReading_.store(value);
  sem_post(&readingSem_);
}

// A stop only changes the flag; the procedure sees it at its next stillOn check. The active_ test
// here is a quick refusal; the compare-exchange in TaskLoop decides.
int NORMALIZE::SetPreState(int32_t on) {
  if (on == 0) {
    preState_.store(kStopRequested);
    return 0;
  }
  if (active_.load() == kRun) {
    ERR_PRINT("NORMALIZE::SetPreState start refused: the normalisation run is in progress\n");
    return -1;
  }
  preState_.store(kStartRequested);
  sem_post(&preSem_);
  return 0;
}

// A stop is seen by RunNormalize's loop at its next pass; it leaves without a failure message.
int NORMALIZE::SetRunState(int32_t on) {
  if (on == 0) {
    runState_.store(kStopRequested);
    return 0;
  }
  if (active_.load() == kPre) {
    ERR_PRINT("NORMALIZE::SetRunState start refused: the reference measurement is in progress\n");
    return -1;
  }
  runState_.store(kStartRequested);
  sem_post(&runSem_);
  return 0;
}

// Asks the database service to send table 23 back under kNormalizeReplyCode.
void NORMALIZE::RecallNormalize() {
  DISPATCHERTOOL(DEST_LOCAL).SendMsg_2uint(cmd::DATABASE_RECALL, CAL_TABLE_NORMALIZE_CURRENT, kNormalizeReplyCode);
}

// Words 0 to 2 are the reference record (adc, first, second), words 3 to 5 the offsets record in
// the same layout. The peer gets second before first, the same order PreNormalize uses.
void NORMALIZE::DecodeNormalize(const uint32_t words[6]) {
  NormalizeRecord reference{static_cast<int32_t>(words[0]), FloatOf(words[1]), FloatOf(words[2])};
  {
    std::lock_guard<std::mutex> hold(lock_);
    reference_ = reference;
    offsets_ = {static_cast<int32_t>(words[3]), FloatOf(words[4]), FloatOf(words[5])};
  }
  DISPATCHERTOOL(DEST_PEER).SendMsg_2float(cmd::REC_NORMALIZE_REFERENCE, reference.second, reference.first);
}

// The reference is record one and zeroed offsets record two, so a new reference drops any earlier
// offsets.
void NORMALIZE::SaveReference(int32_t adc, float avg1, float avg2) {
  const uint32_t records[6] = {static_cast<uint32_t>(adc), BitsOf(avg1), BitsOf(avg2), 0, BitsOf(0.0f), BitsOf(0.0f)};
  DISPATCHERTOOL(DEST_LOCAL).SendMsg_1int_2uint_1vptr(cmd::DATABASE_SAVE, CAL_TABLE_NORMALIZE_CURRENT, 2, 12, records);
}

// Both records are written together because a save replaces the whole table; the reference kept in
// memory is written back unchanged. The offsets are then applied to the receiver.
void NORMALIZE::SaveOffsets(float trDb, float antDb) {
  uint32_t records[6];
  {
    std::lock_guard<std::mutex> hold(lock_);
    offsets_ = {0, trDb, antDb};
    const NormalizeRecord* r[2] = {&reference_, &offsets_};
    for (int i = 0; i < 2; ++i) {
      records[3 * i] = static_cast<uint32_t>(r[i]->adc);
      records[3 * i + 1] = BitsOf(r[i]->first);
      records[3 * i + 2] = BitsOf(r[i]->second);
    }
  }
  DISPATCHERTOOL(DEST_LOCAL).SendMsg_1int_2uint_1vptr(cmd::DATABASE_SAVE, CAL_TABLE_NORMALIZE_CURRENT, 2, 12, records);
  nml::RecSetNormalizeOffsets(trDb, antDb);
}

// Returns false for a code it does not mirror, true once the code is consumed, even when too short
// to store. A frequency needs two words, split high and low; every other setting needs one.
// Example: REC_SET_FREQ with one word is logged, returns true and changes nothing.
bool NORMALIZE::MirrorSetting(uint32_t code, const uint32_t* words, uint32_t count) {
  const uint32_t needed = (code == cmd::GEN_SET_FREQ || code == cmd::REC_SET_FREQ) ? 2u : 1u;
  switch (code) {
    case cmd::GEN_DCPWR:
    case cmd::GEN_PORTS_SET_GEN_PORT:
    case cmd::GEN_DEBUG_LVL_STATE:
    case cmd::GEN_SET_RF_LEVEL:
    case NML_GEN_SET_EXT_PAD:
    case NML_GEN_EXT_PAD_ECHO:
    case cmd::MOD_CARRIER_STATE:
    case cmd::MOD_ROUTE_ENABLE:
    case cmd::MOD_SET_TYPE:
    case cmd::DEMOD_SET_DEMOD_STATE_04:
    case cmd::REC_AGC_STATE:
    case cmd::DEMOD_CONFIG216:
    case cmd::REC_SET_RF_AMP:
    case cmd::REC_AGC_SET_AMP_MODE:
    case cmd::REC_PORTS_SET_REC_PORT:
    case NML_C4FSK_RX_SET_PTC_RATE:
    case cmd::REC_SET_EXT_PAD:
    case cmd::REC_AGC_SET_TOS:
    case cmd::GEN_SET_FREQ:
    case cmd::REC_SET_FREQ:
      break;
    default:
      return false;
  }
  if (count < needed) {
    ERR_PRINT("NORMALIZE_INTERP::CmdTask setting %X with %u payload words; not mirrored\n", code,
              static_cast<unsigned>(count));
    return true;
  }
  const uint32_t w = words[0];
  const int32_t i = static_cast<int32_t>(w);
  std::lock_guard<std::mutex> hold(lock_);
  NormalizeSettings& m = mirrored_;
  switch (code) {
    case cmd::GEN_DCPWR: m.genDcPwr = i; break;
    case cmd::GEN_PORTS_SET_GEN_PORT: m.genPort = w; break;
    case cmd::GEN_DEBUG_LVL_STATE: m.genLvlState = i; break;
    case cmd::GEN_SET_RF_LEVEL: m.genLevel = FloatOf(w); break;
    // Both codes set the same generator pad value.
    case NML_GEN_SET_EXT_PAD:
    case NML_GEN_EXT_PAD_ECHO: m.genExtPad = FloatOf(w); break;
    case cmd::MOD_CARRIER_STATE: m.carrierState = i; break;
    case cmd::MOD_ROUTE_ENABLE: m.modRouteEnable = i; break;
    case cmd::MOD_SET_TYPE: m.upconverterType = w; break;
    case cmd::DEMOD_SET_DEMOD_STATE_04: m.demodState = i; break;
    case cmd::REC_AGC_STATE: m.agcState = i; break;
    case cmd::DEMOD_CONFIG216: m.demodConfig = i; break;
    case cmd::REC_SET_RF_AMP: m.recRfAmp = i; break;
    case cmd::REC_AGC_SET_AMP_MODE: m.ampMode = i; break;
    case cmd::REC_PORTS_SET_REC_PORT: m.recPort = w; break;
    case NML_C4FSK_RX_SET_PTC_RATE: m.ptcRate = i; break;
    case cmd::REC_SET_EXT_PAD: m.recExtPad = FloatOf(w); break;
    case cmd::REC_AGC_SET_TOS: m.tos = FloatOf(w); break;
    case cmd::GEN_SET_FREQ: m.genFreq = DoubleOf(words[0], words[1]); break;
    case cmd::REC_SET_FREQ: m.recFreq = DoubleOf(words[0], words[1]); break;
    default: break;
  }
  return true;
}

// Copies under lock_, so the caller gets all fields from one moment.
NormalizeSettings NORMALIZE::Mirrored() const {
  std::lock_guard<std::mutex> hold(lock_);
  return mirrored_;
}

NormalizeRecord NORMALIZE::Reference() const {
  std::lock_guard<std::mutex> hold(lock_);
  return reference_;
}

NormalizeRecord NORMALIZE::Offsets() const {
  std::lock_guard<std::mutex> hold(lock_);
  return offsets_;
}

// --- threads ----------------------------------------------------------------

void* NORMALIZE::PreTask(void* self) {
  // Both threads share TaskLoop and differ only in gate, semaphore, state flag and procedure.
  static_cast<NORMALIZE*>(self)->TaskLoop(GATE_NORMALIZE_PRE, &static_cast<NORMALIZE*>(self)->preSem_,
                                          &static_cast<NORMALIZE*>(self)->preState_, kPre);
  return nullptr;
}

void* NORMALIZE::RunTask(void* self) {
  static_cast<NORMALIZE*>(self)->TaskLoop(GATE_NORMALIZE_RUN, &static_cast<NORMALIZE*>(self)->runSem_,
                                          &static_cast<NORMALIZE*>(self)->runState_, kRun);
  return nullptr;
}

// Loops while WaitWhileStopped lets it. Each pass takes one post. If the flag no longer asks for a
// start, for example a stop came first, the thread sleeps 1 s. Otherwise the compare-exchange from
// kNone claims active_, so the two procedures never overlap.
void NORMALIZE::TaskLoop(int gate, sem_t* request, std::atomic<int32_t>* state, Procedure which) {
  while (WaitWhileStopped(gate)) {
    WaitSemaphore(request);
    int none = kNone;
    if (state->load() != kStartRequested) {
      platform::SleepMicros(kIdleSleep);
    } else if (!active_.compare_exchange_strong(none, which)) {
      ERR_PRINT("NORMALIZE::%s start refused: the %s is in progress\n", which == kPre ? "PreTask" : "RunTask",
                which == kPre ? "normalisation run" : "reference measurement");
    } else {
      if (which == kPre)
        PreNormalize();
      else
        RunNormalize();
      // Frees active_ for the other procedure only after RestoreSettings has run inside the
      // procedure.
      active_.store(kNone);
    }
    // Requests that came meanwhile are discarded. (Taken after the pass, not
    // before the wait, so that a request made before the thread first waits
    // is not lost.)
    DrainSemaphore(request);
  }
}

// --- readings -------------------------------------------------------------

bool NORMALIZE::SettledReading(const char* who, int32_t* reading) {
  // Drains stale posts, waits for a fresh reading, then takes up to kNormalizeSettleReadings more,
  // ending early when two successive readings are equal. Example: 510, 512, 512 gives 512 after
  // two extra readings. If no pair matches, the last reading is taken. Each wait has its own
  // timeout, and any timeout fails the whole reading.
  const int timeout = ReadingTimeoutMs();
  DrainSemaphore(&readingSem_);
  if (WaitSemaphoreFor(&readingSem_, timeout) != 0) {
    ERR_PRINT("NORMALIZE::%s no level-detector reading within %d ms; given up\n", who, timeout);
    return false;
  }
  int32_t last = adcReading_.load();
  for (int i = 0; i < kNormalizeSettleReadings; ++i) {
    if (WaitSemaphoreFor(&readingSem_, timeout) != 0) {
      ERR_PRINT("NORMALIZE::%s no level-detector reading within %d ms; given up\n", who, timeout);
      return false;
    }
    int32_t next = adcReading_.load();
    bool same = next == last;
    last = next;
    if (same) break;
  }
  *reading = last;
  return true;
}

// Returns the sum of kNormalizeAverageReadings RSSI values; callers divide by that count. One
// timeout fails the whole sum.
bool NORMALIZE::RssiSum(const char* who, float* sum) {
  const int timeout = ReadingTimeoutMs();
  float total = 0.0f;
  for (int i = 0; i < kNormalizeAverageReadings; ++i) {
    float reading = 0.0f;
    if (meter_->WaitReadingFor(timeout, &reading) != 0) {
      ERR_PRINT("NORMALIZE::%s no RSSI reading within %d ms; given up\n", who, timeout);
      return false;
    }
    total += reading;
  }
  *sum = total;
  return true;
}

// --- procedures -------------------------------------------------------------

void NORMALIZE::SwitchReceiverPorts() {
  // Over to ANT and back to T/R: the receiver restarts its AGC on each switch.
  SetPorts(false, 1);
  nml::RecSetPort(1);
  nml::AgcSetTos(20);
  SetPorts(false, 0);
  nml::RecSetPort(0);
}

// mirrored_ is copied under lock_. saved_ is then touched only by the procedure thread, which adds
// the analyzer span because no setting message mirrors it. The receiver offsets are zeroed so the
// measurement sees the path uncorrected. Generator and receiver are tuned to the same frequency.
void NORMALIZE::SetupForNormalize() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    saved_ = mirrored_;
  }
  saved_.analyzerSpan = nml::AnalyzerSpan();
  nml::AnalyzerSetSpan(kNormalizeSpanHz);

  SetPorts(true, 2);
  nml::GenSetPort(2);
  SetPorts(false, 1);
  nml::RecSetPort(1);
  SetPorts(true, 0);
  nml::GenSetPort(0);

  nml::GenSetExtPad(0.0f);
  nml::GenSetLvlState(1);
  nml::GenSetAtten(0);
  nml::GenSetRfLevel(-50.0f, 0);

  // The modulation path differs by FPGA system version; RestoreSettings makes the same choice when
  // putting settings back.
  if (GetFpgaSystemVer() == fpga_reg::kSystemStandard) {
    nml::UpSetModInhibit(1);
    nml::UpSetType(2);
    nml::UpEnable(1);
    nml::UpSetCarrierState(1);
    nml::DemodSetDcPwr(1);
    nml::DemodConfig216(6);
    nml::DemodSetDemodState(1);
    nml::AgcSetState(1);
    nml::AgcSetMode(0);
    nml::RecSetDcPwr(1);
    nml::RssiSetUnits(0);
    nml::RssiSetState(1);
    nml::DemodConfig216(5);
  } else {
    nml::C4fskTxSetState(kNormalizePtcProtocol, 1);
    nml::C4fskTxSetPattern(kNormalizePtcProtocol, 1);
    nml::AgcSetState(1);
    nml::AgcSetMode(0);
    nml::RecSetDcPwr(1);
    nml::RssiSetUnits(0);
    nml::RssiSetState(1);
    nml::C4fskRxSetDemodState(kNormalizePtcProtocol, 1);
    nml::C4fskRxSetPtcRate(0);
  }

  nml::AgcSetAmpMode(1);
  nml::RecSetCalState(1);
  SetPorts(false, 0);
  nml::RecSetPort(0);
  nml::RecSetNormalizeOffsets(0.0f, 0.0f);
  nml::RecSetExtPad(0.0f);
  nml::AgcSetTos(20);
  nml::GenSetFreq(40.0);
  nml::RecSetFreq(40.0);
  nml::AgcRestart();
  nml::GenSetLvlState(4);
  nml::GenSetServoRate(1);
  nml::GenSetDcPwr(1);
}

// Sends the settings of saved_ back in a fixed order. Servo rate, AGC mode and calibration state
// are set to fixed values rather than restored.
void NORMALIZE::RestoreSettings() {
  const NormalizeSettings& s = saved_;
  nml::GenSetLvlState(s.genLvlState);
  nml::GenSetServoRate(0);
  nml::GenSetFreq(s.genFreq);
  SetPorts(true, s.genPort);
  nml::GenSetPort(s.genPort);
  nml::GenSetExtPad(s.genExtPad);
  nml::GenSetRfLevel(s.genLevel, 1);
  nml::GenSetDcPwr(s.genDcPwr);

  if (GetFpgaSystemVer() == fpga_reg::kSystemStandard) {
    nml::UpSetCarrierState(s.carrierState);
    nml::UpSetModInhibit(s.modInhibit);
    nml::UpSetType(s.upconverterType);
    nml::UpEnable(s.modRouteEnable);
    nml::DemodSetDemodState(s.demodState);
    nml::AgcSetState(s.agcState);
    nml::RssiSetState(s.rssiState);
    nml::DemodConfig216(s.demodConfig);
  } else {
    nml::C4fskTxSetPattern(kNormalizePtcProtocol, 0);
    nml::AgcSetState(s.agcState);
    nml::RssiSetState(s.rssiState);
    nml::C4fskRxSetPtcRate(s.ptcRate);
    nml::C4fskRxApplyFreqCorrection();
  }

  nml::RecSetRfAmp(s.recRfAmp);
  SetPorts(false, s.recPort);
  nml::RecSetPort(s.recPort);
  nml::RecSetExtPad(s.recExtPad);
  nml::AgcSetAmpMode(s.ampMode);
  nml::AgcSetMode(1);
  // The TOS is mirrored as a float and sent as an int: 20.7 becomes 20.
  nml::AgcSetTos(TruncateToInt(s.tos));
  nml::RecSetFreq(s.recFreq);
  nml::AgcRestart();
  nml::RecSetCalState(0);
  nml::AnalyzerSetSpan(s.analyzerSpan);
}

// Progress runs 1 to 5 and is checked between steps. A stop or a failed reading skips the
// remaining steps, but RestoreSettings still runs and progress returns to 0. The settled detector
// reading, taken with the ALC fixed at kNormalizePreDacCode, becomes the target that RunNormalize
// steers to.
void NORMALIZE::PreNormalize() {
  auto stillOn = [&] { return preState_.load() == kStartRequested; };
  preProgress_.store(1);
  SetupForNormalize();
  nml::GenSetAlc(kNormalizePreDacCode);
  float sum1 = 0.0f, sum2 = 0.0f;
  int32_t adc = 0;
  if (stillOn()) {
    preProgress_.store(2);
    platform::SleepMicros(kRefSettle);
    if (RssiSum("PreNormalize", &sum1) && stillOn()) {
      SwitchReceiverPorts();
      preProgress_.store(3);
      platform::SleepMicros(kRefSettle);
      if (stillOn() && RssiSum("PreNormalize", &sum2) && stillOn()) {
        preProgress_.store(4);
        if (SettledReading("PreNormalize", &adc)) {
          const float avg1 = sum1 / static_cast<float>(kNormalizeAverageReadings);
          const float avg2 = sum2 / static_cast<float>(kNormalizeAverageReadings);
          // The table is saved before the in-memory reference changes; the peer then gets result 1
          // and the two averages.
          SaveReference(adc, avg1, avg2);
          {
            std::lock_guard<std::mutex> hold(lock_);
            reference_ = {adc, avg1, avg2};
          }
          DISPATCHERTOOL peer(DEST_PEER);
          peer.SendMsg_1int(cmd::GENERAL_NORMALIZE_RESULT, 1);
          peer.SendMsg_2float(cmd::REC_NORMALIZE_REFERENCE, avg2, avg1);
          preProgress_.store(5);
        }
      }
    }
  }
  RestoreSettings();
  preProgress_.store(0);
}

// Progress 5 marks an end with a result, success or failure, before RestoreSettings sets it back
// to 0. A failure sends the reading and ALC code with -1; success sends both offsets with 1.
void NORMALIZE::RunNormalize() {
  auto stopped = [&] { return runState_.load() == kStopRequested; };
  auto fail = [&](int32_t reading, int32_t code) {
    runProgress_.store(5);
    DISPATCHERTOOL(DEST_PEER)
        .SendMsg_4float(cmd::GENERAL_NORMALIZE_RESULT, static_cast<float>(reading), static_cast<float>(code), -1.0f,
                        0.0f);
  };

  runProgress_.store(1);
  SetupForNormalize();
  // Copied once, so a reference decoded during the run does not move the target.
  const NormalizeRecord reference = Reference();
  const int32_t target = reference.adc;
  runTarget_.store(target);
  int32_t code = kNormalizeRunFirstCode;
  nml::GenSetAlc(code);
  platform::SleepMicros(kAdjustWait);
  int32_t first = 0;
  bool matched = false;
  if (!SettledReading("RunNormalize", &first)) {
    // No first reading: the failure reports the last stored detector value.
    fail(adcReading_.load(), code);
  } else {
    runProgress_.store(2);
    while (!stopped()) {
      platform::SleepMicros(kAdjustWait);
      int32_t reading = 0;
      if (!SettledReading("RunNormalize", &reading)) {
        fail(adcReading_.load(), code);
        break;
      }
      if (reading == target) {
        matched = true;
        break;
      }
      // Example: target 500 and reading 530 lower the code by kNormalizeStepDown; reading 480
      // raises it by kNormalizeStepUp.
      code += reading > target ? -kNormalizeStepDown : kNormalizeStepUp;
      // Outside the nominal code range the run stops only if the detector has moved less than
      // kNormalizeStuckSpread from its first reading.
      const bool outside = code < kNormalizeCodeLow || code > kNormalizeCodeHigh;
      const bool stuck = std::abs(reading - first) < kNormalizeStuckSpread;
      // Past the DAC's own range no code can bring the detector nearer.
      if ((outside && stuck) || code < 0 || code > kNormalizeDacMax) {
        fail(reading, code);
        break;
      }
      nml::GenSetAlc(code);
    }
  }
  if (matched) {
    runProgress_.store(3);
    platform::SleepMicros(kTrSettle);
    float sum = 0.0f;
    bool ok = RssiSum("RunNormalize", &sum);
    // Offset is reference minus present average: reference -40.0 and average -41.5 give 1.5. It is
    // used only if the sum succeeded.
    const float tr = reference.first - sum / static_cast<float>(kNormalizeAverageReadings);
    if (ok) {
      SwitchReceiverPorts();
      runProgress_.store(4);
      platform::SleepMicros(kRefSettle);
      ok = RssiSum("RunNormalize", &sum);
    }
    if (ok) {
      const float ant = reference.second - sum / static_cast<float>(kNormalizeAverageReadings);
      SaveOffsets(tr, ant);
      runProgress_.store(5);
      DISPATCHERTOOL(DEST_PEER).SendMsg_4float(cmd::GENERAL_NORMALIZE_RESULT, tr, ant, 1.0f, 0.0f);
    } else {
      // An RSSI timeout after the match is reported with the target and the matched code.
      fail(target, code);
    }
  }
  RestoreSettings();
  runProgress_.store(0);
}
