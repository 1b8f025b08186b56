/*
 * Builds the DCS code word and renders it as a two-level sample stream. The word's bit index is
 * derived from sim time at the 50 kHz sample clock, so every call with the same first index yields
 * the same samples.
 */
#include "platform/sim/sim_dcs.h"

#include "platform/sim/sim_bench_constants.h"

namespace platform::bench_model {

namespace {
constexpr double kDcsBitRate = 134.4;
constexpr uint32_t kGolayGenerator = 0xC75;  // x^11 + x^10 + x^6 + x^5 + x^4 + x^2 + 1
constexpr int kWordBits = 23;

double Level(uint32_t word) {
  // The left shift puts bit 23 in the sign bit, and the arithmetic right shift sign-extends it
  // back down.
  const int32_t v = static_cast<int32_t>((word & 0xFFFFFFu) << 8) >> 8;  // sign from bit 23
  return static_cast<double>(v);
}
}  // namespace

uint32_t DcsCodeWord(uint32_t code) {
  // 0x4 << 9 sets bit 11 and leaves bits 9 and 10 clear, giving the fixed bits after the 9-bit
  // code.
  const uint32_t data = (code & 0x1FFu) | (0x4u << 9);
  uint32_t r = data << 11;
  // Long division over GF(2) of data times x^11 by the generator; the 11-bit remainder is the
  // check field.
  for (int bit = 22; bit >= 11; --bit)
    if (r & (1u << bit)) r ^= kGolayGenerator << (bit - 11);
  return data | ((r & 0x7FFu) << 12);
}

void DcsSamples(const SimDcsState& dcs, int64_t first, size_t n, std::vector<double>& out) {
  if (!dcs.running || dcs.disabled) return;
  const uint32_t word = DcsCodeWord(dcs.code);
  const double one = Level(dcs.polarity ? dcs.logic0 : dcs.logic1);
  const double zero = Level(dcs.polarity ? dcs.logic1 : dcs.logic0);
  for (size_t i = 0; i < n && i < out.size(); ++i) {
    const double t = static_cast<double>(first + static_cast<int64_t>(i)) / bench::kSampleRate;
    // Sample 1000 is at t = 0.02 s, which gives 2.688 bit times and so bit 2 of the word.
    const int bit = static_cast<int>(static_cast<int64_t>(t * kDcsBitRate) % kWordBits);
    out[i] = (word >> bit) & 1u ? one : zero;
  }
}

}  // namespace platform::bench_model
