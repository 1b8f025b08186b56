/*
 * Produces 12-word ARIB T98 blocks for the symbol FIFO. Stored images for user patterns 0, 1 and 4
 * are built at compile time from 12-word frames. SetPattern copies the selected image into image_,
 * resets its position and loads the rate, scaling, filter and symbol map. generate_pattern sends
 * recorded packets when the player supplies them; otherwise NextPatternBlock gives PN9 words for
 * pattern 2, FEC_CODES output for pattern 3, or the next quarter of image_.
 */
#include "digital/mod/aribt98_mod.h"

#include <array>
#include <cmath>
#include <cstring>
#include <new>

#include "framework/log.h"
#include "hardware/tdm_duc.h"

namespace {

// User pattern numbers 0–4 map to these internal codes; GetPattern maps back by searching the
// table.
constexpr int kCode[5] = {9, 10, 11, 12, 22};

constexpr uint32_t kF0[12] = {0xCDF59DDD, 0xDC60DB46, 0xE960168D, 0x4CAADE8B, 0x26E4F282, 0x88C68A74,
                              0x29A4ECD0, 0x0822CEA2, 0xFC018CEC, 0xDA0AA0EE, 0x8A7E2B26, 0xCCF88A08};
constexpr uint32_t kF4[12] = {0xCDF59DDD, 0xDC60DB46, 0xE960168D, 0x3BEAA15A, 0xEB53AA88, 0xE9B1CA0B,
                              0xF8695B88, 0x0243B9E2, 0x83D0415B, 0x8200C199, 0xCA01FAEB, 0x7BA08069};

using Image = std::array<uint32_t, ARIBT98_MOD::kCycleWords>;

// Four copies of a frame; with errors, bits 19 + 20k inverted.
constexpr Image MakeImage(const uint32_t* frame, bool errors) {
  Image img{};
  for (int i = 0; i < ARIBT98_MOD::kCycleWords; ++i) img[static_cast<size_t>(i)] = frame[i % 12];
  if (errors) {
    // Flips every 20th bit, counted most significant bit first, over the 1536 image bits: bits 19,
    // 39, … 1519, 76 in all.
    for (int bit = 19; bit < 32 * ARIBT98_MOD::kCycleWords; bit += 20) {
      img[static_cast<size_t>(bit / 32)] ^= 0x80000000u >> (bit % 32);
    }
  }
  return img;
}

constexpr Image kImage0 = MakeImage(kF0, false);
constexpr Image kImage1 = MakeImage(kF0, true);
constexpr Image kImage4 = MakeImage(kF4, false);

constexpr int32_t kFilterHalf[65] = {
    -48,   -22,   10,    42,    69,    86,    88,    75,    46,    5,     -44,   -94,   -136,  -163,
    -168,  -148,  -102,  -33,   54,    147,   234,   302,   340,   337,   287,   192,   56,    -107,
    -280,  -443,  -572,  -646,  -648,  -569,  -407,  -171,  120,   436,   742,   998,   1167,  1215,
    1117,  866,   468,   -51,   -646,  -1258, -1814, -2236, -2445, -2370, -1956, -1166, 6,     1541,
    3388,  5469,  7681,  9907,  12019, 13893, 15412, 16482, 17035};

struct Filter {
  int32_t c[ARIBT98_MOD::kFilterTaps];
};
// Mirrors the 65 listed taps into a symmetric 130-tap filter: c[129 − k] = c[k].
constexpr Filter MakeFilter() {
  Filter f{};
  for (int k = 0; k < 65; ++k) {
    f.c[k] = kFilterHalf[k];
    f.c[ARIBT98_MOD::kFilterTaps - 1 - k] = kFilterHalf[k];
  }
  return f;
}
constexpr Filter kFilter = MakeFilter();

}  // namespace

