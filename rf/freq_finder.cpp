/*
 * Holds the frequency finder's search limits, threshold and channel raster in atomics, and runs
 * the search that moves the receiver and the analyzer to the strongest signal. Each setter clamps
 * and stores its value and sends a message to the peer. The peer's setting codes and its search
 * request reach these setters through FREQFIND_INTERP::HandleCommand, and the ':freqfind:' Lua
 * commands call them directly. get_tune_scan_peak holds searchLock_ for the whole search, so a
 * search requested by the peer and an RCI ':freqfind:peak?' never overlap. The service constructor
 * publishes the worker in g_Freqfind and its destructor withdraws it.
 */
#include "rf/freq_finder.h"

#include <cmath>
#include <cstring>

#include "framework/dispatcher_tool.h"
#include "framework/log.h"
#include "framework/message.h"
#include "rci/rci_args.h"
#include "rci/rci_registry.h"
#include "rf/agc.h"
#include "rf/analyzer_access.h"
#include "rf/rec_codes.h"
#include "rf/receiver.h"

// The handler and the RCI commands read this with load(). It is null before the service is built
// and after it is torn down, and every user checks for that.
std::atomic<FREQFIND*> g_Freqfind{nullptr};
FREQFIND_INTERP* g_FreqfindInterp = nullptr;

namespace {

// The limits in MHz for start, stop and every frequency that TuneTo sends.
constexpr double kLow = 2.0;
constexpr double kHigh = 1000.0;

// The arguments are in the order (lo, hi, x), so Clamp(2, 1000, 1500) gives 1000.
double Clamp(double lo, double hi, double x) { return x > hi ? hi : (x < lo ? lo : x); }

}  // namespace

// A missing dependency is only logged and construction goes on. The search still works with a null
// gain control or receiver, because it then skips the sweep.
FREQFIND::FREQFIND() {
  // The analyzer service creates the analyzer (and installs it) before this one.
  if (!AnalyzerInstalled()) LogPrint(LOG_ERROR, "ASSERT err, %s:%d\n", "FREQFIND", 49);
  if (g_Agc.load() == nullptr) LogPrint(LOG_ERROR, "ASSERT err, %s:%d\n", "FREQFIND", 50);
  if (g_Receiver.load() == nullptr) LogPrint(LOG_ERROR, "ASSERT err, %s:%d\n", "FREQFIND", 51);
}

// The stored start is kept within kLow..kHigh; for example, 0.5 is stored as 2.0.
void FREQFIND::SetStart(double mhz) {
  start_.store(Clamp(kLow, kHigh, mhz));
  DISPATCHERTOOL(DEST_PEER).SendMsg_1dbl(freqfind::FREQFIND_START, mhz);
}

void FREQFIND::SetStop(double mhz) {
  stop_.store(Clamp(kLow, kHigh, mhz));
  DISPATCHERTOOL(DEST_PEER).SendMsg_1dbl(freqfind::FREQFIND_STOP, mhz);
}

// The stored threshold is kept within -110..40 dBm.
void FREQFIND::SetThreshold(float dbm) {
  threshold_.store(dbm > 40.0f ? 40.0f : (dbm < -110.0f ? -110.0f : dbm));
  DISPATCHERTOOL(DEST_PEER).SendMsg_1float(freqfind::FREQFIND_THRESHOLD, dbm);
}

// The stored boundary is kept within 0.001..5 MHz; for example, 0 becomes 0.001 and 12 becomes 5.
// The peer receives the stored value.
void FREQFIND::SetChannelBoundary(float mhz) {
  const double value = mhz;
  float stored = mhz;
  if (value < 0.001) {
    stored = 0.001f;
  } else if (value > 5.0) {
    stored = 5.0f;
  }
  boundary_.store(stored);
  DISPATCHERTOOL(DEST_PEER).SendMsg_1float(freqfind::FREQFIND_CHANNEL_BOUNDARY, stored);
}

// Clamps the frequency, then only sends messages. ANALYZER_FREQ goes to both sides. The receiver
// port (0 when there is no receiver), the tuned notice and REC_SCAN_FREQ go to the peer. Nothing
// is set locally.
void FREQFIND::TuneTo(double mhz) {
  mhz = Clamp(kLow, kHigh, mhz);
  DISPATCHERTOOL(DEST_BOTH).SendMsg_1dbl(freqfind::ANALYZER_FREQ, mhz);
  RECEIVER* rec = g_Receiver.load();
  DISPATCHERTOOL peer(DEST_PEER);
  peer.SendMsg_1int(freqfind::REC_PORT_TO_PEER, rec != nullptr ? static_cast<int32_t>(rec->Port()) : 0);
  peer.SendMsg(freqfind::REC_TUNED_TO_PEER);
  peer.SendMsg_1dbl(rec::REC_SCAN_FREQ, mhz);
}

