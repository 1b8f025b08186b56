/*
 * Runs the four-level FSK transmitter. It owns seven protocol modulators, the DUC and
 * function-generator route nodes, the SPI device and a refill thread. SetState selects a modulator
 * by type, turns the others off and sets the DUC's CIC interpolation. SetModState prefills the
 * FIFO, marks the modulator running and wakes the thread. The thread then blocks on each FIFO
 * interrupt and calls Refill, which generates GetBuffs blocks under mutex_. Setters forward to the
 * modulator of a given type under the same mutex, and their Notify forms echo the value to the
 * peer. The one registered instance in g_C4fskModInterface is what the generator, up-converter and
 * normalisation hooks reach.
 */
#include "digital/mod/c4fsk_mod_interface.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>

#include "digital/mod/arc_mod.h"
#include "digital/mod/aribt98_mod.h"
#include "digital/mod/dmr_mod.h"
#include "digital/mod/dpmr_mod.h"
#include "digital/mod/nxdn_mod.h"
#include "digital/mod/p25_mod.h"
#include "digital/mod/ptc_mod.h"
#include "framework/dispatcher_tool.h"
#include "framework/fpga.h"
#include "framework/log.h"
#include "framework/message.h"
#include "framework/thread.h"
#include "hardware/tdm_audio_blocks.h"
#include "hardware/tdm_duc.h"
#include "platform/sleeper.h"
#include "platform/spi_port.h"
#include "rf/gen_hooks.h"
#include "rf/generator.h"
#include "rf/mod_hooks.h"
#include "rf/upconverter.h"
#include "setup/normalize_neighbours.h"

// Set by the first constructed instance through compare_exchange and cleared by that instance's
// destructor; every hook does nothing while it is null.
std::atomic<C4FSK_MOD_INTERFACE*> g_C4fskModInterface{nullptr};

using namespace c4fsk_tx;

namespace {

// Logs an error tagged with the caller's line number.
void Assert(int line) { LogPrint(LOG_ERROR, "ASSERT err, %s:%d\n", "C4FSK_MOD_INTERFACE", line); }

// The hand-offs of the generator and the modulation chain, and the
// normalisation's calls, reach the front end that exists.
void IfFreqHook(double mhz) {
  if (C4FSK_MOD_INTERFACE* m = g_C4fskModInterface.load()) m->SetIfFreq(mhz);
}
void IfLevelHook(float db) {
  if (C4FSK_MOD_INTERFACE* m = g_C4fskModInterface.load()) m->SetIfLevel(db);
}
void OffHook() {
  if (C4FSK_MOD_INTERFACE* m = g_C4fskModInterface.load()) m->SetCurrentTypeState(0);
}
void NmlSetState(int type, int on) {
  if (C4FSK_MOD_INTERFACE* m = g_C4fskModInterface.load()) m->SetState(type, on);
}
void NmlSetPattern(int type, int pattern) {
  if (C4FSK_MOD_INTERFACE* m = g_C4fskModInterface.load()) m->SetPattern(type, pattern);
}
// The set-state and set-pattern callbacks handed to the normalisation; both reach the registered
// instance.
const nml::C4fskTxOps kNormalizeOps{NmlSetState, NmlSetPattern};

DISPATCHERTOOL Peer() { return DISPATCHERTOOL(DEST_PEER); }

template <class T>
T* Make(const ModParams& params, int line) {
  // A failed allocation is logged and stored as null; the rest of the class checks each modulator
  // pointer before use.
  T* m = new (std::nothrow) T(params);
  if (m == nullptr) Assert(line);
  return m;
}

bool TraceOn() { return (g_LogLevel.load() & LOG_TRACE) != 0; }

}  // namespace

// Accepts 7-character ids made of digits and '*'. Shorter text is padded with leading '0', so
// "123" becomes "0000123" and empty text becomes "0000000". Longer text is cut to its first 7
// characters. On any other character it returns false and leaves out unchanged.
bool NormalizeDpmrId(const std::string& text, char (&out)[8]) {
  char id[8];
  const size_t n = text.size();
  for (size_t i = 0; i < 7; ++i) {
    if (n >= 7)
      id[i] = text[i];
    else
      id[i] = i < 7 - n ? '0' : text[i - (7 - n)];
    if (!((id[i] >= '0' && id[i] <= '9') || id[i] == '*')) return false;
  }
  id[7] = '\0';
  std::memcpy(out, id, sizeof id);
  return true;
}

