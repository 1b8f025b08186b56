/*
 * Implements the simulated window: a zero-filled memory image, a map of special registers
 * (presets, the time counter, FIFO read ports), block models asked for the addresses they cover,
 * and 64 lock-free read slots. A write calls the before-write hook outside every lock, then stores
 * the word, runs the covering block's AfterWrite, empties the read slots it may affect and traces
 * it under mutex_, and only then calls the write observers. A read first tries its slot, and
 * otherwise reads under the lock and keeps the value only when it is stable. FIFO feeding tells
 * the FIFO observers after the lock is released, so they may read and write registers themselves.
 */
#include "platform/sim/sim_fpga.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"
#include "platform/sim/sim_fpga_blocks.h"

namespace platform {

namespace {
// Set by OpenFpgaPort; the destructor clears it only while it still points at the dying window.
std::atomic<SimFpga*> g_currentSim{nullptr};

// steady_clock never goes back, so the counter register only moves forward until its 32-bit value
// wraps, after 2^32 µs, about 71.6 minutes.
int64_t NowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

SimFpga* CurrentSimFpga() { return g_currentSim.load(); }
void SetCurrentSimFpga(SimFpga* fpga) { g_currentSim.store(fpga); }

SimFpga::SimFpga()
    // calloc: the pages of the large window are only touched where registers are used.
    : window_(static_cast<uint32_t*>(std::calloc(kFpgaWindowBytes / 4, sizeof(uint32_t)))),
      counterOrigin_(NowMicros()) {
  // As presets, these read their value whatever is written; 0xA0 marks the standard system.
  specials_[kStatusRegister] = Special{Kind::Preset, 0, {}};
  specials_[kInputRegister] = Special{Kind::Preset, 0, {}};
  specials_[kSystemVersion] = Special{Kind::Preset, 0xA0, {}};
  specials_[kTimeCounter] = Special{Kind::Counter, 0, {}};
}

SimFpga::~SimFpga() {
  SimFpga* self = this;
  // Compare-and-swap: destroying an older window leaves a newer current window in place.
  g_currentSim.compare_exchange_strong(self, nullptr);
  std::free(window_);
}

uint32_t& SimFpga::Word(uint32_t busAddress) {
  // Addresses outside the window wrap into it rather than touching other memory;
  // callers use the register constants, so this only guards against a stray address.
  uint32_t offset = (busAddress - kFpgaBusBase) % static_cast<uint32_t>(kFpgaWindowBytes);
  return window_[offset / 4];
}

uint32_t SimFpga::Read(uint32_t busAddress) {
  // A kept value answers without the lock (kept addresses lie in the window,
  // so an empty slot matches none of them).
  const uint64_t slot = readSlots_[SlotOf(busAddress)].load(std::memory_order_acquire);
  // Addresses 256 bytes apart share a slot and evict each other: 0x29D00018 and 0x29D00118 both
  // map to slot 6.
  if (static_cast<uint32_t>(slot >> 32) == busAddress && busAddress >= kFpgaBusBase)
    return static_cast<uint32_t>(slot);
  return ReadAndKeep(busAddress);
}

// Out of line, so the kept-value path above needs no stack frame.
__attribute__((noinline)) uint32_t SimFpga::ReadAndKeep(uint32_t busAddress) {
  std::lock_guard<std::mutex> lock(mutex_);
  const uint32_t value = ReadLocked(busAddress);
  // The slot is filled under mutex_, so a concurrent write's forgetting cannot be overtaken by a
  // stale value.
  if (KeepsReadsLocked(busAddress))
    readSlots_[SlotOf(busAddress)].store((static_cast<uint64_t>(busAddress) << 32) | value,
                                         std::memory_order_release);
  return value;
}

bool SimFpga::KeepsReadsLocked(uint32_t busAddress) {
  // Only whole registers inside the window: other addresses alias one of them.
  if (!FpgaAddressInWindow(busAddress)) return false;
  auto it = specials_.find(busAddress);
  // Presets are kept; the counter changes on its own and a FIFO port pops on each read, so neither
  // is.
  if (it != specials_.end()) return it->second.kind == Kind::Preset;
  SimFpgaBlock* block = BlockFor(busAddress);
  // Plain memory is kept, and a block's register only when the block declares its reads stable.
  return block == nullptr || block->StableReads(busAddress);
}

void SimFpga::ForgetReadLocked(uint32_t busAddress) {
  std::atomic<uint64_t>& slot = readSlots_[SlotOf(busAddress)];
  // Only this address is forgotten; another address holding the shared slot keeps its value.
  if (static_cast<uint32_t>(slot.load(std::memory_order_relaxed) >> 32) == busAddress)
    slot.store(0, std::memory_order_release);
}

void SimFpga::ForgetAllReadsLocked() {
  for (std::atomic<uint64_t>& slot : readSlots_) slot.store(0, std::memory_order_release);
}

void SimFpga::ReadBlock(uint32_t busAddress, uint32_t* destination, uint32_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Goes straight through ReadLocked, neither using nor filling the read slots.
  for (uint32_t i = 0; i < count; ++i) destination[i] = ReadLocked(busAddress + 4 * i);
}

void SimFpga::ReadFifo(uint32_t busAddress, uint32_t* destination, uint32_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = specials_.find(busAddress);
  if (it == specials_.end() || it->second.kind != Kind::Fifo) {
    // Not a FIFO port: each read is a full read, so a preset repeats its value and the counter
    // advances.
    for (uint32_t i = 0; i < count; ++i) destination[i] = ReadLocked(busAddress);
    return;
  }
  std::deque<uint32_t>& fifo = it->second.fifo;
  // Example: 10 words asked of a FIFO holding 3 copies those 3 and fills the other 7 with 0, as an
  // empty FIFO reads.
  const auto popped = static_cast<std::ptrdiff_t>(std::min<size_t>(count, fifo.size()));
  std::copy(fifo.begin(), fifo.begin() + popped, destination);
  fifo.erase(fifo.begin(), fifo.begin() + popped);
  std::fill(destination + popped, destination + count, 0u);
}

uint32_t SimFpga::ReadLocked(uint32_t busAddress) {
  auto it = specials_.find(busAddress);
  if (it != specials_.end()) {
    Special& s = it->second;
    switch (s.kind) {
      case Kind::Preset:
        return s.value;
      case Kind::Counter:
        return static_cast<uint32_t>(NowMicros() - counterOrigin_);
      case Kind::Fifo: {
        if (s.fifo.empty()) return 0;
        uint32_t v = s.fifo.front();
        s.fifo.pop_front();
        return v;
      }
    }
  }
  // The block sees the stored word and decides what the read returns.
  if (SimFpgaBlock* block = BlockFor(busAddress)) return block->OnRead(busAddress, Word(busAddress));
  return Word(busAddress);
}

SimFpgaBlock* SimFpga::BlockFor(uint32_t busAddress) {
  for (auto& block : blocks_) {
    // The first covering block wins, in the order blocks were added.
    if (block->Covers(busAddress)) return block.get();
  }
  return nullptr;
}

void SimFpga::AddBlock(std::unique_ptr<SimFpgaBlock> block) {
  if (!block) return;
  std::lock_guard<std::mutex> lock(mutex_);
  blocks_.push_back(std::move(block));
  // The new block may cover addresses whose plain-memory values are kept.
  ForgetAllReadsLocked();
}

void SimFpga::RemoveBlock(SimFpgaBlock* block) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase_if(blocks_, [block](const auto& b) { return b.get() == block; });
  ForgetAllReadsLocked();
}

bool SimFpga::RaiseBits(uint32_t busAddress, uint32_t bits) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& block : blocks_) {
    // A covering block that declines lets later blocks try; raised bits change reads, so every
    // slot is emptied.
    if (block->Covers(busAddress) && block->Raise(busAddress, bits)) {
      ForgetAllReadsLocked();
      return true;
    }
  }
  return false;
}