// Rounds to the nearest raster step. Example with c = 145.1234 and boundary 0.005: n =
// trunc(29024.68 + 0.5) = 29025, m = 500, and the result is 14512500 / 100000 = 145.125 MHz.
double FREQFIND::SnapToRaster(double c, float boundary) {
  // The raster in units of 10 Hz, computed in single precision: 0.005 gives 500
  // (in double precision the float 0.005 would give 499).
  const double n = std::trunc(static_cast<double>(static_cast<float>(c / boundary)) + 0.5);
  const double m = std::trunc(boundary * 100000.0f);
  return (n * m) / 100000.0;
}

// The lock is held until the function returns, so a second caller blocks until the first search
// ends. agc and rec may be null; the sweep is then skipped, but the snap and the tune still
// happen.
double FREQFIND::get_tune_scan_peak() {
  std::lock_guard<std::mutex> one(searchLock_);
  AGC* agc = g_Agc.load();
  RECEIVER* rec = g_Receiver.load();
  AnalyzerAccess& analyzer = GetAnalyzer();

  // 1. The gain control off, the analyzer running and held.
  const int agcOn = agc != nullptr ? agc->get_state() : 0;
  // The previous analyzer and gain-control states are recorded so that step 4 restores only what
  // this search changed.
  const bool analyzerWasRunning = analyzer.running.load() != 0;
  // hold stays set through the final tune and is cleared only as the last step.
  analyzer.hold.store(1);
  if (!analyzerWasRunning) analyzer.set_analyzer_state(1);
  if (agcOn != 0) agc->set_state(0);

  // 2. The candidate starts at the receiver's frequency.
  double c = rec != nullptr ? rec->TunedFreq() : kLow;
  const double start = start_.load();
  const double stop = stop_.load();

  // 3. Scan at 20 dB IF gain, once more at 50 dB when nothing was found.
  if (start <= stop && agc != nullptr && rec != nullptr) {
    // The sweep is skipped when start > stop. In that case c stays at the receiver's frequency, or
    // at kLow when there is no receiver, and that value is snapped and tuned.
    for (uint32_t gain : {20u, 50u}) {
      rec->SetIfAmp(gain);
      // A nonzero scan result means nothing was found at this gain, so the loop tries 50 dB next.
      // If 50 dB also finds nothing, the loop ends without any peak search.
      if (agc->scan(&c, start, stop) != 0) continue;
      // A successful scan ends the loop whether or not the peak searches succeed. Each refined
      // value is kept inside start..stop. If the coarse search fails, c keeps the scan's value and
      // no intermediate REC_SCAN_FREQ is sent.
      if (analyzer.find_peak_frequency(&c, 5000000) == 0) {
        c = Clamp(start, stop, c);
        if (analyzer.find_peak_frequency(&c, 1000000) == 0) c = Clamp(start, stop, c);
        DISPATCHERTOOL(DEST_PEER).SendMsg_1dbl(rec::REC_SCAN_FREQ, c);
      }
      break;
    }
  }

  // 4. The gain control and the analyzer as they were.
  if (agcOn != 0) agc->set_state(1);
  // The gain control is switched back on only if it was on. The analyzer is stopped only if this
  // search started it.
  if (!analyzerWasRunning) analyzer.set_analyzer_state(0);

  // 5.-7. Snap, tune there, report the end.
  c = SnapToRaster(c, boundary_.load());
  // Snapping comes after the restore, so the tuned frequency is on the raster even when the sweep
  // was skipped.
  TuneTo(c);
  // An integer REC_SCAN_FREQ of -1 tells the peer the search is over. The earlier REC_SCAN_FREQ
  // messages carried frequencies as doubles.
  DISPATCHERTOOL(DEST_PEER).SendMsg_1int(rec::REC_SCAN_FREQ, -1);

  // 8.
  analyzer.hold.store(0);
  return c;
}

// The worker is created before Start, so the first dispatched command already finds it in
// g_Freqfind. This constructor does not set g_FreqfindInterp.
FREQFIND_INTERP::FREQFIND_INTERP()
    : Service(ServiceConfig{"FREQFIND_INTERP", "FREQFIND_INTERP_CALLBACK", GATE_FREQFIND_INTERP, 30, 64, 64, true}) {
  g_Freqfind.store(new FREQFIND);
  Start({RegisterMasked(0x11100, 0x3FFFFFF0)});
}

