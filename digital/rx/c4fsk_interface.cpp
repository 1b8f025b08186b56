/*
 * Builds and runs the four-level FSK receive front end. The constructor allocates two sample
 * pools, the window and pick-phase tables, seven protocol demodulators, and a TDM route of two
 * down-converter channels feeding two FIFOs captured by the parametric master. It then registers
 * itself as the process-wide instance, installs the IF and normalisation hooks and starts three
 * worker threads. Protocol changes go through SwitchDemodState, which selects the protocol's
 * demodulator, adjusts the AGC and, under demod_mutex, either arms the routed capture path or
 * wires FIFO 3 straight to the PTC input. Config216 reloads the down-converter program around an
 * off/on switch, and the recorder calls forward to the current protocol's recorder.
 */
#include "digital/rx/c4fsk_interface.h"

#include <cstdio>
#include <new>

#include "digital/demod/arc/arc_demod.h"
#include "digital/demod/aribt98/aribt98_demod.h"
#include "digital/demod/core/receive_steps.h"
#include "digital/demod/dmr/dmr_demod.h"
#include "digital/demod/dpmr/dpmr_demod.h"
#include "digital/demod/nxdn/nxdn_demod.h"
#include "digital/demod/p25/p25_demod.h"
#include "digital/demod/ptc/ptc_demod.h"
#include "framework/command_codes.h"
#include "framework/dispatcher_tool.h"
#include "framework/fpga.h"
#include "framework/log.h"
#include "framework/message.h"
#include "framework/spool_data.h"
#include "framework/thread.h"
#include "hardware/parametric_master.h"
#include "hardware/tdm_dwn_cnvtr.h"
#include "hardware/tdm_fifo_read.h"
#include "hardware/tdm_route.h"
#include "rf/agc.h"
#include "rf/demod.h"
#include "rf/demod_neighbours.h"
#include "rf/if_hooks.h"
#include "setup/normalize_neighbours.h"

// Set only by a constructor when empty and cleared only by the instance it holds; the hooks and
// normalisation ops reach the receiver through it.
std::atomic<C4FSK_INTERFACE*> g_C4fskInterface{nullptr};
// SwitchOnRouted sets both path flags to 1 and SwitchOnPtc clears both.
std::atomic<int> g_C4fskFreqPathEnable{1};
std::atomic<int> g_C4fskMagPathEnable{1};

// Owned by the interface: created in CreateDemodulators, deleted and nulled in DeleteDemodulators;
// any may be null after a failed allocation, hence the null checks throughout.
P25_DEMOD* P25Demod = nullptr;
PTC_DEMOD* PTCDemod = nullptr;
DPMR_DEMOD* DPMRDemod = nullptr;
DMR_DEMOD* DMRDemod = nullptr;
ARIBT98_DEMOD* ARIBT98Demod = nullptr;
NXDN_DEMOD* NXDNDemod = nullptr;
ARC_DEMOD* ARCDemod = nullptr;

using namespace c4fsk;

namespace {

DISPATCHERTOOL Peer() { return DISPATCHERTOOL(DEST_PEER); }

// Slot of a protocol in the interface's demodulator table.
int SlotIndex(int protocol) {
  const DemodProtocol p = NormalizeProtocol(protocol);
  // ARC takes slot 6; every other protocol uses its normalised value as the index.
  return p == kProtocolArc ? 6 : static_cast<int>(p);
}

// Display intervals (constellation, second, ramp, eye) and the synchronisation limit.
struct DisplaySettings {
  uint16_t constellation;
  uint16_t others;
  float syncLimit;
};
// dPMR and ARC use 30, ARIB T98 40, PTC 3 for the constellation and 40 for the rest; only the
// default protocols get the 800 synchronisation limit instead of 100.
DisplaySettings DisplayFor(DemodProtocol p) {
  switch (p) {
    case kProtocolDpmr:
    case kProtocolArc:
      return {30, 30, 100.0f};
    case kProtocolAribT98:
      return {40, 40, 100.0f};
    case kProtocolPtc:
      return {3, 40, 100.0f};
    default:  // P25, DMR, NXDN
      return {40, 40, 800.0f};
  }
}

// FIFO n's slot field of the slot-select word.
constexpr uint32_t kSlotField = 0x3Fu;
// Example: FIFO 3 gives shift 24, so bits 24 to 29 are replaced and bits 30 and 31 of that byte
// survive; slot bits above six are dropped.
uint32_t WithFifoSlot(uint32_t word, int fifo, uint32_t slot) {
  const int shift = 8 * fifo;
  return (word & ~(kSlotField << shift)) | ((slot & kSlotField) << shift);
}
// FIFO 3 on the PTC input and FIFOs 0-2 off; the top two bits of every byte kept.
uint32_t PtcSlotWord(uint32_t word) {
  // The mask keeps bits 6 and 7 of every byte, and the four slot fields are then written over the
  // cleared low bits.
  return (word & 0xC0C0C0C0u) | (kFifo3PtcInput << 24) | (kFifoSlotOff << 16) | (kFifoSlotOff << 8) | kFifoSlotOff;
}

// What the receiver and the normalisation procedure call directly.
void IfHook(double mhz) {
  // Does nothing while no interface is registered.
  if (C4FSK_INTERFACE* fe = g_C4fskInterface.load()) fe->SetIfFreq(mhz);
}
// Static storage, so the pointer given to SetC4fskRxOps stays valid; each op is a no-op without a
// registered interface.
const nml::C4fskRxOps kNormalizeOps = {
    [](int protocol, int on) {
      if (C4FSK_INTERFACE* fe = g_C4fskInterface.load()) fe->SetDemodState(protocol, on);
    },
    [](int rate) {
      if (C4FSK_INTERFACE* fe = g_C4fskInterface.load()) fe->SetPtcRate(rate);
    },
    [] {
      if (C4FSK_INTERFACE* fe = g_C4fskInterface.load()) fe->ApplyFreqCorrection();
    }};

template <class T>
T* Create(const DEMOD_PARAMS& block, int line) {
  // A failed allocation is logged with the caller's line and returns null; construction carries on
  // with that demodulator missing.
  T* d = new (std::nothrow) T(&block);
  if (d == nullptr) LogPrint(LOG_ERROR, "ASSERT err, %s:%d\n", "C4FSK_INTERFACE", line);
  return d;
}

}  // namespace

