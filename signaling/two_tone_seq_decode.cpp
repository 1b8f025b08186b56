/*
 * Decodes two-tone sequences by giving the shared ToneDecoder a setup for this decoder: name,
 * traces, gate, priority, 2048-word blocks, two sources and 40 ms blocks. Only every second word
 * of a block is used. The constructor registers the object as the single g_TwoToneSeqDecode and
 * may start decoding. ToneEnded turns each finished tone into text for the message and for the
 * peer.
 */
#include "signaling/two_tone_seq_decode.h"

#include <cstdio>

#include "framework/dispatcher_tool.h"
#include "framework/log.h"
#include "framework/message.h"
#include "framework/thread.h"
#include "signaling/decoder_codes.h"

std::atomic<TWO_TONE_SEQ_DECODE*> g_TwoToneSeqDecode{nullptr};

namespace {

// Filled fresh for each construction; every field left unset keeps the value-initialized default
// from `s{}`.
DecoderSetup TwoToneSetup() {
  DecoderSetup s{};
  s.name = "TWO_TONE_SEQ_DECODE";
  s.takeError = "TWO_TONE_SEQ::PostProcessTDM err";
  s.takeErrorBits = LOG_TRACE;
  s.kind = DecoderKind::TWO_TONE_SEQ;
  s.gate = GATE_TWO_TONE_SEQ_DECODE;
  s.priority = kPriorityService;
  s.blockWords = 2048;
  s.sources = 2;
  s.blockMs = 40.0f;
  s.stateTrace = "TWO_TONE_SEQ_DECODE::SetState %d\n";
  s.sourceTrace = "TWO_TONE_SEQ_DECODE::SetSource %d\n";
  s.stateQueryTrace = "Inside TWO_TONE_SEQ_DECODE::GetStateQ (Value): %d \n";
  s.sourceQueryTrace = "Inside TWO_TONE_SEQ_DECODE::GetSourceQ (Value): %d \n";
  return s;
}

}  // namespace

TWO_TONE_SEQ_DECODE::TWO_TONE_SEQ_DECODE(bool startThread)
    : ToneDecoder(TwoToneSetup(), Pick::EverySecondWord, kBlockMs) {
  // Only one decoder may be registered. A second construction while one exists fails the exchange
  // and asserts.
  TWO_TONE_SEQ_DECODE* expected = nullptr;
  if (!g_TwoToneSeqDecode.compare_exchange_strong(expected, this)) ASSERT_ERR("TWO_TONE_SEQ_DECODE");
  if (startThread) StartDecoding();
}

TWO_TONE_SEQ_DECODE::~TWO_TONE_SEQ_DECODE() {
  StopDecoding();
  TWO_TONE_SEQ_DECODE* self = this;
  // Clears the global only if it still points at this object, so an unrelated registration is left
  // alone.
  g_TwoToneSeqDecode.compare_exchange_strong(self, nullptr);
}

void TWO_TONE_SEQ_DECODE::ToneEnded(const tone_analysis::ToneTimer::Ended& tone) {
  // Room for any frequency and duration the timer can give.
  char text[64];
  // For example, 1000 Hz lasting 120 ms gives "1000.0 Hz 0.120 s".
  std::snprintf(text, sizeof text, "%0.1f Hz %0.3f s", tone.hz, static_cast<double>(tone.ms) / 1000.0);
  message_.Set(text);
  // A tone of exactly one block (40 ms) is only kept in the message; a longer one is also sent to
  // the peer.
  if (tone.ms > kBlockMs) DISPATCHERTOOL(DEST_PEER).SendMsg_1string(cmd::SIGNALING_TWOTONESEQ_DECODE_TONE, text);
}
