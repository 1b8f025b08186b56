// REC_CAL: the receiver calibration (step 1 of the sequencer).
//
// The instrument's own generator feeds the receiver at a known level; at each
// frequency of the grid the step compares the receiver's RSSI reading with a
// reference level (the external meter, flag 1, or readings the peer measures,
// flag 0: 0x1034 asks, 0x1032 answers through the calibration service) and
// stores the difference, relative to 40 MHz, as a point of the receive port's
// response table. With generator and receiver both on T/R it measures the
// pre-amplifier's gain instead (AmpGainCal).
//
// Every wait for a reading is bounded by the reference-reading limit; a wait
// that runs out ends the calibration through the finish sequence with
// nothing saved.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "calibration/cal_base.h"
#include "calibration/ext_power_meter.h"
#include "framework/internal_meter.h"
#include "framework/queue.h"

// What the step does to the receiver, the generator and the AGC by direct
// call. The engine's default reaches g_Receiver, g_Generator and g_Agc; a
// test installs its own.
class RecCalHardware {
 public:
  virtual ~RecCalHardware() = default;
  // Port codes; -1 when the object does not exist.
  virtual int ReceiverPort();
  virtual int GeneratorPort();
  virtual void GeneratorSetFreq(double mhz);
  virtual void ReceiverSetFreq(double mhz);
  virtual void AgcRestart();
  virtual void AgcSetAmpMode(int mode);
  virtual void CalPointCapture(int index, float mhz, float offset);
};

namespace reccal {

constexpr int kAnnouncedPoints = 52;
// A grid never holds more points than this (a tiny step would not end).
constexpr int kMaxPoints = 4096;

// Point 0 at `start`; point 1 at `step` when `start` is below it, else at
// `start` + `step`; each later point `step` further; a point at or above
// `stop` is placed at `stop` and ends the grid. A step that is not above 0
// gives the first point only.
std::vector<float> Grid(float start, float step, float stop);

// The mode from the ports: 0 T/R response, 1 ANT response, 2 pre-amplifier
// gain; -1 when the ports match no mode.
int ModeOfPorts(int receiverPort, int generatorPort);

// A response value outside -10..+10 dB is measured once more.
bool ValueNeedsRetry(float value);
// A pre-amplifier offset outside 10..30 dB, or a reading above its bound
// (off above 10, on above 30 dBm), is measured once more.
bool GainNeedsRetry(float off, float on, float offset);

}  // namespace reccal

class REC_CAL : public CAL_BASE {
 public:
  explicit REC_CAL(CAL_BASE* next);
  ~REC_CAL() override;

  int Start(int arg, int flag) override;
  int Stop(int arg) override;
  int Save(int arg) override;
  int PutReading(uint32_t value) override;
  int GetState() override { return running_.load(); }

  void Calibrate(int arg, int flag);
  // Up to five RSSI readings until two successive ones agree within
  // 0.05 dB; the last one, or NaN when the meter stays silent.
  float SettledRssi();
  // 1 when every point is done, 0 when stopped, -1 when a reading failed.
  int AmpGainCal(const std::vector<float>& grid);

  // Tests: the grid and the hardware the step drives (null: the engine's default).
  void SetGrid(float start, float step, float stop);
  void SetHardware(RecCalHardware* hardware);
  EXTPOWERMETER& Meter() { return meter_; }

 private:
  // The reference level of point `number` (0: the 40 MHz reference); NaN
  // when none came in time.
  float Reference(int flag, int number, double mhz, uint64_t meterPauseMs);
  void Retune(double mhz);
  RecCalHardware& Hardware();

  std::atomic<float> start_{2.0f};
  std::atomic<float> step_{20.0f};
  std::atomic<float> stopFreq_{1000.0f};
  EXTPOWERMETER meter_;
  INTERNAL_METER rssi_;
  std::atomic<int> stop_{0};
  QUEUE readings_;
  std::atomic<int> running_{0};
  RecCalHardware defaultHardware_;
  std::atomic<RecCalHardware*> hardware_{nullptr};
};