// Examples: NXDN at 2400 gives 25 and any other rate 26; PTC at 8000 gives 31, at 16000 32 and any
// other rate 33; P25 and unknown protocols fall to 21.
int c4fsk::ConfigIndexFor(int protocol, int nxdnRate, int ptcRate) {
  switch (NormalizeProtocol(protocol)) {
    case kProtocolDmr:
      return 22;
    case kProtocolDpmr:
      return 23;
    case kProtocolAribT98:
      return 24;
    case kProtocolNxdn:
      return nxdnRate == 2400 ? 25 : 26;
    case kProtocolPtc:
      return ptcRate == 8000 ? 31 : ptcRate == 16000 ? 32 : 33;
    case kProtocolArc:
      return 34;
    default:
      return 21;
  }
}

// ---- Construction and destruction ----

C4FSK_INTERFACE::C4FSK_INTERFACE() {
  // A failed pool allocation is reported but construction continues.
  poolA_ = new (std::nothrow) SPOOL_DATA(kPoolBuffers, kPoolBufferWords, kPoolHeaderWords);
  poolB_ = new (std::nothrow) SPOOL_DATA(kPoolBuffers, kPoolBufferWords, kPoolHeaderWords);
  if (poolA_ == nullptr || poolB_ == nullptr) ASSERT_ERR("C4FSK_INTERFACE");

  route_ = new TDM_ROUTE;
  for (auto& w : status_) w.store(0);
  // The pick-phase table must be built before CreateDemodulators, whose shared tables point at it.
  BuildPickPhaseTable(indexTable_.data());

  const uint32_t* sources[3] = {ReferenceSequence1(), ReferenceSequence2(), ReferenceSequence3()};
  // A window table that cannot be allocated stays null and is skipped; WindowTable then returns
  // null for it.
  for (int t = 0; t < 3; ++t) {
    windowTables_[t] = new (std::nothrow) uint32_t[kWindowTableWords];
    if (windowTables_[t] == nullptr) {
      ASSERT_ERR("C4FSK_INTERFACE");
      continue;
    }
    BuildWindowTable(sources[t], windowTables_[t]);
  }

  C4FSK_INTERFACE* none = nullptr;
  // Registers only when no interface is registered yet; a second instance leaves the first in
  // place.
  g_C4fskInterface.compare_exchange_strong(none, this);

  CreateDemodulators();
  // Demodulators must exist before this slot lookup; P25 is current at start.
  current_.store(slots_[SlotIndex(kProtocolP25)].demod);
  BuildRoute();
  // Must follow BuildRoute, which sets ch0_; ApplyFreqCorrection then pushes a zero offset through
  // it.
  freqCorrection_ = ch0_;
  ApplyFreqCorrection();

  // The hooks go in before the threads start and are the first things the destructor removes.
  rec::SetC4fskIfHook(&IfHook);
  nml::SetC4fskRxOps(&kNormalizeOps);
  StartThreads();
}

