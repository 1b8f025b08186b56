// The virtual bench: the signal model behind the simulated instrument.
//
// It reads only what the code wrote (the FPGA window's registers through
// QuerySimFpgaBlockState, the SPI model's latches, RF control word and DACs)
// and produces what the hardware would read back: FIFO samples at 50 kHz,
// the AF and RF counters, the input-level detector, the down-converter gain
// words, the A/D converter's channels and the DVM overload event. Physical
// constants are in sim_bench_constants.h.
//
// How a test uses it:
//   platform::VirtualBench bench(*platform::CurrentSimFpga(), platform::CurrentSimSpiShared());
//   SimScene scene;  scene.temperatureC = 62.3;  bench.SetScene(scene);
//   ... let the code under test write its registers ...
//   bench.Step(0.5);                      // 0.5 s of sim time, on this thread (Step(0): decode only)
//   SimBenchState s = bench.Decode();     // what the bench decoded from the registers
//   fpga.Read(...), fpga.FifoLevel(...)   // what the hardware reads back (FIFOs fill as time steps)
// Step mode is deterministic: the same seed and the same steps give the same
// samples. The engine instead starts the pacing thread (StartPacing), which
// advances sim time with the monotonic clock; tests of the engine process set
// the scene with --sim-scene FILE (re-read when the file changes) and read the
// decoded state file written while the scene says "dump_state = on".
// SeedGeneratorCalibration writes generator calibration tables that match the
// bench, for tests that run the level servo.
//
// Later models extend the bench without editing it: RegisterSimSourceKind adds
// a scene source kind ("kind = NAME ARGS" lines) that puts RF signals at the
// ports; RegisterSimDdcKind adds a down-converter type recogniser and
// demodulator.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sim/sim_fpga.h"
#include "platform/sim/sim_fpga_block_state.h"
#include "platform/sim/sim_scene.h"
#include "platform/sim/sim_spi.h"

namespace platform {

// One RF signal at a port of the instrument.
struct SimRfSignal {
  SimPort port = SimPort::Ant;
  double mhz = 0.0;
  double dbm = -200.0;
  // Modulation at sim time t (seconds): frequency offset in Hz and amplitude
  // factor (1 = the carrier's level; 0 = keyed off). Empty: a plain carrier.
  std::function<void(double t, double* offsetHz, double* amplitude)> modulation;
};

// A source kind of the scene ("kind = NAME ARGS..."): the RF signals one such
// source puts at the ports. Returns false with `error` set when the arguments
// are not usable.
using SimSourceKind =
    std::function<bool(const std::vector<std::string>& args, std::vector<SimRfSignal>* signals, std::string* error)>;
void RegisterSimSourceKind(const std::string& name, SimSourceKind kind);

// A down-converter type: how to recognise it from the channels' loaded images
// and what its demodulated output is.
struct SimDdcKind {
  // The type (0..34) when the loaded images are this kind's, else -1.
  std::function<int(const SimFpgaBlockState& state)> recognise;
  // The demodulated sample (fraction of full scale) of a signal whose
  // frequency offset from the channel's centre is `offsetHz`, with amplitude
  // factor `amplitude` and carrier level `levelDb` relative to the receive
  // chain's top of scale (dBm - top of scale; a pre-amplifier that is on
  // raises the signal by its gain, which the top of scale holds).
  std::function<double(int type, double offsetHz, double amplitude, double levelDb)> demodulate;
};
// Kinds registered later are asked first.
void RegisterSimDdcKind(SimDdcKind kind);

// A signal in the band of down-converter channel 0, as that channel sees it:
// its carrier's offset from the channel's NCO (tuning and frequency
// correction included), its level relative to the receive chain's scale (as
// for SimDdcKind) and its modulation.
struct SimChannelSignal {
  double offsetHz = 0.0;
  double levelDb = -200.0;
  std::function<void(double t, double* offsetHz, double* amplitude)> modulation;
};
// What one read FIFO is fed over a stretch of sim time [fromNs, toNs).
struct SimFifoFeed {
  int fifo = 0;
  uint32_t input = 0;  // the FIFO's slot-select field
  int ddcType = -1;
  int64_t fromNs = 0, toNs = 0;
  std::vector<SimChannelSignal> signals;  // strongest first
};
// A source of FIFO samples that replaces the 50 kHz slot feed: returns true
// with the FIFO's samples for the stretch (before the FIFO word shift) when it
// serves that input and type, false to leave the FIFO to the built-in model.
using SimFifoSource = std::function<bool(const SimFifoFeed& feed, std::vector<int32_t>* samples)>;
void RegisterSimFifoSource(SimFifoSource source);

// What the bench decoded from the registers, for tests and the state file.
struct SimBenchState {
  double simSeconds = 0.0;
  int boardVersion = 0;
  // Generator.
  bool generatorOn = false;      // DC power, carrier on and up-converter enabled
  double generatorLoMHz = 0.0;
  double generatorMHz = 0.0;     // output frequency
  double generatorDbm = -200.0;  // output level at its port
  int generatorPort = 0;         // 0 T/R, 1 ANT, 2 the third port
  double generatorFmDeviationHz = 0.0;
  double generatorAmDepth = 0.0;
  // Receiver.
  double receiverLoMHz = 0.0;
  int receiverPort = 0;          // 0 T/R, 1 ANT
  double receiverAttenuationDb = 0.0;
  double receiverIfGainDb = 0.0;
  bool receiverPreamp = false;
  double topOfScaleDbm = 0.0;
  double inputDbm = -200.0;      // total power in the IF passband
  double strongestIfMHz = 0.0;   // IF of the strongest signal in the passband (0 none)
  int ddcType = -1;              // recognised demodulation type, -1 unknown
  // Audio.
  double dacRms[2] = {0.0, 0.0};  // external audio out and speaker, fraction of full scale
  double dacVolts[2] = {0.0, 0.0};  // the same outputs in volts RMS into the scene's load
  double dacHz[2] = {0.0, 0.0};     // their frequency from rising zero crossings (0: none)
  double temperatureC = 0.0;
};

class VirtualBench {
 public:
  // Attaches to a simulated window and SPI model (installs its register models
  // and a write observer). Nothing moves until Step or StartPacing.
  VirtualBench(SimFpga& fpga, std::shared_ptr<SimSpi> spi);
  ~VirtualBench();
  VirtualBench(const VirtualBench&) = delete;
  VirtualBench& operator=(const VirtualBench&) = delete;

