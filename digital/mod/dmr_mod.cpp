#include "digital/mod/dmr_mod.h"

#include <cmath>
#include <cstring>
#include <new>
#include <random>

#include "digital/mod/mod_filter_tables.h"
#include "digital/mod/o153.h"
#include "framework/dispatcher_tool.h"
#include "framework/log.h"
#include "hardware/tdm_duc.h"
#include "platform/sleeper.h"

namespace {

// User pattern number -> internal code.
constexpr int kCode[7] = {3, 4, 5, 6, 20, 37, 38};
constexpr int kFallbackCode = DMR_MOD::kIdleCode;
constexpr uint64_t kSecondMicros = 1000000;

// The 72-bit vocoder frames, most significant bit first.
constexpr uint32_t kTestFrame[3] = {0xCEA8FE83u, 0xACC45820u, 0x0A000000u};
constexpr uint32_t kSilenceFrame[3] = {0xB9E88152u, 0x6173002Au, 0x6B000000u};

using Table = std::array<uint32_t, DMR_MOD::kTableWords>;

// Six MS bursts A..F of 264 bits with colour code 14 (the last 16 bits of
// word 49 are never sent).
constexpr Table kTableA = {
    0xff83df17, 0x32094ed1, 0xe7cd8a91, 0xd6d7f7d5, 0xdd57dfd5, 0xc4c44021, 0x184e5586, 0xf4dc8b15, 0xa7ec92df,
    0x93533018, 0xca34bfb2, 0xc7596e21, 0xe1e14059, 0x578fba0d, 0x6dd82d7d, 0x540b5797, 0x7039d27a, 0xea243385,
    0xed9a0de1, 0xff07be2e, 0x61e1e1e1, 0xd70e6412, 0x9da3cf9b, 0x14238dab, 0x89888042, 0x309cab0d, 0xe9a9142b,
    0x4fd925bf, 0x2e60c0c2, 0x71e706a6, 0x60319468, 0x7f458eb2, 0xcf1f741a, 0xdbb05afa, 0xb814af2e, 0xe073a4f5,
    0xd44e40f2, 0x72e2d038, 0x670bda34, 0x3bc3fe0f, 0x7c5cc825, 0x3b479f26, 0x2a471b57, 0x13110084, 0x61395e00,
    0x0000000e, 0x661ad372, 0x28569fb2, 0x4b7e4d4c, 0xc0620000,
};

constexpr Table MakeTableB() {
  Table t = kTableA;
  constexpr int kInverted[13] = {99, 247, 347, 495, 595, 743, 843, 991, 1091, 1239, 1339, 1487, 1583};
  for (int bit : kInverted) t[static_cast<size_t>(bit / 32)] ^= 0x80000000u >> (bit % 32);
  return t;
}
constexpr Table kTableB = MakeTableB();

// Four base-station idle blocks of 288 bits; they differ in their CACH only.
constexpr std::array<uint32_t, DMR_MOD::kIdleWords> MakeIdleTable() {
  constexpr uint32_t kCach[4] = {0x000866, 0x088838, 0x039E0A, 0x6BA002};
  constexpr uint32_t kRest[8] = {0xc25eaba8, 0x671dc738, 0x3bd9363a, 0x7dff57d7,
                                 0x5df5d687, 0xf6e46517, 0x1b48ca6d, 0x4fc610b4};
  std::array<uint32_t, DMR_MOD::kIdleWords> t{};
  for (int b = 0; b < 4; ++b) {
    t[static_cast<size_t>(9 * b)] = kCach[b] << 8 | 0x53u;
    for (int i = 0; i < 8; ++i) t[static_cast<size_t>(9 * b + 1 + i)] = kRest[i];
  }
  return t;
}
constexpr std::array<uint32_t, DMR_MOD::kIdleWords> kIdleTable = MakeIdleTable();
static_assert(kIdleTable[0] == 0x00086653u && kIdleTable[27] == 0x6ba00253u);

// Golay (20,8): the first eight rows of the extended Golay (24,12) code.
constexpr uint32_t kGolay20Rows[8] = {0x018EB, 0x0293E, 0x04A97, 0x08DC6, 0x10367, 0x206CD, 0x40D99, 0x803DA};
static_assert(kGolay20Rows[0] == kGolayRows24[0] && kGolay20Rows[7] == kGolayRows24[7]);
const BLOCK_CODE_DEF kGolay20_8 = {12, 8, 20, 0xFFF, kGolayRows24};

// Writes bits into a slot block, most significant first.
class SlotWriter {
 public:
  explicit SlotWriter(uint32_t* words) : w_(words) { std::memset(w_, 0, DMR_MOD::kSlotWords * sizeof(uint32_t)); }
  void Bit(uint32_t b) {
    if (b & 1u) w_[pos_ / 32] |= 0x80000000u >> (pos_ % 32);
    ++pos_;
  }
  void Bits(uint64_t value, int n) {
    for (int i = n - 1; i >= 0; --i) Bit(static_cast<uint32_t>(value >> i));
  }
  int Pos() const { return pos_; }

