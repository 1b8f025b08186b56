// The scene of the virtual bench: what is connected to the simulated
// instrument's ports and inputs.
//
// A scene is set from C++ (VirtualBench::SetScene) or read from a text file of
// "key = value" lines ('#' starts a comment). Keys:
//   seed = N                      noise seed (same seed, same samples)
//   temperature = C               board temperature, degrees Celsius (default 25)
//   rf_status = WORD              the RF status word (default 0x10FE)
//   board_version = N             bits 12-15 of the RF status word
//   noise_floor = DBM             receiver noise floor (default -130 dBm)
//   generator_loop = on|off       generator port looped into the receiver port
//   loop_loss = DB                loss of that loop
//   loop_bandpass = MHZ WIDTH_MHZ a band-pass in that loop (second-order low-pass
//                                 prototype), 3 dB down at MHZ +- WIDTH_MHZ / 2
//   loop_response = DB_PER_GHZ RIPPLE_DB PERIOD_MHZ   that loop's frequency response
//   preamp_gain = DB DB_PER_GHZ   the receiver pre-amplifier's gain (10..30 dB)
//   audio_reference = HZ V0 .. V4 a tone on the external audio input, V RMS by input load
//                                 (these three: sim_cal_paths.h)
//   transmitter = PORT MHZ DBM    an external transmitter; PORT is tr or ant.
//                                 The following keys apply to the last one:
//     fm = HZ DEVIATION_HZ        a modulating tone (FM)
//     am = HZ DEPTH_PERCENT       a modulating tone (AM)
//     burst = ON_MS PERIOD_MS     keyed in bursts
//   audio_tone = HZ VRMS          a tone on the external audio input (repeatable)
//   audio_dc = V                  DC on the external audio input
//   audio_noise = VRMS            white noise on the external audio input
//   audio_loop = on|off           external audio output looped into the external audio input
//   dvm = V                       the DVM input's DC voltage
//   dvm_tone = HZ VRMS            a tone on the DVM input (repeatable)
//   mfio_revision = N             MF I/O board revision read in the control register (0..15;
//                                 default 2, a board of the current generation: switched DVM
//                                 divider, five audio input loads; below 2 an older board)
//   audio_out_load = OHMS         load on the audio outputs (default 600)
//   kind = NAME ARGS...           a source of a registered kind (see sim_bench.h;
//                                 vswr_dut and vswr_unsettled: sim_vswr_bridge.h;
//                                 p25, dmr and ptc: sim_digital_rx.h)
//   dump_state = on|off           write the decoded state file (VirtualBench)
// Unknown keys and malformed values are reported and skipped; the rest applies.
// A scene with more than kSimSceneMaxSources of any repeatable source
// (transmitters, fm/am tones over all transmitters, audio tones, DVM tones,
// kinds) is refused as a whole: every source costs work on every sample. So is
// a scene with a line holding a NUL byte, or with a number beyond the span of
// its kind (infinity and NaN included), each of them far beyond any bench:
// temperatures within +-1000 degrees C, levels +-400 dBm, losses, gains and
// ripple +-400 dB (slopes +-400 dB/GHz), RF frequencies +-100000 MHz, tones
// and FM deviation +-1e7 Hz, AM depth +-1000 %, burst times +-1e7 ms, voltages
// +-1000 V, loads +-1e9 ohms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/sim/sim_bench_constants.h"

namespace platform {

struct SimTone {
  double hz = 0.0;
  double amount = 0.0;  // V RMS (audio), deviation Hz (FM) or depth % (AM)
};

enum class SimPort { Tr = 0, Ant = 1 };

struct SimTransmitter {
  SimPort port = SimPort::Ant;
  double mhz = 0.0;
  double dbm = -200.0;
  std::vector<SimTone> fm;
  std::vector<SimTone> am;
  double burstOnMs = 0.0;      // 0: continuous
  double burstPeriodMs = 0.0;
};

// A source of a kind registered by a later model (4FSK, signalling, ...):
// its name and its arguments as written.
struct SimExtraSource {
  std::string kind;
  std::vector<std::string> args;
};

constexpr int kSimAudioLoads = 5;

struct SimScene {
  uint64_t seed = 1;
  double temperatureC = bench::kDefaultTemperatureC;
  uint16_t rfStatus = 0x10FE;
  double noiseFloorDbm = bench::kDefaultNoiseFloorDbm;
  bool generatorLoop = false;
  double loopLossDb = bench::kDefaultLoopLossDb;
  double loopBandpassMHz = 0.0;  // width 0: no band-pass
  double loopBandpassWidthMHz = 0.0;
  double loopSlopeDbPerGHz = 0.0;
  double loopRippleDb = 0.0;
  double loopRipplePeriodMHz = 0.0;  // 0: no ripple
  // The loss of the loop at a frequency: loop_loss plus the band-pass's and the response's.
  double LoopLossDb(double mhz) const;
  double preampGainDb = bench::kPreampDb;
  double preampSlopeDbPerGHz = 0.0;
  double audioReferenceHz = 0.0;  // 0: no reference tone
  double audioReferenceVrms[kSimAudioLoads] = {};
  std::vector<SimTransmitter> transmitters;
  std::vector<SimTone> audioTones;
  double audioDcV = 0.0;
  double audioNoiseVrms = 0.0;
  bool audioLoop = false;
  double dvmVolts = 0.0;
  std::vector<SimTone> dvmTones;
  int mfioRevision = bench::kDefaultMfioRevision;  // -1: the control register reads as written
  double audioOutLoadOhms = bench::kDefaultAudioOutLoadOhms;
  std::vector<SimExtraSource> extras;
  bool dumpState = false;

  int BoardVersion() const { return (rfStatus >> 12) & 0xF; }
};

// Parses scene text into `scene` (starting from the defaults). Every line it
// cannot use adds one message ("LINE: ...") to `problems`; `refused` (when
// given) tells a scene that must not run (a NUL byte, a number beyond its span).
SimScene ParseSimScene(const std::string& text, std::vector<std::string>* problems, bool* refused = nullptr);

constexpr size_t kSimSceneMaxSources = 64;
// Empty when the scene is within the source limit, else why it is not
// ("20000 transmitters, at most 64").
std::string SimSceneOverLimit(const SimScene& scene);

}  // namespace platform
