// FGEN: the audio function generator.
//
// Four tone generators summed into one signal: the AF generator output and
// audio source 3 of the speaker, the external audio output, the AF counter
// and the digitizer. Levels in volts (or millivolts, dBm) become tone gains
// through calibration formulas chosen by the MF I/O board revision and the
// output load. A FIFO capture of the summer can be added for the self tests.
//
// Tone generators are numbered 1..4; another number leaves the FPGA alone.
// The FPGA's four generator blocks are shared with the modulation chain's
// four tones: a tone takes a block only once it sounds (unmuted, a gain word
// above 0) while the output is on, and keeps it until the output goes off.
// One lock guards the fields and the route's state changes (the command
// thread, the RCI thread and the signaling encoders all call in).
#pragma once

#include <cstdint>
#include <mutex>

#include "hardware/tdm_route.h"

class TDM_FGEN_DEF;
class TDM_SUMMER_DEF;
class TDM_FIFO_READ_DEF;
class PARAMETRIC_THREAD;

class FGEN {
 public:
  static constexpr int kTones = 4;
  static constexpr float kMinGain = 0.0001f;
  static constexpr float kMaxGain = 2.0f;
  static constexpr float kMaxHz = 24000.0f;

  FGEN();
  ~FGEN();
  FGEN(const FGEN&) = delete;
  FGEN& operator=(const FGEN&) = delete;

  void Level(int which, float volts);
  void LevelInUnits(int which, float value);
  void SetUnits(uint32_t units);
  void SetGain(int which, float gain);
  void Freq(int which, float hz);
  void State(int which, int on);
  void SetLoad(uint32_t load);
  void Enable(int on);
  void EnableTwoTones();
  void SelftestRoute(int on);
  int IsEnabled();
  void Report();

  // The tone gain for a level in volts, before the gain limits.
  static float ToneGain(float volts, uint32_t load, uint32_t revision);
  // Revision group 1, 2 or 3 of an MF I/O board revision.
  static int RevisionGroup(uint32_t revision);
  // Load impedance (ohms) of a load code.
  static double LoadOhms(uint32_t load);
  // A level in volts in the given units for a load code.
  static float VoltsToUnits(float volts, uint32_t units, uint32_t load);
  static double UnitsToVolts(float value, uint32_t units, uint32_t load);

  uint32_t Units();
  uint32_t Load();
  double StoredLevel(int which);  // volts; 0 outside 1..4
  float LevelReport(float volts);  // volts in the present units and load
  bool Enabled();
  bool TonesAttached();
  TDM_FGEN_DEF* Tone(int which);  // null outside 1..4
  TDM_SUMMER_DEF* Summer() { return summer_; }
  PARAMETRIC_THREAD* CaptureHandle();

 private:
  void EnableLocked(int on);

  std::recursive_mutex mutex_;
  uint32_t load_ = 0;
  uint32_t units_ = 0;
  double level_[kTones] = {1.5, 0.001, 0.0, 0.0};
  PARAMETRIC_THREAD* handle_ = nullptr;
  int enabled_ = 0;
  TDM_ROUTE route_;
  TDM_FGEN_DEF* tones_[kTones] = {};
  TDM_SUMMER_DEF* summer_ = nullptr;
  TDM_FIFO_READ_DEF* fifo_ = nullptr;
  bool tonesAttached_ = true;
};