 private:
  uint32_t* w_;
  int pos_ = 0;
};

uint32_t WordBit(const uint32_t* words, int k) { return (words[k / 32] >> (31 - k % 32)) & 1u; }

}  // namespace

float DmrWindowSeconds(float ms) {
  const double ticks = std::round(static_cast<double>(ms) * (TDM_DUC_DEF::kDmrTicksPerSecond / 1000.0));
  return static_cast<float>((ticks + 0.5) / TDM_DUC_DEF::kDmrTicksPerSecond);
}

DMR_MOD::DMR_MOD(const ModParams& params) : PlayingMod4fsk(params, "DMR_MOD"), fec_(new (std::nothrow) FEC_CODES()) {
  TRACE_PRINT("DMR_MOD constructor ");
  if (!fec_) ASSERT_ERR("DMR_MOD");
  pattern_ = kIdleCode;
  // The edge bits of the sync test slots: fixed, so every run sends the same.
  std::minstd_rand rng(1);
  for (uint16_t& b : edgeBits_) b = static_cast<uint16_t>(rng() & 1u);
}

DMR_MOD::~DMR_MOD() = default;

const uint32_t* DMR_MOD::TableA() { return kTableA.data(); }
const uint32_t* DMR_MOD::TableB() { return kTableB.data(); }
const uint32_t* DMR_MOD::IdleTable() { return kIdleTable.data(); }
const uint32_t* DMR_MOD::TestFrame() { return kTestFrame; }

void DMR_MOD::SetDmrEmergency(int on) {
  emergency_ = static_cast<uint16_t>(on & 1);
  serviceOptions_ = static_cast<uint16_t>((serviceOptions_ & ~0x80u) | (emergency_ << 7));
}

void DMR_MOD::SetDmrPriority(int priority) {
  priority_ = static_cast<uint16_t>(priority & 3);
  serviceOptions_ = static_cast<uint16_t>((serviceOptions_ & ~3u) | priority_);
}

void DMR_MOD::SetChanId(uint32_t id) {
  dest_ = {static_cast<uint16_t>((id >> 16) & 0xFF), static_cast<uint16_t>((id >> 8) & 0xFF),
           static_cast<uint16_t>(id & 0xFF)};
  TRACE_PRINT("SetChanId %d, 0x%X 0x%X 0x%X\n", static_cast<int>(id), dest_[2], dest_[1], dest_[0]);
}

int DMR_MOD::GetChanId() { return dest_[0] << 16 | dest_[1] << 8 | dest_[2]; }

void DMR_MOD::SetDmrUnitId(uint32_t id) {
  source_ = {static_cast<uint16_t>((id >> 16) & 0xFF), static_cast<uint16_t>((id >> 8) & 0xFF),
             static_cast<uint16_t>(id & 0xFF)};
  TRACE_PRINT("SetUnitId %d, 0x%X 0x%X 0x%X\n", static_cast<int>(id), source_[2], source_[1], source_[0]);
}

