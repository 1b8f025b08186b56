/*
 * Detects DTMF digits block by block and builds them into messages. DecodeBlock analyses the
 * samples TakeSamples took, finds one row and one column peak with DetectDigit, and turns weak
 * blocks into spaces. It also steps the analysis shift for the next block. Assemble turns the
 * per-block characters into message characters, counting a held digit once, and ClearWhileOff
 * resets that state.
 */
#include "signaling/dtmf_decode.h"

#include <climits>
#include <cstring>

#include "framework/dispatcher_tool.h"
#include "framework/log.h"
#include "framework/message.h"
#include "framework/thread.h"
#include "signaling/decoder_codes.h"

std::atomic<DTMFDECODE*> g_DtmfDecode{nullptr};

namespace {

DecoderSetup DtmfSetup() {
  DecoderSetup s{};
  s.name = "DTMFDECODE";
  s.takeError = "DTMFDECODE::PostProcessTDM err";
  s.takeErrorBits = LOG_ERROR;
  s.kind = DecoderKind::DTMF;
  s.gate = GATE_DTMF_DECODE;
  s.priority = kPriorityService;
  s.blockWords = 2048;
  s.sources = 1;
  s.blockMs = 40.0f;
  return s;
}

// Row or column index of a held bin, -1 for a bin between the tones.
int RowOfBin(int bin) {
  if (bin == 28 || bin == 29) return 0;  // 697 Hz
  if (bin == 31 || bin == 32) return 1;  // 770 Hz
  if (bin == 34 || bin == 35) return 2;  // 852 Hz
  if (bin == 38 || bin == 39) return 3;  // 941 Hz
  return -1;
}
int ColumnOfBin(int bin) {
  if (bin >= 49 && bin <= 50) return 0;  // 1209 Hz
  if (bin >= 54 && bin <= 56) return 1;  // 1336 Hz
  if (bin >= 59 && bin <= 62) return 2;  // 1477 Hz
  if (bin >= 65 && bin <= 68) return 3;  // 1633 Hz
  return -1;
}

// Indexed by row, then column: row 2 with column 1 gives '8'.
constexpr char kKeypad[4][5] = {"123A", "456B", "789C", "*0#D"};

constexpr int kRowFirst = 26, kRowLast = 40;
constexpr int kColumnFirst = 48, kColumnLast = 69;
constexpr int kPowerFirstBin = 4;

}  // namespace

DTMFDECODE::DTMFDECODE(bool startThread) : SignalDecoder(DtmfSetup()) {
  if (!analysis_.Ready()) ASSERT_ERR("DTMFDECODE");
  DTMFDECODE* expected = nullptr;
  if (!g_DtmfDecode.compare_exchange_strong(expected, this)) ASSERT_ERR("DTMFDECODE");
  if (startThread) StartDecoding();
}

DTMFDECODE::~DTMFDECODE() {
  StopDecoding();
  DTMFDECODE* self = this;
  g_DtmfDecode.compare_exchange_strong(self, nullptr);
}

void DTMFDECODE::SetStateEcho(int on) {
  SetState(on);
  DISPATCHERTOOL(DEST_PEER).SendMsg_1int(cmd::SIGNALING_DTMF_DECODE_STATE_ECHO, on > 0 ? 1 : 0);
}

// A digit is set only when each range holds exactly one peak on a mapped bin; totalPower is filled
// in either way.
DTMFDECODE::Detection DTMFDECODE::DetectDigit(const int32_t* samples, int shift) {
  Detection d;
  const uint32_t* p = analysis_.Analyse(samples, shift);
  d.offset = analysis_.Offset();
  for (int b = kPowerFirstBin; b < tone_analysis::kPoints; ++b) d.totalPower += p[b];

  const tone_analysis::Peak row = tone_analysis::ScanPeaks(p, kRowFirst, kRowLast, p[kRowFirst - 1] < p[kRowFirst]);
  if (!row.found || row.count != 1) return d;
  const int r = RowOfBin(row.bin);
  if (r < 0) return d;
  const tone_analysis::Peak column =
      tone_analysis::ScanPeaks(p, kColumnFirst, kColumnLast, p[kColumnFirst - 1] < p[kColumnFirst]);
  if (!column.found || column.count != 1) return d;
  const int c = ColumnOfBin(column.bin);
  if (c < 0) return d;
  d.digit = kKeypad[r][c];
  return d;
}