void SimFpga::Write(uint32_t busAddress, uint32_t value) {
  if (hasBeforeWrite_.load(std::memory_order_acquire)) {
    std::shared_ptr<const WriteObserver> hook;
    {
      std::lock_guard<std::mutex> lock(beforeWriteMutex_);
      // The hook is copied under its own mutex and called outside it; the shared_ptr keeps it
      // alive if SetBeforeWrite replaces it meanwhile.
      hook = beforeWrite_;
    }
    if (hook) (*hook)(busAddress, value);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The word is stored even for presets and FIFO ports, so LastWritten returns it.
    Word(busAddress) = value;
    // A block's write may change what any of its registers reads; a stray
    // address aliases a register of the window.
    SimFpgaBlock* block = BlockFor(busAddress);
    if (block != nullptr) block->AfterWrite(busAddress, value);
    if (block != nullptr || !FpgaAddressInWindow(busAddress))
      ForgetAllReadsLocked();
    else
      ForgetReadLocked(busAddress);
    // At most kTraceLimit (2^20) writes are recorded; later ones are only counted.
    if (trace_.size() < kTraceLimit) {
      trace_.push_back({busAddress, value});
    } else {
      ++traceDropped_;
    }
  }
  // Recursive, so an observer writing a register reenters Write in the same thread without
  // deadlock; mutex_ is already released.
  std::lock_guard<std::recursive_mutex> lock(observerMutex_);
  for (auto& [id, observer] : observers_) observer(busAddress, value);
}

int SimFpga::Control(unsigned long request, unsigned long /*argument*/) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the request is recorded; every request succeeds.
  lastControl_ = request;
  return 0;
}

void SimFpga::Preset(uint32_t busAddress, uint32_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Replaces any special of the address, a FIFO and its words included.
  specials_[busAddress] = Special{Kind::Preset, value, {}};
  ForgetAllReadsLocked();
}

void SimFpga::ClearPreset(uint32_t busAddress) {
  std::lock_guard<std::mutex> lock(mutex_);
  specials_.erase(busAddress);
  ForgetAllReadsLocked();
}

