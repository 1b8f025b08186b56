// DMR burst decoding: voice payload and centre field (EMB, embedded link
// control), data bursts (CACH, slot type, sync bit errors), the test pattern
// each block's bit error rate counts against, and the pattern selection.
#include <algorithm>
#include <bit>

#include "digital/demod/dmr/dmr_demod.h"
#include "digital/mod/dmr_mod.h"
#include "framework/log.h"

namespace {

// n bits (1..32) of a word stream (most significant first) from bit position pos.
uint32_t BitsAt(const uint32_t* words, int pos, int n) {
  const int w = pos >> 5;
  // words[w + 1] is read only when the n bits cross into it. The pair is shifted left by the bit
  // offset, and its top n bits are kept. For example, pos = 30 and n = 4 give bits 30 and 31 of
  // word 0, then bits 0 and 1 of word 1.
  const uint64_t pair = static_cast<uint64_t>(words[w]) << 32 | ((pos & 31) + n > 32 ? words[w + 1] : 0u);
  return static_cast<uint32_t>((pair << (pos & 31)) >> (64 - n));
}

// Appends n bits of value (lowest n bits) to a word stream at *pos.
void PutBits(uint32_t* words, int* pos, uint32_t value, int n) {
  // Each bit is set or cleared, so earlier contents at those positions are overwritten, and *pos
  // ends n bits further on.
  for (int i = n - 1; i >= 0; --i, ++*pos) {
    const uint32_t bit = 1u << (31 - (*pos & 31));
    if ((value >> i) & 1u) {
      words[*pos >> 5] |= bit;
    } else {
      words[*pos >> 5] &= ~bit;
    }
  }
}

// Copies bits [from, from + n) of src to dst at *pos.
void CopyBits(uint32_t* dst, int* pos, const uint32_t* src, int from, int n) {
  while (n > 0) {
    // Copies in chunks of at most 32 bits, the most that BitsAt returns.
    const int k = std::min(n, 32);
    PutBits(dst, pos, BitsAt(src, from, k), k);
    from += k;
    n -= k;
  }
}

// The same value as kCentrePatterns[1]; deframe_data_burst counts a data burst's sync bit errors
// against it.
constexpr uint64_t kBsDataSync = 0xDFF57D75DF5Dull;

DmrTestPatterns BuildPatterns() {
  DmrTestPatterns p{};
  // The 72-bit test frame is the one the DMR modulator sends.
  const uint32_t* frame = DMR_MOD::TestFrame();
  std::copy(frame, frame + 3, p.frame);
  // O.153: s[n] = s[n - 9] ^ s[n - 5], the first nine bits ones.
  uint8_t seq[DmrTestPatterns::kO153Bits];
  // From n = 9 on, each entry depends only on earlier entries, so one pass fills the whole
  // sequence.
  for (int n = 0; n < DmrTestPatterns::kO153Bits; ++n) seq[n] = n < 9 ? 1 : seq[n - 9] ^ seq[n - 5];
  int pos = 0;
  for (int n = 0; n < DmrTestPatterns::kO153Bits; ++n) PutBits(p.o153, &pos, seq[n], 1);
  pos = 0;
  int pos_err = 0;
  for (int n = 0; n < DmrTestPatterns::kVoiceBits; ++n) {
    const uint32_t b = seq[n % DmrTestPatterns::kO153Bits];
    // Inverts bits 99, 199, 299, … and the last bit, so the errored pattern differs from `voice`
    // at those places only.
    const bool inverted = (n + 1) % 100 == 0 || n == DmrTestPatterns::kVoiceBits - 1;
    PutBits(p.voice, &pos, b, 1);
    PutBits(p.voice_errored, &pos_err, inverted ? b ^ 1u : b, 1);
  }
  return p;
}

}  // namespace

const DmrTestPatterns& DmrTestPatterns::Get() {
  // Built once, on the first call.
  static const DmrTestPatterns patterns = BuildPatterns();
  return patterns;
}

const uint64_t DMR_DEMOD::kCentrePatterns[6] = {0x755FD7DF75F7ull, 0xDFF57D75DF5Dull, 0x7F7D5DD57DFDull,
                                                0xD5D7F77FD757ull, 0x77D55F7DFD77ull, 0xDD7FF5D757DDull};