void C4FSK_INTERFACE::CreateDemodulators() {
  // All seven demodulators share the work area, pick-phase table, first reference sequence and
  // first window table, all owned by this object.
  const DemodSharedTables shared{workArea_.data(), indexTable_.data(), ReferenceSequence1(), windowTables_[0]};
  // In the order dPMR, ARC, ARIB T98, P25, PTC, DMR, NXDN.
  DPMRDemod = Create<DPMR_DEMOD>(DemodParamsFor(kProtocolDpmr, shared), __LINE__);
  ARCDemod = Create<ARC_DEMOD>(DemodParamsFor(kProtocolArc, shared), __LINE__);
  ARIBT98Demod = Create<ARIBT98_DEMOD>(DemodParamsFor(kProtocolAribT98, shared), __LINE__);
  P25Demod = Create<P25_DEMOD>(DemodParamsFor(kProtocolP25, shared), __LINE__);
  PTCDemod = Create<PTC_DEMOD>(DemodParamsFor(kProtocolPtc, shared), __LINE__);
  DMRDemod = Create<DMR_DEMOD>(DemodParamsFor(kProtocolDmr, shared), __LINE__);
  NXDNDemod = Create<NXDN_DEMOD>(DemodParamsFor(kProtocolNxdn, shared), __LINE__);
  TRACE_PRINT("Ptrs are 0x%X, 0x%X, 0x%X, 0x%X, 0x%X, 0x%X, 0x%X\n",
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(DPMRDemod)),
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(ARIBT98Demod)),
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(P25Demod)),
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(PTCDemod)),
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(DMRDemod)),
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(NXDNDemod)),
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(ARCDemod)));

  // Converts each demodulator to its recorder base; PTC gets no recorder, so recorder calls on PTC
  // return their fallback values.
  auto recorder = [](auto* d) -> PacketRecorderInterface* { return d; };
  slots_[SlotIndex(kProtocolP25)] = {P25Demod, recorder(P25Demod)};
  slots_[SlotIndex(kProtocolDmr)] = {DMRDemod, recorder(DMRDemod)};
  slots_[SlotIndex(kProtocolDpmr)] = {DPMRDemod, recorder(DPMRDemod)};
  slots_[SlotIndex(kProtocolAribT98)] = {ARIBT98Demod, recorder(ARIBT98Demod)};
  slots_[SlotIndex(kProtocolNxdn)] = {NXDNDemod, recorder(NXDNDemod)};
  slots_[SlotIndex(kProtocolPtc)] = {PTCDemod, nullptr};
  slots_[SlotIndex(kProtocolArc)] = {ARCDemod, recorder(ARCDemod)};
}

void C4FSK_INTERFACE::BuildRoute() {
  // Channel 0 carries the frequency slot and channel 1 the magnitude slot, each with its own FIFO
  // reader.
  ch0_ = route_->ManageSet<TDM_DWN_CNVTR_DEF>(0u, kFreqSlot);
  ch1_ = route_->ManageSet<TDM_DWN_CNVTR_DEF>(1u, kMagSlot);
  fifo0_ = route_->ManageSet<TDM_FIFO_READ_DEF>();
  fifo1_ = route_->ManageSet<TDM_FIFO_READ_DEF>();
  // Any missing element stops here, before connecting, and leaves both captures null.
  if (ch0_ == nullptr || ch1_ == nullptr || fifo0_ == nullptr || fifo1_ == nullptr) {
    ASSERT_ERR("C4FSK_INTERFACE");
    return;
  }
  route_->Connect(ch0_, fifo0_);
  route_->Connect(ch1_, fifo1_);
  // Captures are taken only when a parametric master exists; a missing capture is reported, not
  // fatal.
  if (PARAMETRIC_MASTER* pm = g_ParametricMaster) {
    captureA_ = pm->Grabe(fifo0_);
    captureB_ = pm->Grabe(fifo1_);
  }
  if (captureA_ == nullptr || captureB_ == nullptr) ASSERT_ERR("C4FSK_INTERFACE");
}

void C4FSK_INTERFACE::StartThreads() {
  void* (*entries[3])(void*) = {&PostProcessTDM_Freq, &PostProcessTDM, &FifoReaderTask};
  for (int t = 0; t < 3; ++t) {
    // threadStarted_ records which threads started, so the destructor stops only those.
    if (StartThread(&threads_[t], entries[t], this, kPriorityDigitalFrontEnd) == 0)
      threadStarted_[t] = true;
    else
      ASSERT_ERR("C4FSK_INTERFACE");
  }
}

C4FSK_INTERFACE::~C4FSK_INTERFACE() {
  TRACE_PRINT("~C4FSK_INTERFACE");
  // Hooks are removed first so no outside call reaches an object being torn down; threads stop
  // before the route, pools and demodulators they use are taken away.
  nml::SetC4fskRxOps(nullptr);
  rec::SetC4fskIfHook(nullptr);
  for (int t = 0; t < 3; ++t)
    if (threadStarted_[t]) StopThread(&threads_[t]);
  route_->Disable();
  storage_.store(nullptr);
  if (PARAMETRIC_MASTER* pm = g_ParametricMaster) {
    // Captures are released before their FIFOs are removed from the route.
    if (captureA_ != nullptr) pm->Release(captureA_);
    if (captureB_ != nullptr) pm->Release(captureB_);
  }
  if (fifo0_ != nullptr) route_->RemoveAndDelete(fifo0_);
  if (fifo1_ != nullptr) route_->RemoveAndDelete(fifo1_);
  DeleteDemodulators();
  delete route_;
  delete poolB_;
  delete poolA_;
  for (uint32_t*& table : windowTables_) {
    delete[] table;
    table = nullptr;
  }
  C4FSK_INTERFACE* self = this;
  // Deregisters only if this instance is the one registered.
  g_C4fskInterface.compare_exchange_strong(self, nullptr);
}

