// FREQFIND and FREQFIND_INTERP: the frequency finder.
//
// A search sweeps the receiver across start..stop with the gain control's
// scan, refines the strongest hit with two analyzer peak searches (5 MHz,
// then 1 MHz wide), snaps it to the channel raster and leaves the receiver
// and the analyzer there. The service runs searches the peer asks for
// (0x11102); the RCI handlers call the worker directly. One search runs at
// a time: a second one waits until the first has ended.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "framework/service.h"

struct lua_State;
struct RciTableEntry;

constexpr int GATE_FREQFIND_INTERP = 60;

namespace freqfind {
constexpr uint32_t FREQFIND_SEARCH = 0x11102;
constexpr uint32_t FREQFIND_CHANNEL_BOUNDARY = 0x11103;
constexpr uint32_t FREQFIND_START = 0x11104;
constexpr uint32_t FREQFIND_STOP = 0x11105;
constexpr uint32_t FREQFIND_THRESHOLD = 0x11106;
constexpr uint32_t ANALYZER_FREQ = 0x1000000A;
constexpr uint32_t REC_PORT_TO_PEER = 0x10000016;
constexpr uint32_t REC_TUNED_TO_PEER = 0x10000015;
}  // namespace freqfind

class FREQFIND {
 public:
  FREQFIND();

  void SetStart(double mhz);
  void SetStop(double mhz);
  void SetThreshold(float dbm);
  void SetChannelBoundary(float mhz);
  double Start() const { return start_.load(); }
  double Stop() const { return stop_.load(); }
  float Threshold() const { return threshold_.load(); }
  float ChannelBoundary() const { return boundary_.load(); }

  void TuneTo(double mhz);
  // The search; the found frequency in MHz.
  double get_tune_scan_peak();

  // c on the raster of `boundary` MHz.
  static double SnapToRaster(double c, float boundary);

 private:
  std::atomic<double> start_{2.0};
  std::atomic<double> stop_{1000.0};
  std::atomic<float> threshold_{-30.0f};
  std::atomic<float> boundary_{0.005f};
  std::mutex searchLock_;  // one search at a time
};

class FREQFIND_INTERP : public Service<FREQFIND_INTERP> {
 public:
  FREQFIND_INTERP();
  ~FREQFIND_INTERP() override;

 protected:
  bool HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t* data, uint32_t length) override;
};

extern std::atomic<FREQFIND*> g_Freqfind;
extern FREQFIND_INTERP* g_FreqfindInterp;

// The ":freqfind:" command table.
extern const RciTableEntry* const g_FreqfindRciTable;
int RegisterFreqfindRci(lua_State* L);