C4FSK_MOD_INTERFACE::C4FSK_MOD_INTERFACE() {
  DUC = route.ManageSet<TDM_DUC_DEF>();
  if (DUC == nullptr) Assert(81);
  FGEN = route.ManageSet<TDM_FGEN_DEF>();
  if (FGEN == nullptr) Assert(82);
  // The function generator feeds the DUC; the CIC values here match the defaults that SetState
  // falls back to.
  if (DUC != nullptr && FGEN != nullptr) route.Connect(FGEN, DUC);
  if (DUC != nullptr) {
    DUC->SetCicNoStages(2);
    DUC->SetCicInterpRate(5000);
    DUC->SetCicOutputSelect(20);
  }

  const ModParams params{DUC};
  p25_ = Make<P25_MOD>(params, 97);
  ptc_ = Make<PTC_MOD>(params, 100);
  dmr_ = Make<DMR_MOD>(params, 103);
  dpmr_ = Make<DPMR_MOD>(params, 106);
  arib_ = Make<ARIBT98_MOD>(params, 109);
  nxdn_ = Make<NXDN_MOD>(params, 112);
  arc_ = Make<ARC_MOD>(params, 115);
  // Unknown ModType values select the P25 modulator.
  CurrentProtocolPtr.store(GetTypePtr(ModType.load()));
  TRACE_PRINT("p25 0x%X, ptc 0x%X, dmr 0x%X, dpmr 0x%X, arib 0x%X, nxdn 0x%X, arc 0x%X\n",
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(p25_)),
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(ptc_)),
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(dmr_)),
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(dpmr_)),
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(arib_)),
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(nxdn_)),
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(arc_)));

  // The device first, so that stopping the task can always interrupt its wait.
  device_ = platform::OpenSpiPort();
  // Without the device the thread still starts, but each refill attempt only pauses and retries.
  if (!device_) ERR_PRINT("C4FSK_MOD_INTERFACE::TxFifoTask err: %s not opened\n", platform::kSpiDevicePath);
  if (StartThread(&thread_, TxFifoTaskEntry, this, kPriorityService) == 0)
    threadStarted_ = true;
  else
    Assert(126);

  C4FSK_MOD_INTERFACE* expected = nullptr;
  // Only the first instance installs the hooks; a second one is reported and left unregistered.
  if (g_C4fskModInterface.compare_exchange_strong(expected, this)) {
    gen::SetModIfFreqHook(&IfFreqHook);
    gen::SetModIfLevelHook(&IfLevelHook);
    up::SetDigitalModOffHook(&OffHook);
    nml::SetC4fskTxOps(&kNormalizeOps);
  } else {
    Assert(__LINE__);
  }
}

C4FSK_MOD_INTERFACE::~C4FSK_MOD_INTERFACE() {
  C4FSK_MOD_INTERFACE* self = this;
  // Hooks are removed only if this instance was the registered one.
  if (g_C4fskModInterface.compare_exchange_strong(self, nullptr)) {
    nml::SetC4fskTxOps(nullptr);
    up::SetDigitalModOffHook(nullptr);
    gen::SetModIfLevelHook(nullptr);
    gen::SetModIfFreqHook(nullptr);
  }
  // The thread is stopped before any modulator is deleted, so no generate_pattern can run on a
  // deleted object.
  StopTask();
  // The modulators go before the DUC node they write to.
  CurrentProtocolPtr.store(nullptr);
  delete p25_;
  delete ptc_;
  delete dmr_;
  delete dpmr_;
  delete arc_;
  delete arib_;
  delete nxdn_;
  if (DUC != nullptr) route.RemoveAndDelete(DUC);
  DUC = nullptr;
  // The route deletes the function generator node.
}

// ---- the refill task ----------------------------------------------------------------------

void C4FSK_MOD_INTERFACE::StopTask() {
  // stopping_ is set first. The device wait is then interrupted and a wake is posted, so WaitEvent
  // and WaitWake both return. If the run gate reports the task parked, one post lets
  // WaitWhileStopped return; after the join, DrainRunGate empties the semaphore again.
  if (!threadStarted_) return;
  stopping_.store(true);
  if (device_) device_->Interrupt();
  PostWake();
  const bool parked = IsThreadRunning(GATE_C4FSK_TX_FIFO) == 0;
  if (parked) sem_post(RunGateSemaphore(GATE_C4FSK_TX_FIFO));
  pthread_join(thread_, nullptr);
  if (parked) DrainRunGate(RunGateSemaphore(GATE_C4FSK_TX_FIFO));
  threadStarted_ = false;
}

// The count keeps a wake posted before the thread waits, so the next WaitWake returns at once.
void C4FSK_MOD_INTERFACE::PostWake() {
  {
    std::lock_guard<std::mutex> lock(wakeMutex_);
    ++wakeCount_;
  }
  wakeCv_.notify_one();
}

void C4FSK_MOD_INTERFACE::WaitWake() {
  std::unique_lock<std::mutex> lock(wakeMutex_);
  // Returns on a pending wake or on stop, and uses up one wake.
  wakeCv_.wait(lock, [this] { return wakeCount_ > 0 || stopping_.load(); });
  if (wakeCount_ > 0) --wakeCount_;
}

// Sleeps but returns early once stopping_ is set.
void C4FSK_MOD_INTERFACE::Pause(uint64_t micros) { platform::SleepMicrosUnlessStopped(micros, stopping_); }

void* C4FSK_MOD_INTERFACE::TxFifoTaskEntry(void* self) {
  static_cast<C4FSK_MOD_INTERFACE*>(self)->TxFifoTask();
  return nullptr;
}

void C4FSK_MOD_INTERFACE::Refill() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (unsigned made = 0;; ++made) {
    // Current() is read again for every block, so a change of modulator or of its buffer count
    // ends the loop early.
    MOD_4FSK* m = Current();
    if (m == nullptr || made >= m->GetBuffs()) break;
    m->generate_pattern();
  }
  // A FIFO that ran empty since the last refill starts again from a fresh
  // pre-fill. Its error flag is read before the interrupt status is cleared:
  // once a clear of the flag has been written, that write clears it too.
  MOD_4FSK* m = Current();
  // The empty-run check applies only to a running modulator and reads the flag before TxFifoTask
  // clears the interrupt status.
  if (m != nullptr && m->running.load() == 1 && DUC != nullptr && (DUC->GetC4FSKFifoCtrl() & kC4fskFifoErrorFlag) != 0)
    m->RestartAfterEmptyRun();
  refills_.fetch_add(1);
}

