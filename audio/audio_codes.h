// Command codes the audio service takes and sends.
#pragma once

#include <cstdint>

namespace audio_cmd {
// Block 0x400..0x43F: the audio settings.
constexpr uint32_t kFgenEnable = 0x410;
constexpr uint32_t kFgenState = 0x411;
constexpr uint32_t kFgenLevel = 0x412;
constexpr uint32_t kFgenLevelInUnits = 0x413;  // also the level report to the peer
constexpr uint32_t kFgenLevelEcho = 0x414;
constexpr uint32_t kFgenUnits = 0x415;
constexpr uint32_t kFgenFreq = 0x417;
constexpr uint32_t kFgenSelftest = 0x418;
constexpr uint32_t kFgenTwoTones = 0x419;
constexpr uint32_t kSpeakerState = 0x420;
constexpr uint32_t kSpeakerInput = 0x421;
constexpr uint32_t kSpeakerVolume = 0x422;
constexpr uint32_t kSpeakerVolumeEcho = 0x423;
constexpr uint32_t kSpeakerSource = 0x424;
constexpr uint32_t kSpeakerSourceEcho = 0x425;
constexpr uint32_t kSpeakerInputs = 0x426;
constexpr uint32_t kSpeakerNoiseSquelch = 0x427;
constexpr uint32_t kSpeakerSquelchLevel = 0x428;
constexpr uint32_t kSpeakerSquelchLevelEcho = 0x429;
constexpr uint32_t kSpeakerStoredSetting = 0x42A;
constexpr uint32_t kSpeakerSquelchOpen = 0x42D;
constexpr uint32_t kSpeakerInternal = 0x42E;
constexpr uint32_t kSpeakerInternalEcho = 0x42F;
constexpr uint32_t kExtOutState = 0x430;
constexpr uint32_t kExtOutSource = 0x431;
constexpr uint32_t kExtOutSourceEcho = 0x432;
constexpr uint32_t kExtOutInput = 0x433;
constexpr uint32_t kExtOutInputs = 0x434;
constexpr uint32_t kExtInState = 0x435;
constexpr uint32_t kExtInFilter = 0x436;
constexpr uint32_t kExtInLoad = 0x437;
constexpr uint32_t kExtInGain = 0x438;
constexpr uint32_t kExtInMute = 0x439;
constexpr uint32_t kExtInLoadReport = 0x43A;
constexpr uint32_t kExtInFilterEcho = 0x43B;
constexpr uint32_t kFgenLevelDbm = 0x43C;
// Codes of other services.
constexpr uint32_t kRssiReading = 0x202;
constexpr uint32_t kDemodTypeIndex = 0x80006;
constexpr uint32_t kDemodType = 0x80005;
constexpr uint32_t kAfCounterInput = 0x2000E;
constexpr uint32_t kDistortionInput = 0x200001D;
constexpr uint32_t kSinadInput = 0x200000D;
constexpr uint32_t kSinadExtInCapture = 0x2000026;
constexpr uint32_t kSinadFgenCapture = 0x2000027;
constexpr uint32_t kDigitizerInput = 0x8000003;
constexpr uint32_t kDigitizerExtInCapture = 0x800002B;
constexpr uint32_t kDigitizerFgenCapture = 0x800002C;
// The external audio input load the digitizer converts the input's samples with.
constexpr uint32_t kDigitizerInputLoad = 0x8000043;
constexpr uint32_t kPeerUnitsScreen = 0x40036;
}  // namespace audio_cmd

// Audio source numbers of the speaker, the external audio output and the AF counter.
enum AudioSource : uint32_t {
  AUDIO_SOURCE_EXT_IN = 0,
  AUDIO_SOURCE_DEMOD = 1,
  AUDIO_SOURCE_MODULATION = 2,
  AUDIO_SOURCE_FGEN = 3,
  AUDIO_SOURCES = 4,
};
// The digitizer numbers the external audio input 2.
constexpr uint32_t kDigitizerSourceExtIn = 2;
// FIFO block length of the audio captures, in words.
constexpr uint32_t kAudioCaptureWords = 2048;