void C4FSK_INTERFACE::DeleteDemodulators() {
  // current_ and the slots are cleared before deletion so lookups see null rather than a freed
  // demodulator.
  current_.store(nullptr);
  slots_ = {};
  delete P25Demod;
  P25Demod = nullptr;
  delete PTCDemod;
  PTCDemod = nullptr;
  delete DPMRDemod;
  DPMRDemod = nullptr;
  delete ARCDemod;
  ARCDemod = nullptr;
  delete DMRDemod;
  DMRDemod = nullptr;
  delete ARIBT98Demod;
  ARIBT98Demod = nullptr;
  delete NXDNDemod;
  NXDNDemod = nullptr;
}

// ---- Lookups and the status block ----

const C4FSK_INTERFACE::Slot& C4FSK_INTERFACE::SlotFor(int protocol) const { return slots_[SlotIndex(protocol)]; }
DIGITAL_DEMOD* C4FSK_INTERFACE::DemodFor(int protocol) const { return SlotFor(protocol).demod; }
PacketRecorderInterface* C4FSK_INTERFACE::RecorderFor(int protocol) const { return SlotFor(protocol).recorder; }

// Out-of-range indices give null.
const uint32_t* C4FSK_INTERFACE::WindowTable(int n) const { return n >= 0 && n < 3 ? windowTables_[n] : nullptr; }

// Out-of-range indices read as 0, and writes to them are ignored.
uint32_t C4FSK_INTERFACE::StatusWord(int i) const { return i >= 0 && i < kStatusWords ? status_[i].load() : 0; }
void C4FSK_INTERFACE::SetStatusWord(int i, uint32_t value) {
  if (i >= 0 && i < kStatusWords) status_[i].store(value);
}
// The word's bits are reinterpreted as a float through WordFloat, not converted.
float C4FSK_INTERFACE::StatusFloat(int i) const { return WordFloat(StatusWord(i)); }
void C4FSK_INTERFACE::SetStatusFloat(int i, float value) { SetStatusWord(i, FloatWord(value)); }

void C4FSK_INTERFACE::SendStatus() {
  int32_t words[kStatusWords];
  // Each word is loaded atomically, but the block as a whole is not a single snapshot.
  for (int i = 0; i < kStatusWords; ++i) words[i] = static_cast<int32_t>(status_[i].load());
  Peer().SendMsg_1intptr(RX_STATUS, kStatusWords, words);
}

bool C4FSK_INTERFACE::ServeBurstReset() {
  // The power threshold is copied into burst_ on every call, reset or not.
  burst_.threshold = powerThreshold_.load(std::memory_order_relaxed);
  // exchange takes the request and clears it at once, so any number of requests made before this
  // call yield one restart.
  if (!burstResetRequest_.exchange(false, std::memory_order_acq_rel)) return false;
  burst_.Restart();
  return true;
}

void C4FSK_INTERFACE::WaitForPtcOrBurstReset() {
  // Wakes left from earlier changes are dropped first; one posted after the
  // look below ends the wait at once.
  while (sem_trywait(&readerWake_.sem) == 0) {
  }
  while (!PtcRunning() && !burstResetRequest_.load(std::memory_order_acquire)) sem_wait(&readerWake_.sem);
}

// ---- Protocol switch ----

void C4FSK_INTERFACE::SetDemodState(int protocol, int on) { SwitchDemodState(protocol, on, true); }