void C4FSK_MOD_INTERFACE::TxFifoTask() {
  taskRunning_.store(true);
  bool deviceGone = false;
  // The outer loop waits for a wake, normally the one SetModState posts after a start. The inner
  // loop then refills on every FIFO interrupt until the modulator stops, the device is gone or
  // stopping_ is set.
  while (!stopping_.load() && !deviceGone && WaitWhileStopped(GATE_C4FSK_TX_FIFO)) {
    if (stopping_.load()) break;
    WaitWake();
    if (stopping_.load()) break;
    MOD_4FSK* m = Current();
    if (m == nullptr || m->running.load() != 1) {
      // A wake with nothing running costs a short pause and another wait.
      Pause(kIdlePauseMicros);
      continue;
    }
    while (!stopping_.load()) {
      WaitWhileStopped(GATE_C4FSK_TX_FIFO);
      if (stopping_.load()) break;
      m = Current();
      if (m == nullptr || m->running.load() == 0) break;
      const bool trace = m->DebugStages == 1 && TraceOn();
      if (!device_) {
        Pause(kRetryPauseMicros);
        continue;
      }
      if (trace) TRACE_PRINT("!!!!!!!!!!!!!!!!!!!!!waiting on fifo interrupt");
      // Blocks until the FIFO interrupt fires, or until StopTask interrupts the device.
      const int r = device_->WaitEvent(platform::XSPI_BLOCK_FOR_TX_FIFO);
      if (r < 0) {
        if (stopping_.load()) break;
        // A device that is gone ends the thread for good; any other error is retried after a
        // pause.
        if (r == -ENODEV) {
          ERR_PRINT("C4FSK_MOD_INTERFACE::TxFifoTask: %s shut down, refills end\n", platform::kSpiDevicePath);
          deviceGone = true;
          break;
        }
        ERR_PRINT("C4FSK_MOD_INTERFACE::TxFifoTask err IOCTL_XSPI_BLOCK_FOR_TX_FIFO %d\n", r);
        Pause(kRetryPauseMicros);
        continue;
      }
      if (trace) TRACE_PRINT("!!!!!!!!!!!!!!!!!!!!!!!!got fifo interrupt %d\n", static_cast<int>(m->GetBuffs()));
      Refill();
      // The interrupt status is cleared only after the refill.
      if (DUC != nullptr) DUC->ClrC4FSKFifoIntStatus();
      m = Current();
      if (m == nullptr || m->running.load() == 0) break;
    }
  }
  taskRunning_.store(false);
}

// ---- selection and state ------------------------------------------------------------------

MOD_4FSK* C4FSK_MOD_INTERFACE::GetTypePtr(int type) {
  // Returns null when that modulator failed to allocate. Types without a case get the P25
  // modulator.
  MOD_4FSK* m = nullptr;
  const char* name = nullptr;
  switch (type) {
    case C4FSK_DMR: m = dmr_, name = "DmrMod "; break;
    case C4FSK_DPMR: m = dpmr_, name = "dPMRMod "; break;
    case C4FSK_ARIBT98: m = arib_, name = "AribT98Mod "; break;
    case C4FSK_NXDN: m = nxdn_, name = "NXDNMod "; break;
    case C4FSK_PTC: m = ptc_, name = "PTCMod "; break;
    case C4FSK_ARC: m = arc_, name = "ARCMod "; break;
    default: m = p25_, name = "P25Mod "; break;
  }
  TRACE_PRINT("C4FSK_MOD_INTERFACE GetTypePtr %s", name);
  return m;
}

void C4FSK_MOD_INTERFACE::SetState(int type, int on) {
  // The current pointer follows type even for an off request, while ModType changes only on an on
  // request.
  CurrentProtocolPtr.store(GetTypePtr(type));
  TRACE_PRINT("SetState type: %d state: %d \n", type, on);
  // Off stops only the given type and waits kOffPauseMicros.
  if (on == 0) {
    SetModState(type, 0);
    platform::SleepMicros(kOffPauseMicros);
    return;
  }
  // Types 0–14 are checked, and each running modulator is turned off with a pause before the new
  // one starts.
  for (int t = 0; t < 15; ++t) {
    MOD_4FSK* m = GetTypePtr(t);
    // Numbers without a protocol map to the P25 modulator: turn it off once.
    if (t != C4FSK_P25 && m == p25_) continue;
    if (m != nullptr && m->running.load() != 0) {
      TRACE_PRINT("turn off: %d \n", t);
      SetModState(t, 0);
      platform::SleepMicros(kOffPauseMicros);
    }
  }
  ModType.store(type);
  MOD_4FSK* current = Current();
  if (current != nullptr) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Reapplying the pattern reloads the modulator's rate, scaling and filter settings into the
    // DUC, under the mutex because a refill may run.
    current->SetPattern(current->GetPattern());
  }
  if (DUC != nullptr) {
    // Default CIC setting is 2 stages, rate 5000, select 20. DPMR, ARIB T98 and ARC, and NXDN at
    // 2400, use 10000 and 21. PTC uses 4 stages with 2500 and 34 at 8000, otherwise 1250 and 31.
    int stages = 2, rate = 5000, select = 20;
    switch (type) {
      case C4FSK_DPMR:
      case C4FSK_ARIBT98:
      case C4FSK_ARC:
        rate = 10000, select = 21;
        break;
      case C4FSK_NXDN:
        DUC->SetCicNoStages(stages);
        if (nxdn_ != nullptr) nxdn_->SetNxdnRate(nxdn_->NxdnRate());
        if (nxdn_ != nullptr && nxdn_->NxdnRate() == 2400) rate = 10000, select = 21;
        break;
      case C4FSK_PTC:
        stages = 4;
        DUC->SetCicNoStages(stages);
        if (ptc_ != nullptr) ptc_->SetPtcRate(ptc_->PtcRate());
        if (ptc_ != nullptr && ptc_->PtcRate() == 8000)
          rate = 2500, select = 34;
        else
          rate = 1250, select = 31;
        break;
      default:
        break;
    }
    DUC->SetCicNoStages(stages);
    DUC->SetCicInterpRate(rate);
    DUC->SetCicOutputSelect(select);
  }
  SetModState(type, 1);
}

