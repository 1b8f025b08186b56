// NXDN channel decoding: descrambling, LICH, SACCH (Viterbi, CRC-6,
// superframe octets, voice call fields) and FACCH1 (Viterbi, CRC-12).
#include <cstdio>
#include <cstring>

#include "digital/demod/nxdn/nxdn_demod.h"

// First 182 outputs of x^9 + x^4 + 1 from state 0x0E4 (the last 10 bits unused).
const uint32_t NXDN_DEMOD::kScramble[6] = {0x272AC37A, 0x6E450AD3, 0xF6496FC9, 0xA9980C65, 0x1A5FD163, 0xACB3C400};

namespace {

// 182 dibits cover frame bits 20..383, everything after the 20-bit sync word.
constexpr int kDibits = 182;

inline uint32_t WordBit(const uint32_t* w, int i) { return (w[i >> 5] >> (31 - (i & 31))) & 1u; }

// Coder output (first coded bit high) for input 0 in each state; input 1 gives
// the same XOR 3.
constexpr uint8_t kOutput0[16] = {0, 3, 2, 1, 1, 2, 3, 0, 1, 2, 3, 0, 0, 3, 2, 1};
// Agreements between a received pair and a branch output, by their XOR.
constexpr int kAgree[4] = {2, 1, 1, 0};

// Which coded bits a trellis step carries.
enum class Kept { kBoth, kFirst, kSecond };

// Maximum-agreement decoder of the 16-state code. kept(t) tells which coded
// bits step t (1-based) carries; a missing bit agrees with every branch.
// Returns the end state.
template <int kSteps, class KeptAt>
int Viterbi(const uint16_t* in, uint16_t* out, KeptAt kept) {
  int metric[kSteps + 1][16];
  uint8_t pred[kSteps + 1][16];
  std::memset(metric, 0, sizeof metric);
  std::memset(pred, 0, sizeof pred);
  int r = 0;
  for (int t = 1; t <= kSteps; ++t) {
    const Kept k = kept(t);
    const unsigned r1 = k == Kept::kSecond ? 0u : (in[r++] & 1u);
    const unsigned r2 = k == Kept::kFirst ? 0u : (in[r++] & 1u);
    const unsigned rx = r1 << 1 | r2;
    auto branch = [&](int from, int to) {
      // The state shifts right with the new input entering bit 3 (the predecessors of j are 2(j %
      // 8) and that plus 1), so bit 3 of the destination is the input bit, which flips both coded
      // bits.
      const unsigned o = kOutput0[from] ^ ((to >> 3) ? 3u : 0u);
      switch (k) {
        case Kept::kFirst:
          // A punctured step scores 1 or 2 and a full step 0, 1 or 2, so the missing bit counts as
          // one agreement on every branch and both kinds of step weigh alike.
          return 1 + ((o >> 1) == r1 ? 1 : 0);
        case Kept::kSecond:
          return 1 + ((o & 1u) == r2 ? 1 : 0);
        case Kept::kBoth:
          break;
      }
      return kAgree[o ^ rx];
    };
    // Decoding starts in state 0: at step t ≤ 4 only states whose low 4 - t bits are zero are
    // reachable (0 and 8 at t = 1), each from its even predecessor alone; from step 4 on, every
    // state is filled.
    const int mask = t <= 4 ? (1 << (4 - t)) - 1 : 0;
    for (int j = 0; j < 16; ++j) {
      const int a = 2 * (j % 8);
      const int b = a + 1;
      if (t <= 4) {
        if ((j & mask) != 0) continue;
        metric[t][j] = metric[t - 1][a] + branch(a, j);
        pred[t][j] = static_cast<uint8_t>(a);
        continue;
      }
      const int ma = metric[t - 1][a] + branch(a, j);
      const int mb = metric[t - 1][b] + branch(b, j);
      // Ties go to the odd predecessor.
      if (ma > mb) {
        metric[t][j] = ma;
        pred[t][j] = static_cast<uint8_t>(a);
      } else {
        metric[t][j] = mb;
        pred[t][j] = static_cast<uint8_t>(b);
      }
    }
  }
  // The end state is the one with the best final metric, the lowest index on ties; traceback reads
  // each step's input as bit 3 of its state.
  int end = 0;
  for (int j = 1; j < 16; ++j)
    if (metric[kSteps][j] > metric[kSteps][end]) end = j;
  int s = end;
  for (int t = kSteps; t >= 1; --t) {
    out[t - 1] = static_cast<uint16_t>(s >> 3);
    s = pred[t][s];
  }
  return end;
}

}  // namespace