void C4FSK_INTERFACE::SwitchDemodState(int protocol, int on, bool handOver) {
  const int p = NormalizeProtocol(protocol);
  // Any nonzero on counts as 1.
  const int want = on != 0 ? 1 : 0;
  TRACE_PRINT("C4FSK_INTERFACE::SetDemodState %d, %d %d %d\n", protocol_.load(), protocol, state_.load(), on);

  // Turning off a protocol other than the running one first shuts down the running demodulator;
  // turning off the running protocol is left to SwitchOff below.
  if (state_.load() == 1 && want == 0 && p != protocol_.load()) {
    TRACE_PRINT("gonna shut off our current demod ");
    ShutDownCurrent();
  }

  // The protocol is selected even when switching off, so current_ follows p either way.
  SelectProtocol(p);
  DIGITAL_DEMOD* d = current_.load();

  AGC* agc = g_Agc.load();
  const bool isPtc = d != nullptr && d == static_cast<DIGITAL_DEMOD*>(PTCDemod);
  const bool isDmr = d != nullptr && d == static_cast<DIGITAL_DEMOD*>(DMRDemod);
  // The PTC receiver sets the receive level itself: the receiver's gain
  // control goes off and to manual whenever PTC is switched on, from off as
  // well. Left running, its automatic strategy reads the bursts' gaps as too
  // little signal and walks the gain up under the bursts until the next reset.
  const bool ptcOn = isPtc && want == 1;
  // DMR takes this branch only while the receiver is on and the AGC state is 1; then the AGC mode
  // is set to manual and the stored mode reapplied.
  if (agc != nullptr && (state_.load() == 1 || ptcOn) && (isPtc || (isDmr && agc->get_state() == 1))) {
    if (isPtc) {
      agc->set_amp_mode(1);
      agc->set_state(0);
    }
    agc->set_mode(0, 0);
    C4FSKSetRciAGCMode(agcMode_.load());
  }

  // Already in the requested state: switching on again only repeats the frequency correction,
  // switching off only releases the program hold.
  if (state_.load() == want) {
    TRACE_PRINT("SetDemodState already set up");
    if (want == 1) ApplyFreqCorrection();
    if (want == 0 && handOver) ReleaseProgram();
    return;
  }

  // The program hold is taken before switching on, so an analog type load cannot replace the
  // program under a running receiver.
  if (want == 1) HoldProgram();
  {
    std::lock_guard<std::mutex> hold(demod_mutex);
    if (want == 0) {
      SwitchOff(p);
    } else if (isPtc) {
      SwitchOnPtc(d);
    } else if (d != nullptr) {
      SwitchOnRouted(d);
    }
    // The state first: the manual PTC level applies only to a receiver that is on.
    state_.store(want);
    // Any stored mode other than 1 is applied as 0, which reapplies the stored level to a running
    // PTC receiver.
    C4FSKSetRciAGCMode(agcMode_.load() == 1 ? 1 : 0);
  }
  // With handOver false, as from Config216, the hold stays until the caller switches back.
  if (want == 0 && handOver) ReleaseProgram();
}

void C4FSK_INTERFACE::HoldProgram() {
  std::lock_guard<std::mutex> program(TDM_DWN_CNVTR_DEF::ProgramMutex());
  const int index = programIndex_.load();
  // A negative programIndex_ skips the reload; otherwise the receiver's program is loaded again
  // whenever the loaded index differs.
  if (index >= 0 && TDM_DWN_CNVTR_DEF::ProgramIndex() != index) {
    // An analog type load came while the receiver was off.
    TRACE_PRINT("C4FSK_INTERFACE: program %d replaced by %d; loaded again\n", index, TDM_DWN_CNVTR_DEF::ProgramIndex());
    LoadProgramLocked(protocol_.load());
  }
  TDM_DWN_CNVTR_DEF::HoldProgram(true);
}

void C4FSK_INTERFACE::ReleaseProgram() {
  {
    std::lock_guard<std::mutex> program(TDM_DWN_CNVTR_DEF::ProgramMutex());
    TDM_DWN_CNVTR_DEF::HoldProgram(false);
  }
  // The analog demodulator's deferred type load runs only after the program mutex is dropped.
  if (DEMOD* analog = g_Demod.load()) analog->LoadDeferredType();
}

void C4FSK_INTERFACE::SetState(int protocol, int on) {
  SetDemodState(protocol, on != 0);
  // The echo carries the raw protocol and the on state reduced to 0 or 1.
  Peer().SendMsg_2int(RX_STATE_ECHO, protocol, on != 0 ? 1 : 0);
}

// The current demodulator goes off before another protocol is selected. A
// DMR receiver in automatic gain mode first hands the AGC back to the
// receiver; its route goes off like every routed protocol's.
void C4FSK_INTERFACE::ShutDownCurrent() {
  DIGITAL_DEMOD* cur = current_.load();
  // A DMR receiver in automatic mode sets the AGC to mode 1, 1 before it goes off.
  if (cur != nullptr && cur == static_cast<DIGITAL_DEMOD*>(DMRDemod) && agcMode_.load() == 1) {
    if (AGC* agc = g_Agc.load()) agc->set_mode(1, 1);
    agcMode_.store(1);
  }
  std::lock_guard<std::mutex> hold(demod_mutex);
  // PTC has no routed path to stop: only its running flag and FIFO 3 are turned off.
  if (cur != nullptr && cur == static_cast<DIGITAL_DEMOD*>(PTCDemod)) {
    ptcRunning_.store(0);
    TRACE_PRINT("set PTC off  !!!! ");
    DisconnectFifo3();
    return;
  }
  TRACE_PRINT("SetDemodState turning off non PTC  ");
  DisableRoutedPath();
}

