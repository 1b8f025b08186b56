/*
 * A scope engine over a set of capture sources. The constructor routes the DVM to a FIFO read,
 * creates a scope pool and a meter pool, and starts the capture, normalize and overload tasks and
 * the audio level meter. Setters change the current source's ScopeSource entry and report to
 * destination 1. SetState attaches the scope pool to the current source's capture and posts
 * runStart_. run() then gathers blocks into recordA_ and recordB_ under recordMutex_, and
 * ProduceTrace decimates, scales, triggers and sends the trace. GetTraceValue hands one point over
 * through requested_ and the values_ queue.
 */
#include "audio/digitizer.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "framework/dispatcher_tool.h"
#include "framework/fpga.h"
#include "framework/log.h"
#include "framework/message.h"
#include "framework/queue.h"
#include "framework/spool_data.h"
#include "framework/thread.h"
#include "hardware/parametric_master.h"
#include "hardware/source_ids.h"
#include "hardware/tdm_fifo_read.h"
#include "hardware/tdm_meter_blocks.h"
#include "platform/sleeper.h"
#include "platform/spi_port.h"

DIGITIZER* g_Digitizer = nullptr;

namespace {

using namespace digitizer_cmd;

// Indexed by sweep code 0..12. A length of 0 keeps the current trace length.
constexpr DIGITIZER::SweepRow kSweepRows[13] = {
    {1, 31, 10, 31, 0},          {1, 77, 25, 77, 0},          {1, 154, 50, 154, 0},
    {1, 307, 100, 307, 0},       {1, 768, 250, 768, 0},       {2, 1536, 250, 1000, 0},
    {3, 3072, 250, 1000, 256},   {6, 6144, 250, 1000, 256},   {9, 9216, 250, 1000, 256},
    {15, 15360, 250, 1000, 256}, {30, 30720, 250, 1000, 256}, {75, 76800, 250, 1000, 256},
    {150, 153600, 250, 1000, 256},
};
constexpr DIGITIZER::SweepRow kDefaultSweepRow = {3, 3072, 250, 1000, 256};

constexpr float kDemodFullScale = 8388607.0f;
constexpr float kInitialDemodConversion = 3355442.75f;  // full scale at 2.5
constexpr float kInitialFgenConversion = 10686124.0f;
constexpr float kExtAudioConversionRev2 = -419430.0f;
constexpr float kAdjustedConversion = -838860.0f;

// Id 0 is never looked up.
PARAMETRIC_THREAD* CaptureOf(uint32_t id) {
  if (id == 0) return nullptr;
  return static_cast<PARAMETRIC_THREAD*>(SourceIds().Lookup(id, SourceKind::CAPTURE));
}

bool RevisionTwo() { return GetMfioRev() >= 2; }

}  // namespace

const DIGITIZER::SweepRow& DIGITIZER::SweepRowOf(int code) {
  // Codes outside 0..12 use the default row, which equals row 6.
  if (code < 0 || code > 12) return kDefaultSweepRow;
  return kSweepRows[code];
}