int NXDN_DEMOD::viterbi_sacch(const uint16_t* in, uint16_t* out) {
  // 36 steps with every third one punctured use 72 - 12 = 60 received bits.
  return Viterbi<36>(in, out, [](int t) { return t % 3 == 0 ? Kept::kFirst : Kept::kBoth; });
}

// 96 steps with half of them punctured use 192 - 48 = 144 received bits.
int NXDN_DEMOD::viterbi_facch1(const uint16_t* in, uint16_t* out) {
  // The transmitter keeps three of every four coded bits (1 1 0 1): the
  // second step of each pair carries only its second coded bit.
  return Viterbi<96>(in, out, [](int t) { return t % 2 == 0 ? Kept::kSecond : Kept::kBoth; });
}

int NXDN_DEMOD::crc6_sacch(const uint16_t* bits) {
  // The register starts all ones and uses polynomial 0x27 over the first 32 decoded bits, reading
  // only bit 0 of each entry; decode_sacch takes 0 as a pass.
  unsigned reg = 0x3F;
  for (int i = 0; i < 32; ++i) {
    const unsigned fb = ((reg >> 5) ^ bits[i]) & 1u;
    reg = ((reg << 1) ^ (fb ? 0x27u : 0u)) & 0x3Fu;
  }
  return static_cast<int>(reg);
}

int NXDN_DEMOD::crc12_facch1(const uint16_t* bits) {
  // Same scheme with 12 bits and polynomial 0x80F over 92 bits; the result is stored in
  // facch1_crc, not tested here.
  unsigned reg = 0xFFF;
  for (int i = 0; i < 92; ++i) {
    const unsigned fb = ((reg >> 11) ^ bits[i]) & 1u;
    reg = ((reg << 1) ^ (fb ? 0x80Fu : 0u)) & 0xFFFu;
  }
  return static_cast<int>(reg);
}

void NXDN_DEMOD::decode_frame(const uint32_t* frame, CIRCULAR_BUFFER* ring) {
  // Cleared first, so a frame that stops at the channel type check does not report the previous
  // frame's values.
  chan_data.lich = 0;
  chan_data.sr_structure = 0;
  chan_data.ran = 0;
  uint8_t dibit[kDibits];
  for (int k = 0; k < kDibits; ++k) {
    const unsigned d = WordBit(frame, 20 + 2 * k) << 1 | WordBit(frame, 21 + 2 * k);
    // Only the first bit of each dibit is descrambled, with scramble bit k.
    dibit[k] = static_cast<uint8_t>(d ^ (WordBit(kScramble, k) << 1));
  }
  unsigned lich = 0;
  // The LICH is the first bit of dibits 0..6, most significant first: bits 6-5 are the channel
  // type, 4-3 the USC type and 2-1 the option.
  for (int i = 0; i < 7; ++i) lich = lich << 1 | (dibit[i] >> 1);
  chan_data.lich = lich & 0x7F;
  chan_data.chan_type = static_cast<int32_t>((lich >> 5) & 3u);
  chan_data.usc_type = static_cast<int32_t>((lich >> 3) & 3u);
  chan_data.lich_option = static_cast<int32_t>((lich >> 1) & 3u);
  if (trace_level > 0)
    std::printf("chan_type: %d usc_type: %d lich: 0x%0x\n", chan_data.chan_type, chan_data.usc_type, lich);
  // Only channel type 2 with USC type 0 or 2 goes on to the SACCH, and only then does chan_data
  // enter the ring.
  if (chan_data.chan_type != 2 || (chan_data.usc_type != 0 && chan_data.usc_type != 2)) return;
  uint16_t sacch[60];
  // Dibits 8..37 give the 60 SACCH bits; dibit 7 is not read.
  for (int k = 0; k < 30; ++k) {
    sacch[2 * k] = static_cast<uint16_t>(dibit[8 + k] >> 1);
    sacch[2 * k + 1] = static_cast<uint16_t>(dibit[8 + k] & 1u);
  }
  decode_sacch(sacch);
  if (ring != nullptr) ring->Put(&chan_data);
}

