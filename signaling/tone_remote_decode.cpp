/*
 * Matches each tone the tone timer ends against 13 nominal frequencies, each with its own
 * tolerance in percent. A match is reported as text with the measured frequency, the nominal one
 * and the relative error. Only one instance at a time is registered in g_ToneRemoteDecode.
 */
#include "signaling/tone_remote_decode.h"

#include <cmath>
#include <cstdio>

#include "framework/dispatcher_tool.h"
#include "framework/log.h"
#include "framework/message.h"
#include "framework/thread.h"
#include "signaling/decoder_codes.h"

std::atomic<TONE_REMOTE_DECODE*> g_ToneRemoteDecode{nullptr};

const TONE_REMOTE_DECODE::Tone TONE_REMOTE_DECODE::kToneTable[kTones] = {
    {1050.0f, 2.4f},  {1150.0f, 2.2f},  {1250.0f, 2.0f},   {1350.0f, 1.86f}, {1450.0f, 1.73f},
    {1550.0f, 1.61f}, {1650.0f, 1.56f}, {1750.0f, 1.43f},  {1850.0f, 1.35f}, {1950.0f, 1.283f},
    {2050.0f, 1.22f}, {2075.0f, 1.2f},  {2175.0f, 1.25f}};

namespace {

DecoderSetup ToneRemoteSetup() {
  DecoderSetup s{};
  s.name = "TONE_REMOTE_DECODE";
  s.takeError = "TONE_REMOTE_DECODE::PostProcessTDM err";
  s.takeErrorBits = LOG_TRACE;
  s.kind = DecoderKind::TONE_REMOTE;
  s.gate = GATE_TONE_REMOTE_DECODE;
  s.priority = kPriorityService;
  // Of these 2048 words, the consecutive pick reads only the first 1024.
  s.blockWords = 2048;
  s.sources = 2;
  s.blockMs = 20.0f;
  s.stateTrace = "TONE_REMOTE_DECODE::SetState %d\n";
  s.sourceTrace = "TONE_REMOTE_DECODE::SetSource %d\n";
  s.stateQueryTrace = "Inside TONE_REMOTE_DECODE::GetStateQ (Value): %d \n";
  s.sourceQueryTrace = "Inside TONE_REMOTE_DECODE::GetSourceQ (Value): %d \n";
  return s;
}

}  // namespace

TONE_REMOTE_DECODE::TONE_REMOTE_DECODE(bool startThread)
    : ToneDecoder(ToneRemoteSetup(), Pick::FirstHalfDoubled, kBlockMs) {
  TONE_REMOTE_DECODE* expected = nullptr;
  // Registers this instance only if the slot is empty; otherwise ASSERT_ERR is called with the
  // decoder's name.
  if (!g_ToneRemoteDecode.compare_exchange_strong(expected, this)) ASSERT_ERR("TONE_REMOTE_DECODE");
  if (startThread) StartDecoding();
}

TONE_REMOTE_DECODE::~TONE_REMOTE_DECODE() {
  StopDecoding();
  TONE_REMOTE_DECODE* self = this;
  // Clears the slot only if it still holds this instance, and only after decoding has stopped.
  g_ToneRemoteDecode.compare_exchange_strong(self, nullptr);
}

int TONE_REMOTE_DECODE::MatchTone(double hz) {
  const auto p = static_cast<float>(hz);
  int match = -1;
  for (int i = 0; i < kTones; ++i) {
    const double f = kToneTable[i].hz, t = kToneTable[i].tolerancePercent;
    const auto low = static_cast<float>(f * (1.0 - t / 100.0));
    const auto high = static_cast<float>(f + f * t / 100.0);
    // Later entries overwrite earlier ones. Bin 42 reads 2050.78 Hz, which lies inside both
    // 2024.99..2075.01 (2050 Hz, 1.22 %) and 2050.1..2099.9 (2075 Hz, 1.2 %), so index 11 (2075
    // Hz) is returned.
    if (p >= low && p <= high) match = i;
  }
  return match;
}

void TONE_REMOTE_DECODE::ToneEnded(const tone_analysis::ToneTimer::Ended& tone) {
  const int i = MatchTone(tone.hz);
  if (i < 0) return;
  const float f = kToneTable[i].hz;
  // E.g. 2050.78 Hz against 2075 Hz gives about 1.2 %.
  const float error = std::fabs(1.0f - static_cast<float>(tone.hz) / f) * 100.0f;
  char text[64];
  std::snprintf(text, sizeof text, "%0.1f Hz %0.1f Hz err %0.1f %% ", tone.hz, static_cast<double>(f),
                static_cast<double>(error));
  message_.Set(text);
  // The text is kept for every match, but the peer is sent only tones with a nonzero time, so a
  // one-block tone that directly follows another is not sent.
  if (tone.ms > 0) DISPATCHERTOOL(DEST_PEER).SendMsg_1string(cmd::SIGNALING_TONEREMOTE_DECODE_TONE, text);
}