DIGITIZER::DIGITIZER()
    : recordA_(kRecordSamples),
      recordB_(kRecordSamples),
      trace_(kTraceMax, 0.0f),
      text_(kTextBytes, '\0') {
  if (g_ParametricMaster == nullptr) ERR_PRINT("ASSERT err, %s:%d\n", "DIGITIZER", 101);
  // The DVM feeds the FIFO read, and the grabbed FIFO handle becomes the DVM source's capture id.
  dvm_ = route_.ManageSet<TDM_DVM_DEF>();
  if (dvm_ == nullptr) ERR_PRINT("ASSERT err, %s:%d\n", "DIGITIZER", 111);
  fifo_ = route_.ManageSet<TDM_FIFO_READ_DEF>();
  if (fifo_ == nullptr) ERR_PRINT("ASSERT err, %s:%d\n", "DIGITIZER", 112);
  if (dvm_ != nullptr && fifo_ != nullptr) route_.Connect(dvm_, fifo_);
  if (fifo_ != nullptr && g_ParametricMaster != nullptr) dvmHandle_ = g_ParametricMaster->Grabe(fifo_);

  values_ = std::make_unique<QUEUE>(4, 3, 0);
  scopePool_ = std::make_unique<SPOOL_DATA>(kPoolBuffers, kPoolWords, 1);
  meterPool_ = std::make_unique<SPOOL_DATA>(kPoolBuffers, kPoolWords, 1);
  // Both semaphores start at 0, so run() blocks until the first start is posted.
  sem_init(&runStart_, 0, 0);
  sem_init(&normalize_, 0, 0);
  alm_ = std::make_unique<AUDIO_LEVEL>(AlmInputs{
      [this](int load) { return GetCalGain(load); }, [this] { return GetDivBy20(); }, [] { return RevisionTwo(); },
      [this](int source) { return AlmCaptureId(source) != 0; }});

  // Every source starts with trigger level 0, mode 1, rise_fall 0 and hold-off 16.
  for (ScopeSource& s : sources_) {
    s.trigger.level = 0.0f;
    s.trigger.mode = 1;
    s.trigger.rise_fall = 0;
    s.trace.hold_off_time = 16;
  }
  sources_[SCOPE_DVM].state = 1;
  sources_[SCOPE_DVM].TDM_id = CaptureSourceId(dvmHandle_);
  // The DVM conversion depends on the board revision; revision 2 also clears div-by-20.
  if (RevisionTwo()) {
    sources_[SCOPE_DVM].conversion = kDvmConversion;
    if (dvm_ != nullptr) dvm_->SetDivBy20(0);
  } else {
    sources_[SCOPE_DVM].conversion = kDvmConversionOld;
  }
  sources_[SCOPE_DEMOD].conversion = kInitialDemodConversion;
  sources_[SCOPE_EXT_AUDIO].conversion = kInitialDemodConversion;
  sources_[SCOPE_FGEN].conversion = kInitialFgenConversion;

  // The tasks start only after the entries are set up; each started flag tells the destructor what
  // to stop.
  captureStarted_ = StartThread(&captureTask_, &CaptureEntry, this, kPriorityService) == 0;
  if (!captureStarted_) ERR_PRINT("ASSERT err, %s:%d\n", "DIGITIZER", 161);
  normalizeStarted_ = StartThread(&normalizeTask_, &NormalizeEntry, this, kPriorityService) == 0;
  if (!normalizeStarted_) ERR_PRINT("ASSERT err, %s:%d\n", "DIGITIZER", 164);
  overloadStarted_ = StartThread(&overloadTask_, &DVMOverloadEntry, this, kPriorityService) == 0;
  if (!overloadStarted_) ERR_PRINT("ASSERT err, %s:%d\n", "DIGITIZER", 170);
  alm_->Start(meterPool_.get());
}

DIGITIZER::~DIGITIZER() {
  // stopping_ is set first so that the capture loop leaves at its next check; the audio level
  // meter and its pool come off both captures before capture is disabled.
  stopping_.store(true);
  alm_->Stop();
  QueuePool(AlmCaptureId(0), meterPool_.get(), false);
  QueuePool(AlmCaptureId(1), meterPool_.get(), false);
  if (captureOn_.load() != 0) {
    route_.Disable();
    if (g_ParametricMaster != nullptr) g_ParametricMaster->Disable(dvmHandle_);
  }
  // The overload task leaves its wait when the device is interrupted and ends by itself.
  if (overloadStarted_) {
    {
      std::lock_guard<std::mutex> hold(irqMutex_);
      // The overload task is woken through its port and joined, because it ends by itself rather
      // than by StopThread.
      if (irqPort_) irqPort_->Interrupt();
    }
    pthread_join(overloadTask_, nullptr);
  }
  if (normalizeStarted_) StopThread(&normalizeTask_);
  if (captureStarted_) StopThread(&captureTask_);
  DetachScope(Current().TDM_id);
  // The semaphores are destroyed only after the tasks that wait on them are gone, and the route
  // parts are deleted last.
  sem_destroy(&runStart_);
  sem_destroy(&normalize_);
  if (g_ParametricMaster != nullptr && dvmHandle_ != nullptr) g_ParametricMaster->Release(dvmHandle_);
  if (dvm_ != nullptr) route_.RemoveAndDelete(dvm_);
  if (fifo_ != nullptr) route_.RemoveAndDelete(fifo_);
}

ScopeSource DIGITIZER::GetSourceEntry(int index) const {
  // An index out of range gives a value-initialised entry.
  if (index < 0 || index >= SCOPE_SOURCES) return ScopeSource{};
  return sources_[index];
}

uint32_t DIGITIZER::DvmCaptureId() const { return CaptureSourceId(dvmHandle_); }

float DIGITIZER::GetCalGain(int load) const {
  // A load outside the five calibrated ones takes the unit gain.
  if (load < 0 || load > 4) return 1.0f;
  return calGains_[load];
}

void DIGITIZER::QueuePool(uint32_t id, SPOOL_DATA* pool, bool add) {
  PARAMETRIC_THREAD* h = CaptureOf(id);
  // An id that names no live capture, or a missing master, leaves everything unchanged.
  if (h == nullptr || g_ParametricMaster == nullptr) return;
  if (add) {
    g_ParametricMaster->SetupAddQueue(h, pool);
  } else {
    g_ParametricMaster->SetupDelQueue(h, pool);
  }
}

