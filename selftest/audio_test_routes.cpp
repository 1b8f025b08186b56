// Reading messages for the audio, modulation and measurement self tests.
#include "framework/message.h"
#include "selftest/audio_tests.h"
#include "selftest/testing.h"

// Hands one reading message to the self test waiting for it and returns whether the code is one of
// these tests' readings. The payload's word count is lengthWords less the message header, or zero
// when the message is no longer than the header. Words are read big-endian, either as floats or as
// integers converted to float. The DTMF text is passed on at any length, the SWR result (0x8044)
// needs four words and every other reading needs one; a shorter reading is dropped but still
// returns true. The 0x803 modulation reading is given to both the AM and the FM test.
bool RouteAudioTestReading(TESTING& t, uint32_t code, const uint8_t* payload, uint32_t lengthWords) {
  const uint32_t count = lengthWords > kMsgHeaderWords ? lengthWords - kMsgHeaderWords : 0;
  auto word = [&](uint32_t i) { return LoadBe32(payload + 4 * i); };
  auto real = [&](uint32_t i) { return WordFloat(word(i)); };
  auto counted = [&](uint32_t i) { return static_cast<float>(word(i)); };
  switch (code) {
    case 0x1000037:
      // A decoded DTMF text (it may be empty).
      t.dtmf.PutDecodedText(MsgPeerText(payload, lengthWords, 0));
      return true;
    case 0x20002:
    case 0x803:
    case 0x2000002:
    case 0x2000012:
    case 0x800019:
    case 0x1000001E:
    case 0x800003D:
    case 0x800003E:
    case 0x800003F:
    case 0x8044:
      break;
    default:
      return false;
  }
  const uint32_t need = code == 0x8044 ? 4 : 1;
  if (count < need) return true;  // a short reading is dropped
  switch (code) {
    case 0x20002: t.afcounter.PutReading(real(0)); break;
    case 0x803:
      t.amMod.PutModReading(real(0));
      t.fmMod.PutModReading(real(0));
      break;
    case 0x2000002: t.sinad.PutReading(real(0)); break;
    case 0x2000012: t.dist.PutDistReading(real(0)); break;
    case 0x800019: t.cpld.PutReading(counted(0)); break;
    case 0x1000001E: t.analyzer.PutStepReading(real(0)); break;
    case 0x800003D: t.scope.PutStepReading(counted(0)); break;
    case 0x800003E:
    case 0x800003F: t.scope.PutStepReading(real(0)); break;
    case 0x8044: {
      const float values[4] = {real(0), real(1), real(2), real(3)};
      t.swr.PutResult(values);
      break;
    }
    default: break;
  }
  return true;
}