int DMR_MOD::GetDmrUnitId() { return source_[0] << 16 | source_[1] << 8 | source_[2]; }

void DMR_MOD::set_color_code(int code) {
  colourCode_ = static_cast<uint16_t>(code);
  TRACE_PRINT("set_color_code %d \n", code);
}

// The up-converter counts the burst timing in seconds; these settings are
// kept in milliseconds.
void DMR_MOD::SetDelay(float ms) {
  delay_ = ms;
  TRACE_PRINT("Delay %f \n", static_cast<double>(ms));
  if (duc_) duc_->SetDmrDelayTime(delay_ / 1000.0);
}

void DMR_MOD::set_duty(float ms) {
  duty_ = ms;
  TRACE_PRINT("set_duty %f \n", static_cast<double>(ms));
  if (duc_) duc_->SetDmrDutyCycle(DmrWindowSeconds(duty_));
}

void DMR_MOD::set_period(float ms) {
  period_ = ms;
  TRACE_PRINT("set_period %f \n", static_cast<double>(ms));
  if (duc_) duc_->SetDmrPeriodTime(DmrWindowSeconds(period_));
}

void DMR_MOD::ScaleCoeffs(float factor) { LoadScaledFilterCoeffs("DMR_MOD", kDmrTransmitFilter, factor); }

std::array<uint8_t, 9> DMR_MOD::LinkControl() const {
  return {static_cast<uint8_t>((pf_ & 1u) << 7 | (flco_ & 0x3Fu)),
          static_cast<uint8_t>(fid_),
          static_cast<uint8_t>(serviceOptions_),
          static_cast<uint8_t>(dest_[0]),
          static_cast<uint8_t>(dest_[1]),
          static_cast<uint8_t>(dest_[2]),
          static_cast<uint8_t>(source_[0]),
          static_cast<uint8_t>(source_[1]),
          static_cast<uint8_t>(source_[2])};
}

uint32_t DMR_MOD::LcChecksum(const std::array<uint8_t, 9>& lc) {
  uint32_t sum = 0;
  for (uint8_t b : lc) sum += b;
  return sum % 31;
}

std::array<uint32_t, 4> DMR_MOD::EncodeEmbeddedLc(const std::array<uint8_t, 9>& lc) {
  const uint32_t checksum = LcChecksum(lc);
  int at = 0;
  auto lcBit = [&lc, &at]() { const int k = at++; return static_cast<uint32_t>(lc[static_cast<size_t>(k / 8)] >> (7 - k % 8)) & 1u; };
  // Seven rows of 11 information bits: 11 LC bits in rows 0 and 1, then 10 LC
  // bits and one checksum bit (bit 4 first) in rows 2 to 6.
  uint32_t codewords[8] = {};
  for (int r = 0; r < 7; ++r) {
    uint32_t row = 0;
    const int lcBits = r < 2 ? 11 : 10;
    for (int i = 0; i < lcBits; ++i) row = row << 1 | lcBit();
    if (r >= 2) row = row << 1 | ((checksum >> (6 - r)) & 1u);
    codewords[r] = FEC_CODES::EncodeBlock(&g_Hamming16_11, row);
    codewords[7] ^= codewords[r];
  }
  // Read out by columns, the most significant column first, row 0 first.
  std::array<uint32_t, 4> fragments{};
  for (int k = 0; k < 128; ++k) {
    const uint32_t bit = (codewords[k % 8] >> (15 - k / 8)) & 1u;
    fragments[static_cast<size_t>(k / 32)] |= bit << (31 - k % 32);
  }
  return fragments;
}

uint32_t DMR_MOD::Emb(uint32_t colourCode, uint32_t pi, uint32_t lcss) {
  return FEC_CODES::EncodeQr16_7((colourCode & 0xFu) << 3 | (pi & 1u) << 2 | (lcss & 3u));
}

uint32_t DMR_MOD::SlotType(uint32_t colourCode, uint32_t dataType) {
  return FEC_CODES::EncodeBlock(&kGolay20_8, (colourCode & 0xFu) << 4 | (dataType & 0xFu));
}

