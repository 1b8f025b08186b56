#include "hardware/parametric_master.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>

#include "framework/fpga.h"
#include "framework/log.h"
#include "framework/stop_request.h"
#include "framework/spool_data.h"
#include "framework/thread.h"
#include "hardware/source_ids.h"
#include "hardware/tdm_fifo_read.h"
#include "platform/sleeper.h"

PARAMETRIC_MASTER* g_ParametricMaster = nullptr;

namespace {

// Masks of a FIFO's byte in the interrupt register; 0 for a node without a FIFO.
uint32_t FifoBit(int fifoIndex, uint32_t bit) {
  if (fifoIndex < 0 || fifoIndex > 3) return 0;
  return bit << (8 * fifoIndex);
}

int FifoIndexOf(TDM_FIFO_READ_DEF* fifo) { return fifo != nullptr ? fifo->FifoIndex() : -1; }

}  // namespace

// --- PARAMETRIC_THREAD ---------------------------------------------------------

PARAMETRIC_THREAD::PARAMETRIC_THREAD() {
  samplesBlock_ = ZeroedBlock(kSampleWords * sizeof(int32_t));
  samples_ = static_cast<int32_t*>(samplesBlock_.data());
  if (samples_ == nullptr) ASSERT_ERR("PARAMETRIC_THREAD");
  if (pthread_mutex_init(&mutex_, nullptr) != 0)
    std::perror("PARAMETRIC_THREAD::PARAMETRIC_THREAD pthread_mutexattr_init err\n");
  for (int r = 0; r < kDebugRings; ++r) {
    ringBlocks_[r] = ZeroedBlock(kSampleWords * sizeof(uint32_t));
    rings_[r] = ringBlocks_[r].Words();
    if (rings_[r] == nullptr) ASSERT_ERR("PARAMETRIC_THREAD");
  }
}

PARAMETRIC_THREAD::~PARAMETRIC_THREAD() {
  for (uint32_t*& ring : rings_) ring = nullptr;
  samples_ = nullptr;
  pthread_mutex_destroy(&mutex_);
}

int PARAMETRIC_THREAD::Start(uint32_t words) {
  if (fifo_.load() == nullptr) {
    TRACE_PRINT("PARAMETRIC_THREAD::Start Fifo err %p\n", static_cast<void*>(this));
    return -4;
  }
  blockWords_.store(words);
  return SetState(RUNNING);
}

int PARAMETRIC_THREAD::Stop() { return SetState(STOP_REQUESTED); }

void PARAMETRIC_THREAD::AckStop() {
  if (state_.load() == STOP_REQUESTED) SetState(IDLE);
}

void PARAMETRIC_THREAD::WaitIdle() {
  for (int polls = 0; polls < kWaitIdlePolls; ++polls) {
    if (state_.load() == IDLE) return;
    // Once the process stops, no interrupt comes to acknowledge the stop
    // (the bench is the first to go): the slot goes idle at once. Its
    // consumers are already cleared, so no block reaches them either way.
    if (StopRequested()) break;
    platform::SleepMicros(kWaitIdleMicros);
  }
  if (state_.load() != IDLE) SetState(IDLE);
}

int PARAMETRIC_THREAD::SetState(int32_t next) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  int32_t current = state_.load();
  if (current == next) return current == IDLE ? -1 : current == RUNNING ? -2 : -3;
  switch (next) {
    case RUNNING:
      state_.store(RUNNING);
      HwStart();
      return 0;
    case STOP_REQUESTED:
      state_.store(STOP_REQUESTED);
      HwStop();
      ClearConsumers();
      return 0;
    case IDLE:
      // From running only the state changes; the hardware stays as it is.
      state_.store(IDLE);
      return 0;
    default:
      TRACE_PRINT("PARAMETRIC_THREAD::SetState err %d\n", static_cast<int>(next));
      return -4;
  }
}

void PARAMETRIC_THREAD::HwStart() {
  TDM_FIFO_READ_DEF* fifo = fifo_.load();
  if (fifo == nullptr) return;
  fifo->SetIrqThreshold(irqThreshold_.load());
  fifo->SlotEnable(1);
  fifo->SetIrqEnable(1);
}

