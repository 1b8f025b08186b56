// NXDN frame alignment, bit error rate by test pattern and RAN tracking.
#include "digital/demod/nxdn/nxdn_demod.h"

#include <cstdio>
#include <cstring>

namespace {

// Pattern numbers and the codes they store.
constexpr int kCodes[5] = {7, 8, 2, 13, 27};

}  // namespace

NXDN_DEMOD::NXDN_DEMOD(const DEMOD_PARAMS* params) : DEMOD_4FSK(params) {
  // Code 7 is pattern 0.
  selected_pattern = 7;
  units_per_hz = 166.6f;
  ber_search_bits = 30;
  chan_data = ChanData{};
}

NXDN_DEMOD::~NXDN_DEMOD() = default;

void NXDN_DEMOD::SetDemodHi_Lo(int rate) {
  // Any rate other than 2400 takes the second set; in both sets the outer level is three times the
  // inner, and the slice threshold, at twice the inner, lies between them.
  const bool slow = rate == 2400;
  symbol_rate = rate;
  symbol_rate_x2 = TwiceRate(rate);
  level_outer_pos = slow ? 174930 : 199920;
  level_outer_neg = -level_outer_pos;
  level_inner_pos = slow ? 58310 : 66640;
  level_inner_neg = -level_inner_pos;
  slice_threshold = slow ? 116620 : 133280;
  deviation_hz = slow ? 1050 : 2400;
  static constexpr float kLoops[6] = {0.1f, 0.0f, 1.0f, 0.2f, 0.0f, 1.0f};
  // The same six loop values are installed for both rates.
  std::memcpy(saved_loop, kLoops, sizeof kLoops);
  reacquire_blocks = slow ? 100 : 10;
  clock_error_scale = slow ? 0.06f : 0.03f;
  units_per_hz = slow ? 166.6f : 83.3f;
}

std::string NXDN_DEMOD::getProtocolName() {
  // The name gives the bit rate, two bits per 4FSK symbol.
  if (symbol_rate == 2400) return "NXDN_4800";
  if (symbol_rate == 4800) return "NXDN_9600";
  return "NXDN";
}

void NXDN_DEMOD::SetPattern(int pattern) {
  if (pattern >= 0 && pattern < 5) {
    selected_pattern = kCodes[pattern];
  } else {
    std::fprintf(stderr, "NXDN_DEMOD::SetPattern: %d Error\n", pattern);
    // The fallback code 2 is pattern 2 in kCodes, which process_demod_bits scores as raw blocks.
    selected_pattern = 2;
  }
  // Any pattern change forces a fresh sync search.
  look4fs = 1;
}

int NXDN_DEMOD::GetPattern() {
  for (int i = 0; i < 5; ++i)
    if (kCodes[i] == selected_pattern) return i;
  std::fprintf(stderr, "NXDN_DEMOD::GetPattern: %d Error\n", selected_pattern);
  return -1;
}

void NXDN_DEMOD::process_block(const int* samples, int* work, uint32_t* bits_out) {
  Demodulate(samples, work);
  // The sync search reads up to 19 bits past the block: the core leaves the
  // words after the block zeroed in its own array, so a caller's array that is
  // not that one gets the block copied into it with zeros behind.
  if (bits_out != nullptr && bits_out != bits.data()) std::memcpy(bits_out, bits.data(), sizeof bits);
  process_demod_bits(bits.data());
  // The lock lets ReportedChanData copy a whole snapshot while the next block is processed.
  std::lock_guard<std::mutex> hold(reported_mutex_);
  reported_ = chan_data;
}

ChanData NXDN_DEMOD::ReportedChanData() const {
  std::lock_guard<std::mutex> hold(reported_mutex_);
  return reported_;
}

void NXDN_DEMOD::RawBlockBer(const uint32_t* block) {
  digNumBits = 32 * bit_words_per_block;
  ComputeBer(block, 0, 1, 0);
}

void NXDN_DEMOD::process_demod_bits(const uint32_t* block) {
  const int code = selected_pattern;
  // Code 2 and any unknown code get no frame alignment, only the raw block rate.
  if (code != 7 && code != 8 && code != 13 && code != 27) {
    RawBlockBer(block);
    chan_data.success = 0;
    return;
  }
  if (dump_pacer_.Step(DebugStages == 94 && recorder.Active(), &trace_level)) std::printf("%f sec pause>\n\n", 10.0);
  recorder.CheckTimeout(power, trace_level);
  // After more than 2 blocks in a row without sync, this block is scored raw and the counter
  // restarts, while look4fs keeps the search going.
  if (no_fs_blocks > 2) {
    RawBlockBer(block);
    no_fs_blocks = 0;
  } else {
    align_and_calculate_ber(block);
  }
  chan_data.success = 0;
}

bool NXDN_DEMOD::UsePatternLength(int length) {
  // installed_length_ is refreshed from pattern_length only when the buffer or the length differs
  // from what this function last set, so a length it narrowed is not mistaken for the pattern's
  // full length. With a 511-bit pattern, a request for 288 succeeds and a later request for 1152
  // still fails.
  if (pattern_bits != installed_bits_ || pattern_length != set_length_) {
    installed_bits_ = pattern_bits;
    installed_length_ = pattern_length;
  }
  if (pattern_bits == nullptr || installed_length_ < length) {
    if (trace_level > 0)
      std::printf("installed pattern of %d bits is shorter than %d: no rate\n", installed_length_, length);
    return false;
  }
  pattern_length = length;
  set_length_ = length;
  return true;
}