void C4FSK_MOD_INTERFACE::SetStateResp(int type, int on) {
  SetState(type, on);
  TRACE_PRINT("SetStateResp %d %d \n", type, on);
  Notify2(kStateEcho, type, on);
}

void C4FSK_MOD_INTERFACE::SetModState(int type, int on) {
  MOD_4FSK* m = GetTypePtr(type);
  if (m == nullptr) return;
  TRACE_PRINT("SetModState %d  %d , %d\n", m->running.load(), on, type);
  // A request for the state the modulator is already in changes nothing.
  if (static_cast<int>(m->running.load()) == on) return;
  GENERATOR* gen = g_Generator.load();
  // The frequency is read before any change, so the retune at the end returns to it.
  const double f = gen != nullptr ? gen->GetFreq() : 0.0;
  if (on == 0) {
    route.Disable();
    if (DUC != nullptr) {
      DUC->SetC4FSKFifoIntState(0);
      DUC->SetC4FSKFifoState(0);
      DUC->ClrC4FSKFifoIntStatus();
      DUC->SetInvertRf(0);
    }
    m->running.store(0);
    return;
  }
  DISPATCHERTOOL(DEST_LOCAL).SendMsg_2int(kGenSignalType, 0, 0);
  if (UPCONVERTER* up = g_Upconverter.load()) up->Enable(0);
  route.Enable();
  if (DUC != nullptr) {
    // PTC selects DUC mode 0 and all other types mode 3. RF inversion is on only when the RF
    // hardware version is 0.
    DUC->SetModType(type == C4FSK_PTC ? 0 : 3);
    DUC->SetCarrierState(DUC->GetCarrierState());
    DUC->UpdateOutputLevel();
    DUC->SetInvertRf(GetRfHwVersion() != 0 ? 0 : 1);
    DUC->SetC4FSKFifoIntThresh(0);
    DUC->SetC4FSKFifoIntState(1);
    DUC->SetC4FSKFifoSignificantBit(1);
    DUC->SetC4FSKFifoState(1);
    DUC->SetDmrEnableBurst(0);
  }
  TRACE_PRINT("SetModState load fifo prot 0x%X\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(m)));
  {
    // Under the mutex: a refill of the previous run may still be under way.
    std::lock_guard<std::mutex> lock(mutex_);
    const unsigned n = m->GetBuffs();
    for (unsigned i = 0; i < n; ++i) m->generate_pattern();
  }
  TRACE_PRINT("ClrFifoIntStatus ");
  // Cleared after the prefill, so the interrupt raised while the FIFO was loading is not taken as
  // a request for more.
  if (DUC != nullptr) DUC->ClrC4FSKFifoIntStatus();
  if (type == C4FSK_DMR) {
    std::lock_guard<std::mutex> lock(mutex_);
    // For DMR the pattern is reapplied after the prefill.
    m->SetPattern(m->GetPattern());
  }
  if (gen != nullptr) {
    // Steps the generator kRetuneStepMHz below the frequency read at entry, then sets it back to
    // that frequency with notification.
    gen->SetFreq(f - kRetuneStepMHz);
    gen->SetFreqNotify(f);
  }
  // running is set before the wake, so the thread does not take the modulator for idle.
  m->running.store(1);
  PostWake();
}

void C4FSK_MOD_INTERFACE::SetPattern(int type, int pattern) {
  TRACE_PRINT("SetPattern type: %d pattern: %d modtype %d\n", type, pattern, ModType.load());
  MOD_4FSK* m = GetTypePtr(type);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Under the mutex, so the pattern never changes while a refill is generating blocks.
    if (m != nullptr) m->SetPattern(pattern);
  }
  TRACE_PRINT("SetPattern done");
}

int C4FSK_MOD_INTERFACE::GetPattern(int type) {
  std::lock_guard<std::mutex> lock(mutex_);
  return GetTypePtr(type)->GetPattern();
}

void C4FSK_MOD_INTERFACE::SetPatternNotify(int type, int pattern) {
  SetPattern(type, pattern);
  Notify2(kPatternEcho, type, pattern);
}