bool DMR_MOD::createVoiceMidburst(uint64_t* middle) {
  const uint32_t index = burstIndex_;
  if (index > 5) {
    ERR_PRINT("Error in DMR_MOD::createVoiceMidburst - Invalid burst");
    return false;
  }
  if (index == 0) {
    fragments_ = {};
    fragments_ = EncodeEmbeddedLc(LinkControl());
    *middle = kMsVoiceSync;
    return true;
  }
  const uint64_t emb = Emb(colourCode_, pi_, lcss_[index - 1]);
  const uint64_t fragment = index <= 4 ? fragments_[index - 1] : 0;
  *middle = (emb >> 8) << 40 | fragment << 8 | (emb & 0xFFu);
  return true;
}

uint32_t DMR_MOD::NextBit(const uint32_t* table, uint32_t lastWord, uint32_t lastBit, int32_t resumeBit) {
  if (cursor_.word > lastWord) cursor_ = Cursor{};
  const uint32_t b = (table[cursor_.word] >> cursor_.bit) & 1u;
  if (cursor_.word == lastWord && static_cast<uint32_t>(cursor_.bit) == lastBit) {
    cursor_ = Cursor{0, resumeBit};
  } else if (--cursor_.bit < 0) {
    cursor_.bit = 31;
    ++cursor_.word;
  }
  return b;
}

void DMR_MOD::WriteSlot(const uint32_t* slot, int copies) {
  for (int c = 0; c < copies; ++c) std::memcpy(block_ + kSlotWords * c, slot, kSlotWords * sizeof(uint32_t));
  lastWords_ = kSlotWords * copies;
  WriteSymbolFifo(block_, static_cast<uint32_t>(lastWords_));
}

void DMR_MOD::SendSignalType(uint32_t burst) { DISPATCHERTOOL(0).SendMsg_2uint(kMsgSignalType, burst, 0); }

void DMR_MOD::SetPattern(int pattern) {
  patternSet_ = true;
  int code = kFallbackCode;
  if (pattern >= 0 && pattern < 7) {
    code = kCode[pattern];
  } else {
    TRACE_PRINT("DMR_MOD::SetPattern: %d Error\n", pattern);
  }
  // Burst timing off, the generator's servo on a continuous signal.
  if (duc_) duc_->SetDmrEnableBurst(0);
  SendSignalType(0);

  symbolRate_ = 4800;
  if (duc_) {
    duc_->SetC4FSKScaling(kScaling);
    duc_->SetC4FSKRateSelect(0);
  }
  LoadFilterCoeffs(kDmrTransmitFilter);
  LoadSymbolMap(648, 1944, -648, -1944);

  pattern_ = code;
  if (code != kIdleCode) {
    refillCount_ = kRefill;
    if (duc_) {
      duc_->SetC4FSKFifoIntState(0);
      duc_->SetC4FSKFifoState(0);
      duc_->ClrC4FSKFifoIntStatus();
      // An empty run of the previous pattern is no fault of this one.
      duc_->ClrC4FSKFifoErrorFlag();
      duc_->SetDmrInitState(1);
      duc_->SetDmrDutyCycle(DmrWindowSeconds(duty_));
      duc_->SetDmrPeriodTime(DmrWindowSeconds(period_));
    }
  } else {
    refillCount_ = kIdleRefill;
  }
  firstFrame_ = true;
  platform::SleepMicros(kSecondMicros);
  dataType_ = 9;
  cursor_ = Cursor{};
  if (code != kIdleCode) {
    // The pre-fill goes into the stopped FIFO, and the burst timing and the
    // FIFO start once it holds all of it. Started before its first words,
    // the up-converter's clock would run on from the first word while the
    // rest is written: a writer held up for a few symbols leaves a gap in
    // the symbols, and every later slot then lies that much behind the
    // burst windows, which cut its end off for as long as the pattern runs.
    for (unsigned i = 0; i < refillCount_; ++i) BuildFrame();
    FirstFrameStart();
    firstFrame_ = false;
  }
}

