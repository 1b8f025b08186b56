/*
 * Takes audio bus messages on one command thread and applies them to the four workers held by a
 * single AUDIO. The constructor creates the AUDIO before registering the 0x400 block and three
 * other codes. HandleCommand copies up to ten payload words, checks each code's minimum count and
 * calls the worker. The destructor stops the thread before deleting the AUDIO.
 */
#include "audio/audio_interp.h"

#include "audio/audio_codes.h"
#include "framework/d_client.h"
#include "framework/dispatcher_tool.h"
#include "framework/log.h"
#include "framework/message.h"
#include "rci/completion.h"

AUDIO* g_Audio = nullptr;
AUDIO_INTERP* g_AudioInterp = nullptr;

AUDIO::AUDIO() {
  // Checked before AUDIO_INTERP assigns g_Audio, so a second AUDIO created while one is published
  // is logged but still built.
  if (g_Audio != nullptr) LogPrint(LOG_ERROR, "ASSERT err, %s:%d\n", "AUDIO", 25);
}

AUDIO::~AUDIO() = default;

namespace {
// Payload words that any handled message needs at most (the RSSI reading).
constexpr uint32_t kMaxWords = 10;
// Word of the RSSI reading that holds the latest single reading (float dBm).
constexpr uint32_t kRssiLatestWord = 8;
}  // namespace

AUDIO_INTERP::AUDIO_INTERP()
    : Service(ServiceConfig{"AUDIO_INTERP", "AUDIO_INTERP_CALLBACK", GATE_AUDIO_INTERP}) {
  g_Audio = new AUDIO;
  if (g_Dispatcher == nullptr) LogPrint(LOG_ERROR, "ASSERT err, %s:%d\n", "AUDIO_INTERP", 81);
  // Mask 0x3FFFFFC0 leaves the low six bits free, which gives the 0x400..0x43F block; the RSSI
  // reading and both demodulation type codes are registered one by one.
  Start({RegisterMasked(0x400, 0x3FFFFFC0), RegisterCode(audio_cmd::kRssiReading),
         RegisterCode(audio_cmd::kDemodTypeIndex), RegisterCode(audio_cmd::kDemodType)});
}

AUDIO_INTERP::~AUDIO_INTERP() {
  // Stop comes before delete, so no handler uses the workers while they are destroyed.
  Stop();
  delete g_Audio;
  g_Audio = nullptr;
}

bool AUDIO_INTERP::HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t*, uint32_t length) {
  AUDIO* audio = g_Audio;
  if (audio == nullptr) return true;
  const uint32_t count = length > kMsgHeaderWords ? length - kMsgHeaderWords : 0;
  // Words beyond kMaxWords are not copied, and words left unfilled stay 0; need() still compares
  // against the full count.
  uint32_t w[kMaxWords] = {};
  for (uint32_t i = 0; i < count && i < kMaxWords; ++i) w[i] = DISPATCHER_CALLBACK::GetMessageWord(slot, i);
  auto need = [&](uint32_t n) {
    if (count >= n) return true;
    ERR_PRINT("AUDIO_INTERP::CmdTask %X with %u payload words, %u needed; ignored\n", code,
              static_cast<unsigned>(count), static_cast<unsigned>(n));
    return false;
  };
  auto i32 = [&](int k) { return static_cast<int32_t>(w[k]); };
  FGEN& fgen = audio->fgen;
  SPEAKER& speaker = audio->speaker;
  using namespace audio_cmd;
  switch (code) {
    case kRssiReading:
      // The RSSI message must carry at least nine words, and only word 8 is read. The speaker's
      // level squelch and the external output's squelch both take it, the latter together with the
      // speaker's squelch level.
      if (need(kRssiLatestWord + 1)) {
        float r = WordFloat(w[kRssiLatestWord]);
        speaker.LevelSquelch(r);
        audio->extAudioOut.Squelch(r, static_cast<float>(speaker.GetLevelSquelchLevel()));
      }
      return true;
    case kFgenEnable:
      if (need(1)) fgen.Enable(i32(0));
      return true;
    case kFgenState:
      if (need(2)) fgen.State(i32(0), i32(1));
      return true;
    case kFgenLevel:
      if (need(2)) {
        float volts = WordFloat(w[1]);
        fgen.Level(i32(0), volts);
        // The level just set is sent back in the generator's units, with the same first word, to
        // destination 1.
        DISPATCHERTOOL(1).SendMsg_1int_1float(kFgenLevelInUnits, i32(0), fgen.LevelReport(volts));
      }
      return true;
    case kFgenLevelInUnits:
      if (need(2)) fgen.LevelInUnits(i32(0), WordFloat(w[1]));
      return true;
    case kFgenUnits:
      if (need(1)) fgen.SetUnits(w[0]);
      return true;
    case kFgenFreq:
      if (need(2)) fgen.Freq(i32(0), WordFloat(w[1]));
      return true;
    case kFgenSelftest:
      if (need(1)) fgen.SelftestRoute(i32(0));
      return true;
    case kFgenTwoTones:
      // Needs no payload words.
      fgen.EnableTwoTones();
      return true;
    case kSpeakerState:
      if (need(1)) speaker.State(w[0]);
      // Posted after the state change, whatever the payload: the waiting statement goes on.
      postSem(kSpeakerState);
      return true;
    case kSpeakerInput:
      if (need(2)) speaker.RouteInput(w[0], w[1]);
      return true;
    case kSpeakerVolume:
      if (need(1)) speaker.Volume(i32(0));
      return true;
    case kSpeakerSource:
      if (need(1)) speaker.Source(i32(0));
      return true;
    case kSpeakerNoiseSquelch:
      if (need(1)) speaker.NoiseSquelch(w[0]);
      return true;
    case kSpeakerSquelchLevel:
      if (need(1)) speaker.SetSquelchLevel(i32(0));
      return true;
    case kSpeakerStoredSetting:
      if (need(1)) speaker.SetStoredSetting(WordFloat(w[0]));
      return true;
    case kSpeakerInternal:
      if (need(1)) speaker.SetInternalState(w[0]);
      return true;
    case kExtOutState:
      if (need(1)) audio->extAudioOut.State(i32(0));
      return true;
    case kExtOutSource:
      if (need(1)) audio->extAudioOut.Source(i32(0));
      return true;
    case kExtOutInput:
      if (need(2)) audio->extAudioOut.RouteInput(w[0], w[1]);
      return true;
    case kExtInState:
      if (need(1)) audio->extAudioIn.State(w[0]);
      return true;
    case kExtInFilter:
      if (need(1)) audio->extAudioIn.Filter(w[0]);
      return true;
    case kExtInLoad:
      if (need(1)) audio->extAudioIn.Load(w[0]);
      return true;
    case kExtInGain:
      if (need(1)) audio->extAudioIn.Gain(WordFloat(w[0]));
      return true;
    case kExtInMute:
      if (need(1)) audio->extAudioIn.Mute(w[0]);
      return true;
    // Both codes carry the type in word 0 and go to the same setter.
    case kDemodType:
    case kDemodTypeIndex:
      if (need(1)) speaker.SetDemodType(w[0]);
      return true;
    default:
      // Any other code returns false, including codes inside the registered block such as the echo
      // codes; the AF counter's handler, by contrast, returns true for every code.
      return false;
  }
}