void DIGITIZER::AttachScope(uint32_t id) { QueuePool(id, scopePool_.get(), true); }

void DIGITIZER::DetachScope(uint32_t id) { QueuePool(id, scopePool_.get(), false); }

// --- reports ---------------------------------------------------------------------------

void DIGITIZER::SendParam(int code, uint32_t value) {
  DISPATCHERTOOL(1).SendMsg_2uint(kScopeParam, static_cast<uint32_t>(code), value);
}

void DIGITIZER::SendEngineState() {
  int32_t words[kEngineStateWords];
  // Word 0 is the current index and the rest is the raw bytes of all entries; the static_assert
  // keeps the packet size tied to the array.
  words[0] = current_.load();
  static_assert(sizeof(sources_) == (kEngineStateWords - 1) * 4, "packed entries");
  std::memcpy(&words[1], sources_, sizeof(sources_));
  DISPATCHERTOOL(1).SendMsg_1intptr(kEngineState, kEngineStateWords, words);
}

void DIGITIZER::SendSourcesPresent() {
  int32_t bits = 0;
  // One bit per source that has a capture id; for example, sources 0 and 2 give 5.
  for (int k = 0; k < SCOPE_SOURCES; ++k)
    if (sources_[k].TDM_id != 0) bits |= 1 << k;
  DISPATCHERTOOL(1).SendMsg_1int(kSourcesPresent, bits);
}

void DIGITIZER::ConversionAdjust() {
  const int cur = current_.load();
  // Before revision 2, the DVM switches to software DC removal and the div-by-20 conversion;
  // revision 2 turns that off and applies the range option through SetDivBy20. Other sources are
  // left unchanged.
  if (!RevisionTwo()) {
    switch (cur) {
      case SCOPE_EXT_AUDIO:
        sources_[SCOPE_EXT_AUDIO].conversion = kAdjustedConversion;
        break;
      case SCOPE_FGEN:
        sources_[SCOPE_FGEN].conversion = kAdjustedConversion;
        break;
      case SCOPE_DVM:
        softDc_.store(true);
        sources_[SCOPE_DVM].conversion = kDvmConversionDiv20;
        break;
      default:
        break;
    }
    return;
  }
  switch (cur) {
    case SCOPE_EXT_AUDIO:
      sources_[SCOPE_EXT_AUDIO].conversion = kExtAudioConversionRev2;
      break;
    case SCOPE_FGEN:
      sources_[SCOPE_FGEN].conversion = kAdjustedConversion;
      break;
    case SCOPE_DVM:
      softDc_.store(false);
      SetDivBy20(sources_[SCOPE_DVM].range_option);
      break;
    default:
      break;
  }
}

void DIGITIZER::CouplingChoice() {
  const int cur = current_.load();
  ScopeSource& e = sources_[cur];
  int32_t word = 1;
  switch (cur) {
    case SCOPE_EXT_AUDIO:
      word = 1;
      e.coupling = 0;
      break;
    case SCOPE_FGEN:
      word = 2;
      e.coupling = 1;
      break;
    case SCOPE_DEMOD:
      // The demod coupling follows demodFlag_: when it is set, the word is 2 and the coupling is
      // 1.
      word = demodFlag_.load() ? 2 : 1;
      e.coupling = demodFlag_.load() ? 1 : 0;
      break;
    default:
      // On revision 2 the DVM sends 7 and keeps its coupling.
      if (RevisionTwo()) {
        word = 7;
      } else {
        word = 1;
        e.coupling = 0;
      }
      break;
  }
  DISPATCHERTOOL(1).SendMsg_1int(kCouplingChoice, word);
  SendParam(20, static_cast<uint32_t>(e.coupling));
}