// ---- the packet player --------------------------------------------------------------------

namespace {
// Null for modulators that do not implement PacketPlayerInterface.
PacketPlayerInterface* AsPlayer(MOD_4FSK* m) { return dynamic_cast<PacketPlayerInterface*>(m); }
}  // namespace

void C4FSK_MOD_INTERFACE::usePacketStorageInterface(PacketStorageInterface* storage) {
  TRACE_PRINT("C4FSK_MOD_INTERFACE::usePacketStorageInterface. %08x\n",
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(storage)));
  // Kept here and handed to the current modulator at each startPlayback.
  storage_.store(storage);
}

int C4FSK_MOD_INTERFACE::getProtocol() {
  if (PacketPlayerInterface* p = AsPlayer(Current())) return p->getProtocol();
  // Without a player, the current type number serves as the protocol.
  return ModType.load();
}

std::string C4FSK_MOD_INTERFACE::getProtocolName() {
  if (PacketPlayerInterface* p = AsPlayer(Current())) return p->getProtocolName();
  return "";
}

double C4FSK_MOD_INTERFACE::getPacketDuration() {
  if (PacketPlayerInterface* p = AsPlayer(Current())) return p->getPacketDuration();
  return 0.0;
}

int C4FSK_MOD_INTERFACE::isPlayCapable(int type) { return AsPlayer(GetTypePtr(type)) != nullptr ? 1 : 0; }

int C4FSK_MOD_INTERFACE::startPlayback() {
  TRACE_PRINT("C4FSK_MOD_INTERFACE::startPlayback. Current ModType: %d\n", ModType.load());
  MOD_4FSK* current = Current();
  auto addr = [](const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); };
  // A mismatch is only logged; playback always uses the current pointer.
  if (GetTypePtr(ModType.load()) != current) {
    TRACE_PRINT("CurrentProtocolPtr 0x%08x is out of sync with ModType\n", addr(current));
    TRACE_PRINT("DmrMod 0x%08x \n", addr(dmr_));
    TRACE_PRINT("dPMRMod 0x%08x \n", addr(dpmr_));
  }
  if (PacketPlayerInterface* p = AsPlayer(current)) {
    p->usePacketStorageInterface(storage_.load());
    return p->startPlayback();
  }
  TRACE_PRINT("current protocol does not support playback 0x%08x\n", addr(current));
  TRACE_PRINT("DmrMod 0x%08x \n", addr(dmr_));
  TRACE_PRINT("dPMRMod 0x%08x \n", addr(dpmr_));
  return -1;
}

int C4FSK_MOD_INTERFACE::stopPlayback() {
  // Returns -1 when the current modulator cannot play packets.
  if (PacketPlayerInterface* p = AsPlayer(Current())) return p->stopPlayback();
  return -1;
}

// ---- up-converter -------------------------------------------------------------------------

void C4FSK_MOD_INTERFACE::SetIfFreq(double mhz) {
  // NaN values are ignored; SetIfLevel sets the level offset, while SetBaseIfLevel sets the base
  // level.
  if (DUC != nullptr && !std::isnan(mhz)) DUC->SetCarrierFreq(mhz);
}
float C4FSK_MOD_INTERFACE::GetIfFreq() { return DUC != nullptr ? static_cast<float>(DUC->GetCarrierFreq()) : 0.0f; }
void C4FSK_MOD_INTERFACE::SetIfLevel(float db) {
  if (DUC != nullptr && !std::isnan(db)) DUC->SetIfLevelOffset(db);
}
void C4FSK_MOD_INTERFACE::SetBaseIfLevel(float db) {
  if (DUC != nullptr && !std::isnan(db)) DUC->SetIfLevel(db);
}
float C4FSK_MOD_INTERFACE::GetIfLevel() { return DUC != nullptr ? DUC->GetOutputLevel() : 0.0f; }

void C4FSK_MOD_INTERFACE::SetFifoTestMode(int type, int on) {
  MOD_4FSK* m = GetTypePtr(type);
  // Test mode on clears running and turns the FIFO interrupt off, so the thread leaves its refill
  // loop. Turning it off sets running to 1 whatever it was before.
  if (m != nullptr) m->running.store(on == 0 ? 1 : 0);
  if (DUC == nullptr) return;
  DUC->SetC4FSKFifoIntState(on == 0 ? 1 : 0);
  DUC->SetC4FSKFifoTestMode(on != 0 ? 1 : 0);
}

void C4FSK_MOD_INTERFACE::SetDmrEnableBurst(int v) {
  if (DUC != nullptr) DUC->SetDmrEnableBurst(v != 0 ? 1 : 0);
  // The same value also goes to the local dispatcher as the generator signal type.
  DISPATCHERTOOL(DEST_LOCAL).SendMsg_2int(kGenSignalType, v, 0);
}

void C4FSK_MOD_INTERFACE::SetDmrPeriod(float ms) {
  if (MOD_4FSK* m = Current()) m->set_period(ms);
  // The modulator gets milliseconds and the DUC the window that DmrWindowSeconds derives from
  // them.
  if (DUC != nullptr) DUC->SetDmrPeriodTime(DmrWindowSeconds(ms));
}

