// AUDIO and AUDIO_INTERP: the audio service.
//
// AUDIO holds the four audio workers, reached through g_Audio. AUDIO_INTERP
// takes the audio settings that arrive as bus messages (codes 0x400..0x43F),
// the RSSI readings that drive the level squelch (0x202) and the
// demodulation type (0x80005, 0x80006) on its command thread (run gate 5).
#pragma once

#include <cstdint>

#include "audio/fgen.h"
#include "audio/speaker.h"
#include "framework/service.h"

constexpr int GATE_AUDIO_INTERP = 5;

class AUDIO {
 public:
  AUDIO();
  ~AUDIO();
  AUDIO(const AUDIO&) = delete;
  AUDIO& operator=(const AUDIO&) = delete;

  FGEN fgen;
  SPEAKER speaker;
  EXT_AUDIO_OUT extAudioOut;
  EXT_AUDIO_IN extAudioIn;
};

extern AUDIO* g_Audio;

class AUDIO_INTERP : public Service<AUDIO_INTERP> {
 public:
  AUDIO_INTERP();
  ~AUDIO_INTERP() override;

 protected:
  bool HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t* data, uint32_t length) override;
};

extern AUDIO_INTERP* g_AudioInterp;

// Registers ":fgen:" (10 rows), ":speaker:" (12), ":extaudout:" (5) and
// ":extaudin:" (8), in that order; 0.
struct lua_State;
int RegisterAudioRci(lua_State* L);