int DIGITIZER::ReportSetting(int code) {
  ScopeSource& e = Current();
  // Only the listed codes send anything; every call returns 0.
  switch (code) {
    case 7:
      SendParam(7, static_cast<uint32_t>(e.trigger.rise_fall));
      break;
    case 8:
      SendParam(8, FloatWord(e.trigger.level));
      break;
    case 10:
      SendParam(10, static_cast<uint32_t>(e.trigger.mode));
      break;
    case 13:
      SendParam(13, FloatWord(e.vert_offset));
      break;
    case 15:
      SendParam(15, FloatWord(e.horiz_offset));
      break;
    case 16:
      SendParam(16, static_cast<uint32_t>(e.sweep_rate));
      break;
    case 17:
      // The conversion is adjusted before the vertical scale is reported.
      ConversionAdjust();
      SendParam(17, static_cast<uint32_t>(Current().vert_scale));
      break;
    case 18:
      SendParam(18, static_cast<uint32_t>(current_.load()));
      break;
    case 19:
      SendParam(19, static_cast<uint32_t>(points_.load()));
      break;
    case 20:
      CouplingChoice();
      break;
    case 21:
      SendParam(21, static_cast<uint32_t>(e.range_option));
      break;
    case 24:
      DISPATCHERTOOL(1).SendMsg_1int(kScopeStateReport, captureOn_.load());
      break;
    case 26:
      SendEngineState();
      // The engine state is followed by a bare parameter 26 message.
      DISPATCHERTOOL(1).SendMsg_1int(kScopeParam, 26);
      break;
    default:
      break;
  }
  return 0;
}

int DIGITIZER::ReportAll() {
  // Codes with no case stay silent, so only the listed settings and the engine state go out.
  for (int code = 0; code <= 24; ++code) ReportSetting(code);
  ReportSetting(26);
  return 0;
}

int DIGITIZER::EngineDebug() {
  SendEngineState();
  TRACE_PRINT("EngineDebug size packet: %x\n", kEngineStateWords);
  for (int k = 0; k < SCOPE_SOURCES; ++k) {
    const ScopeSource& s = sources_[k];
    TRACE_PRINT("EngineDebug source_list.state[%d]\n", k);
    TRACE_PRINT("TDM_id %d\n", static_cast<int>(s.TDM_id));
    TRACE_PRINT("state %d\n", s.state);
    TRACE_PRINT("vert_scale %d\n", s.vert_scale);
    TRACE_PRINT("sweep_rate %d\n", s.sweep_rate);
    TRACE_PRINT("trigger.level %f\n", static_cast<double>(s.trigger.level));
    TRACE_PRINT("trigger.mode %d\n", s.trigger.mode);
    TRACE_PRINT("trigger.rise_fall %d\n", s.trigger.rise_fall);
    TRACE_PRINT("coupling %d\n", s.coupling);
    TRACE_PRINT("trace.hold_off_time %d\n", s.trace.hold_off_time);
    TRACE_PRINT("trace.type %d\n", s.trace.type);
    TRACE_PRINT("trace.math %d\n", s.trace.math);
    TRACE_PRINT("conversion %f\n", static_cast<double>(s.conversion));
    TRACE_PRINT("vert_offset %f\n", static_cast<double>(s.vert_offset));
    TRACE_PRINT("horiz_offset %f\n", static_cast<double>(s.horiz_offset));
  }
  return 0;
}

void DIGITIZER::DumpTrace() {
  for (int i = 0; i < length_.load(); ++i) TRACE_PRINT("%f,\n", static_cast<double>(trace_[i]));
  TRACE_PRINT("\n");
}

void DIGITIZER::DumpRecord() {
  std::lock_guard<std::mutex> hold(recordMutex_);
  // blocks_ times kPoolWords samples, never more than the record holds.
  const int n = static_cast<int>(kPoolWords) * blocks_.load();
  for (int i = 0; i < n && i < static_cast<int>(kRecordSamples); ++i) TRACE_PRINT("%08d,\n", recordA_[i]);
  TRACE_PRINT("\n");
}

// --- setters -----------------------------------------------------------------------------

void DIGITIZER::ApplySweepRow(int code) {
  const SweepRow& row = SweepRowOf(code);
  blocks_.store(row.blocks);
  samples_.store(row.samples);
  points_.store(row.points);
  highRes_.store(row.highRes);
  if (row.length != 0) length_.store(row.length);
}

int DIGITIZER::SetSweepRate(int code) {
  ApplySweepRow(code);
  // The entry keeps the code as given, even when ApplySweepRow fell back to the default row.
  Current().sweep_rate = code;
  ReportSetting(19);
  ReportSetting(16);
  ReportSetting(26);
  return 0;
}

int DIGITIZER::SetVertScale(int v) {
  Current().vert_scale = v;
  ReportSetting(17);
  ReportSetting(26);
  return 0;
}

int DIGITIZER::SetVertOffset(float v) {
  Current().vert_offset = v;
  ReportSetting(13);
  ReportSetting(26);
  return 0;
}

int DIGITIZER::SetHorizOffset(float v) {
  Current().horiz_offset = v;
  ReportSetting(15);
  ReportSetting(26);
  return 0;
}

int DIGITIZER::SetTriggerLevel(float v) {
  Current().trigger.level = v;
  ReportSetting(8);
  ReportSetting(26);
  return 0;
}