uint32_t SimFpga::LastWritten(uint32_t busAddress) {
  std::lock_guard<std::mutex> lock(mutex_);
  return Word(busAddress);
}

std::deque<uint32_t>& SimFpga::FifoLocked(uint32_t busAddress) {
  // A preset or counter made a FIFO loses its value; its kept read is forgotten.
  Special& s = specials_[busAddress];
  if (s.kind != Kind::Fifo) {
    s = Special{Kind::Fifo, 0, {}};
    ForgetAllReadsLocked();
  }
  return s.fifo;
}

void SimFpga::PushFifo(uint32_t busAddress, const uint32_t* words, size_t count) {
  std::vector<FilledFifo> filled;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::deque<uint32_t>& fifo = FifoLocked(busAddress);
    // No capacity limit: the level may pass the depth, which the FIFO interrupt model treats as
    // overflow.
    fifo.insert(fifo.end(), words, words + count);
    filled.push_back({busAddress, fifo.size()});
  }
  std::lock_guard<std::recursive_mutex> lock(observerMutex_);
  for (auto& observer : fifoObservers_) observer(filled);
}

void SimFpga::FillFifos(std::vector<FifoFill>& fills) {
  std::vector<FilledFifo> filled;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (FifoFill& f : fills) {
      std::deque<uint32_t>& fifo = FifoLocked(f.busAddress);
      size_t room = fifo.size() >= f.capacity ? 0 : f.capacity - fifo.size();
      // Room rounds up to whole units: capacity 8192, level 8191, unit 2 gives room 1, raised to
      // 2, so the level may end at 8193.
      if (f.unit > 1 && room % f.unit != 0) room += f.unit - room % f.unit;
      f.taken = std::min(room, f.words.size());
      // Ports that took nothing are left out; when none took any, the observers are not called.
      if (f.taken == 0) continue;
      fifo.insert(fifo.end(), f.words.begin(), f.words.begin() + static_cast<std::ptrdiff_t>(f.taken));
      filled.push_back({f.busAddress, fifo.size()});
    }
  }
  if (filled.empty()) return;
  std::lock_guard<std::recursive_mutex> lock(observerMutex_);
  for (auto& observer : fifoObservers_) observer(filled);
}

int SimFpga::AddFifoObserver(FifoObserver observer) {
  std::lock_guard<std::recursive_mutex> lock(observerMutex_);
  fifoObservers_.push_back(std::move(observer));
  // The returned id is the observer count; FIFO observers cannot be removed.
  return static_cast<int>(fifoObservers_.size());
}

size_t SimFpga::FifoLevel(uint32_t busAddress) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = specials_.find(busAddress);
  return (it == specials_.end() || it->second.kind != Kind::Fifo) ? 0 : it->second.fifo.size();
}

void SimFpga::ClearFifo(uint32_t busAddress) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = specials_.find(busAddress);
  // A port that is not a FIFO is left as it is.
  if (it != specials_.end() && it->second.kind == Kind::Fifo) it->second.fifo.clear();
}

std::vector<FpgaWriteRecord> SimFpga::Trace() {
  std::lock_guard<std::mutex> lock(mutex_);
  return trace_;
}

void SimFpga::ClearTrace() {
  std::lock_guard<std::mutex> lock(mutex_);
  trace_.clear();
  traceDropped_ = 0;
}

size_t SimFpga::TraceDropped() {
  std::lock_guard<std::mutex> lock(mutex_);
  return traceDropped_;
}

int SimFpga::AddWriteObserver(WriteObserver observer) {
  std::lock_guard<std::recursive_mutex> lock(observerMutex_);
  int id = nextObserverId_++;
  observers_.emplace_back(id, std::move(observer));
  return id;
}

void SimFpga::SetBeforeWrite(WriteObserver hook) {
  std::lock_guard<std::mutex> lock(beforeWriteMutex_);
  // An empty function stores null and clears the flag, so writes skip the hook lock.
  beforeWrite_ = hook ? std::make_shared<const WriteObserver>(std::move(hook)) : nullptr;
  hasBeforeWrite_.store(beforeWrite_ != nullptr, std::memory_order_release);
}

void SimFpga::RemoveWriteObserver(int id) {
  std::lock_guard<std::recursive_mutex> lock(observerMutex_);
  std::erase_if(observers_, [id](const auto& entry) { return entry.first == id; });
}

unsigned long SimFpga::LastControlRequest() {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastControl_;
}

std::unique_ptr<FpgaPort> OpenFpgaPort() {
  if (!IsSimulated()) return OpenBoardFpga();
  auto sim = std::make_unique<SimFpga>();
  // Allocation of the window failed.
  if (!sim->Mapped()) {
    std::printf("%s: mmap returned error\n", "FPGA_init");
    return nullptr;
  }
  // Blocks are installed before the window becomes current, so no model sees it without them.
  InstallSimFpgaBlocks(*sim);
  SetCurrentSimFpga(sim.get());
  return sim;
}

}  // namespace platform