int DMR_MOD::GetPattern() {
  for (int p = 0; p < 7; ++p) {
    if (kCode[p] == pattern_) return p;
  }
  TRACE_PRINT("DMR_MOD::GetPattern: %d Error\n", pattern_);
  return -1;
}

void DMR_MOD::FirstFrameStart() {
  if (pattern_ == kIdleCode) {
    SendSignalType(0);
    return;
  }
  TRACE_PRINT("FirstTime in bound enable fifo");
  if (duc_) {
    duc_->SetDmrDelayTime(delay_ / 1000.0);
    duc_->SetDmrEnableBurst(1);
  }
  SendSignalType(1);
  if (duc_) {
    duc_->SetC4FSKFifoIntThresh(0);
    duc_->SetC4FSKFifoIntState(1);
    duc_->SetC4FSKFifoSignificantBit(1);
    duc_->SetC4FSKFifoState(1);
  }
}

void DMR_MOD::generate_pattern() {
  if (DebugStages == 1) TRACE_PRINT("DMR_MOD generate_pattern %d\n", pattern_);
  if (firstFrame_) {
    FirstFrameStart();
    firstFrame_ = false;
  } else if (pattern_ != kIdleCode && duc_ && (duc_->GetC4FSKFifoCtrl() & kFifoErrorFlag) != 0) {
    RestartBurstTiming();
  }
  BuildFrame();
}

// After a refill: bursts restart with their timing; the idle pattern runs
// without burst timing and restarts as the other modulators do.
void DMR_MOD::RestartAfterEmptyRun() {
  if (pattern_ == kIdleCode)
    MOD_4FSK::RestartAfterEmptyRun();
  else
    RestartBurstTiming();
}

// The FIFO ran empty: the up-converter's clock went on without symbols, so
// every slot still to come would lie that much behind its burst window (which
// then cuts its end off) for as long as the pattern runs. The FIFO and the
// burst timing start again from a fresh pre-fill, as after a pattern change.
void DMR_MOD::RestartBurstTiming() {
  TRACE_PRINT("DMR_MOD symbol FIFO ran empty, burst timing restarted\n");
  if (duc_) {
    duc_->SetDmrEnableBurst(0);
    duc_->SetC4FSKFifoIntState(0);
    duc_->SetC4FSKFifoState(0);
    duc_->ClrC4FSKFifoIntStatus();
    duc_->ClrC4FSKFifoErrorFlag();
  }
  for (unsigned i = 0; i < refillCount_; ++i) BuildFrame();
  FirstFrameStart();
}

void DMR_MOD::BuildFrame() {
  if (player_.Playing() && player_.Storage()) {
    // A requested switch to playback waits until the pattern has been set.
    bool play = true;
    if (switching_) {
      if (patternSet_) {
        switching_ = false;
      } else {
        play = false;
      }
    }
    if (play) {
      PlaybackFrame();
      return;
    }
  }
  switch (pattern_) {
    case 3: VoiceBurst(kTestFrame); break;
    case 4: StoredBurst(kTableA.data()); break;
    case 5: StoredBurst(kTableB.data()); break;
    case 6: IdleBurst(); break;
    case 20: VoiceBurst(kSilenceFrame); break;
    case 37: SyncTestSlot(kMsDataSync); break;
    case 38: SyncTestSlot(kMsVoiceSync); break;
    default: TRACE_PRINT("generate_pattern error, no pattern %d!!!!\n", pattern_); break;
  }
}

void DMR_MOD::VoiceBurst(const uint32_t* vocoder) {
  uint64_t middle = 0;
  createVoiceMidburst(&middle);
  if (DebugStages == 8) TRACE_PRINT("color code is 0x%X burst %d\n", colourCode_, static_cast<int>(burstIndex_));
  uint32_t slot[kSlotWords];
  SlotWriter w(slot);
  w.Bits(0, 12);
  for (int k = 0; k < 108; ++k) w.Bit(WordBit(vocoder, k % 72));
  w.Bits(middle, 48);
  for (int k = 108; k < 216; ++k) w.Bit(WordBit(vocoder, k % 72));
  w.Bits(0, 12);
  WriteSlot(slot, 2);
  burstIndex_ = (burstIndex_ + 1) % 6;
}

