/*
 * Recovers DCS codes from capture blocks on the decode thread. DecodeBlock runs ProcessBlock on
 * the samples TakeSamples last copied in. SampleBits slices up to six bits per block, and TakeBit
 * hunts for the marker after nine code bits. LookUp locks on a code in kDcsCodes, and GolayCheck
 * must confirm each full locked word before StoreAndReport publishes its index. codeMutex_ orders
 * SetState's turn-off against those stores.
 */
#include "signaling/dcs_decode.h"

#include <cstdlib>

#include "framework/dispatcher_tool.h"
#include "framework/log.h"
#include "framework/message.h"
#include "signaling/dcs_encode.h"
#include "signaling/decoder_codes.h"

// The constructor sets it and the destructor clears it only while it still names that engine, so
// at most one engine is registered.
std::atomic<DCSDECODEENGINE*> g_DcsDecodeEngine{nullptr};

namespace {

constexpr int kDcsPriority = 50;
constexpr int kHalfBit = DCSDECODEENGINE::kBitSamples / 2;
constexpr uint32_t kMarkerBits = 1u << 11;  // the fixed bits 0, 0, 1 after the code
constexpr uint32_t kGolayGenerator = (1u << 11) | (1u << 10) | (1u << 6) | (1u << 5) | (1u << 4) | (1u << 2) | 1u;

// 1860 samples in 37.2 ms is 50 000 samples per second, so 372 samples make one bit at 134.4 bit/s
// and a block holds exactly five bits.
DecoderSetup DcsSetup() {
  DecoderSetup s{};
  s.name = "DCSDECODEENGINE";
  s.takeError = "DCSDECODEENGINE::run_read_data err";
  s.takeErrorBits = LOG_ERROR;
  s.kind = DecoderKind::DCS;
  s.gate = GATE_DCS_DECODE;
  s.priority = kDcsPriority;
  s.blockWords = DCSDECODEENGINE::kBlockWords;
  s.sources = 1;
  s.blockMs = 37.2f;
  return s;
}

// A shift that would reach 32 bits or go negative leaves nothing.
uint32_t ShiftRight(uint32_t v, int64_t n) { return n < 0 || n >= 32 ? 0u : v >> n; }

}  // namespace

void MOVE_BITS::NextBit(bool locked) {
  if (count < kWordBits || !locked)
    ++count;
  else
    ++overflowCount;
}

void MOVE_BITS::SetBit() {
  if (overflowCount == 0) {
    if (count >= 1 && count <= 32) reg |= 1u << (count - 1);
  } else if (overflowCount <= 32) {
    overflowBits |= 1u << (overflowCount - 1);
  }
}

void MOVE_BITS::SetAlign(uint32_t n, uint32_t bits) {
  Clear();
  if (n > kWordBits) {
    PpcDebugPrint(static_cast<int>(n), "MOVE_BITS::SetAlign err  <<<<<<<<<<<<<<<");
    n = kWordBits;
  }
  count = n;
  reg = bits;
}

DCSDECODEENGINE::DCSDECODEENGINE(bool startThread) : SignalDecoder(DcsSetup()) {
  DCSDECODEENGINE* expected = nullptr;
  if (!g_DcsDecodeEngine.compare_exchange_strong(expected, this)) ASSERT_ERR("DCSDECODEENGINE");
  if (startThread) StartDecoding();
}

DCSDECODEENGINE::~DCSDECODEENGINE() {
  StopDecoding();
  DCSDECODEENGINE* self = this;
  g_DcsDecodeEngine.compare_exchange_strong(self, nullptr);
}

void DCSDECODEENGINE::SetState(int on) {
  if (on != 0) {
    SignalDecoder::SetState(on);
    return;
  }
  {
    // A block being decoded now must not store its code over the off code.
    std::lock_guard<std::mutex> hold(codeMutex_);
    SignalDecoder::SetState(0);
    code_.store(kOff);
  }
  DISPATCHERTOOL(DEST_PEER).SendMsg_1int(cmd::SIGNALING_DCS_DECODE_CODE, kOff);
}

void DCSDECODEENGINE::SetStateEcho(int on) {
  SetState(on);
  DISPATCHERTOOL(DEST_PEER).SendMsg_1int(cmd::SIGNALING_DCS_DECODE_STATE, on);
}

void DCSDECODEENGINE::SetInvertEcho(int invert) {
  SetInvert(invert);
  DISPATCHERTOOL(DEST_PEER).SendMsg_1int(cmd::SIGNALING_DCS_DECODE_INVERT, invert);
}

// Long division: the 12 data bits move to bits 11..22, and each set bit from 22 down is cleared by
// an XOR with the generator aligned under it, leaving the 11-bit remainder. For data 1, v is 1 <<
// 11 and one XOR leaves 0x475.
uint32_t DCSDECODEENGINE::GolayParity(uint32_t data) {
  uint32_t v = (data & 0xFFFu) << 11;
  for (int i = 22; i >= 11; --i)
    if ((v >> i) & 1u) v ^= kGolayGenerator << (i - 11);
  return v & 0x7FFu;
}

bool DCSDECODEENGINE::GolayCheck(uint32_t word) {
  return ((word >> 12) & 0x7FFu) == GolayParity((word & 0x1FFu) | kMarkerBits);
}

