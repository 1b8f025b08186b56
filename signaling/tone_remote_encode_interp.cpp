/*
 * Runs the tone remote encoder's bus service. The base is given the slot g_ToneRemoteEncode
 * together with the three level codes and the two run codes. This class applies the per-tone
 * frequency, duration and level codes.
 */
#include "signaling/tone_remote_encode_interp.h"

#include "signaling/tone_remote_encode.h"

tone_remote_encode_interp* g_ToneRemoteEncodeInterp = nullptr;

tone_remote_encode_interp::tone_remote_encode_interp()
    : SequenceEncoderInterp("tone_remote_encode_interp", "tone_remote_encode_interp:callback",
                            GATE_TONE_REMOTE_ENCODE_INTERP, g_ToneRemoteEncode,
                            {tone_remote_code::kAmLevel, tone_remote_code::kFmLevel, tone_remote_code::kAfLevel,
                             tone_remote_code::kModRun, tone_remote_code::kAfRun}) {
  StartService();
}

tone_remote_encode_interp::~tone_remote_encode_interp() { StopService(); }

void tone_remote_encode_interp::HandleOther(TONE_REMOTE_ENCODE& w, const SignalingPayload& p, uint32_t code) {
  using namespace tone_remote_code;
  switch (code) {
    case kModFreq:
      // Each code needs two values, the tone index and then the setting. A shorter payload is
      // ignored, and the quiet setters store the value without an echo.
      if (p.Need(2)) w.SetModFreqQuiet(p.Int(0), p.Float(1));
      break;
    case kModDur:
      if (p.Need(2)) w.SetModDurQuiet(p.Int(0), p.Int(1));
      break;
    case kModDb:
      if (p.Need(2)) w.SetModDbLevelQuiet(p.Int(0), p.Float(1));
      break;
    case kAfFreq:
      if (p.Need(2)) w.SetAfFreqQuiet(p.Int(0), p.Float(1));
      break;
    case kAfDur:
      if (p.Need(2)) w.SetAfDurQuiet(p.Int(0), p.Int(1));
      break;
    case kAfDb:
      if (p.Need(2)) w.SetAfDbLevelQuiet(p.Int(0), p.Float(1));
      break;
    default:
      break;  // another signaling service's code
  }
}