int DIGITIZER::SetTriggerEdge(int v) {
  // Any value other than 1 is stored as 0, the value FindTrigger treats as falling.
  Current().trigger.rise_fall = v == 1 ? 1 : 0;
  ReportSetting(7);
  ReportSetting(26);
  return 0;
}

int DIGITIZER::SetTriggerMode(int v) {
  // Modes 0 and 2 are kept and anything else becomes 1.
  Current().trigger.mode = (v == 0 || v == 2) ? v : 1;
  ReportSetting(10);
  ReportSetting(26);
  return 0;
}

int DIGITIZER::SetTrigger(int mode, int edge, float level) {
  // Each setter reports on its own, so the engine state goes out three times.
  SetTriggerMode(mode);
  SetTriggerEdge(edge);
  SetTriggerLevel(level);
  return 0;
}

int DIGITIZER::SetRangeOption(int v) {
  // For the DVM the range option goes through SetDivBy20 instead.
  if (current_.load() == SCOPE_DVM) return SetDivBy20(v);
  Current().range_option = v;
  ReportSetting(21);
  ReportSetting(26);
  return 0;
}

int DIGITIZER::SetExtAudioLoad(int load) {
  // The audio level meter gets every load; the entry and the reports change only for loads 0..4.
  alm_->SetAudioLoad(load);
  if (load < 0 || load > 4) return 0;  // the five loads the input has
  sources_[SCOPE_EXT_AUDIO].range_option = load;
  if (current_.load() == SCOPE_EXT_AUDIO) {
    ReportSetting(21);
    ReportSetting(26);
  }
  return 0;
}

int DIGITIZER::SetHoldOff(int v) {
  Current().trace.hold_off_time = v;
  return 0;
}

int DIGITIZER::SetTraceType(int v) {
  Current().trace.type = v;
  return 0;
}

int DIGITIZER::SetTraceLength(int v) {
  // The float trace holds 768 points.
  if (v < 0) {
    ERR_PRINT("DIGITIZER::SetTraceLength %d refused\n", v);
    return -1;
  }
  // Example: 1000 is stored as kTraceMax.
  length_.store(std::min(v, static_cast<int>(kTraceMax)));
  return 0;
}

int DIGITIZER::SetPixX(int v) {
  pixX_.store(v);
  return 0;
}

int DIGITIZER::SetSkipCount(int v) {
  skip_.store(v);
  return 0;
}

int DIGITIZER::SetMeasureMode(int v) {
  measureMode_.store(v);
  return 0;
}

float DIGITIZER::SetDemodScale(float scale) {
  // Example: a scale of 2.5 gives 8388607/2.5, the initial demod conversion.
  sources_[SCOPE_DEMOD].conversion = kDemodFullScale / scale;
  return sources_[SCOPE_DEMOD].conversion;
}

int DIGITIZER::SetDemodTypeFlag(uint32_t type) {
  // Types 0..8 set the flag.
  demodFlag_.store(type <= 8 ? 1 : 0);
  return 0;
}

int DIGITIZER::ApplyCalValues(const float gains[5]) {
  for (int i = 0; i < 5; ++i) calGains_[i] = gains[i];
  return 0;
}

// --- capture state and sources -------------------------------------------------------------

int DIGITIZER::SetState(int on) {
  const int want = on > 0 ? 1 : 0;
  // Any positive value means on, and asking for the state already in force does nothing.
  if (captureOn_.load() == want) return 0;
  if (want) {
    AttachScope(Current().TDM_id);
    route_.Enable();
    if (g_ParametricMaster != nullptr) g_ParametricMaster->Enable(dvmHandle_, kDvmCaptureWords);
    // The run state is 1 before the post, so the woken run() sees a start.
    runState_.store(1);
    captureOn_.store(1);
    sem_post(&runStart_);
  } else {
    DetachScope(Current().TDM_id);
    route_.Disable();
    if (g_ParametricMaster != nullptr) g_ParametricMaster->Disable(dvmHandle_);
    runState_.store(2);
    captureOn_.store(0);
  }
  return 0;
}

