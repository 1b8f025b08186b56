// The simulated FPGA register window.
//
// A memory image of the window plus the registers whose read value is not the
// last value written: preset status/input/version words, a free-running time
// counter and FIFO read ports that pop one word per read. Every write is kept
// in a trace (for golden write sequences in tests) and handed to observers, so
// models of the FPGA's blocks can react to register writes.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/fpga_port.h"

namespace platform {

struct FpgaWriteRecord {
  uint32_t address;
  uint32_t value;
  bool operator==(const FpgaWriteRecord&) const = default;
};

// Model of one FPGA block whose registers do not behave as plain memory
// (write-1-to-clear status bits, ready bits, monitors). A block is called for
// the registers it covers, with the window's lock held: it must not call back
// into the SimFpga. The stored word of a register is always the last value
// written; a block changes what reads return.
class SimFpgaBlock {
 public:
  virtual ~SimFpgaBlock() = default;
  virtual bool Covers(uint32_t busAddress) const = 0;
  // After `value` was written to a covered register.
  virtual void AfterWrite(uint32_t /*busAddress*/, uint32_t /*value*/) {}
  // What a read of a covered register returns, given its stored word.
  virtual uint32_t OnRead(uint32_t /*busAddress*/, uint32_t stored) { return stored; }
  // Sets status bits as the hardware would; false when the block has none there.
  virtual bool Raise(uint32_t /*busAddress*/, uint32_t /*bits*/) { return false; }
  // True when reads of the register have no side effect and what they return
  // changes only through writes to the block's registers or Raise: the
  // window may then keep the read value and answer reads without its lock.
  virtual bool StableReads(uint32_t /*busAddress*/) const { return false; }
};

class SimFpga final : public FpgaPort {
 public:
  // Registers preset at construction, as a freshly powered simulated board shows them.
  static constexpr uint32_t kStatusRegister = 0x29000010u;   // status / MFIO revision
  static constexpr uint32_t kInputRegister = 0x2900001Cu;    // second control / inputs
  static constexpr uint32_t kTimeCounter = 0x29000060u;      // free-running counter
  static constexpr uint32_t kSystemVersion = 0x29D00048u;    // 0xA0 = standard system
  static constexpr size_t kTraceLimit = 1u << 20;

  SimFpga();
  ~SimFpga() override;

  // False when the memory of the window could not be allocated.
  bool Mapped() const { return window_ != nullptr; }

  uint32_t Read(uint32_t busAddress) override;
  // The same as `count` reads, under one lock.
  void ReadBlock(uint32_t busAddress, uint32_t* destination, uint32_t count) override;
  // The same as `count` reads of one port, under one lock and with one
  // look-up: a FIFO port pops its words in order and reads 0 once empty.
  void ReadFifo(uint32_t busAddress, uint32_t* destination, uint32_t count) override;
  void Write(uint32_t busAddress, uint32_t value) override;
  int Control(unsigned long request, unsigned long argument) override;

  // A register whose reads return `value` whatever is written to it.
  void Preset(uint32_t busAddress, uint32_t value);
  // Back to plain memory: reads return the last value written.
  void ClearPreset(uint32_t busAddress);
  // The last value written to a register (or 0), whatever its reads return.
  uint32_t LastWritten(uint32_t busAddress);

  // Make the register a FIFO read port and append words to it. Each read pops
  // one word; an empty FIFO reads 0. FIFO observers are told afterwards.
  void PushFifo(uint32_t busAddress, const uint32_t* words, size_t count);
  size_t FifoLevel(uint32_t busAddress);
  // Drops every word the FIFO holds.
  void ClearFifo(uint32_t busAddress);

  std::vector<FpgaWriteRecord> Trace();
  void ClearTrace();
  size_t TraceDropped();

  // Observers see every write, after it is stored, outside the register lock;
  // they may read and write registers themselves.
  using WriteObserver = std::function<void(uint32_t busAddress, uint32_t value)>;
  int AddWriteObserver(WriteObserver observer);
  void RemoveWriteObserver(int id);
  // One function called in the writing thread before each write is stored,
  // outside every lock of the window (an empty function removes it): a test
  // puts there what the hardware or another thread does between a caller's
  // read of a register and its write. It may read and write registers.
  void SetBeforeWrite(WriteObserver hook);