void C4FSK_MOD_INTERFACE::SetDmrDuty(float ms) {
  if (MOD_4FSK* m = Current()) m->set_duty(ms);
  if (DUC != nullptr) DUC->SetDmrDutyCycle(DmrWindowSeconds(ms));
}

void C4FSK_MOD_INTERFACE::SetDmrStartTime(float ms) {
  // Milliseconds to seconds: 20 ms becomes 0.02.
  if (DUC != nullptr) DUC->SetDmrDelayTime(static_cast<double>(ms) / 1000.0);
}

void C4FSK_MOD_INTERFACE::ReportDmrTiming() {
  if (DUC == nullptr) return;
  TRACE_PRINT("DMREnableQ = %d \n", static_cast<int>(DUC->GetDmrEnableBurst()));
  TRACE_PRINT("DMRInitStateQ = %d \n", static_cast<int>(DUC->GetDmrInitState()));
  TRACE_PRINT("DMRDelayTimeQ = 0x%X, current time 0x%X \n", DUC->GetDmrDelayTime(),
              FpgaIsOpen() ? GetFpgaTime() : 0u);
  TRACE_PRINT("DMRDutyCycleQ = %f \n", static_cast<double>(DUC->GetDmrDutyCycle()));
  TRACE_PRINT("DMRPeriodTimeQ = %f \n", static_cast<double>(DUC->GetDmrPeriodTime()));
}

// ---- modulator settings -------------------------------------------------------------------

void C4FSK_MOD_INTERFACE::Notify(uint32_t code, int32_t a) { Peer().SendMsg_1int(code, a); }
void C4FSK_MOD_INTERFACE::Notify2(uint32_t code, int32_t a, int32_t b) { Peer().SendMsg_2int(code, a, b); }

uint32_t C4FSK_MOD_INTERFACE::IdentityCode(uint32_t dpmr, uint32_t arc) const {
  const int t = ModType.load();
  // Returns the DPMR code when DPMR is the current type, the ARC code for ARC, and 0 otherwise; a
  // 0 suppresses the echo in the Notify setters.
  return t == C4FSK_DPMR ? dpmr : (t == C4FSK_ARC ? arc : 0);
}

void C4FSK_MOD_INTERFACE::SetBuffs(unsigned n) {
  // Under the mutex because Refill and the prefill loop on GetBuffs.
  std::lock_guard<std::mutex> lock(mutex_);
  if (MOD_4FSK* m = Current()) m->SetBuffs(n);
}
unsigned C4FSK_MOD_INTERFACE::GetBuffs() {
  std::lock_guard<std::mutex> lock(mutex_);
  MOD_4FSK* m = Current();
  return m != nullptr ? m->GetBuffs() : 0;
}

void C4FSK_MOD_INTERFACE::SetErrorCount(int type, int n) {
  // A negative count turns into a large unsigned value and is clamped, so -1 stores
  // kMaxErrorCount.
  const unsigned count = static_cast<unsigned>(n);
  if (MOD_4FSK* m = GetTypePtr(type)) m->errorCount.store(static_cast<int>(count < kMaxErrorCount ? count : kMaxErrorCount));
}

void C4FSK_MOD_INTERFACE::SetDebugStages(int type, int n) {
  TRACE_PRINT("DebugStages=%d\n", n);
  if (MOD_4FSK* m = GetTypePtr(type)) m->DebugStages = n;
}

void C4FSK_MOD_INTERFACE::SetNxdnRate(int rate) {
  // Ignored unless NXDN is the current type. SetNxdnRateNotify echoes the requested rate either
  // way, and SetPtcRate works the same way for PTC.
  if (ModType.load() == C4FSK_NXDN && nxdn_ != nullptr) nxdn_->SetNxdnRate(rate);
}
void C4FSK_MOD_INTERFACE::SetNxdnRateNotify(int rate) {
  SetNxdnRate(rate);
  Notify(kNxdnRateEcho, rate);
}
int C4FSK_MOD_INTERFACE::GetNxdnRate() { return nxdn_ != nullptr ? nxdn_->NxdnRate() : 0; }

void C4FSK_MOD_INTERFACE::SetPtcRate(int rate) {
  if (ModType.load() == C4FSK_PTC && ptc_ != nullptr) ptc_->SetPtcRate(rate);
}
void C4FSK_MOD_INTERFACE::SetPtcRateNotify(int rate) {
  SetPtcRate(rate);
  Notify(kPtcRateEcho, rate);
}
int C4FSK_MOD_INTERFACE::GetPtcRate() { return ptc_ != nullptr ? ptc_->PtcRate() : 0; }