void C4FSK_INTERFACE::DisableRoutedPath() {
  if (PARAMETRIC_MASTER* pm = g_ParametricMaster) {
    pm->Disable(captureA_);
    pm->Disable(captureB_);
  }
  route_->Disable();
}

void C4FSK_INTERFACE::SelectProtocol(int p) {
  // protocol_ is stored even when the protocol has no demodulator, in which case current_ becomes
  // null and nothing else is set.
  DIGITAL_DEMOD* d = DemodFor(p);
  protocol_.store(p);
  // Release order, so a thread loading current_ with acquire sees the demodulator fully selected.
  current_.store(d, std::memory_order_release);
  if (d == nullptr) return;
  ReapplyPattern(d);
  const DisplaySettings show = DisplayFor(NormalizeProtocol(p));
  d->display_period[0] = show.constellation;
  d->display_period[1] = show.others;
  d->display_period[2] = show.others;
  d->display_period[3] = show.others;
  d->freq_input_limit = show.syncLimit;
  // NXDN's rate settings are reapplied from its current symbol rate.
  if (p == kProtocolNxdn && NXDNDemod != nullptr) NXDNDemod->SetDemodHi_Lo(NXDNDemod->symbol_rate);
  // The PTC modulation-fidelity average restarts with length 10 on each selection.
  if (p == kProtocolPtc) d->stat(kStatModFid).Reset(10);
}

void C4FSK_INTERFACE::ReapplyPattern(DIGITAL_DEMOD* d) {
  const PatternLibrary* library = patternLibrary_.load();
  // A loaded pattern library takes precedence over the built-in patterns_.
  InstallPattern(mutex_, *d, d->GetPattern(), library != nullptr ? *library : patterns_);
}

void C4FSK_INTERFACE::SwitchOff(int p) {
  if (p == kProtocolPtc) {
    ptcRunning_.store(0);
    DisconnectFifo3();
    return;
  }
  DisableRoutedPath();
}

void C4FSK_INTERFACE::SwitchOnRouted(DIGITAL_DEMOD* d) {
  // The routed path flags go on and PTC off before the queues attach and the route is enabled.
  g_C4fskFreqPathEnable.store(1);
  g_C4fskMagPathEnable.store(1);
  ptcRunning_.store(0);
  TRACE_PRINT("SetDemodState on");
  PARAMETRIC_MASTER* pm = g_ParametricMaster;
  if (pm != nullptr) {
    pm->SetupAddQueue(captureA_, poolA_);
    pm->SetupAddQueue(captureB_, poolB_);
  }
  route_->Enable();
  // Burst counters restart from zero for the new run.
  d->demod_freq_burst_counter.store(0);
  d->demod_mag_burst_counter.store(0);
  TRACE_PRINT("c4fsk ResetBothSlots %d %d, %d %d\n", fifo0_ != nullptr ? fifo0_->FifoIndex() : -1, kMagSlot,
              fifo1_ != nullptr ? fifo1_->FifoIndex() : -1, kFreqSlot);
  if (pm != nullptr) {
    pm->GetSlot(captureA_, kMagSlot, captureB_, kFreqSlot);
    // GetSlot has just reset both FIFOs (off, then on). A flag they raised
    // before, an overflow above all (FIFOs fed before anyone read them), is
    // about words that are gone: the first interrupt would take it for a new
    // overflow and drain up to 2048 fresh words from each FIFO, one after the
    // other, and the words that came in between would leave the envelope
    // stream that many samples off the frequency stream's slot timing until
    // the next switch-on.
    for (TDM_FIFO_READ_DEF* fifo : {fifo0_, fifo1_})
      if (fifo != nullptr) fifo->AcknowledgeStatus();
    // Capture blocks are sized from the demodulator's input_samples_per_block; Enable errors are
    // only logged.
    const uint32_t words = static_cast<uint32_t>(d->input_samples_per_block);
    int err = pm->Enable(captureA_, words);
    if (err < 0) ERR_PRINT("C4FSK_INTERFACE::SetDemodState TDM_idFreq err %d\n", err);
    err = pm->Enable(captureB_, words);
    if (err < 0) ERR_PRINT("C4FSK_INTERFACE::SetDemodState TDM_idMag err %d\n", err);
  }
  TRACE_PRINT("SetDemodState %d\n", 1);
  ApplyFreqCorrection();
}

void C4FSK_INTERFACE::SwitchOnPtc(DIGITAL_DEMOD* d) {
  // The running flag is set before the wake, so the reader's check in WaitForPtcOrBurstReset sees
  // PTC running.
  ptcRunning_.store(1);
  sem_post(&readerWake_.sem);
  g_C4fskFreqPathEnable.store(0);
  g_C4fskMagPathEnable.store(0);
  // FIFO 3 goes off before being rewired, then the global strobe applies the change.
  DisconnectFifo3();
  ConnectFifo3(d);
  TDM_DWN_CNVTR_DEF::GlobalStrobe();
}

