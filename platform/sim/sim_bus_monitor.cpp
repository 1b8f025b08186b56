/*
 * Models the two bus monitor registers. A write observer watches writes to the generator gains,
 * the audio input gains, the filter source slots and the summer enables. On each such write it
 * rebuilds a Producers snapshot from the last written values and stores which filters and summers
 * are fed. BusMonitorBlock then ORs those bits into reads of the monitor registers. Both share one
 * MonitorBits through a shared_ptr: recomputation is serialised by its mutex, while reads only
 * load the atomics.
 */
#include "platform/sim/sim_bus_monitor.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/sim/sim_fpga_block_state.h"
#include "platform/sim/sim_fpga_blocks.h"

namespace platform {
namespace {

using namespace sim_block;

constexpr uint32_t kFirstFgenSlot = 4;
constexpr uint32_t kMicSlot = 10;
constexpr uint32_t kExtAudioSlot = 11;
constexpr uint32_t kFirstFilterSlot = 15;
constexpr uint32_t kFirstSummerSlot = 35;
constexpr uint32_t kLastSlot = 38;

// Set by the write observer and read by the block; convertersRunning is only ever set, so once the
// strobe is seen it stays on.
struct MonitorBits {
  std::mutex recompute;
  std::atomic<bool> convertersRunning{false};
  std::atomic<uint32_t> filters{0};
  std::atomic<uint32_t> summers{0};
};

// The producers' settings that decide which slots carry a signal.
struct Producers {
  uint32_t fgenGain[kFgens];
  uint32_t micGain, extGain;
  uint32_t filterSource[kFilters];
  uint64_t summerSlots[kSummers];

  explicit Producers(SimFpga& f) {
    for (int n = 0; n < kFgens; ++n) fgenGain[n] = f.LastWritten(FgenGain(n)) & 0xFFFFu;
    micGain = f.LastWritten(kMicGain) & 0xFFFFu;
    extGain = f.LastWritten(kExtAudioGain) & 0xFFFFu;
    for (int n = 0; n < kFilters; ++n) filterSource[n] = f.LastWritten(FilterSourceSlot(n)) & 0x3Fu;
    for (int n = 0; n < kSummers; ++n) {
      summerSlots[n] = 0;
      for (uint32_t w = 0; w < 3; ++w) {
        // Three enable words 4 bytes apart: 16 + 16 + 7 bits give one bit for each of the 39 slots
        // 0..38, with slot s at bit s of summerSlots.
        uint32_t bits = f.LastWritten(SummerEnable1(n) + 4u * w) & (w == 2 ? 0x7Fu : 0xFFFFu);
        summerSlots[n] |= static_cast<uint64_t>(bits) << (16 * w);
      }
    }
  }

  // `depth` stops a loop of filters and summers feeding each other.
  bool Fed(uint32_t slot, int depth = 0) const {
    // Each filter or summer hop adds one to depth, so a loop of blocks feeding each other ends as
    // unfed after 39 levels instead of recursing forever.
    if (slot > kLastSlot || depth > static_cast<int>(kLastSlot)) return false;
    if (slot >= kFirstFgenSlot && slot < kFirstFgenSlot + kFgens) return fgenGain[slot - kFirstFgenSlot] != 0;
    if (slot == kMicSlot) return micGain != 0;
    if (slot == kExtAudioSlot) return extGain != 0;
    if (slot >= kFirstFilterSlot && slot < kFirstFilterSlot + kFilters) return FilterFed(slot - kFirstFilterSlot, depth);
    if (slot >= kFirstSummerSlot && slot < kFirstSummerSlot + kSummers) return SummerFed(slot - kFirstSummerSlot, depth);
    return slot != 0;  // slot 0 is silence; every other producer runs when it is listened to
  }
  bool FilterFed(int n, int depth) const { return Fed(filterSource[n], depth + 1); }
  bool SummerFed(int n, int depth) const {
    for (uint32_t s = 0; s <= kLastSlot; ++s)
      if ((summerSlots[n] >> s) & 1u && Fed(s, depth + 1)) return true;
    return false;
  }
};

bool Relevant(uint32_t a) {
  if (a >= FgenGain(0) && a <= FgenGain(kFgens - 1)) return true;
  if (a == kMicGain || a == kExtAudioGain) return true;
  if (a >= FilterSourceSlot(0) && a <= FilterSourceSlot(kFilters - 1)) return true;
  // The last summer's three enable words end 12 bytes after its first.
  return a >= SummerEnable1(0) && a < SummerEnable1(kSummers - 1) + 12u;
}

class BusMonitorBlock final : public SimFpgaBlock {
 public:
  explicit BusMonitorBlock(std::shared_ptr<MonitorBits> bits) : bits_(std::move(bits)) {}
  bool Covers(uint32_t a) const override {
    return a == sim_reg::kDdcGlobalStrobe || a == sim_reg::kBusMonitor1 || a == sim_reg::kBusMonitor2;
  }
  void AfterWrite(uint32_t a, uint32_t value) override {
    if (a == sim_reg::kDdcGlobalStrobe && (value & 1u)) bits_->convertersRunning.store(true);
  }
  uint32_t OnRead(uint32_t a, uint32_t stored) override {
    if (a == sim_reg::kBusMonitor1) {
      // The stored value is kept and the computed bits are added to it, so a preset value stays
      // visible.
      uint32_t v = stored | bits_->filters.load();
      return bits_->convertersRunning.load() ? v | sim_reg::kBusMonitor1Running : v;
    }
    if (a == sim_reg::kBusMonitor2) return stored | bits_->summers.load();
    return stored;
  }

 private:
  std::shared_ptr<MonitorBits> bits_;
};

}  // namespace

void InstallSimBusMonitor(SimFpga& fpga) {
  auto bits = std::make_shared<MonitorBits>();
  fpga.AddBlock(std::make_unique<BusMonitorBlock>(bits));
  SimFpga* window = &fpga;
  fpga.AddWriteObserver([bits, window](uint32_t a, uint32_t) {
    // Writes to other registers return before the lock, so they cost no recomputation.
    if (!Relevant(a)) return;
    std::lock_guard<std::mutex> hold(bits->recompute);
    Producers p(*window);
    uint32_t filters = 0, summers = 0;
    for (int n = 0; n < kFilters; ++n)
      if (p.FilterFed(n, 0)) filters |= 1u << (15 + n);
    for (int n = 0; n < kSummers; ++n)
      if (p.SummerFed(n, 0)) summers |= 1u << (3 + n);
    bits->filters.store(filters);
    bits->summers.store(summers);
  });
}

}  // namespace platform