int DCSDECODEENGINE::SampleBits(const int32_t* x, int32_t* bits) {
  // S(p) = sum x[p..p+185] - sum x[p+186..p+371], from running sums.
  sums_[0] = 0;
  for (uint32_t i = 0; i < kBlockWords; ++i) sums_[i + 1] = sums_[i] + x[i];
  int best = 0;
  int64_t bestMagnitude = -1;
  // For clean bits the largest |S| comes where p is a bit centre and the next bit differs, since
  // each half window then lies within one bit; only even p up to 1486 are tried, and ties keep the
  // first.
  for (int p = 0; p < 2 * kEdgePositions; p += 2) {
    const int64_t s = 2 * sums_[p + kHalfBit] - sums_[p] - sums_[p + kBitSamples];
    const int64_t m = s < 0 ? -s : s;
    if (m > bestMagnitude) {
      bestMagnitude = m;
      best = p;
    }
  }
  // The phase carries over between blocks because a block is five whole bits. If previous is 360
  // and phase is 10, the bit at 10 was already taken at 1848, so this block gives four bits; if
  // previous is 10 and phase is 360, x[0] is added for six.
  const int phase = best % kBitSamples;
  const int previous = phase_;
  phase_ = phase;
  int n = 0;
  int centre = phase;
  if (previous - phase > kHalfBit) {
    centre = phase + kBitSamples;  // this bit was taken at the end of the last block
  } else if (previous - phase < -kHalfBit) {
    bits[n++] = x[0];  // the last block's final bit
  }
  for (; centre < static_cast<int>(kBlockWords); centre += kBitSamples) bits[n++] = x[centre];
  return n;
}

// Called on the marker's one, this shifts the last 12 bits down to 0..11; at count 20 the shift is
// 8. A known code locks as its index plus one; otherwise the oldest bit goes and hunting resumes.
void DCSDECODEENGINE::LookUp() {
  bits_.reg = ShiftRight(bits_.reg, static_cast<int64_t>(bits_.count) - 12);
  bits_.count = 12;
  const uint32_t code = bits_.reg & 0x1FFu;
  for (int i = 0; i < kDcsCodeCount; ++i) {
    if (kDcsCodes[i] == code) {
      locked_ = i + 1;
      return;
    }
  }
  zeros_ = 0;
  marker_ = false;
  bits_.reg >>= 1;
  bits_.count = 11;
}

void DCSDECODEENGINE::TakeBit(int32_t sample) {
  const int invert = invert_.load();
  const bool one = invert == 0 ? sample > 0 : (invert == 1 ? sample < 0 : false);
  bits_.NextBit(locked_ != 0);
  if (one) bits_.SetBit();
  // Hunting counts zeros in a row once nine bits are in; a one after two or more zeros is the
  // marker, and a one after fewer restarts the count.
  if (locked_ != 0 || bits_.count < 9) return;
  if (!one) {
    ++zeros_;
  } else if (zeros_ >= 2) {
    marker_ = true;
    LookUp();
  } else {
    zeros_ = 0;
  }
}

void DCSDECODEENGINE::StoreAndReport(int index) {
  bool changed;
  {
    std::lock_guard<std::mutex> hold(codeMutex_);
    if (!IsOn()) return;
    changed = code_.exchange(index) != index;
  }
  Report(index, changed);
}

void DCSDECODEENGINE::Report(int index, bool toPeer) {
  if (toPeer) DISPATCHERTOOL(DEST_PEER).SendMsg_1int(cmd::SIGNALING_DCS_DECODE_CODE, index);
  if (localReport_.load()) DISPATCHERTOOL(DEST_LOCAL).SendMsg_1int(cmd::SIGNALING_DCS_DECODE_CODE, index);
}

int DCSDECODEENGINE::ProcessBlock(const int32_t* x) {
  int32_t bits[8];
  const int n = SampleBits(x, bits);
  for (int i = 0; i < n; ++i) TakeBit(bits[i]);

  // A complete locked word either reports its code or, on failing parity, drops the lock; in both
  // cases the bits collected past it start the next word.
  if (bits_.count >= MOVE_BITS::kWordBits && locked_ != 0) {
    if (GolayCheck(bits_.reg)) {
      StoreAndReport(locked_ - 1);
    } else {
      locked_ = 0;
      marker_ = false;
      zeros_ = 0;
    }
    bits_.SetAlign(bits_.overflowCount, bits_.overflowBits);
  }
  // Locked words stop at 23 bits, so only a hunt that found no marker for 31 bits reaches this.
  if (bits_.count > 30) {
    zeros_ = 0;
    marker_ = false;
    locked_ = 0;
    bits_.Clear();
  }
  // marker_ is true exactly while a code is locked, so each unlocked block reports 105.
  if (marker_) return 0;
  StoreAndReport(kNothing);
  return 0;
}

void DCSDECODEENGINE::TakeSamples(const uint32_t* words) {
  for (uint32_t i = 0; i < kBlockWords; ++i) samples_[i] = static_cast<int32_t>(words[i]);
}

void DCSDECODEENGINE::DecodeBlock() {
  lastResult_ = ProcessBlock(samples_);
  if (lastResult_ != 0) ERR_PRINT("DCSDECODEENGINE::run_read_data err %d\n", lastResult_);
}