void DTMFDECODE::TakeSamples(const uint32_t* words) {
  // Only the even-indexed words are taken.
  for (int i = 0; i < tone_analysis::kPoints; ++i) samples_[i] = static_cast<int32_t>(words[2 * i]);
}

// The shift for this block is read once, then moved by at most one step within 0..kMaxShift for
// the next block, depending on this block's power.
void DTMFDECODE::DecodeBlock() {
  int k = shift_.load();
  Detection d = DetectDigit(samples_, k);
  if (d.totalPower <= kPowerGate) d.digit = ' ';
  if (d.totalPower < kShiftUpBelow && k < kMaxShift) ++k;
  else if (d.totalPower > kShiftDownAbove && k > 0) --k;
  shift_.store(k);
  Assemble(d.digit);
}

void DTMFDECODE::SetMessageChar(int index, char c) {
  current_[index] = c;
  current_[index + 1] = '\0';
  message_.Set(current_);
}

// Characters arrive once per block. For blocks '5','5',' ','7', the message becomes "5", then
// "57": the space advances index_, and the held '5' counts once. A digit arriving at index 0 first
// saves the previous message as the last message.
void DTMFDECODE::Assemble(char c) {
  const bool held = previous_ != ' ';
  if (held && c == ' ') {
    ++index_;  // the digit has ended
    silence_ = 1;
  } else if (held && c != previous_) {
    TRACE_PRINT("DTMFDECODE::run_decode Warning: detected signal change from %c to %c without space!\n", previous_,
                c);
    ++index_;
    if (index_ < kMessageChars) {
      SetMessageChar(index_, c);
      DISPATCHERTOOL(DEST_PEER).SendMsg_1string(cmd::SIGNALING_DTMF_DECODE_MESSAGE, current_);
    } else {
      TRACE_PRINT("DTMFDECODE::run_decode End of Message Buffer! Signal %c dropped!\n", c);
    }
  } else if (held) {
    // the same digit, still held: it counts once
  } else if (c == ' ') {
    if (silence_ < INT_MAX) ++silence_;
  } else if (index_ == 0) {
    // A new message; the one before becomes the last message.
    lastMessage_.Set(current_);
    SetMessageChar(0, c);
    DISPATCHERTOOL(DEST_PEER).SendMsg_1string(cmd::SIGNALING_DTMF_DECODE_MESSAGE, current_);
    DISPATCHERTOOL(DEST_BOTH).SendMsg_1string(cmd::SIGNALING_DTMF_DECODE_LASTMESSAGE, lastMessage_.Get().c_str());
    silence_ = 0;
  } else if (index_ < kMessageChars) {
    SetMessageChar(index_, c);
    DISPATCHERTOOL(DEST_PEER).SendMsg_1string(cmd::SIGNALING_DTMF_DECODE_MESSAGE, current_);
    silence_ = 0;
  } else {
    TRACE_PRINT("DTMFDECODE::run_decode End of Message Buffer! Signal %c dropped!\n", c);
  }
  previous_ = c;
  // The test is for equality, so the reset happens once per run of silence, and the next digit
  // starts a new message.
  if (silence_ == IdleBlocks()) index_ = 0;
}

// previous_ becomes a space, so the first digit after the decoder is switched back on counts as
// new.
void DTMFDECODE::ClearWhileOff() {
  SignalDecoder::ClearWhileOff();
  std::memset(current_, 0, sizeof current_);
  index_ = 0;
  silence_ = 0;
  previous_ = ' ';
}