void C4FSK_INTERFACE::DisconnectFifo3() {
  // Only FIFO 3's slot field changes; the other bytes are written back as read.
  FpgaWrite(kFifoSlotSelect, WithFifoSlot(FpgaRead(kFifoSlotSelect), 3, kFifoSlotOff));
  TDM_FIFO_READ_DEF::UpdateIrqCtrl(0xFFFFFFFFu, kFifo3IrqOff);  // the same write, with the shadow kept in step
}

void C4FSK_INTERFACE::ConnectFifo3(DIGITAL_DEMOD* d) { WirePtcInput(FpgaRead(kFifoSlotSelect), d); }

// The first write uses the caller's earlier reading with FIFO 3 off; the final word is built from
// a fresh read, with FIFOs 0 to 2 turned off.
void C4FSK_INTERFACE::WirePtcInput(uint32_t before, DIGITAL_DEMOD* d) {
  FpgaWrite(kFifoSlotSelect, WithFifoSlot(before, 3, kFifoSlotOff));
  const uint32_t word = PtcSlotWord(FpgaRead(kFifoSlotSelect));
  if (d != nullptr) d->frequency_correction = 0.0f;
  // The down-converter drops the offset with it: the next burst is measured
  // from the tuned frequency, as the zeroed correction assumes.
  if (freqCorrection_ != nullptr) freqCorrection_->SetFreqOffset(0.0f);
  FpgaWrite(kFifoSlotSelect, word);
  TDM_FIFO_READ_DEF::UpdateIrqCtrl(0xFFFFFFFFu, kFifo3IrqOn);  // the same write, with the shadow kept in step
}

int C4FSK_INTERFACE::Config216(int protocol) {
  const int p = NormalizeProtocol(protocol);
  TRACE_PRINT("C4FSK_INTERFACE::Config216 %d %d \n", protocol, state_.load());
  // A running receiver is switched off without releasing the program hold, reloaded under the
  // program mutex, then switched on again for p, which becomes current.
  const bool wasOn = state_.load() == 1;
  if (wasOn) SwitchDemodState(p, 0, false);
  {
    std::lock_guard<std::mutex> program(TDM_DWN_CNVTR_DEF::ProgramMutex());
    LoadProgramLocked(p);
  }
  if (wasOn) SwitchDemodState(p, 1, false);
  // The reply is sent, and 0 returned, whether or not a program was loaded.
  Peer().SendMsg(cmd::DEMOD_FPGA_REPLY);
  return 0;
}

// Callers hold the program mutex; both channels must exist, or only the correction and RSSI setup
// below happen.
void C4FSK_INTERFACE::LoadProgramLocked(int p) {
  if (ch0_ != nullptr && ch1_ != nullptr) {
    ch0_->ChannelStrobe();
    TRACE_PRINT("protocol %d \n", p);
    if (p == kProtocolPtc) TRACE_PRINT("PTCDemod->get_rx_rate() %d \n", PTCDemod != nullptr ? PTCDemod->ptc_rate : 0);
    // The index uses the NXDN and PTC demodulators' current rates, so a rate change must reach
    // them before this call.
    const int index = ConfigIndexFor(p, NXDNDemod != nullptr ? NXDNDemod->symbol_rate : 0,
                                     PTCDemod != nullptr ? PTCDemod->ptc_rate : 0);
    TRACE_PRINT("index %d \n", index);
    ch0_->GlobalSetup(index);
    ch0_->GlobalLoad();
    for (TDM_DWN_CNVTR_DEF* ch : {ch0_, ch1_}) {
      ch->Instruction(index);
      ch->ChannelSetup(index);
      ch->CoefficientSetup(index);
      ch->ChannelLoad();
    }
    // Recorded so HoldProgram can tell when another program replaced this one.
    programIndex_.store(index);
    TRACE_PRINT("Change216freq %f\n", static_cast<double>(ifMHz_.load()));
    // The stored IF is set again after the load, and the frequency the channel returns is kept.
    ifMHz_.store(ch0_->SetIfFreq(ifMHz_.load()));
  }
  if (DIGITAL_DEMOD* d = current_.load()) d->frequency_correction = 0.0f;
  // The RSSI configuration is set on every load.
  demod::RssiSetConfig216(kConfigIndexRssi);
}

void C4FSK_INTERFACE::SetPtcRate(int rate) {
  // The rate reaches the PTC demodulator before Config216 reads ptc_rate for the program index;
  // rate 0 skips the frequency correction.
  if (PTCDemod != nullptr) PTCDemod->SetDemodHi_Lo(rate);
  Config216(kProtocolPtc);
  if (rate != 0) ApplyFreqCorrection();
}