void PARAMETRIC_THREAD::HwStop() {
  TDM_FIFO_READ_DEF* fifo = fifo_.load();
  if (fifo == nullptr) return;
  fifo->SetIrqEnable(0);
  fifo->SlotEnable(0);
}

// Every link of the chain is cleared; the head stays, so only the first pool
// remains attached until its user detaches it.
void PARAMETRIC_THREAD::ClearConsumers() {
  pthread_mutex_lock(&mutex_);
  SPOOL_DATA* pool = head_;
  while (pool != nullptr) {
    SPOOL_DATA* next = pool->next;
    pool->next = nullptr;
    pool = next;
  }
  pthread_mutex_unlock(&mutex_);
}

void PARAMETRIC_THREAD::DebugCopy(uint32_t words, int32_t* tag) {
  if (debugRequest_.exchange(0) != 0) debugPosition_ = kDebugRings;
  *tag = -1;
  if (debugPosition_ <= 0) return;
  --debugPosition_;
  uint32_t n = std::min(words, kSampleWords);
  if (rings_[debugPosition_] != nullptr) std::memcpy(rings_[debugPosition_], samples_, n * sizeof(uint32_t));
  debugCopyWords_ = n;
  *tag = debugPosition_;
}

void PARAMETRIC_THREAD::Capture(uint32_t overflow) {
  if (samples_ == nullptr) return;
  pthread_mutex_lock(&mutex_);
  TDM_FIFO_READ_DEF* fifo = fifo_.load();
  uint32_t address = fifo != nullptr ? fifo->GetReadDataAddr() : 0;
  if (address == 0) {
    // The node holds no FIFO: there is nothing to read.
    pthread_mutex_unlock(&mutex_);
    return;
  }
  uint32_t block = std::min(blockWords_.load(), kSampleWords);
  FpgaSync();
  FpgaReadFifo(address, samples_, block);
  FpgaSync();

  int32_t tag = -1;
  DebugCopy(block, &tag);

  const auto* source = reinterpret_cast<const uint32_t*>(samples_);
  for (SPOOL_DATA* pool = head_; pool != nullptr; pool = pool->next) {
    uint32_t chunk = pool->BufferSize();
    if (chunk == 0) continue;  // a pool without buffers takes nothing
    // Whole chunks inside the block only: a remainder is never offered.
    for (uint32_t offset = 0; chunk <= block - offset; offset += chunk) {
      int r = pool->FillBuffer(source + offset, chunk, tag);
      if (r != 0) {
        LogPrint(LOG_CAPTURE, "PARAMETRIC_THREAD::Capture PushEqual warning %d %d %d %p\n", r,
                 static_cast<int>(offset), FifoIndexOf(fifo), static_cast<void*>(pool));
        break;
      }
    }
  }

  if (overflow != 0) {
    FpgaSync();
    FpgaReadFifo(address, samples_, kSampleWords);
    FpgaSync();
  }
  pthread_mutex_unlock(&mutex_);
}

void PARAMETRIC_THREAD::AddConsumer(SPOOL_DATA* pool) {
  if (pool == nullptr) return;
  pthread_mutex_lock(&mutex_);
  if (head_ == nullptr) {
    pool->next = nullptr;
    head_ = pool;
  } else {
    SPOOL_DATA* p = head_;
    bool present = p == pool;
    while (!present && p->next != nullptr) {
      p = p->next;
      present = p == pool;
    }
    if (!present) {
      pool->next = nullptr;
      p->next = pool;
    }
  }
  pthread_mutex_unlock(&mutex_);
}

void PARAMETRIC_THREAD::DelConsumer(SPOOL_DATA* pool) {
  if (pool == nullptr) return;
  pthread_mutex_lock(&mutex_);
  if (head_ == pool) {
    head_ = pool->next;
  } else {
    for (SPOOL_DATA* p = head_; p != nullptr; p = p->next) {
      if (p->next == pool) {
        p->next = pool->next;
        break;
      }
    }
  }
  pthread_mutex_unlock(&mutex_);
}

void PARAMETRIC_THREAD::SetIRQThreshold(uint32_t threshold) {
  if (threshold > kMaxIrqThreshold) {
    TRACE_PRINT("PARAMETRIC_THREAD::SetIRQThreshold err [%d]\n", static_cast<int>(threshold));
    threshold = kMaxIrqThreshold;
  }
  irqThreshold_.store(threshold);
  if (TDM_FIFO_READ_DEF* fifo = fifo_.load()) fifo->SetIrqThreshold(threshold);
}