void C4FSK_MOD_INTERFACE::SetCallId(int type, const char* text) {
  std::lock_guard<std::mutex> lock(mutex_);
  TRACE_PRINT("SetCallId type: %d modtype %d\n", type, ModType.load());
  if (MOD_4FSK* m = GetTypePtr(type)) m->SetCallId(text);
}
void C4FSK_MOD_INTERFACE::SetCallIdNotify(int type, const char* text) {
  SetCallId(type, text);
  // The echoed length includes the terminator: "123" is sent with length 4.
  const uint32_t n = static_cast<uint32_t>(std::strlen(text)) + 1;
  Peer().SendMsg_2int_1uint_1string(kCallIdTextEcho, type, static_cast<int32_t>(n), n, text);
}
void C4FSK_MOD_INTERFACE::SetUnitId(int type, const char* text) {
  std::lock_guard<std::mutex> lock(mutex_);
  TRACE_PRINT("SetUnitId type: %d modtype %d\n", type, ModType.load());
  if (MOD_4FSK* m = GetTypePtr(type)) m->SetUnitId(text);
}
void C4FSK_MOD_INTERFACE::SetUnitIdNotify(int type, const char* text) {
  SetUnitId(type, text);
  const uint32_t n = static_cast<uint32_t>(std::strlen(text)) + 1;
  Peer().SendMsg_2int_1uint_1string(kUnitIdTextEcho, type, static_cast<int32_t>(n), n, text);
}
void C4FSK_MOD_INTERFACE::SetCallId(int type, uint32_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  TRACE_PRINT("SetCallId type: %d modtype %d\n", type, ModType.load());
  if (MOD_4FSK* m = GetTypePtr(type)) m->SetCallId(id);
}
void C4FSK_MOD_INTERFACE::SetCallIdNotify(int type, uint32_t id) {
  SetCallId(type, id);
  Notify2(kCallIdEcho, type, static_cast<int32_t>(id));
}
void C4FSK_MOD_INTERFACE::SetUnitId(int type, uint32_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  TRACE_PRINT("SetUnitId type: %d modtype %d\n", type, ModType.load());
  if (MOD_4FSK* m = GetTypePtr(type)) m->SetUnitId(id);
}
void C4FSK_MOD_INTERFACE::SetUnitIdNotify(int type, uint32_t id) {
  SetUnitId(type, id);
  Notify2(kUnitIdEcho, type, static_cast<int32_t>(id));
}
void C4FSK_MOD_INTERFACE::GetCalledId(int type, char* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  TRACE_PRINT("GetCalledId type: %d modtype %d\n", type, ModType.load());
  if (MOD_4FSK* m = GetTypePtr(type)) m->GetCalledId(out);
}
void C4FSK_MOD_INTERFACE::GetCallingId(int type, char* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  TRACE_PRINT("GetCallingId type: %d modtype %d\n", type, ModType.load());
  if (MOD_4FSK* m = GetTypePtr(type)) m->GetCallingId(out);
}
uint32_t C4FSK_MOD_INTERFACE::GetCalledId(int type) {
  std::lock_guard<std::mutex> lock(mutex_);
  TRACE_PRINT("GetCalledId type: %d modtype %d\n", type, ModType.load());
  MOD_4FSK* m = GetTypePtr(type);
  return m != nullptr ? m->GetCalledId() : 0;
}
uint32_t C4FSK_MOD_INTERFACE::GetCallingId(int type) {
  std::lock_guard<std::mutex> lock(mutex_);
  TRACE_PRINT("GetCallingId type: %d modtype %d\n", type, ModType.load());
  MOD_4FSK* m = GetTypePtr(type);
  return m != nullptr ? m->GetCallingId() : 0;
}

void C4FSK_MOD_INTERFACE::SetCommsFormat(int type, int v) {
  std::lock_guard<std::mutex> lock(mutex_);
  TRACE_PRINT("SetCommsFormat type: %d Id: %d modtype %d\n", type, v, ModType.load());
  if (MOD_4FSK* m = GetTypePtr(type)) m->SetCommsFormat(v);
}
void C4FSK_MOD_INTERFACE::SetCommsFormatNotify(int type, int v) {
  SetCommsFormat(type, v);
  if (uint32_t code = IdentityCode(kDpmrCommsFormatEcho, kArcCommsFormatEcho)) Notify2(code, type, v);
}
int C4FSK_MOD_INTERFACE::GetCommsFormat(int type) {
  std::lock_guard<std::mutex> lock(mutex_);
  TRACE_PRINT("GetCommsFormat type: %d modtype %d\n", type, ModType.load());
  MOD_4FSK* m = GetTypePtr(type);
  return m != nullptr ? m->GetCommsFormat() : -1;
}
void C4FSK_MOD_INTERFACE::SetEmergencyPriority(int type, int v) {
  std::lock_guard<std::mutex> lock(mutex_);
  TRACE_PRINT("SetEmergencyPriority type: %d Id: %d modtype %d\n", type, v, ModType.load());
  if (MOD_4FSK* m = GetTypePtr(type)) m->SetEmergencyPriority(v);
}
void C4FSK_MOD_INTERFACE::SetEmergencyPriorityNotify(int type, int v) {
  SetEmergencyPriority(type, v);
  if (uint32_t code = IdentityCode(kDpmrEmergencyPriorityEcho, kArcEmergencyPriorityEcho)) Notify2(code, type, v);
}
int C4FSK_MOD_INTERFACE::GetEmergencyPriority(int type) {
  std::lock_guard<std::mutex> lock(mutex_);
  TRACE_PRINT("GetEmergencyPriority type: %d modtype %d\n", type, ModType.load());
  MOD_4FSK* m = GetTypePtr(type);
  return m != nullptr ? m->GetEmergencyPriority() : -1;
}
void C4FSK_MOD_INTERFACE::SetChannelCode(int type, int v) {
  std::lock_guard<std::mutex> lock(mutex_);
  TRACE_PRINT("SetChannelCode type: %d Id: %d modtype %d\n", type, v, ModType.load());
  if (MOD_4FSK* m = GetTypePtr(type)) m->SetChannelCode(v);
}
void C4FSK_MOD_INTERFACE::SetChannelCodeNotify(int type, int v) {
  SetChannelCode(type, v);
  if (uint32_t code = IdentityCode(kDpmrChannelCodeEcho, kArcChannelCodeEcho)) Notify2(code, type, v);
}
int C4FSK_MOD_INTERFACE::GetChannelCode(int type) {
  std::lock_guard<std::mutex> lock(mutex_);
  TRACE_PRINT("GetChannelCode type: %d modtype %d\n", type, ModType.load());
  MOD_4FSK* m = GetTypePtr(type);
  return m != nullptr ? m->GetChannelCode() : -1;
}