int DIGITIZER::SetSource(int index) {
  if (index < 0 || index >= SCOPE_SOURCES) {
    ERR_PRINT("DIGITIZER::SetSource err %d %d\n", index, current_.load());
    return -1;
  }
  // While running, the old source's capture loses the scope pool before the switch and the new one
  // gains it after.
  if (runState_.load() == 1) DetachScope(Current().TDM_id);
  Current().state = 0;
  sources_[index].state = 1;
  current_.store(index);
  SetSweepRate(sources_[index].sweep_rate);
  if (runState_.load() == 1) AttachScope(sources_[index].TDM_id);
  if (index == SCOPE_DVM) {
    SetCoupling(sources_[SCOPE_DVM].coupling);
  } else if (index == SCOPE_EXT_AUDIO) {
    // The external audio load goes to destination 0 when that source is selected.
    DISPATCHERTOOL(0).SendMsg_1int(kAudioSetSource, sources_[SCOPE_EXT_AUDIO].range_option);
  }
  ReportAll();
  return 0;
}

int DIGITIZER::SetSourceHandle(int index, uint32_t id) {
  // Index 0, the DVM, keeps the handle the constructor set.
  if (index < 1 || index >= SCOPE_SOURCES) return -1;
  ScopeSource& e = sources_[index];
  if (id == 0) DetachScope(e.TDM_id);
  if (id != e.TDM_id) QueuePool(e.TDM_id, meterPool_.get(), false);
  // Capture restarts when the current, running source receives its first handle.
  const bool restart = e.TDM_id == 0 && index == current_.load() && captureOn_.load() != 0;
  e.TDM_id = id;
  if (id == 0) e.state = 0;
  SendSourcesPresent();
  if (restart) {
    SetState(0);
    SetState(1);
  }
  // The audio level meter is cycled off and on so that it picks up the new ids.
  SetAlmState(0);
  SetAlmState(1);
  return 0;
}

int DIGITIZER::RestoreEngineState(const uint32_t* words) {
  uint32_t ids[SCOPE_SOURCES];
  for (int k = 0; k < SCOPE_SOURCES; ++k) ids[k] = sources_[k].TDM_id;
  SetState(0);
  const int restored = static_cast<int32_t>(words[0]);
  std::memcpy(sources_, &words[1], sizeof(sources_));
  // The capture ids are local handles, so they survive the restore; capture stays stopped
  // afterwards.
  for (int k = 0; k < SCOPE_SOURCES; ++k) sources_[k].TDM_id = ids[k];
  // The entries' state flags follow the source that is current now (a
  // refused index keeps the previous one).
  const int keep = current_.load();
  for (int k = 0; k < SCOPE_SOURCES; ++k) sources_[k].state = k == keep ? 1 : 0;
  SetSource(restored);
  return 0;
}

// --- single point and text trace ----------------------------------------------------------

float DIGITIZER::GetTraceValue(int index) {
  // The request is posted, then values_ is polled up to kValuePolls times for ProduceTrace's
  // answer. An index beyond points_ or a timeout gives 0, and the request is cleared either way.
  if (index < 0 || index >= points_.load()) return 0.0f;
  requested_.store(index);
  float value = 0.0f;
  bool got = false;
  for (int poll = 0; poll < kValuePolls; ++poll) {
    if (values_->EmptyState() == 1) {
      got = values_->GetQueue(&value) == 0;
      break;
    }
    platform::SleepMicros(kValuePollMicros);
  }
  requested_.store(-1);
  return got ? value : 0.0f;
}

const char* DIGITIZER::formatHighResTrace() {
  text_[0] = '\0';
  std::lock_guard<std::mutex> hold(recordMutex_);
  const int n = samples_.load();
  // Each field takes at most 9 characters, so h is capped at kTextBytes/10.
  const int h = std::min(highRes_.load(), static_cast<int>(kTextBytes / 10));
  const float conversion = Current().conversion;
  ReduceRecord(recordB_.data(), n, h);
  size_t used = 0;
  for (int i = 0; i < h; ++i) {
    char field[10];
    int rc = std::snprintf(field, sizeof field, i == 0 ? "%3.4f" : ",%3.4f",
                           static_cast<double>(static_cast<float>(recordB_[i]) / conversion));
    if (rc < 0) {
      ERR_PRINT("%s:%d snprintf rc: %d\n", "formatHighResTrace", i == 0 ? 838 : 853, -1);
      break;
    }
    size_t len = std::strlen(field);  // a value longer than 9 characters is cut to 9
    // Stops before a field that would not fit along with the terminator.
    if (used + len + 1 > text_.size()) break;
    std::memcpy(text_.data() + used, field, len);
    used += len;
    text_[used] = '\0';
  }
  return text_.data();
}

// --- the trace pipeline ----------------------------------------------------------------------

void DIGITIZER::ReduceRecord(int32_t* record, int n, int m) {
  // Runs only when each group would hold at least two samples.
  if (m > 0 && n / m > 1) decimateY(record, n, m);
}