void NXDN_DEMOD::VcallFromOctets(const uint16_t* o) {
  chan_data.emergency = static_cast<uint16_t>((o[1] >> 7) & 1u);
  chan_data.priority = static_cast<uint16_t>((o[1] >> 5) & 1u);
  chan_data.call_type = (o[2] >> 5) & 7;
  chan_data.duplex = static_cast<uint16_t>((o[2] >> 4) & 1u);
  chan_data.source_id = static_cast<uint16_t>((o[3] & 0xFFu) << 8 | (o[4] & 0xFFu));
  chan_data.group_dest_id = static_cast<uint16_t>((o[5] & 0xFFu) << 8 | (o[6] & 0xFFu));
  chan_data.cipher = static_cast<uint16_t>((o[7] >> 6) & 3u);
  chan_data.key_id = static_cast<uint16_t>(o[7] & 0x3Fu);
}

void NXDN_DEMOD::decode_sacch(const uint16_t* received) {
  uint16_t in[60];
  // The bits arrive as 12 columns of 5; reading them row by row restores code order, e.g. in[13] =
  // received[6].
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 12; ++c) in[12 * r + c] = received[5 * c + r];
  uint16_t u[36];
  viterbi_sacch(in, u);
  // success is only ever set here; process_demod_bits clears it after each block.
  if (crc6_sacch(u) == 0) chan_data.success = 1;
  chan_data.sr_structure = (u[0] << 1 | u[1]) & 3u;
  unsigned ran = 0;
  for (int i = 2; i < 8; ++i) ran = ran << 1 | u[i];
  chan_data.ran = ran & 0x3Fu;
  SacchOctets& s = sacch_octets;
  // Structure 3 starts a new collection and structure 0 completes it; each SACCH's 18 bits join
  // the nine octets most significant first, whether or not the CRC passed.
  if (chan_data.sr_structure == 3) s = SacchOctets{};
  for (int i = 8; i < 26; ++i) {
    if (u[i] & 1u) s.octet[s.index] = static_cast<uint16_t>(s.octet[s.index] | s.mask);
    s.mask = static_cast<uint16_t>(s.mask >> 1);
    if (s.mask == 0) {
      s.mask = 0x80;
      s.index = (s.index + 1) % 9;
    }
  }
  if (chan_data.sr_structure == 0) {
    chan_data.message_type = static_cast<uint16_t>(s.octet[0] & 0x3Fu);
    if (chan_data.message_type == 1) VcallFromOctets(s.octet);
  }
}

void NXDN_DEMOD::decode_facch1(const uint16_t* received) {
  uint16_t in[144];
  for (int r = 0; r < 9; ++r)
    for (int c = 0; c < 16; ++c) in[16 * r + c] = received[9 * c + r];
  uint16_t u[96];
  viterbi_facch1(in, u);
  facch1_crc = crc12_facch1(u);
  uint16_t octets[12] = {};
  // The 96 decoded bits are packed into 12 octets, most significant first; the message type is
  // taken even when facch1_crc is nonzero.
  for (int i = 0; i < 96; ++i) octets[i / 8] = static_cast<uint16_t>(octets[i / 8] << 1 | (u[i] & 1u));
  if (trace_level > 0) {
    std::printf("crc = 0X%X, decoded facch1_octets =", facch1_crc);
    for (int i = 0; i < 10; ++i) std::printf(" 0X%02X", octets[i]);
    std::printf("\n");
  }
  chan_data.message_type = static_cast<uint16_t>(octets[0] & 0x3Fu);
  if (chan_data.message_type == 1) VcallFromOctets(octets);
}
