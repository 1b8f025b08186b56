// GEN_CAL: the generator level calibration (step 0 of the sequencer).
//
// For the generator's current output port it finds, at each calibration
// frequency, the level DAC code that puts the output at the port's
// calibration level, captures that point in the generator's calibration
// array and, when every point is done, has the generator service save the
// port's table (0x201A). The reference level comes from the external meter
// (flag 1) or from readings the peer measures point by point (flag 0,
// 0x202A asks, 0x2028 answers through the calibration service).
//
// A reading that does not come within the reference-reading limit, or a
// point that does not settle within kMaxAdjustments changes of the code, ends
// the calibration as failed: result 0, nothing saved.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "calibration/cal_base.h"
#include "calibration/ext_power_meter.h"
#include "framework/queue.h"

// What the step does to the generator and the SPI devices. The engine's
// default reaches g_Generator and g_Spi; a test installs its own.
class GenCalHardware {
 public:
  virtual ~GenCalHardware() = default;
  // The generator's output port code; -1 without a generator.
  virtual int Port();
  virtual void SetAlc(uint32_t code);
  virtual int CalPointCapture(int index, float mhz);
  virtual int ReadRfStatus();
  virtual uint32_t ReadGenLevel();
};

namespace gencal {

struct PortConstants {
  float target;        // dBm
  int firstCode;       // first leveler code
  int resultBit;       // reported on success
  int averaging;       // external meter averaging count (0 automatic)
};
// Port code 0 T/R, 1 ANT, 2 VSWR; null for any other code.
const PortConstants* ConstantsOf(int port);

constexpr int kDefaultPoints = 52;
constexpr int kCodeMax = 4095;
constexpr int kMaxAdjustments = 200;

// The frequencies of a calibration run: the default grid when `npoints` is
// 52, else from `low` by `step`, held at `high`.
std::vector<float> PointFrequencies(float low, float high, float step, int npoints);

// target - tolerance < reading < target + tolerance.
bool Converged(float reading, float target, float tolerance);
// The slope (codes per 0.01 dB) after a change from (previousCode,
// previousReading) to (code, reading): kept when the reading moved by
// 0.04 dB or less, or when the new figure is not positive.
float UpdateSlope(float slope, int previousCode, int code, float previousReading, float reading);
// The change of code for a required change `delta` (codes), before the
// floor and ceiling are applied.
int NextCode(int code, float delta, float reading, float target);

}  // namespace gencal

class GEN_CAL : public CAL_BASE {
 public:
  struct Window {
    float low;
    float high;
    float step;
    int npoints;
  };

  explicit GEN_CAL(CAL_BASE* next);
  ~GEN_CAL() override;

  int Start(int arg, int flag) override;
  int Stop(int arg) override;
  int PutReading(uint32_t value) override;
  int GetState() override { return running_.load(); }

  void SetElimit(float value);
  float Elimit() const { return elimit_.load(); }
  // Refused (with a print, the window kept) for a step of 0 or below or a
  // value that is not finite.
  int SetCalWindow(float low, float high, float step);
  Window GetWindow();
  void Qry_Pwr();
  void Cls_Pwr_Meter_Sta();
  void SetGenLvler(int code);

  int Calibrate(int flag);

  // Tests: the hardware the step drives (null: the engine's default).
  void SetHardware(GenCalHardware* hardware);
  EXTPOWERMETER& Meter() { return meter_; }

 private:
  enum class Outcome { Converged, Failed, Stopped };
  // Levels one point; `slope` and `code` carry over to the next point.
  Outcome LevelPoint(int flag, int index, int npoints, float freq, float target, float tolerance, float* slope,
                     int* code);
  // One reference reading; false when none came in time.
  bool Reading(int flag, int index, int npoints, float* reading);
  // True (and the flag cleared) when a stop was asked.
  bool TakeStop();
  GenCalHardware& Hardware();

  EXTPOWERMETER meter_;
  std::atomic<int> stop_{0};
  std::atomic<float> elimit_{0.1f};
  std::mutex windowLock_;
  Window window_{2.0f, 999.0f, 20.0f, gencal::kDefaultPoints};
  QUEUE readings_;
  std::atomic<int> running_{0};
  GenCalHardware defaultHardware_;
  std::atomic<GenCalHardware*> hardware_{nullptr};
};