void DMR_DEMOD::SetPattern(int index) {
  // Maps user numbers 0..4 to codes 3, 4, 5, 6 and 25. Any other number is logged and falls back
  // to code 6, which GetPattern reports as 3.
  static const int kSelected[5] = {3, 4, 5, 6, 25};
  if (index >= 0 && index < 5) {
    selected_pattern = kSelected[index];
  } else {
    TRACE_PRINT("DMR_DEMOD::SetPattern: %d Error\n", index);
    selected_pattern = 6;
  }
}

int DMR_DEMOD::GetPattern() {
  switch (selected_pattern) {
    case 3: return 0;
    case 4: return 1;
    case 5: return 2;
    case 6: return 3;
    case 25: return 4;
    default:
      TRACE_PRINT("DMR_DEMOD::GetPattern: %d Error\n", selected_pattern);
      return -1;
  }
}

void DMR_DEMOD::decode_slots(const uint32_t* bits_in) {
  digNumBits = 216;
  // Both slot types are loaded once, so the pattern choice and the slot loop see the same values.
  const uint16_t fs[2] = {fs0.load(), fs1.load()};
  const DmrTestPatterns& patterns = DmrTestPatterns::Get();
  const auto any = [&fs](auto pred) { return pred(fs[0]) || pred(fs[1]); };
  switch (selected_pattern) {
    case 3:
      pattern_bits = patterns.frame;
      pattern_length = DmrTestPatterns::kFrameBits;
      break;
    case 5:
      // When neither slot type matches, the pattern chosen earlier stays installed.
      if (any([](uint16_t f) { return f == 0 || f == 2; })) {
        pattern_bits = patterns.voice;
        pattern_length = DmrTestPatterns::kVoiceBits;
      } else if (any([](uint16_t f) { return f == 1 || f == 3; })) {
        pattern_bits = patterns.o153;
        pattern_length = DmrTestPatterns::kO153Bits;
      }
      break;
    case 4:
      if (any([](uint16_t f) { return f <= 3; })) {
        pattern_bits = patterns.voice_errored;
        pattern_length = DmrTestPatterns::kVoiceBits;
      }
      break;
    case 25:
      if (sync_ber_ready == 1) {
        // The sync error count is taken as a percentage of the 48 sync bits; for example, 3 errors
        // add 6.25. The flag is cleared so each burst is counted once.
        stats[kStatBer].Add(static_cast<float>(sync_bit_errors) * 100.0f / 48.0f);
        sync_ber_ready = 0;
      }
      break;
    default:
      break;
  }

  for (int s = 0; s < 2; ++s) {
    switch (fs[s]) {
      case 2:  // MS voice
        midburst[s] = midburstData{};
        get_ib_voice_payload(bits_in, payload_words.data(), &midburst[s], kSlotWords * s);
        // Code 25 measures only sync bit errors, so the payload comparison is skipped.
        if (selected_pattern != 25) {
          // The voice patterns hold the 511-bit sequence more than once: 30
          // bits alone may match two places (bursts D and E match B and C
          // shifted by the sequence's length). The burst's place in the
          // superframe fixes the pattern position instead.
          const int burst = SuperframeBurst(s);
          if (pattern_length == DmrTestPatterns::kVoiceBits && burst >= 0) {
            BerPosition = burst * static_cast<int>(digNumBits);
            ber_resync = 0;
          }
          ComputeBer(payload_words.data(), 0, 1, 0);
        }
        ber = stats[kStatBer].Mean();
        if (midburst[s].valid) deframe_voice_midburst(&midburst[s]);
        break;
      case 3:  // MS data: the voice terminator
        EndCallBySync(s);
        break;
      case 1: {  // BS data
        midburst[s].valid = 0;
        deframe_data_burst(bits_in, payload_words.data(), s);
        int errors = 0;
        const uint32_t data = DecodeSlotType(slot_type_bits, &errors);
        // Fewer than 4 corrected errors is accepted. The colour code is then the top four bits of
        // the 8-bit slot type.
        if (errors < 4) {
          color_code = static_cast<int>(data >> 4);
          detect_type = 1;
        } else {
          detect_type = 0;
        }
        break;
      }
      default:
        break;
    }
  }
  TRACE_PRINT("color_code %d, chan %d, unit %d, BER %f, detect_type %d \n", color_code.load(), chan_id.load(),
              unit_id.load(), static_cast<double>(ber), detect_type);
}

