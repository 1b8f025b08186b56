/*
 * Runs the bus service of the tone sequential encoder. The constructor gives the base its service
 * names, its gate, the global encoder pointer and a list of level and run codes, then starts the
 * service. Every other code that reaches HandleOther is applied to the encoder without an echo.
 * The destructor stops the service.
 */
#include "signaling/tone_sequential_encode_interp.h"

#include "signaling/tone_sequential_encode.h"

tone_sequential_encode_interp* g_ToneSequentialEncodeInterp = nullptr;

tone_sequential_encode_interp::tone_sequential_encode_interp()
    : SequenceEncoderInterp(
          "tone_sequential_encode_interp", "tone_sequential_encode_interp:callback", GATE_TONE_SEQUENTIAL_ENCODE_INTERP,
          g_ToneSequentialEncode,
          {tone_sequential_code::kAmLevel, tone_sequential_code::kFmLevel, tone_sequential_code::kAfLevel,
           tone_sequential_code::kModRun, tone_sequential_code::kAfRun}) {
  StartService();
}

tone_sequential_encode_interp::~tone_sequential_encode_interp() { StopService(); }

// Codes that carry numbers are dropped unless Need(n) confirms that many values. The two code
// strings are taken from Text() with no count check.
void tone_sequential_encode_interp::HandleOther(TONE_SEQUENTIAL_ENCODE& w, const SignalingPayload& p, uint32_t code) {
  using namespace tone_sequential_code;
  using W = TONE_SEQUENTIAL_ENCODE;
  switch (code) {
    case kModProtocol:
      if (p.Need(1)) w.SetModProtocolQuiet(p.Int(0));
      break;
    case kModCode:
      w.SetModCodeQuiet(p.Text());
      break;
    case kModShift:
      if (p.Need(1)) w.SetModFreqShiftQuiet(p.Float(0));
      break;
    case kAfProtocol:
      if (p.Need(1)) w.SetAfProtocolQuiet(p.Int(0));
      break;
    case kAfCode:
      w.SetAfCodeQuiet(p.Text());
      break;
    case kAfShift:
      if (p.Need(1)) w.SetAfFreqShiftQuiet(p.Float(0));
      break;
    // The modulation and audio variants share one setter. The message code picks the path
    // (W::kUserModulation or W::kUserAudio), and the payload gives two ints and a third value.
    case kModUserFreq:
    case kAfUserFreq:
      if (p.Need(3))
        w.SetUserFreqQuiet(p.Int(0), code == kModUserFreq ? W::kUserModulation : W::kUserAudio, p.Int(1), p.Float(2));
      break;
    case kModUserDur:
    case kAfUserDur:
      if (p.Need(3))
        w.SetUserDurQuiet(p.Int(0), code == kModUserDur ? W::kUserModulation : W::kUserAudio, p.Int(1), p.Int(2));
      break;
    case kModUserPause:
    case kAfUserPause:
      if (p.Need(3))
        w.SetUserPauseQuiet(p.Int(0), code == kModUserPause ? W::kUserModulation : W::kUserAudio, p.Int(1), p.Int(2));
      break;
    // Gap, spare and lead-in go through the plain setters, not the Quiet ones.
    case kAfGap:
      if (p.Need(1)) w.SetAfGap(p.Int(0));
      break;
    case kModGap:
      if (p.Need(1)) w.SetModGap(p.Int(0));
      break;
    case kSpare:
      if (p.Need(1)) w.SetSpare(p.Int(0));
      break;
    case kLeadIn:
      if (p.Need(1)) w.SetLeadIn(p.Int(0));
      break;
    default:
      break;  // another signaling service's code
  }
}