void NXDN_DEMOD::FrameBer(const uint32_t* frame, int from_bit, int nbits, int length) {
  // digNumBits is set even when no rate is computed.
  digNumBits = nbits;
  if (!UsePatternLength(length)) return;
  uint32_t buffer[kFrameWords] = {};
  // Copying to bit 0 of a zeroed buffer lets ComputeBer compare from the buffer's start.
  BitManip::copyBits(frame, static_cast<uint32_t>(from_bit), static_cast<uint32_t>(nbits), buffer, 0);
  ComputeBer(buffer, 0, 1, 0);
}

void NXDN_DEMOD::DriftTest() {
  // A mean rate above 8 percent forces resynchronisation.
  if (stat(kStatBer).Mean() > 8.0f) look4fs = 1;
}

void NXDN_DEMOD::align_and_calculate_ber(const uint32_t* block) {
  // Holds up to 3 channel records from this block's frames; they are read back at the end.
  CIRCULAR_BUFFER ring(3, sizeof(ChanData));
  const int n = kBlockBits;
  int p = 0;
  int left = n;
  if (trace_level > 0) {
    std::printf("\nalign_and_calculate_ber look4fs: %s, fsstart: %d, demod_bits[%d]/%d\n", look4fs ? "true" : "false",
                fs_start, bit_words_per_block, 9);
    for (int i = 0; i < 9; ++i) std::printf("%08X %s", block[i], i % 8 == 7 ? "\n" : "");
    std::printf("\n");
  }
  bool searched = true;
  if (look4fs) {
    const int s = FindFrameSync384(block, n);
    // Without sync, the frame loop and AssembleBlockRest are skipped and the miss is counted.
    if (s < 0) {
      ++no_fs_blocks;
      searched = false;
    } else {
      fs_start = s;
      p = s;
      left = n - s;
      look4fs = 0;
      bits_needed = kFrameBits;
      no_fs_blocks = 0;
      frame_bits.clear();
      if (trace_level > 0) std::printf("\t>>> found fs, fsstart: %d\n", s);
      if (recorder.waiting_first_fs && recorder.Active()) {
        recorder.waiting_first_fs = false;
        if (trace_level > 0) std::printf("top look4fs: found first FSW, fs_start = %d\n", s);
      }
    }
  }
  if (searched) {
    if (trace_level > 0) std::printf("bits_needed: %d, bits_remaining: %d\n", bits_needed, left);
    // bits_needed can be below 384 when the frame began in an earlier block; each pass completes
    // one frame.
    while (bits_needed <= left) {
      const int added = static_cast<int>(frame_bits.append(block, static_cast<uint32_t>(p), static_cast<uint32_t>(bits_needed)));
      const int from = p;
      bits_needed -= added;
      p += added;
      if (trace_level > 0) std::printf("addBits from %d, needed: %d, added %d\n", from, bits_needed, added);
      const uint32_t* f = frame_bits.data();
      switch (selected_pattern) {
        case 8:
          decode_frame(f, &ring);
          if (chan_data.lich_option == 3) {
            // Payload bits 96..383 are compared against a 1152-bit pattern, only when the LICH
            // option is 3.
            FrameBer(f, 96, 288, 1152);
            DriftTest();
          } else {
            look4fs = 1;
          }
          break;
        case 7:
          decode_frame(f, &ring);
          // Frames are recorded only after the recording's first sync. While recording, look4fs is
          // set after every frame, so each frame is found by a fresh search.
          if (!recorder.waiting_first_fs) recorder.Offer(f, recorder.packetBytes, power, chan_data.lich);
          if (chan_data.lich_option == 3) FrameBer(f, 96, 288, 288);
          else look4fs = 1;
          DriftTest();
          if (recorder.Active()) look4fs = 1;
          break;
        case 13:
          // All 364 bits after the sync word are compared against a 511-bit pattern, with no
          // channel decoding.
          FrameBer(f, 20, 364, 511);
          DriftTest();
          break;
        case 27: {
          decode_frame(f, &ring);
          // The top 20 bits of the frame against the sync word; one wrong bit gives 5 percent.
          const uint32_t sync = f[0] >> 12;
          const int wrong = __builtin_popcount((sync ^ kFrameSync) & 0xFFFFFu);
          stat(kStatBer).Add(100.0f * static_cast<float>(wrong) / 20.0f);
          DriftTest();
          break;
        }
        default:
          break;
      }
      bits_needed = kFrameBits;
      frame_bits.clear();
      left -= added;
    }
    // Leftover bits extend the frame or, if a case above set look4fs, are searched for the next
    // sync.
    AssembleBlockRest(block, p, n, look4fs, bits_needed, frame_bits, recorder, trace_level);
    if (trace_level > 0) std::printf("numFilledBits: %d\n", frame_bits.size());
  }
  ChanData record{};
  // chan_data ends as the last record; detected_ran changes only on a CRC-passing SACCH whose RAN
  // differs from the previous pass.
  while (ring.Get(&record) == 1) {
    chan_data = record;
    if (record.success == 1) {
      const int r = static_cast<int>(record.ran);
      if (r != last_ran) detected_ran = r;
      if (DebugStages == 33) std::printf("chan_data.success  %d, %d \n", last_ran, r);
      last_ran = r;
    }
  }
}