void PARAMETRIC_THREAD::DebugCapture() { debugRequest_.store(1); }

void PARAMETRIC_THREAD::DebugDump() {
  pthread_mutex_lock(&mutex_);
  TRACE_PRINT("RawFifoData  %p, %x\n", static_cast<void*>(fifo_.load()), GetFpgaTime());
  for (int ring = kDebugRings - 1; ring >= 0; --ring) {
    if (rings_[ring] == nullptr) continue;
    for (uint32_t i = 0; i < debugCopyWords_; ++i)
      TRACE_PRINT("\t%3d,\t%3d,\t%10d\n", ring, static_cast<int>(i), static_cast<int>(rings_[ring][i]));
  }
  pthread_mutex_unlock(&mutex_);
}

uint32_t PARAMETRIC_THREAD::DebugCopyWords() {
  pthread_mutex_lock(&mutex_);
  uint32_t n = debugCopyWords_;
  pthread_mutex_unlock(&mutex_);
  return n;
}

bool PARAMETRIC_THREAD::DebugRing(int ring, uint32_t* out) {
  if (ring < 0 || ring >= kDebugRings || out == nullptr || rings_[ring] == nullptr) return false;
  pthread_mutex_lock(&mutex_);
  std::memcpy(out, rings_[ring], kSampleWords * sizeof(uint32_t));
  pthread_mutex_unlock(&mutex_);
  return true;
}

SPOOL_DATA* PARAMETRIC_THREAD::ChainHead() {
  pthread_mutex_lock(&mutex_);
  SPOOL_DATA* head = head_;
  pthread_mutex_unlock(&mutex_);
  return head;
}

// --- PARAMETRIC_MASTER ---------------------------------------------------------

PARAMETRIC_MASTER::PARAMETRIC_MASTER() {
  // The slots exist before the task that walks them starts.
  for (int i = 0; i < kSlots; ++i) {
    slots_[i] = new (std::nothrow) PARAMETRIC_THREAD;
    if (slots_[i] == nullptr) TRACE_PRINT("PARAMETRIC_MASTER::PARAMETRIC_MASTER PARAMETRIC_THREAD err %d\n", i);
  }
  port_ = platform::OpenSpiPort();
  int r = StartThread(&irqTask_, IrqTaskEntry, this, kPriorityCaptureIrq);
  if (r == 0)
    irqStarted_ = true;
  else
    TRACE_PRINT("PARAMETRIC_MASTER::PARAMETRIC_MASTER IrqTaskEntry err[%d]\n", r);
}

PARAMETRIC_MASTER::~PARAMETRIC_MASTER() {
  // The task ends before the slots it walks are deleted: it leaves its device
  // wait, a closed run gate lets it through once, and a back-off ends early.
  stopping_.store(true);
  if (port_) port_->Interrupt();
  {
    std::lock_guard<std::mutex> lock(pauseMutex_);
    pauseCv_.notify_all();
  }
  bool gateClosed = IsThreadRunning(GATE_FIFO_CAPTURE) == 0;
  if (gateClosed) sem_post(RunGateSemaphore(GATE_FIFO_CAPTURE));
  if (irqStarted_) pthread_join(irqTask_, nullptr);
  if (IsThreadRunning(GATE_FIFO_CAPTURE) == 0) DrainRunGate(RunGateSemaphore(GATE_FIFO_CAPTURE));
  port_.reset();
  for (PARAMETRIC_THREAD*& slot : slots_) {
    if (slot == nullptr) continue;
    SourceIds().WithdrawObject(slot);
    // No interrupt can acknowledge a stop any more: a slot still in use is
    // stopped (interrupt off, slot disconnected) and made idle at once.
    if (slot->GetState() != PARAMETRIC_THREAD::IDLE) {
      slot->Stop();
      slot->SetState(PARAMETRIC_THREAD::IDLE);
    }
    delete slot;
    slot = nullptr;
  }
  PARAMETRIC_MASTER* self = this;
  if (g_ParametricMaster == self) g_ParametricMaster = nullptr;
}

int PARAMETRIC_MASTER::IndexOf(const PARAMETRIC_THREAD* handle) const {
  for (int i = 0; i < kSlots; ++i)
    if (slots_[i] != nullptr && slots_[i] == handle) return i;
  return -1;
}