  void SetScene(const SimScene& scene);
  SimScene Scene();
  // Reads the scene file now and whenever its contents change (checked at
  // every step of sim time). Returns the problems found in it (also printed on
  // standard error); a missing file is one problem and leaves the scene.
  std::vector<std::string> WatchSceneFile(const std::string& path);
  // Where the decoded state is written while the scene says "dump_state = on".
  void SetStateFile(const std::string& path);

  // Advances sim time by `seconds` on the caller's thread.
  void Step(double seconds);
  // A thread that advances sim time with the monotonic clock. StopPacing (or
  // the destructor) ends it.
  bool StartPacing();
  void StopPacing();
  double Now();

  SimBenchState Decode();
  bool WriteStateFile(const std::string& path);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The bench the engine started on the simulated instrument (null otherwise).
VirtualBench* CurrentVirtualBench();
// Engine start-up: a bench on the current simulated window and SPI model,
// pacing, reading `sceneFile` when not empty, writing its state file to
// ROOT/var/run/sim-bench.state. False (and no bench) on the board.
bool StartVirtualBench(const std::string& sceneFile);
// Stops and removes that bench (before the SPI model shuts down).
void StopVirtualBench();

// Writes the generator's calibration tables 1-3 (ROOT/opt/kova/database) from
// the bench's level detector, so that a servo lock puts each port at its base
// level (-50, -30, -5 dBm for T/R, ANT, VSWR at the ALC target). False when a
// file could not be written.
bool SeedGeneratorCalibration();

// Writes the RF power meter's tables 13 and 14 (ROOT/opt/kova/database:
// detector counts of 11 powers on each path, from the bench's detector law)
// and, with `withResponse`, table 12 (the detectors' coupling loss, the same
// at every frequency). False when a file
// could not be written.
bool SeedRfPowerCalibration(bool withResponse = true);

namespace bench {
struct RfPowerPathLaw;
}

// Helpers of the model, exposed for tests.
namespace bench_model {
// Generator output frequency from the synthesizer latch words and the
// up-converter's carrier (MHz), for an RF board version.
double GeneratorMHz(int integer, int fraction, double carrierMHz, int boardVersion);
// Input-level detector reading for r = input - top of scale (dB), no noise.
int32_t DetectorCounts(double r);
// The down-converter gain word for a gain of `db`, and back.
uint32_t GainWord(double db);
double GainWordDb(uint32_t word);
// The AF counter's result word for a measured frequency and resolution code;
// 0 when no range fits.
uint32_t AfCounterWord(double hz, int res);
// Generator level ahead of the attenuator (dBm) for a port (0 T/R, 1 ANT,
// 2 VSWR), level-DAC code and frequency; the level detector's A/D counts for
// it; the DAC code that gives the port's base level.
double LevelAheadDbm(int port, double dacCode, double mhz);
uint16_t LevelDetectorCounts(int port, double dacCode, double mhz);
double BaseLevelDacCode(int port, double mhz);
// A/D counts of one RF power detector path for a power at the detector.
uint16_t RfPowerCounts(const bench::RfPowerPathLaw& law, double dbm);
// Volts RMS at an audio output for a sine whose peak is `peakFraction` of full
// scale at the DAC, for an MF I/O board revision and a load in ohms.
double AudioOutVolts(double peakFraction, uint32_t revision, double loadOhms);
// Frequency of a signal from its rising zero crossings (interpolated); 0 with fewer than two.
double CrossingHz(const std::vector<double>& x, double sampleRate);
}  // namespace bench_model

}  // namespace platform