int DMR_DEMOD::SuperframeBurst(int slot) const {
  const uint32_t last = slot == 0 ? last_detect_slot0 : last_detect_slot1;
  const uint32_t since = demod_freq_burst_counter.load() - last;
  // Returns -1 before any detection of the slot, on odd block counts, and from kSuperframeBlocks
  // on. For example, 6 blocks since the detection gives burst 3. The unsigned subtraction still
  // gives the right count after the counter wraps.
  if (last == 0 || since % 2 != 0 || since >= kSuperframeBlocks) return -1;
  return static_cast<int>(since / 2);
}

uint32_t DMR_DEMOD::DecodeSlotType(uint32_t slot_type, int* errors) {
  *errors = 0;
  // Only the low 20 bits of the slot type go to the Golay decoder, and the low 8 bits of its
  // result are kept.
  return FEC_CODES::DecodeGolay(1, errors, slot_type & 0xFFFFFu) & 0xFFu;
}

void DMR_DEMOD::get_ib_voice_payload(const uint32_t* bits_in, uint32_t* payload, midburstData* md, int first_word) {
  const uint32_t* slot = bits_in + first_word;
  RecordStep(slot);
  std::fill(payload, payload + 7, 0u);
  int pos = 0;
  // The payload is bits 12..119 and 168..275 of the slot; the 48-bit centre field at 120..167 goes
  // into `md`, with its last 16 bits in the top of data[1].
  CopyBits(payload, &pos, slot, 12, 108);
  CopyBits(payload, &pos, slot, 168, 108);
  md->data[0] = BitsAt(slot, 120, 32);
  md->data[1] = BitsAt(slot, 152, 16) << 16;
  md->valid = 1;
}

void DMR_DEMOD::deframe_data_burst(const uint32_t* bits_in, uint32_t* payload, int slot) {
  const uint32_t* w = bits_in + kSlotWords * slot;
  // Keeps 24 CACH bits: the 12 saved at the end of the previous call, then the 12 that open this
  // slot.
  cach_bits = ((cach_bits << 12) | BitsAt(w, 0, 12)) & 0xFFFFFFu;
  // TACT: CACH bits 0, 4, 8, 12, 14, 18, 22 as transmitted, the first most significant.
  static const int kTactBits[7] = {23, 19, 15, 11, 9, 5, 1};
  uint32_t tact = 0;
  for (int b : kTactBits) tact = tact << 1 | ((cach_bits >> b) & 1u);
  int errors = 0;
  const uint32_t data = FEC_CODES::DecodeBlock(&g_Hamming7_4, &errors, tact);
  tact_at = static_cast<int>((data >> 3) & 1u);
  tact_tc = static_cast<int>((data >> 2) & 1u);
  tact_lcss = static_cast<int>(data & 3u);
  // Only slot 0 updates tact_valid and the saved TC bit.
  if (slot == 0) {
    if (errors == 0) {
      tact_valid = 1;
      tact_tc_slot0 = tact_tc;
    } else {
      tact_valid = 0;
    }
  }
  slot_type_bits = 0;
  std::fill(payload, payload + kSlotWords, 0u);
  int pos = 0;
  // Data burst layout: payload 12..109, slot type 110..119, sync 120..167, slot type 168..177,
  // payload 178..275, and CACH 276..287.
  CopyBits(payload, &pos, w, 12, 98);
  slot_type_bits = BitsAt(w, 110, 10);
  midburst[slot].data[0] = BitsAt(w, 120, 32);
  midburst[slot].data[1] = BitsAt(w, 152, 16) << 16;
  midburst[slot].valid = 1;
  const uint64_t sync = static_cast<uint64_t>(midburst[slot].data[0]) << 16 | (midburst[slot].data[1] >> 16);
  sync_bit_errors = std::popcount(sync ^ kBsDataSync);
  // Set for decode_slots, which counts these errors once when code 25 is selected.
  sync_ber_ready = 1;
  slot_type_bits = slot_type_bits << 10 | BitsAt(w, 168, 10);
  CopyBits(payload, &pos, w, 178, 98);
  // Saved so the next call's shift joins these bits with the next slot's opening CACH bits.
  cach_bits = BitsAt(w, 276, 12);
}