void C4FSK_INTERFACE::SetPtcRate_resp(int rate) {
  TRACE_PRINT("SetPtcRate_resp %d \n", rate);
  SetPtcRate(rate);
  Peer().SendMsg_1int(RX_PTC_RATE_ECHO, rate);
}

void C4FSK_INTERFACE::SetNxdnRate(int rate) {
  // Same order as for PTC, without the extra frequency correction.
  if (NXDNDemod != nullptr) NXDNDemod->SetDemodHi_Lo(rate);
  Config216(kProtocolNxdn);
}

void C4FSK_INTERFACE::SetNxdnRate_resp(int rate) {
  SetNxdnRate(rate);
  Peer().SendMsg_1int(RX_NXDN_RATE_ECHO, rate);
}

void C4FSK_INTERFACE::RestartPtcFifo() {
  // The slot-select word is read before the burst restart, which here is done at once rather than
  // requested.
  const uint32_t v = FpgaRead(kFifoSlotSelect);
  burst_.Restart();
  WirePtcInput(v, current_.load());
}

void C4FSK_INTERFACE::resetFifo() {
  if (PTCDemod != nullptr && PTCDemod->runNorm != 0) return;
  TRACE_PRINT("resetFifo ");
  // Read before Config216, and handed to WirePtcInput for its first write.
  const uint32_t v = FpgaRead(kFifoSlotSelect);
  RequestBurstReset();
  if (ch0_ != nullptr) ch0_->ChannelStrobe();
  Config216(kProtocolPtc);
  WirePtcInput(v, current_.load());
  TDM_DWN_CNVTR_DEF::GlobalStrobe();
}

// ---- Recorder operations ----

void C4FSK_INTERFACE::usePacketStorageInterface(PacketStorageInterface* storage) {
  TRACE_PRINT("C4FSK_INTERFACE::usePacketStorageInterface. %08x\n",
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(storage)));
  // Passed to the recorder at each startRecord, so a new storage takes effect from the next
  // recording.
  storage_.store(storage);
}

int C4FSK_INTERFACE::getProtocol() {
  // Each recorder call uses the current protocol; without a recorder the fallbacks are -1, an
  // empty name, 0.0 seconds and -200 dBm.
  PacketRecorderInterface* r = RecorderFor(protocol_.load());
  return r != nullptr ? r->getProtocol() : -1;
}

std::string C4FSK_INTERFACE::getProtocolName() {
  PacketRecorderInterface* r = RecorderFor(protocol_.load());
  return r != nullptr ? r->getProtocolName() : std::string();
}

double C4FSK_INTERFACE::getPacketDuration() {
  PacketRecorderInterface* r = RecorderFor(protocol_.load());
  return r != nullptr ? r->getPacketDuration() : 0.0;
}

int C4FSK_INTERFACE::setRecordThreshold(float dbm) {
  PacketRecorderInterface* r = RecorderFor(protocol_.load());
  return r != nullptr ? r->setRecordThreshold(dbm) : -1;
}

float C4FSK_INTERFACE::getRecordThreshold() {
  PacketRecorderInterface* r = RecorderFor(protocol_.load());
  return r != nullptr ? r->getRecordThreshold() : -200.0f;
}

int C4FSK_INTERFACE::isRecordCapable(int protocol) { return RecorderFor(protocol) != nullptr ? 1 : 0; }

int C4FSK_INTERFACE::startRecord(double seconds) {
  TRACE_PRINT("C4FSK_INTERFACE::startRecord. Current protocol: %d\n", protocol_.load());
  PacketRecorderInterface* r = RecorderFor(protocol_.load());
  if (r == nullptr) {
    TRACE_PRINT("current protocol does not support recording");
    return -1;
  }
  // The storage is handed over on every start before recording begins.
  r->usePacketStorageInterface(storage_.load());
  return r->startRecord(seconds);
}

int C4FSK_INTERFACE::stopRecord() {
  PacketRecorderInterface* r = RecorderFor(protocol_.load());
  return r != nullptr ? r->stopRecord() : -1;
}

float C4FSK_INTERFACE::GetProtocolRecordThreshold(int protocol) {
  PacketRecorderInterface* r = RecorderFor(protocol);
  const float threshold = r != nullptr ? r->getRecordThreshold() : -200.0f;
  // The threshold is echoed even without a recorder, as -200.
  Peer().SendMsg_1int_1float(RX_RECORD_THRESHOLD, protocol, threshold);
  return threshold;
}

int C4FSK_INTERFACE::SetProtocolRecordThreshold(int protocol, float value) {
  PacketRecorderInterface* r = RecorderFor(protocol);
  const int result = r != nullptr ? r->setRecordThreshold(value) : -1;
  // The result is echoed even on failure, -1 going out as its unsigned bit pattern.
  Peer().SendMsg_2uint_1float(RX_RECORD_THRESHOLD_SET, static_cast<uint32_t>(result), static_cast<uint32_t>(protocol),
                              value);
  return result;
}
