// DMR test signals built from the burst geometry: 30 ms slot periods of a
// 12-symbol CACH and a 132-symbol burst (54 payload, 24 centre-field, 54
// payload symbols), and a demodulator built from the DMR parameter block.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "demod_fixture.h"
#include "digital/demod/dmr/dmr_demod.h"

namespace dmrtest {

// The four sync patterns, written out as transmitted (first dibit first).
constexpr uint64_t kSync[4] = {0x755FD7DF75F7ull, 0xDFF57D75DF5Dull, 0x7F7D5DD57DFDull, 0xD5D7F77FD757ull};
constexpr int kOuter = 535572;
constexpr int kInner = 178524;
constexpr double kUnitsPerHz = 275.5;

// Level (+3, +1, -1, -3) of symbol i (0..23) of a 48-bit pattern.
inline int SyncLevel(uint64_t pattern, int i) {
  switch ((pattern >> (46 - 2 * i)) & 3u) {
    case 1: return 3;
    case 0: return 1;
    case 2: return -1;
    default: return -3;
  }
}

inline int LevelValue(int level) { return level * kInner; }

// A symbol stream of slot periods. `centre(period)` gives the centre field of
// each period: a sync type 0..3, or -1 for random symbols (embedded
// signalling); `active(period)` tells whether the period carries a burst at
// all (otherwise its 132 burst symbols are 0: no transmitter). Symbol 0 is the
// first CACH symbol of period 0.
class BurstStream {
 public:
  // `cach`: the CACH symbols are sent (a base station), else they are 0.
  BurstStream(std::function<int(int64_t)> centre, std::function<bool(int64_t)> active, uint32_t seed,
              bool cach = true)
      : centre_(std::move(centre)), active_(std::move(active)), rng_(seed), cach_(cach) {}

  // Level of symbol j; symbols must be asked for in order.
  int Next() {
    const int64_t period = j_ / 144;
    const int k = static_cast<int>(j_ % 144);
    ++j_;
    static const int kLevels[4] = {3, 1, -1, -3};
    const int random = kLevels[rng_() % 4];
    if (k < 12) return cach_ ? random : 0;
    if (!active_(period)) return 0;
    const int c = centre_(period);
    if (k >= 66 && k < 90 && c >= 0) return SyncLevel(kSync[c], k - 66);
    return random;
  }
  // True when symbol j lies in a keyed burst.
  bool Keyed(int64_t j) const {
    if (j < 0) return false;
    const int k = static_cast<int>(j % 144);
    return k < 12 ? cach_ : active_(j / 144);
  }

 private:
  std::function<int(int64_t)> centre_;
  std::function<bool(int64_t)> active_;
  std::mt19937 rng_;
  bool cach_;
  int64_t j_ = 0;
};

// A DMR demodulator on the front end's tables.
struct DmrUnderTest {
  DmrUnderTest() : params(DemodParamsFor(kProtocolDmr, tables.Shared())), demod(&params) {
    demod.freq_input_limit = 800.0f;
  }
  demodtest::FrontEndTables tables;
  DEMOD_PARAMS params;
  DMR_DEMOD demod;
};

}  // namespace dmrtest