void DMR_DEMOD::deframe_voice_midburst(midburstData* md) {
  const uint64_t field = static_cast<uint64_t>(md->data[0]) << 16 | (md->data[1] >> 16);
  int best = 48;
  for (uint64_t p : kCentrePatterns) best = std::min(best, std::popcount(field ^ p));
  sync_bit_errors = best;
  // A field within 7 bits of a sync pattern is taken as the sync of burst A and carries no EMB.
  if (best <= 7) {
    sync_ber_ready = 1;  // burst A of a superframe
    return;
  }
  // EMB is the top and bottom 8 bits of the field, and the embedded signalling is the 32 bits
  // between them.
  const uint32_t emb = static_cast<uint32_t>(((field >> 40) & 0xFFu) << 8 | (field & 0xFFu));
  const uint32_t embedded = static_cast<uint32_t>(field >> 8);
  int errors = 0;
  const uint32_t d = FEC_CODES::DecodeQr16_7(&errors, emb);
  // Fewer than 3 corrected errors is accepted; otherwise the colour code is -1.
  color_code = errors < 3 ? static_cast<int>(d >> 3) : -1;
  emb_pi = static_cast<int>((d >> 2) & 1u);
  lcss = static_cast<int>(d & 3u);
  TRACE_PRINT("deframe_voice_midburst lcss %d \n", lcss);
  switch (lcss) {
    case 1:  // first fragment
      emb_lc_buffer[0] = embedded;
      emb_lc_index = 1;
      break;
    case 3:  // continuation
      // Masking by 3 keeps each write inside the four buffer words. The sequence first,
      // continuation, continuation, last fills words 0..3, which are then decoded as 128 bits.
      emb_lc_index &= 3;
      emb_lc_buffer[emb_lc_index++] = embedded;
      break;
    case 2:  // last fragment
      emb_lc_index &= 3;
      emb_lc_buffer[emb_lc_index++] = embedded;
      decode_embedded_lc();
      break;
    default:
      break;
  }
  emb_lc_index &= 3;
}

void DMR_DEMOD::decode_embedded_lc() {
  // 8 x 16 matrix filled by columns: stream bit k is row k mod 8, column 15 - k div 8.
  uint32_t rows[8] = {};
  // For example, stream bit 9 lands in row 1, column 14.
  for (int k = 0; k < 128; ++k) {
    const uint32_t bit = (emb_lc_buffer[k >> 5] >> (31 - (k & 31))) & 1u;
    rows[k & 7] |= bit << (15 - (k >> 3));
  }
  uint32_t lc[3] = {};
  int pos = 0;
  uint32_t checksum = 0;
  // Row 7 is not decoded. Rows 0 and 1 give 11 data bits each, and rows 2..6 give 10 bits plus one
  // checksum bit each: 72 LC bits and a 5-bit checksum.
  for (int r = 0; r < 7; ++r) {
    int errors = 0;
    const uint32_t data = FEC_CODES::DecodeBlock(&g_Hamming16_11, &errors, rows[r]) & 0x7FFu;
    if (r < 2) {
      PutBits(lc, &pos, data, 11);
    } else {
      PutBits(lc, &pos, data >> 1, 10);
      checksum = checksum << 1 | (data & 1u);
    }
  }
  int b[9];
  int sum = 0;
  for (int i = 0; i < 9; ++i) {
    b[i] = static_cast<int>(BitsAt(lc, 8 * i, 8));
    sum += b[i];
  }
  lc_pf = b[0] >> 7;
  lc_flco = b[0] & 0x3F;
  lc_fid = b[1];
  lc_service_options = b[2];
  lc_emergency = (b[2] >> 7) & 1;
  lc_privacy = (b[2] >> 6) & 1;
  // The flag fields above are set whether or not the checksum matches; only the channel and unit
  // IDs depend on it and become -1 on a mismatch.
  if (static_cast<uint32_t>(sum % 31) == checksum) {
    chan_id = b[3] << 16 | b[4] << 8 | b[5];
    unit_id = b[6] << 16 | b[7] << 8 | b[8];
  } else {
    chan_id = -1;
    unit_id = -1;
  }
}