  // One FIFO's part of a fill: the words offered to it, the most words it
  // holds after the fill and the unit it takes them in (an I/Q stream takes
  // whole pairs, so its last pair may go one word past `capacity`). `taken`
  // receives how many of the words it took, from the first on; the rest are lost.
  struct FifoFill {
    uint32_t busAddress = 0;
    std::vector<uint32_t> words;
    size_t capacity = 0;
    size_t unit = 1;
    size_t taken = 0;
  };
  // Fills several FIFO ports as one event, as the hardware's FIFOs take each
  // sample on one clock: every port takes what it has room for under one
  // lock, so no reader finds one of them filled and another not yet, and
  // the FIFO observers then learn of all the ports that took words in one call.
  void FillFifos(std::vector<FifoFill>& fills);

  // Observers of FIFO feeding: called after words were appended to FIFO
  // ports, outside the register lock, with each port and its new level (all
  // the ports of one fill in one call).
  struct FilledFifo {
    uint32_t busAddress;
    size_t level;
  };
  using FifoObserver = std::function<void(const std::vector<FilledFifo>& filled)>;
  int AddFifoObserver(FifoObserver observer);

  unsigned long LastControlRequest();

  // Adds a block model; blocks are asked in the order they were added.
  void AddBlock(std::unique_ptr<SimFpgaBlock> block);
  // Removes (and destroys) a block added before.
  void RemoveBlock(SimFpgaBlock* block);
  // Sets hardware status bits of a register through the block that covers it
  // (no trace entry). False when no block has status bits there.
  bool RaiseBits(uint32_t busAddress, uint32_t bits);

 private:
  enum class Kind { Preset, Counter, Fifo };
  struct Special {
    Kind kind;
    uint32_t value = 0;
    std::deque<uint32_t> fifo;
  };

  uint32_t& Word(uint32_t busAddress);
  uint32_t ReadLocked(uint32_t busAddress);
  // The port's FIFO, made one if the port was none.
  std::deque<uint32_t>& FifoLocked(uint32_t busAddress);

  // Read values kept for reads without the lock: registers of plain memory,
  // presets and registers of blocks with stable reads (never FIFO ports, the
  // counter or other blocks' registers). A slot holds (address << 32) |
  // value, 0 when empty; slots are filled and emptied only under the lock,
  // and every change that can alter a kept value (a write, raised bits, a
  // preset, a new FIFO port, a block added or removed) empties the slots it
  // may touch before the lock is let go.
  static constexpr size_t kReadSlots = 64;
  static size_t SlotOf(uint32_t busAddress) { return (busAddress >> 2) & (kReadSlots - 1); }
  uint32_t ReadAndKeep(uint32_t busAddress);
  bool KeepsReadsLocked(uint32_t busAddress);
  void ForgetReadLocked(uint32_t busAddress);
  void ForgetAllReadsLocked();
  std::array<std::atomic<uint64_t>, kReadSlots> readSlots_{};

  std::mutex mutex_;
  uint32_t* window_;  // kFpgaWindowBytes / 4 words, zero-filled
  std::unordered_map<uint32_t, Special> specials_;
  std::vector<FpgaWriteRecord> trace_;
  size_t traceDropped_ = 0;
  unsigned long lastControl_ = ~0ul;
  int64_t counterOrigin_;

  SimFpgaBlock* BlockFor(uint32_t busAddress);
  std::vector<std::unique_ptr<SimFpgaBlock>> blocks_;

  std::recursive_mutex observerMutex_;
  std::vector<std::pair<int, WriteObserver>> observers_;
  std::atomic<bool> hasBeforeWrite_{false};
  std::mutex beforeWriteMutex_;
  std::shared_ptr<const WriteObserver> beforeWrite_;
  std::vector<FifoObserver> fifoObservers_;
  int nextObserverId_ = 1;
};

// The simulated window opened last by OpenFpgaPort (null on the board), for
// tests and models that preset or inspect registers.
SimFpga* CurrentSimFpga();
void SetCurrentSimFpga(SimFpga* fpga);

}  // namespace platform
