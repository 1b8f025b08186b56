// The ":fgen:", ":speaker:", ":extaudout:" and ":extaudin:" commands call the
// audio workers directly on the RCI thread; the workers lock for themselves.
//
// Nothing here may own a resource across a Lua call that can raise an error.
#include "audio/audio_codes.h"
#include "audio/audio_interp.h"
#include "framework/dispatcher_tool.h"
#include "framework/log.h"
#include "platform/sleeper.h"
#include "rci/lua_api.h"
#include "rci/rci_args.h"
#include "rci/rci_registry.h"

namespace {

// The wait between the units request and the dBm level for the peer.
constexpr uint64_t kDbmLevelPauseMicros = 200;

// Looks up the shared audio service for one command. When it is null, it prints the command's name
// with the error and returns null. Every handler below then skips the worker call and any echo,
// and a query returns no value.
AUDIO* Audio(const char* command) {
  AUDIO* audio = g_Audio;
  if (audio == nullptr) ERR_PRINT("%s err: the audio service does not exist\n", command);
  return audio;
}

// Lua argument n as a signed 32-bit value, read through the RCI argument helper.
int32_t IntArg(lua_State* L, int n) { return RciInt32Arg(L, n); }

// A number as a float; anything else is 0.
float FloatArg(lua_State* L, int n) { return static_cast<float>(RciNumberArg(L, n)); }

// Pushes one integer and returns 1, the number of Lua results, so a query handler can return it
// directly.
int Push(lua_State* L, int value) {
  lua_pushinteger(L, value);
  return 1;
}

// A fresh DISPATCHERTOOL, built with 1, for each message to the peer. The squelch-level echo
// builds one with 2 instead.
DISPATCHERTOOL Peer() { return DISPATCHERTOOL(1); }

// --- :fgen: ---
int FgenEnable(lua_State* L) {
  // Arguments are read before the service is looked up. A Lua error raised on a bad argument
  // therefore happens before any worker call.
  int32_t on = IntArg(L, 1);
  if (AUDIO* a = Audio(":fgen:enable")) a->fgen.Enable(on);
  return 0;
}
// The query yields one integer when the service exists and zero results when it does not.
int FgenEnableQ(lua_State* L) {
  AUDIO* a = Audio(":fgen:enable?");
  return a ? Push(L, a->fgen.IsEnabled()) : 0;
}
// Echoes the requested pair, not a value read back from the worker, and only after the worker has
// taken it.
int FgenState(lua_State* L) {
  int32_t which = IntArg(L, 1), on = IntArg(L, 2);
  if (AUDIO* a = Audio(":fgen:state")) {
    a->fgen.State(which, on);
    Peer().SendMsg_2int(audio_cmd::kFgenState, which, on);
  }
  return 0;
}
// The frequency is taken as a float; a non-number argument becomes 0 Hz.
int FgenFreq(lua_State* L) {
  int32_t which = IntArg(L, 1);
  float hz = FloatArg(L, 2);
  if (AUDIO* a = Audio(":fgen:freq")) a->fgen.Freq(which, hz);
  return 0;
}
// Echoes the volts as given. For example, level 1 with 0.5 sends (1, 0.5) to the peer whatever the
// worker stored.
int FgenLevel(lua_State* L) {
  int32_t which = IntArg(L, 1);
  float volts = FloatArg(L, 2);
  if (AUDIO* a = Audio(":fgen:level")) {
    a->fgen.Level(which, volts);
    Peer().SendMsg_1int_1float(audio_cmd::kFgenLevelEcho, which, volts);
  }
  return 0;
}
// The load is read as an unsigned word, unlike the signed arguments of the other fgen commands.
int FgenLoad(lua_State* L) {
  uint32_t load = RciWordArg(L, 1);
  if (AUDIO* a = Audio(":fgen:load")) a->fgen.SetLoad(load);
  return 0;
}
int FgenDebugGain(lua_State* L) {
  int32_t which = IntArg(L, 1);
  float gain = FloatArg(L, 2);
  if (AUDIO* a = Audio(":fgen:debug:gain")) a->fgen.SetGain(which, gain);
  return 0;
}
int FgenDebugReport(lua_State*) {
  if (AUDIO* a = Audio(":fgen:debug:report")) a->fgen.Report();
  return 0;
}
int FgenDebugTest(lua_State* L) {
  int32_t on = IntArg(L, 1);
  if (AUDIO* a = Audio(":fgen:debug:test")) a->fgen.SelftestRoute(on);
  return 0;
}
// Never touches the audio service, so it runs even when that service is missing. It first asks the
// peer for units screen 2, pauses 200 microseconds, then sends the generator index and the dBm
// level.
int FgenLevelDbm(lua_State* L) {
  int32_t which = IntArg(L, 1);
  float dbm = FloatArg(L, 2);
  Peer().SendMsg_1int(audio_cmd::kPeerUnitsScreen, 2);
  platform::SleepMicros(kDbmLevelPauseMicros);
  Peer().SendMsg_1int_1float(audio_cmd::kFgenLevelDbm, which, dbm);
  return 0;
}

// --- :speaker: ---
int SpeakerState(lua_State* L) {
  // The signed argument is reinterpreted as unsigned, so -1 reaches the worker as 0xFFFFFFFF.
  uint32_t on = static_cast<uint32_t>(IntArg(L, 1));
  if (AUDIO* a = Audio(":speaker:state")) a->speaker.State(on);
  return 0;
}
int SpeakerStateQ(lua_State* L) {
  AUDIO* a = Audio(":speaker:state?");
  return a ? Push(L, a->speaker.GetState()) : 0;
}
// The echo reads the state back after setting it, so the peer receives what the worker kept rather
// than the argument.
int SpeakerInternal(lua_State* L) {
  uint32_t on = static_cast<uint32_t>(IntArg(L, 1));
  if (AUDIO* a = Audio(":speaker:internal:state")) {
    a->speaker.SetInternalState(on);
    Peer().SendMsg_1int(audio_cmd::kSpeakerInternalEcho, a->speaker.GetInternal());
  }
  return 0;
}
int SpeakerInternalQ(lua_State* L) {
  AUDIO* a = Audio(":speaker:internal:state?");
  return a ? Push(L, a->speaker.GetInternal()) : 0;
}
// Like the internal state, the volume echo is the worker's value after the call, so any limiting
// the worker applies shows in the echo.
int SpeakerVolume(lua_State* L) {
  int32_t volume = IntArg(L, 1);
  if (AUDIO* a = Audio(":speaker:volume")) {
    a->speaker.Volume(volume);
    Peer().SendMsg_1int(audio_cmd::kSpeakerVolumeEcho, a->speaker.GetVolume());
  }
  return 0;
}
int SpeakerVolumeQ(lua_State* L) {
  AUDIO* a = Audio(":speaker:volume?");
  return a ? Push(L, a->speaker.GetVolume()) : 0;
}
// Echoes the source argument itself, not the worker's stored source.
int SpeakerSource(lua_State* L) {
  int32_t source = IntArg(L, 1);
  if (AUDIO* a = Audio(":speaker:source")) {
    a->speaker.Source(source);
    Peer().SendMsg_1int(audio_cmd::kSpeakerSourceEcho, source);
  }
  return 0;
}
int SpeakerSourceQ(lua_State* L) {
  AUDIO* a = Audio(":speaker:source?");
  return a ? Push(L, static_cast<int>(a->speaker.GetSource())) : 0;
}
// The echo goes through DISPATCHERTOOL(2) as a float, converted from the worker's integer squelch
// level read back after setting.
int SpeakerSquelchLevel(lua_State* L) {
  int32_t level = IntArg(L, 1);
  if (AUDIO* a = Audio(":speaker:level:squelch:level")) {
    a->speaker.SetSquelchLevel(level);
    DISPATCHERTOOL(2).SendMsg_1float(audio_cmd::kSpeakerSquelchLevelEcho,
                                     static_cast<float>(a->speaker.GetLevelSquelchLevel()));
  }
  return 0;
}
int SpeakerSquelchLevelQ(lua_State* L) {
  AUDIO* a = Audio(":speaker:level:squelch:level?");
  return a ? Push(L, a->speaker.GetLevelSquelchLevel()) : 0;
}
// Debug command with no arguments that only asks the worker to print its squelch variables.
int SpeakerPrintVars(lua_State*) {
  if (AUDIO* a = Audio(":speaker:debug:squelch:printvars")) a->speaker.PrintVars();
  return 0;
}
int SpeakerReport(lua_State*) {
  if (AUDIO* a = Audio(":speaker:debug:report")) a->speaker.Report();
  return 0;
}

// --- :extaudout: ---
int ExtOutState(lua_State* L) {
  int32_t on = IntArg(L, 1);
  if (AUDIO* a = Audio(":extaudout:state")) a->extAudioOut.State(on);
  return 0;
}
int ExtOutStateQ(lua_State* L) {
  AUDIO* a = Audio(":extaudout:state?");
  return a ? Push(L, a->extAudioOut.GetState()) : 0;
}
// Echoes the requested source unchanged, as the speaker source command does.
int ExtOutSource(lua_State* L) {
  int32_t source = IntArg(L, 1);
  if (AUDIO* a = Audio(":extaudout:source")) {
    a->extAudioOut.Source(source);
    Peer().SendMsg_1int(audio_cmd::kExtOutSourceEcho, source);
  }
  return 0;
}
int ExtOutSourceQ(lua_State* L) {
  AUDIO* a = Audio(":extaudout:source?");
  return a ? Push(L, static_cast<int>(a->extAudioOut.GetSource())) : 0;
}
int ExtOutReport(lua_State*) {
  if (AUDIO* a = Audio(":extaudout:debug:report")) a->extAudioOut.Report();
  return 0;
}

// --- :extaudin: ---
int ExtInState(lua_State* L) {
  uint32_t on = static_cast<uint32_t>(IntArg(L, 1));
  if (AUDIO* a = Audio(":extaudin:state")) a->extAudioIn.State(on);
  return 0;
}
int ExtInStateQ(lua_State* L) {
  AUDIO* a = Audio(":extaudin:state?");
  return a ? Push(L, a->extAudioIn.GetState()) : 0;
}
int ExtInGain(lua_State* L) {
  float gain = FloatArg(L, 1);
  if (AUDIO* a = Audio(":extaudin:gain")) a->extAudioIn.Gain(gain);
  return 0;
}
int ExtInMute(lua_State* L) {
  uint32_t mute = static_cast<uint32_t>(IntArg(L, 1));
  if (AUDIO* a = Audio(":extaudin:mute")) a->extAudioIn.Mute(mute);
  return 0;
}
int ExtInLoad(lua_State* L) {
  uint32_t load = RciWordArg(L, 1);
  if (AUDIO* a = Audio(":extaudin:load")) a->extAudioIn.Load(load);
  return 0;
}
// The filter echo is the worker's value read back and cast to a signed integer.
int ExtInFilter(lua_State* L) {
  uint32_t sel = RciWordArg(L, 1);
  if (AUDIO* a = Audio(":extaudin:filter")) {
    a->extAudioIn.Filter(sel);
    Peer().SendMsg_1int(audio_cmd::kExtInFilterEcho, static_cast<int32_t>(a->extAudioIn.GetFilter()));
  }
  return 0;
}
int ExtInFilterQ(lua_State* L) {
  AUDIO* a = Audio(":extaudin:filter?");
  return a ? Push(L, static_cast<int>(a->extAudioIn.GetFilter())) : 0;
}
int ExtInReport(lua_State*) {
  if (AUDIO* a = Audio(":extaudin:debug:report")) a->extAudioIn.Report();
  return 0;
}

// Maps command strings to handlers. Each table ends with a {nullptr, nullptr} entry, so new
// commands go before it.
const RciTableEntry kFgenTable[] = {
    {":fgen:enable", FgenEnable},
    {":fgen:enable?", FgenEnableQ},
    {":fgen:state", FgenState},
    {":fgen:freq", FgenFreq},
    {":fgen:level", FgenLevel},
    {":fgen:load", FgenLoad},
    {":fgen:debug:gain", FgenDebugGain},
    {":fgen:debug:report", FgenDebugReport},
    {":fgen:debug:test", FgenDebugTest},
    {":fgen:level:dbm", FgenLevelDbm},
    {nullptr, nullptr},
};
// Every speaker command that sets a value has a matching query entry except the two debug
// commands.
const RciTableEntry kSpeakerTable[] = {
    {":speaker:state", SpeakerState},
    {":speaker:state?", SpeakerStateQ},
    {":speaker:internal:state", SpeakerInternal},
    {":speaker:internal:state?", SpeakerInternalQ},
    {":speaker:volume", SpeakerVolume},
    {":speaker:volume?", SpeakerVolumeQ},
    {":speaker:source", SpeakerSource},
    {":speaker:source?", SpeakerSourceQ},
    {":speaker:level:squelch:level", SpeakerSquelchLevel},
    {":speaker:level:squelch:level?", SpeakerSquelchLevelQ},
    {":speaker:debug:squelch:printvars", SpeakerPrintVars},
    {":speaker:debug:report", SpeakerReport},
    {nullptr, nullptr},
};
// Only the source command of this group echoes to the peer.
const RciTableEntry kExtOutTable[] = {
    {":extaudout:state", ExtOutState},
    {":extaudout:state?", ExtOutStateQ},
    {":extaudout:source", ExtOutSource},
    {":extaudout:source?", ExtOutSourceQ},
    {":extaudout:debug:report", ExtOutReport},
    {nullptr, nullptr},
};
// State, gain, mute and load are set without any echo; only the filter is echoed.
const RciTableEntry kExtInTable[] = {
    {":extaudin:state", ExtInState},
    {":extaudin:state?", ExtInStateQ},
    {":extaudin:gain", ExtInGain},
    {":extaudin:mute", ExtInMute},
    {":extaudin:load", ExtInLoad},
    {":extaudin:filter", ExtInFilter},
    {":extaudin:filter?", ExtInFilterQ},
    {":extaudin:debug:report", ExtInReport},
    {nullptr, nullptr},
};

}  // namespace

// Registers the four command tables in order on the given Lua state and returns 0, meaning no Lua
// results.
int RegisterAudioRci(lua_State* L) {
  RegisterRciTable(L, kFgenTable);
  RegisterRciTable(L, kSpeakerTable);
  RegisterRciTable(L, kExtOutTable);
  RegisterRciTable(L, kExtInTable);
  return 0;
}
