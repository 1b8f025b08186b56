/*
 * Builds the bus service of the two-tone encoder. The constructor passes the names, gate, encoder
 * global and the level and run codes to SequenceEncoderInterp, then starts the service.
 * HandleOther stores the frequency, duration and space codes through the Quiet setters, so no echo
 * is sent for them.
 */
#include "signaling/two_tone_seq_encode_interp.h"

#include "signaling/two_tone_seq_encode.h"

two_tone_seq_encode_interp* g_TwoToneSeqEncodeInterp = nullptr;

two_tone_seq_encode_interp::two_tone_seq_encode_interp()
    : SequenceEncoderInterp("two_tone_seq_encode_interp", "two_tone_seq_encode_interp:callback",
                            GATE_TWO_TONE_SEQ_ENCODE_INTERP, g_TwoToneSeqEncode,
                            {two_tone_code::kAmLevel, two_tone_code::kFmLevel, two_tone_code::kAfLevel,
                             two_tone_code::kModRun, two_tone_code::kAfRun}) {
  StartService();
}

two_tone_seq_encode_interp::~two_tone_seq_encode_interp() { StopService(); }

// Each code needs one value. Frequencies are read with Float(0) and durations and spaces with
// Int(0). A code with no value, or one belonging to another service, changes nothing.
void two_tone_seq_encode_interp::HandleOther(TWO_TONE_SEQ_ENCODE& w, const SignalingPayload& p, uint32_t code) {
  using namespace two_tone_code;
  switch (code) {
    case kModAFreq:
      if (p.Need(1)) w.SetModAFreqQuiet(p.Float(0));
      break;
    case kModBFreq:
      if (p.Need(1)) w.SetModBFreqQuiet(p.Float(0));
      break;
    case kModADur:
      if (p.Need(1)) w.SetModADurQuiet(p.Int(0));
      break;
    case kModBDur:
      if (p.Need(1)) w.SetModBDurQuiet(p.Int(0));
      break;
    case kModSpace:
      if (p.Need(1)) w.SetModSpaceQuiet(p.Int(0));
      break;
    case kAfAFreq:
      if (p.Need(1)) w.SetAfAFreqQuiet(p.Float(0));
      break;
    case kAfBFreq:
      if (p.Need(1)) w.SetAfBFreqQuiet(p.Float(0));
      break;
    case kAfADur:
      if (p.Need(1)) w.SetAfADurQuiet(p.Int(0));
      break;
    case kAfBDur:
      if (p.Need(1)) w.SetAfBDurQuiet(p.Int(0));
      break;
    case kAfSpace:
      if (p.Need(1)) w.SetAfSpaceQuiet(p.Int(0));
      break;
    default:
      break;  // another signaling service's code
  }
}