void DIGITIZER::decimateY(int32_t* record, int n, int m) {
  // Each group of k = n/m samples becomes the sample with the largest magnitude, sign kept, and
  // the first of any tie wins. Example: n 3072 and m 768 give k 4, and {3, -7, 5, 7} gives -7.
  const int k = m > 0 ? n / m : 0;
  if (k <= 1) {
    ERR_PRINT("DIGITIZER::decimateY nothing to decimate %d %d %d \n", n, m, k);
    return;
  }
  for (int j = 0; j < m; ++j) {
    const int32_t* group = record + static_cast<ptrdiff_t>(j) * k;
    int32_t best = group[0];
    // The magnitude is 64-bit, so negating the most negative 32-bit sample cannot overflow.
    int64_t bestMag = best < 0 ? -static_cast<int64_t>(best) : best;
    for (int i = 1; i < k; ++i) {
      int64_t mag = group[i] < 0 ? -static_cast<int64_t>(group[i]) : group[i];
      if (mag > bestMag) {
        bestMag = mag;
        best = group[i];
      }
    }
    record[j] = best;
  }
  for (int i = m + 1; i < n; ++i) record[i] = 0;
}

int DIGITIZER::FindTrigger(const float* f, int count, float level, int rising) {
  // Returns the first index where a step in the chosen direction crosses the level, or -1.
  // Example: level 0 with rising 1 and f {-1, 1} gives 1.
  for (int i = 1; i < count; ++i) {
    const bool up = f[i] > f[i - 1];
    if ((up ? 1 : 0) != rising) continue;
    if (up ? (f[i] >= level && f[i - 1] < level) : (f[i] <= level && f[i - 1] > level)) return i;
  }
  return -1;
}

int DIGITIZER::CountZeroCrossings(const int32_t* record, int n, float conversion) {
  if (n < 2) return 0;
  int crossings = 0;
  float previous = static_cast<float>(record[0]) / conversion;
  for (int i = 1; i < n; ++i) {
    const float s = static_cast<float>(record[i]) / conversion;
    // A run through zero counts once; {-1, 0, 2} counts one crossing, at 2.
    if ((s > 0 && previous <= 0) || (s < 0 && previous >= 0)) ++crossings;
    previous = s;
  }
  return crossings;
}

float DIGITIZER::Source0Offset(float mean) {
  // In software DC mode the block's mean is stored and used; otherwise the stored offset is used,
  // times 20 in div-by-20 mode.
  if (softDc_.load()) {
    dcOffset_.store(mean);
    return mean;
  }
  return GetDivBy20() ? 20.0f * dcOffset_.load() : dcOffset_.load();
}

float DIGITIZER::Source2Gain() const {
  const int load = sources_[SCOPE_EXT_AUDIO].range_option;
  const float g = GetCalGain(load);
  // Load 4 gets ten times its calibrated gain.
  return load == 4 ? g * 10.0f : g;
}

bool DIGITIZER::ProduceTrace() {
  const int cur = current_.load();
  const ScopeSource& e = sources_[cur];
  const float conversion = e.conversion;
  const int n = std::min(samples_.load(), static_cast<int>(kRecordSamples));
  const int length = length_.load();
  const int points = points_.load();
  int32_t* a = recordA_.data();

  // The measure modes report on the raw record before decimation.
  switch (measureMode_.load()) {
    case 1:
      DISPATCHERTOOL(0).SendMsg_1int(kZeroCrossings, CountZeroCrossings(a, n, conversion));
      break;
    case 2: {
      float best = -1000000.0f;
      for (int i = 0; i < n; ++i) best = std::max(best, static_cast<float>(a[i]) / conversion);
      DISPATCHERTOOL(0).SendMsg_1float(kTraceMaxReading, best);
      break;
    }
    case 3: {
      float best = 1000000.0f;
      for (int i = 0; i < n; ++i) best = std::min(best, static_cast<float>(a[i]) / conversion);
      DISPATCHERTOOL(0).SendMsg_1float(kTraceMinReading, best);
      break;
    }
    default:
      break;
  }

  // The record is reduced to 3*length points, and the trigger is searched in the middle third.
  ReduceRecord(a, n, 3 * length);
  float* f = trace_.data();
  for (int i = 0; i < length; ++i) f[i] = static_cast<float>(a[length + i]) / conversion;

  float offset = 0.0f;
  float gain = 1.0f;
  if (cur == SCOPE_DVM) {
    float mean = 0.0f;
    if (softDc_.load() && length > 0) {
      double sum = 0.0;
      for (int i = 0; i < length; ++i) sum += f[i];
      mean = static_cast<float>(sum / length);
    }
    offset = Source0Offset(mean);
    for (int i = 0; i < length; ++i) f[i] -= offset;
  } else if (cur == SCOPE_EXT_AUDIO) {
    gain = Source2Gain();
    for (int i = 0; i < length; ++i) f[i] *= gain;
  }

  const int hit = FindTrigger(f, length, e.trigger.level, e.trigger.rise_fall);
  int start = 0;
  if (hit >= 0) {
    // The start places the trigger half the display points into the output.
    start = length + hit - points / 2;
    // Single mode stops the capture once a trigger is found.
    if (e.trigger.mode == 2) SetState(0);
  } else if (e.trigger.mode == 1) {
    start = kAutoStart;
  } else {
    // Normal mode with no trigger produces no trace, so run() captures again.
    return false;
  }
  // A trace length below half the display points would start before the record.
  start = std::max(start, 0);

  for (int j = 0; j < length; ++j) {
    float v = static_cast<float>(a[start + j]) / conversion;
    if (cur == SCOPE_DVM) v -= offset;
    if (cur == SCOPE_EXT_AUDIO) v *= gain;
    f[j] = v;
  }
  const int want = requested_.load();
  if (want >= 0 && want < static_cast<int>(kTraceMax)) {
    float value = f[want];
    values_->PutQueue(&value);
    requested_.store(-1);
  }
  DISPATCHERTOOL(1).SendMsg_1floatptr(kTrace, static_cast<uint32_t>(std::min(points, static_cast<int>(kTraceMax))),
                                      f);
  return true;
}