void DMR_MOD::StoredBurst(const uint32_t* table) {
  uint32_t slot[kSlotWords];
  SlotWriter w(slot);
  w.Bits(0, 12);
  for (int k = 0; k < 264; ++k) {
    const uint32_t b = NextBit(table, kTableWords - 1, 16, 31);
    if (DebugStages == 4 && table == kTableB.data())
      TRACE_PRINT("leave_12_bits %d, write_count %d, data(%d)=0x%08X;\n", 12, w.Pos(), w.Pos() / 32, slot[w.Pos() / 32]);
    w.Bit(b);
  }
  w.Bits(0, 12);
  if (DebugStages == 2) {
    for (int i = 0; i < kSlotWords; ++i) TRACE_PRINT("data(%d)=0x%08X;\n", i + 1, slot[i]);
  }
  if (DebugStages == 1) TRACE_PRINT("write FPGA");
  WriteSlot(slot, 2);
}

void DMR_MOD::IdleBurst() {
  const uint32_t slotType = SlotType(colourCode_, dataType_);
  uint32_t slot[kSlotWords];
  SlotWriter w(slot);
  auto copy = [&](int n) {
    for (int i = 0; i < n; ++i) w.Bit(NextBit(kIdleTable.data(), kIdleWords - 1, 0, 31));
  };
  auto replace = [&](uint32_t bits) {
    for (int i = 9; i >= 0; --i) {
      NextBit(kIdleTable.data(), kIdleWords - 1, 0, 31);
      w.Bit(bits >> i);
    }
  };
  copy(122);
  replace(slotType >> 10);
  copy(48);
  replace(slotType & 0x3FFu);
  copy(98);
  WriteSlot(slot, 1);
}

void DMR_MOD::SyncTestSlot(uint64_t sync) {
  uint32_t slot[kSlotWords];
  SlotWriter w(slot);
  for (int i = 0; i < 12; ++i) w.Bit(edgeBits_[static_cast<size_t>(i)]);
  for (int i = 0; i < 108; ++i) w.Bit(NextBit(o153::kWords.data(), 15, 0, 30));
  w.Bits(sync, 48);
  for (int i = 0; i < 108; ++i) w.Bit(NextBit(o153::kWords.data(), 15, 0, 30));
  for (int i = 12; i < 24; ++i) w.Bit(edgeBits_[static_cast<size_t>(i)]);
  WriteSlot(slot, 2);
}

void DMR_MOD::PlaybackFrame() {
  uint8_t packet[kPacketBytes] = {};
  player_.Fetch(packet, kPacketBytes, false);
  if (DebugStages == 8) TRACE_PRINT("color code is 0x%X burst %d\n", colourCode_, static_cast<int>(burstIndex_));
  uint32_t slot[kSlotWords];
  for (int i = 0; i < kSlotWords; ++i) {
    const uint8_t* b = packet + 4 * i;
    slot[i] = static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 | b[3];
  }
  uint64_t middle = 0;
  if (createVoiceMidburst(&middle)) {
    // Bits 120..167: the low 8 bits of word 3, word 4, the high 8 bits of word 5.
    slot[3] = (slot[3] & 0xFFFFFF00u) | static_cast<uint32_t>(middle >> 40);
    slot[4] = static_cast<uint32_t>(middle >> 8);
    slot[5] = (slot[5] & 0x00FFFFFFu) | static_cast<uint32_t>(middle & 0xFFu) << 24;
  }
  WriteSlot(slot, 2);
  burstIndex_ = (burstIndex_ + 1) % 6;
}

int DMR_MOD::startPlayback() {
  const int user = GetPattern();
  if (player_.Storage()) {
    if (user == kPlaybackPattern) {
      switching_ = false;
    } else {
      patternSet_ = false;
      switching_ = true;
    }
  }
  return StartPlayingFrom(kPlaybackPattern, 1);
}