PARAMETRIC_THREAD* PARAMETRIC_MASTER::Grabe(TDM_FIFO_READ_DEF* fifo) {
  if (fifo == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(bindMutex_);
  for (PARAMETRIC_THREAD* slot : slots_) {
    if (slot == nullptr) continue;
    TDM_FIFO_READ_DEF* bound = slot->Fifo();
    if (bound == nullptr) {
      slot->Bind(fifo);
      // Services name the handle to each other by this id (0 when the registry is full).
      SourceIds().Register(SourceKind::CAPTURE, slot);
      return slot;
    }
    if (bound == fifo) {
      TRACE_PRINT("PARAMETRIC_MASTER::Grabe duplicate warning %p\n", static_cast<void*>(fifo));
      SourceIds().Register(SourceKind::CAPTURE, slot);  // keeps the id it has
      return slot;
    }
  }
  TRACE_PRINT("PARAMETRIC_MASTER::Grabe out of threads err %p\n", static_cast<void*>(fifo));
  return nullptr;
}

void PARAMETRIC_MASTER::SetupAddQueue(PARAMETRIC_THREAD* handle, SPOOL_DATA* pool) {
  if (handle == nullptr || pool == nullptr) return;
  if (IndexOf(handle) < 0) {
    TRACE_PRINT("PARAMETRIC_MASTER::SetupAddQueue err %p\n", static_cast<void*>(handle));
    return;
  }
  handle->AddConsumer(pool);
}

void PARAMETRIC_MASTER::SetupDelQueue(PARAMETRIC_THREAD* handle, SPOOL_DATA* pool) {
  if (handle == nullptr || pool == nullptr) return;
  if (IndexOf(handle) < 0) {
    TRACE_PRINT("PARAMETRIC_MASTER::SetupDelQueue err %p\n", static_cast<void*>(handle));
    return;
  }
  handle->DelConsumer(pool);
}

int PARAMETRIC_MASTER::Enable(PARAMETRIC_THREAD* handle, uint32_t words) {
  if (handle == nullptr) return -30;
  int index = IndexOf(handle);
  if (index < 0) {
    TRACE_PRINT("PARAMETRIC_MASTER::Enable id match err %p\n", static_cast<void*>(handle));
    return -20;
  }
  TDM_FIFO_READ_DEF* fifo = handle->Fifo();
  if (fifo == nullptr) {
    TRACE_PRINT("PARAMETRIC_MASTER::Enable err %d\n", index);
    return -10;
  }
  if (words > PARAMETRIC_THREAD::kSampleWords) {
    ERR_PRINT("PARAMETRIC_MASTER::Enable err: block of %u words refused, at most %u\n", words,
              PARAMETRIC_THREAD::kSampleWords);
    return -40;
  }
  int fifoIndex = fifo->FifoIndex();
  handle->SetMasks(FifoBit(fifoIndex, kIrqBit), FifoBit(fifoIndex, kOverflowBit));
  return handle->Start(words);
}

void PARAMETRIC_MASTER::Disable(PARAMETRIC_THREAD* handle) {
  if (handle == nullptr) return;
  if (IndexOf(handle) < 0) {
    TRACE_PRINT("PARAMETRIC_MASTER::Disable err %p\n", static_cast<void*>(handle));
    return;
  }
  handle->Stop();
  // The stop turned the FIFO's interrupt off, so its own status bit no longer
  // comes to acknowledge it, and waiting for the 1 s fallback held every
  // caller (two of them per demodulator switch). A pass that began before the
  // stop may still be capturing from the slot; one that begins after it sees
  // the stop and leaves the slot alone. Once the pass in progress is over the
  // slot is idle.
  { std::lock_guard<std::mutex> pass(passMutex_); }
  handle->AckStop();
  handle->WaitIdle();
  handle->SetMasks(0, 0);
}

int PARAMETRIC_MASTER::Release(PARAMETRIC_THREAD* handle) {
  if (handle == nullptr) return -30;
  if (IndexOf(handle) < 0) return -1;
  // From here on the handle's id names nothing.
  SourceIds().WithdrawObject(handle);
  Disable(handle);
  std::lock_guard<std::mutex> lock(bindMutex_);
  handle->Bind(nullptr);
  return 0;
}

int PARAMETRIC_MASTER::GetSlot(PARAMETRIC_THREAD* a, uint32_t x, PARAMETRIC_THREAD* b, uint32_t y) {
  if (a == nullptr || b == nullptr) return -1;
  int slotA = IndexOf(a), slotB = IndexOf(b);
  TDM_FIFO_READ_DEF* nodeA = slotA >= 0 ? a->Fifo() : nullptr;
  TDM_FIFO_READ_DEF* nodeB = slotB >= 0 ? b->Fifo() : nullptr;
  int ia = nodeA != nullptr ? nodeA->FifoIndex() : 0;
  int ib = nodeB != nullptr ? nodeB->FifoIndex() : 0;
  if (nodeA != nullptr) {
    nodeA->Clr2Slots(ia, ib);
    nodeA->Set2Slots(ia, x, ib, y);
  }
  TRACE_PRINT("PARAMETRIC_MASTER::GetSlot err %d, %d\n", slotA, slotB);
  return -1;
}

void PARAMETRIC_MASTER::DebugMarker(uint32_t a, uint32_t b) {
  SetFpgaDebugMarker((b & 0xFFu) != 0 ? 1 : 0);
  TRACE_PRINT("PARAMETRIC_MASTER::DebugMarker %d %d\n", static_cast<int>(a), static_cast<int>(b));
}

void PARAMETRIC_MASTER::DebugCapture(uint32_t index) {
  if (index < static_cast<uint32_t>(kSlots) && slots_[index] != nullptr) slots_[index]->DebugCapture();
}

void PARAMETRIC_MASTER::DebugFifoDataWrite(uint32_t index) {
  TRACE_PRINT("PARAMETRIC_MASTER::DebugFifoDataWrite %d\n", static_cast<int>(index));
  if (index < static_cast<uint32_t>(kSlots) && slots_[index] != nullptr) slots_[index]->DebugDump();
}

void* PARAMETRIC_MASTER::IrqTaskEntry(void* self) {
  static_cast<PARAMETRIC_MASTER*>(self)->IrqTask();
  return nullptr;
}

void PARAMETRIC_MASTER::Pause(uint32_t micros) {
  std::unique_lock<std::mutex> lock(pauseMutex_);
  pauseCv_.wait_for(lock, std::chrono::microseconds(micros), [&] { return stopping_.load(); });
}

void PARAMETRIC_MASTER::HandleInterrupt() {
  std::lock_guard<std::mutex> pass(passMutex_);
  FpgaSync();
  uint32_t status = FpgaRead(kFifoIrqRegister);
  FpgaSync();
  for (PARAMETRIC_THREAD* slot : slots_) {
    if (slot == nullptr || (status & slot->IrqMask()) == 0) continue;
    if (slot->Fifo() != nullptr && slot->GetState() == PARAMETRIC_THREAD::RUNNING)
      slot->Capture(status & slot->OverflowMask());
    slot->AckStop();
  }
  TDM_FIFO_READ_DEF::AckIrqAll();
  interrupts_.fetch_add(1);
}

void PARAMETRIC_MASTER::IrqTask() {
  if (!port_)
    TRACE_PRINT("PARAMETRIC_MASTER::IrqTask unable to open [%s], probably running simulation\n",
                platform::kSpiDevicePath);
  while (!stopping_.load()) {
    WaitWhileStopped(GATE_FIFO_CAPTURE);
    if (stopping_.load()) break;
    if (port_) {
      int r = port_->WaitEvent(platform::XSPI_BLOCK_FOR_FIFO);
      if (stopping_.load()) break;
      if (r < 0) {
        // A device that keeps failing is retried after a pause, never in a busy loop.
        TRACE_PRINT("PARAMETRIC_MASTER::IrqTask IOCTL_XSPI_BLOCK_FOR_FIFO err[%d]\n", r);
        Pause(kEventRetryMicros);
        continue;
      }
      HandleInterrupt();
    } else {
      // Without the device there is no event to block on: the status
      // register is polled at a fixed interval instead.
      Pause(kNoDevicePollMicros);
      if (stopping_.load()) break;
      if ((FpgaRead(kFifoIrqRegister) & 0x02020202u) != 0) HandleInterrupt();
    }
  }
}
