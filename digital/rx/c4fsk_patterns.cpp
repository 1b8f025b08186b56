#include "digital/rx/c4fsk_patterns.h"

#include <array>

#include "digital/mod/arc_mod.h"
#include "digital/mod/aribt98_mod.h"
#include "digital/mod/dmr_mod.h"
#include "digital/mod/o153.h"
#include "digital/mod/ptc_mod.h"
#include "digital/rx/c4fsk_interface.h"
#include "digital/rx/c4fsk_reference.h"

namespace c4fsk {

namespace {

constexpr int kWords288 = 9;
constexpr int kWords1152 = 36;
// ARIB T98 frames are 12 words; the last nine of each carry the test bits.
constexpr int kAribFrameWords = 12;
constexpr int kAribHeaderWords = 3;

// The ARC modulator's test frames (user patterns 1-4 and 6-9) as words; the
// first four are also the dPMR modulator's.
struct Frames288 {
  std::array<std::array<uint32_t, kWords288>, 10> words{};
};
const Frames288& ArcFrames() {
  static const Frames288 frames = [] {
    Frames288 f;
    for (int p = 1; p <= 9; ++p) {
      const uint8_t* b = ARC_MOD::PatternPayload(p);
      if (b == nullptr) continue;
      for (int w = 0; w < kWords288; ++w)
        f.words[p][w] = static_cast<uint32_t>(b[4 * w]) << 24 | static_cast<uint32_t>(b[4 * w + 1]) << 16 |
                        static_cast<uint32_t>(b[4 * w + 2]) << 8 | b[4 * w + 3];
    }
    return f;
  }();
  return frames;
}

// ARIB T98 image 1 (four frames with bits inverted) without the frame headers.
const std::array<uint32_t, kWords1152>& Words1152() {
  static const std::array<uint32_t, kWords1152> words = [] {
    std::array<uint32_t, kWords1152> out{};
    const uint32_t* image = ARIBT98_MOD::StoredImage(1);
    for (int k = 0; k < 4; ++k)
      for (int j = 0; j < kWords288; ++j) out[kWords288 * k + j] = image[kAribFrameWords * k + kAribHeaderWords + j];
    return out;
  }();
  return words;
}

PatternReference Plain(const uint32_t* bits, int length) { return {bits, nullptr, length, 0}; }

}  // namespace

const uint32_t* Reference288(int n) {
  switch (n) {
    case 7:
      return ARIBT98_MOD::StoredImage(0) + kAribHeaderWords;
    case 16: case 17: case 18: case 19:
      return ArcFrames().words[n - 15].data();
    case 33: case 34: case 35: case 36:
      return ArcFrames().words[n - 27].data();
    default:
      return nullptr;
  }
}

const uint32_t* Reference72() { return DMR_MOD::TestFrame(); }
const uint32_t* Reference1152() { return Words1152().data(); }

bool ReceivePatternLibrary::Lookup(int n, PatternReference* out) const {
  auto window = [this](int t) { return windows_ != nullptr ? windows_->WindowTable(t) : nullptr; };
  switch (n) {
    case 0:
    case 24:
      *out = {ReferenceSequence1(), window(0), kPatternShiftRows, kPatternShiftRows};
      break;
    case 1:
      *out = {ReferenceSequence2(), window(1), kPatternShiftRows, kPatternShiftRows};
      break;
    case 3: *out = Plain(Reference72(), 72); break;
    case 4: *out = Plain(DMR_MOD::TableA(), 1584); break;
    case 5: *out = Plain(DMR_MOD::TableB(), 1584); break;
    case 6: *out = Plain(DMR_MOD::IdleTable(), 0); break;
    case 7: *out = Plain(Reference288(7), 288); break;
    case 8: *out = Plain(Reference1152(), 1152); break;
    case 9: *out = Plain(ARIBT98_MOD::StoredImage(0), 1536); break;
    case 10: *out = Plain(ARIBT98_MOD::StoredImage(1), 1536); break;
    case 12:
      return false;  // measured by the demodulator's own pattern test
    case 14:
      *out = {ReferenceSequence3() + kPtcFrameWords, window(2), kPtcFrameBits, kPatternShiftRows};
      break;
    case 15:
      // No window table goes with the carrier image, so no window count either.
      *out = Plain(PTC_MOD::CarrierImage(), kPtcFrameBits);
      break;
    case 16: case 17: case 18: case 19: case 33: case 34: case 35: case 36:
      *out = Plain(Reference288(n), 288);
      break;
    case 28: case 29: case 30: case 31:
      *out = Plain(Reference288(n - 12), 288);
      break;
    default:
      *out = Plain(o153::kWords.data(), 511);
      break;
  }
  // A window count without its table would have the measurement read through a null table.
  if (out->shift_table == nullptr) out->shift_count = 0;
  return true;
}

}  // namespace c4fsk