ARIBT98_MOD::ARIBT98_MOD(const ModParams& params) : PlayingMod4fsk(params, "ARIBT98_MOD"), pn_(new (std::nothrow) FEC_CODES()) {
  // Without pn_, pattern 3 sends all-zero blocks, because NextPatternBlock clears the block before
  // it would generate.
  if (!pn_) ASSERT_ERR("ARIBT98_MOD");
  // image_ is only loaded by SetPattern; until then the stored patterns have no image.
  pattern_ = kCode[0];
}

const uint32_t* ARIBT98_MOD::StoredImage(int pattern) {
  switch (pattern) {
    case 0: return kImage0.data();
    case 1: return kImage1.data();
    case 4: return kImage4.data();
    default: return nullptr;
  }
}

const int32_t* ARIBT98_MOD::TransmitFilter() { return kFilter.c; }

void ARIBT98_MOD::DumpCoeffs() {
  // The comparison column is the pattern-0 cycle.
  for (int i = 0; i < kCycleWords; ++i) TRACE_PRINT("%08X, %08X\n", image_[static_cast<size_t>(i)], kImage0[static_cast<size_t>(i)]);
}

int ARIBT98_MOD::GetPattern() {
  for (int p = 0; p < 5; ++p) {
    if (kCode[p] == pattern_) return p;
  }
  TRACE_PRINT("ARIBT98_MOD::GetPattern: %d Error\n", pattern_);
  return -1;
}

void ARIBT98_MOD::SetPattern(int pattern) {
  // Any number outside 0–4 selects pattern 3.
  if (pattern < 0 || pattern > 4) {
    TRACE_PRINT("ARIBT98_MOD::SetPattern: %d Error\n", pattern);
    pattern = 3;
  }
  symbolRate_ = 4800;
  refillCount_ = kRefill;
  if (duc_) {
    duc_->SetC4FSKScaling(kScaling);
    duc_->SetC4FSKRateSelect(1);
  }
  LoadFilterCoeffs(kFilter.c);
  LoadSymbolMap(315, 945, -315, -945);
  // Restarts the image at its first frame. Patterns 2 and 3 have no image, so image_ keeps its old
  // contents, which those patterns do not read.
  imagePos_ = 0;
  pattern_ = kCode[pattern];
  if (const uint32_t* stored = StoredImage(pattern)) std::memcpy(image_.data(), stored, sizeof(uint32_t) * kCycleWords);
}

void ARIBT98_MOD::NextPatternBlock() {
  if (pattern_ == kCode[2]) {
    for (uint32_t& w : block_) w = pn9_.NextWord();
  } else if (pattern_ == kCode[3]) {
    std::memset(block_, 0, sizeof block_);
    if (pn_) pn_->GeneratePn(32 * kBlockWords, block_);
  } else {
    std::memcpy(block_, image_.data() + imagePos_, sizeof block_);
    // With 48 image words and 12 per block, the position cycles 0, 12, 24, 36, so each stored
    // frame is sent four times in turn.
    imagePos_ = (imagePos_ + kBlockWords) % kCycleWords;
  }
}

void ARIBT98_MOD::generate_pattern() {
  if (DebugStages == 1) TRACE_PRINT("ARIBT98_MOD generate_pattern %d, %d, %d\n", pattern_, imagePos_, kBlockWords);
  uint8_t packet[kPacketBuffer];
  // When the player has no packet, the block comes from the current pattern instead.
  if (!player_.FetchWords(block_, kBlockWords, packet, kPacketBuffer)) NextPatternBlock();
  if (DebugStages == 2) {
    for (int i = 0; i < kBlockWords; ++i) TRACE_PRINT("data(%d)=0x%08X;\n", i + 1, block_[i]);
  }
  if (DebugStages == 1) TRACE_PRINT("write FPGA %d\n", errorCount.load());
  WriteSymbolFifo(block_, kBlockWords);
}

void ARIBT98_MOD::ScaleCoeffs(float factor) { LoadScaledFilterCoeffs("ARIBT98_MOD", kFilter.c, factor); }

// Any pattern but 0 asks for the switch.
int ARIBT98_MOD::startPlayback() { return StartPlayingFrom(0, 3); }