// --- the capture task ------------------------------------------------------------------------

void* DIGITIZER::CaptureEntry(void* self) {
  static_cast<DIGITIZER*>(self)->run();
  return nullptr;
}

bool DIGITIZER::CaptureBlocks() {
  // The block count is limited by what the record holds. A failed take skips that block without
  // moving position, and false is returned only when stopping.
  const int blocks = std::min(blocks_.load(), static_cast<int>(kRecordSamples / kBlockSamples));
  size_t position = 0;
  for (int b = 0; b < blocks; ++b) {
    uint32_t* buffer = nullptr;
    if (scopePool_->GetFilledBuffer(&buffer) != 0 || buffer == nullptr) {
      TRACE_PRINT("DIGITIZER::run SpoolData error\n");
      platform::SleepMicros(kIdleMicros);
      if (stopping_.load()) return false;
      continue;
    }
    {
      std::lock_guard<std::mutex> hold(recordMutex_);
      const int32_t* samples = reinterpret_cast<const int32_t*>(buffer + 1);
      // Both records get the same samples under the lock; recordB_ is the copy that
      // formatHighResTrace decimates.
      std::memcpy(recordA_.data() + position, samples, kBlockSamples * sizeof(int32_t));
      std::memcpy(recordB_.data() + position, samples, kBlockSamples * sizeof(int32_t));
    }
    scopePool_->FreeBuffer(buffer);
    position += kBlockSamples;
    ++blockCounter_;
  }
  return true;
}

void DIGITIZER::run() {
  blockCounter_ = 0;
  captureNext_ = false;
  // The run state starts at 2 (stopped) with the object; a start made before
  // this thread got here stands.
  while (WaitWhileStopped(GATE_DIGITIZER)) {
    if (stopping_.load()) break;
    if (runState_.load() == 2) {
      // Starts that came while stopped wake the task once. The wait comes
      // before the drain, so a start posted just before it is not lost.
      sem_wait(&runStart_);
      while (sem_trywait(&runStart_) == 0) {
      }
      if (stopping_.load()) break;
      if (runState_.load() != 1) {
        platform::SleepMicros(kIdleMicros);
        continue;
      }
    }
    if (Current().trigger.mode != 2) {
      // Outside single mode, blocks are taken and dropped until the counter passes skip_. Example:
      // skip 2 from a counter of 0 drops three blocks before a capture.
      if (blockCounter_ > skip_.load()) {
        blockCounter_ = 0;
        captureNext_ = true;
      } else if (!captureNext_) {
        uint32_t* buffer = nullptr;
        if (scopePool_->GetFilledBuffer(&buffer) != 0 || buffer == nullptr) {
          ERR_PRINT("DIGITIZER::run SpoolData error\n");
          platform::SleepMicros(kIdleMicros);
          continue;
        }
        scopePool_->FreeBuffer(buffer);
        ++blockCounter_;
        continue;
      }
    } else {
      captureNext_ = true;
    }
    if (!CaptureBlocks()) break;
    // captureNext_ is cleared only after a trace is sent, so an untriggered normal sweep is
    // captured again at once.
    if (ProduceTrace()) captureNext_ = false;
  }
}