FREQFIND_INTERP::~FREQFIND_INTERP() {
  // Stop runs first, so no handler is running when the worker is deleted. exchange clears the
  // pointer, so later RCI calls see null and log instead.
  Stop();
  delete g_Freqfind.exchange(nullptr);
}

bool FREQFIND_INTERP::HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t*, uint32_t length) {
  FREQFIND* finder = g_Freqfind.load();
  if (finder == nullptr) return true;
  // Counts the payload words after the header. A length at or below the header size gives 0, so
  // need() rejects every code that carries arguments.
  const uint32_t words = length > kMsgHeaderWords ? length - kMsgHeaderWords : 0;
  auto word = [&](uint32_t i) { return DISPATCHER_CALLBACK::GetMessageWord(slot, i); };
  auto need = [&](uint32_t n) {
    if (words >= n) return true;
    ERR_PRINT("FREQFIND_INTERP: 0x%x carries %u words, needs %u\n", code, words, n);
    return false;
  };
  auto dbl = [&] {
    // A double arrives as two words, high half first; for example, words 0x40590000 and 0 give
    // 100.0.
    const uint64_t bits = (static_cast<uint64_t>(word(0)) << 32) | word(1);
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
  };
  switch (code) {
    // Runs the full search on the service thread. If an RCI search is in progress, it waits on
    // searchLock_.
    case freqfind::FREQFIND_SEARCH:
      finder->get_tune_scan_peak();
      break;
    case freqfind::FREQFIND_CHANNEL_BOUNDARY:
      if (need(1)) finder->SetChannelBoundary(WordFloat(word(0)));
      break;
    case freqfind::FREQFIND_START:
      if (need(2)) finder->SetStart(dbl());
      break;
    case freqfind::FREQFIND_STOP:
      if (need(2)) finder->SetStop(dbl());
      break;
    case freqfind::FREQFIND_THRESHOLD:
      if (need(1)) finder->SetThreshold(WordFloat(word(0)));
      break;
    // Codes without a case are accepted and ignored. The handler returns true for every code.
    default:
      break;
  }
  return true;
}

// ---- The ":freqfind:" commands ----

namespace {

// Logs and returns null when the service has not been built or has been torn down.
FREQFIND* Finder() {
  FREQFIND* f = g_Freqfind.load();
  if (f == nullptr) ERR_PRINT("the frequency finder service does not exist\n");
  return f;
}

int Push(lua_State* L, double value) {
  lua_pushnumber(L, value);
  return 1;
}

// A setter returns no Lua values. A getter pushes one number, or nothing when the service is
// absent. Peak runs a whole search on the Lua caller's thread.
#define FF_SET(name, body)                 \
  int name(lua_State* L) {                 \
    if (FREQFIND* f = Finder()) body;      \
    return 0;                              \
  }
#define FF_GET(name, expr)                 \
  int name(lua_State* L) {                 \
    FREQFIND* f = Finder();                \
    if (f == nullptr) return 0;            \
    return Push(L, (expr));                \
  }

FF_SET(SetStart, f->SetStart(RciNumberArg(L, 1)))
FF_GET(GetStart, f->Start())
FF_SET(SetStop, f->SetStop(RciNumberArg(L, 1)))
FF_GET(GetStop, f->Stop())
FF_SET(SetThreshold, f->SetThreshold(static_cast<float>(RciNumberArg(L, 1))))
FF_GET(GetThreshold, f->Threshold())
FF_GET(Peak, f->get_tune_scan_peak())
FF_SET(SetBoundary, f->SetChannelBoundary(static_cast<float>(RciNumberArg(L, 1))))
FF_GET(GetBoundary, f->ChannelBoundary())

#undef FF_SET
#undef FF_GET

const RciTableEntry kFreqfindTable[] = {
    {":freqfind:start", SetStart},
    {":freqfind:start?", GetStart},
    {":freqfind:stop", SetStop},
    {":freqfind:stop?", GetStop},
    {":freqfind:threshold", SetThreshold},
    {":freqfind:threshold?", GetThreshold},
    {":freqfind:peak?", Peak},
    {":freqfind:channel_boundary", SetBoundary},
    {":freqfind:channel_boundary?", GetBoundary},
    {nullptr, nullptr},
};

}  // namespace

// The table ends with a {nullptr, nullptr} entry.
const RciTableEntry* const g_FreqfindRciTable = kFreqfindTable;

int RegisterFreqfindRci(lua_State* L) { return RegisterRciTable(L, g_FreqfindRciTable); }