void C4FSK_MOD_INTERFACE::SetNacNotify(int type, int nac) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (MOD_4FSK* m = GetTypePtr(type)) m->SetNac(nac);
  }
  Notify2(kNacEcho, type, nac);
}
void C4FSK_MOD_INTERFACE::SetColorCodeNotify(int v) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (MOD_4FSK* m = Current()) m->set_color_code(v);
  }
  Notify(kColorCodeEcho, v);
}
void C4FSK_MOD_INTERFACE::SetChanIdNotify(uint32_t v) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (MOD_4FSK* m = Current()) m->SetChanId(v);
  }
  Notify(kChanIdEcho, static_cast<int32_t>(v));
}
void C4FSK_MOD_INTERFACE::SetDmrUnitIdNotify(uint32_t v) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (MOD_4FSK* m = Current()) m->SetDmrUnitId(v);
  }
  Notify(kDmrUnitIdEcho, static_cast<int32_t>(v));
}
// These tell the peer first, then apply.
void C4FSK_MOD_INTERFACE::SetTgIdNotify(int type, uint32_t v) {
  Notify(kTgIdEcho, static_cast<int32_t>(v));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (MOD_4FSK* m = GetTypePtr(type)) m->SetTgId(v);
  }
}
void C4FSK_MOD_INTERFACE::SetP25UnitIdNotify(int type, uint32_t v) {
  Notify(kP25UnitIdEcho, static_cast<int32_t>(v));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (MOD_4FSK* m = GetTypePtr(type)) m->SetP25UnitId(v);
  }
}
void C4FSK_MOD_INTERFACE::SetP25PriorityNotify(int type, int v) {
  Notify(kP25PriorityEcho, v);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (MOD_4FSK* m = GetTypePtr(type)) m->SetP25Priority(v);
  }
}
void C4FSK_MOD_INTERFACE::SetP25EmergencyNotify(int type, int v) {
  Notify(kP25EmergencyEcho, v);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (MOD_4FSK* m = GetTypePtr(type)) m->SetP25Emergency(v);
  }
}
void C4FSK_MOD_INTERFACE::SetDmrEmergencyNotify(int type, int v) {
  Notify(kDmrEmergencyEcho, v);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (MOD_4FSK* m = GetTypePtr(type)) m->SetDmrEmergency(v);
  }
}
void C4FSK_MOD_INTERFACE::SetDmrPriorityNotify(int type, int v) {
  Notify(kDmrPriorityEcho, v);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (MOD_4FSK* m = GetTypePtr(type)) m->SetDmrPriority(v);
  }
}

void C4FSK_MOD_INTERFACE::SetNxdnRan(uint32_t v) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The NXDN setters address the NXDN modulator whatever type is current.
  if (nxdn_ != nullptr) nxdn_->SetRan(v);
}
void C4FSK_MOD_INTERFACE::SetNxdnDestId(uint32_t v) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (nxdn_ != nullptr) nxdn_->SetDestinationId(v);
}
void C4FSK_MOD_INTERFACE::SetNxdnSourceId(uint32_t v) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (nxdn_ != nullptr) nxdn_->SetSourceUnitId(v);
}
void C4FSK_MOD_INTERFACE::SetNxdnPriority(uint32_t v) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (nxdn_ != nullptr) nxdn_->SetPriorityPaging(v);
}
void C4FSK_MOD_INTERFACE::SetNxdnEmergency(uint32_t v) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (nxdn_ != nullptr) nxdn_->SetEmergency(v);
}
void C4FSK_MOD_INTERFACE::SetNxdnRanNotify(uint32_t v) {
  SetNxdnRan(v);
  Notify(kNxdnRanEcho, static_cast<int32_t>(v));
}
void C4FSK_MOD_INTERFACE::SetNxdnDestIdNotify(uint32_t v) {
  SetNxdnDestId(v);
  Notify(kNxdnDestEcho, static_cast<int32_t>(v));
}
void C4FSK_MOD_INTERFACE::SetNxdnSourceIdNotify(uint32_t v) {
  SetNxdnSourceId(v);
  Notify(kNxdnSourceEcho, static_cast<int32_t>(v));
}
void C4FSK_MOD_INTERFACE::SetNxdnPriorityNotify(uint32_t v) {
  SetNxdnPriority(v);
  Notify(kNxdnPriorityEcho, static_cast<int32_t>(v));
}
void C4FSK_MOD_INTERFACE::SetNxdnEmergencyNotify(uint32_t v) {
  SetNxdnEmergency(v);
  Notify(kNxdnEmergencyEcho, static_cast<int32_t>(v));
}
