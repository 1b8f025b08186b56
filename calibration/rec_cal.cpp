/*
 * Calibrates the receiver by feeding it from the instrument's own generator and recording an
 * offset at each frequency of a grid, which the receiver captures as a calibration point.
 * Calibrate builds the grid, throws away stale peer readings and reads the ports to choose a mode.
 * It then sends the set-up messages and runs either AmpGainCal (mode 2) or the response sweep
 * (modes 0 and 1). The sweep compares SettledRssi with a Reference taken from the external meter
 * (flag non-zero) or from words the peer posts through PutReading into readings_. Stop raises
 * stop_, which both loops check before each point, and hardware calls go through Hardware(). Only
 * a complete run saves, and every run ends with the same power-down sequence and a result message
 * to the peer.
 */
#include "calibration/rec_cal.h"

#include <cmath>

#include "calibration/cal_codes.h"
#include "framework/dispatcher_tool.h"
#include "framework/log.h"
#include "framework/message.h"
#include "platform/sleeper.h"
#include "rf/agc.h"
#include "rf/generator.h"
#include "rf/receiver.h"

// --- the hardware the step drives -------------------------------------------------------------

int RecCalHardware::ReceiverPort() {
  // The global is loaded atomically; -1 for a missing receiver makes ModeOfPorts match no mode.
  RECEIVER* r = g_Receiver.load();
  return r != nullptr ? static_cast<int>(r->Port()) : -1;
}

int RecCalHardware::GeneratorPort() {
  GENERATOR* g = g_Generator.load();
  return g != nullptr ? static_cast<int>(g->GetPort()) : -1;
}

void RecCalHardware::GeneratorSetFreq(double mhz) {
  // When the global object is null, the call is skipped without any error.
  if (GENERATOR* g = g_Generator.load()) g->SetFreq(mhz);
}

void RecCalHardware::ReceiverSetFreq(double mhz) {
  if (RECEIVER* r = g_Receiver.load()) r->SetFreq(mhz, 0);
}

void RecCalHardware::AgcRestart() {
  if (AGC* a = g_Agc.load()) a->restart();
}

void RecCalHardware::AgcSetAmpMode(int mode) {
  if (AGC* a = g_Agc.load()) a->set_amp_mode(mode);
}

void RecCalHardware::CalPointCapture(int index, float mhz, float offset) {
  if (RECEIVER* r = g_Receiver.load()) r->CalPointCapture(index, mhz, offset);
}

// --- grid, mode and retry rules ---------------------------------------------------------------

namespace reccal {

// Worked example with the defaults 2, 20 and 1000: point 0 is 2; 2 is below 20, so point 1 is 20;
// then 40, 60 and so on up to 980; next f is 1000, which is not below stop, so 1000 is pushed and
// the grid ends with 51 points.
std::vector<float> Grid(float start, float step, float stop) {
  std::vector<float> grid;
  const bool stepOk = std::isfinite(step) && step > 0.0f;
  float f = start;
  // If the cap is reached before f reaches stop, the grid ends without a point at stop.
  for (int i = 0; i < kMaxPoints; ++i) {
    // The negated test also ends the grid on a NaN f; a start at or above stop gives the single
    // point stop.
    if (!(f < stop)) {
      grid.push_back(stop);
      break;
    }
    grid.push_back(f);
    // A step that is zero, negative, infinite or NaN yields only the first point.
    if (!stepOk) break;
    f = (i == 0 && start < step) ? step : f + step;
  }
  return grid;
}

// Examples: receiver 1 with generator 2 gives mode 1; receiver 0 with generator 0 gives mode 2;
// receiver -1 with any generator gives -1.
int ModeOfPorts(int receiverPort, int generatorPort) {
  if (generatorPort == 2 && (receiverPort == 0 || receiverPort == 1)) return receiverPort;
  if (receiverPort == 0 && generatorPort == 0) return 2;
  return -1;
}

// The explicit NaN test is needed because both range comparisons are false for NaN.
bool ValueNeedsRetry(float value) { return value < -10.0f || value > 10.0f || std::isnan(value); }

// Example: off -40 and on -20 give offset 20, which passes; off -40 and on -35 give offset 5,
// which is below 10, so the point is measured again.
bool GainNeedsRetry(float off, float on, float offset) {
  return offset < 10.0f || offset > 30.0f || off > 10.0f || on > 30.0f || std::isnan(offset);
}

}  // namespace reccal

// --- the step ---------------------------------------------------------------------------------

namespace {

// Milliseconds are converted to the microseconds that SleepMicros takes.
void Pause(uint64_t ms) { platform::SleepMicros(ms * 1000u); }
// The Local helpers address the local destination and Peer1 addresses the peer; each sends one
// value with a command code.
void Local1(uint32_t code, int32_t value) { DISPATCHERTOOL(DEST_LOCAL).SendMsg_1int(code, value); }
void LocalF(uint32_t code, float value) { DISPATCHERTOOL(DEST_LOCAL).SendMsg_1float(code, value); }
void LocalD(uint32_t code, double value) { DISPATCHERTOOL(DEST_LOCAL).SendMsg_1dbl(code, value); }
void Peer1(uint32_t code, int32_t value) { DISPATCHERTOOL(DEST_PEER).SendMsg_1int(code, value); }

struct ModeSettings {
  int32_t port;
  float topOfScale;
  float level;
  uint32_t offsetCode;
};
// Calibrate indexes this table by mode only for 0 and 1. Each row gives the receiver port, the AGC
// top of scale, the generator level and the code that carries the 40 MHz offset.
constexpr ModeSettings kModes[] = {
    {0, 20.0f, -5.0f, cmd::REC_DEBUG_NORMALIZE_TR},
    {1, -20.0f, -20.0f, cmd::REC_DEBUG_NORMALIZE_ANT},
};

}  // namespace

REC_CAL::REC_CAL(CAL_BASE* next)
    : CAL_BASE(next),
      rssi_(cmd::RSSI_READING, 0, 0x3FFFFFFF, 3, cmd::RSSI_READING),
      readings_(sizeof(uint32_t), 5, 0) {}

REC_CAL::~REC_CAL() = default;

// The whole calibration runs inside this call, so Start returns only when Calibrate has finished.
// A Stop from another thread takes effect at the next point.
int REC_CAL::Start(int arg, int flag) {
  Calibrate(arg, flag);
  return 0;
}

int REC_CAL::Stop(int /*arg*/) {
  // Calibrate clears stop_ when it begins, so a Stop issued before Start has no effect.
  stop_.store(1);
  return 0;
}

int REC_CAL::Save(int /*arg*/) {
  // Only the save message is sent here; Calibrate calls Save only after a complete run.
  Local1(cmd::REC_DEBUG_CAL_SAVE, 0);
  return 0;
}

// These words answer the requests that Reference sends, and Reference takes them from the queue
// with a timeout.
int REC_CAL::PutReading(uint32_t value) {
  readings_.PutQueue(&value);  // a full queue drops it
  return 0;
}

void REC_CAL::SetGrid(float start, float step, float stop) {
  start_.store(start);
  step_.store(step);
  stopFreq_.store(stop);
}

void REC_CAL::SetHardware(RecCalHardware* hardware) { hardware_.store(hardware); }

// With no hardware installed, the member default is used, which reaches the global receiver,
// generator and AGC.
RecCalHardware& REC_CAL::Hardware() {
  RecCalHardware* h = hardware_.load();
  return h != nullptr ? *h : defaultHardware_;
}

// Example: readings -40.30, -40.20 and -40.18 stop after the third, which is within 0.05 of the
// second, so -40.18 is returned. If no two successive readings settle, the fifth reading is
// returned.
float REC_CAL::SettledRssi() {
  float previous = 0.0f;
  float reading = 0.0f;
  for (int i = 0; i < 5; ++i) {
    Pause(100);
    reading = rssi_.WaitNewReading();
    if (std::isnan(reading)) return reading;
    if (i > 0) {
      TRACE_PRINT("rssi=[%f,%f]\n", previous, reading);
      if (std::fabs(reading - previous) <= 0.05f) break;
    }
    previous = reading;
  }
  return reading;
}

// With flag 0, the frequency and a request for point `number` go to the peer, and the answer word
// is taken from readings_ and reinterpreted as a float by WordFloat. Otherwise the method waits
// meterPauseMs and reads the external meter.
float REC_CAL::Reference(int flag, int number, double mhz, uint64_t meterPauseMs) {
  if (flag == 0) {
    DISPATCHERTOOL(DEST_PEER).SendMsg_1dbl(cmd::REC_SET_FREQ, mhz);
    DISPATCHERTOOL(DEST_PEER).SendMsg_2int(cal::kRecReadingRequest, number, reccal::kAnnouncedPoints);
    uint32_t bits = 0;
    const int limit = ReferenceReadingTimeoutMs();
    // The limit is widened to 64 bits before the multiplication to microseconds, so a large
    // millisecond limit cannot overflow.
    if (readings_.GetQueueTimed(&bits, static_cast<uint64_t>(limit) * 1000u) != 0) {
      ERR_PRINT("REC_CAL::Calibrate no reading from the peer for point %d within %d ms\n", number, limit);
      return NAN;
    }
    return WordFloat(bits);
  }
  Pause(meterPauseMs);
  return static_cast<float>(meter_.Read());
}

// The AGC restarts only after both the generator and the receiver are on the new frequency.
void REC_CAL::Retune(double mhz) {
  Hardware().GeneratorSetFreq(mhz);
  Hardware().ReceiverSetFreq(mhz);
  Hardware().AgcRestart();
}

// Sets the generator to -50 with no attenuation and the receiver to port 0, then waits one second.
// For each point it measures RSSI with the amplifier in mode 1 and then in mode 2, and captures
// the difference as the offset.
int REC_CAL::AmpGainCal(const std::vector<float>& grid) {
  stop_.store(0);
  Local1(cmd::GEN_PORTS_SET_GEN_PORT, 0);
  LocalF(cmd::GEN_SET_ATTEN, 0.0f);
  LocalF(cmd::GEN_SET_RF_LEVEL, -50.0f);
  Local1(cmd::GEN_DEBUG_LVL_STATE, 4);
  Local1(cmd::GEN_DEBUG_SERVO_RATE, 1);
  Local1(cmd::REC_PORTS_SET_REC_PORT, 0);
  Local1(cmd::REC_DEBUG_STEPATTEN, 10);
  Local1(cmd::REC_DEBUG_IFAMP, 10);
  Pause(1000);
  const float step = step_.load();
  const float stopFreq = stopFreq_.load();
  for (size_t i = 0; i < grid.size(); ++i) {
    // Stopping returns 0, so Calibrate treats the run as incomplete and saves nothing.
    if (stop_.load() != 0) return 0;
    const float f = grid[i];
    const int number = static_cast<int>(i) + 1;
    auto announce = [&] {
      DISPATCHERTOOL(DEST_PEER).SendMsg_1dbl(cmd::REC_SET_FREQ, f);
      DISPATCHERTOOL(DEST_PEER).SendMsg_2int(cal::kRecReadingRequest, number, reccal::kAnnouncedPoints);
    };
    auto measure = [&](float* off, float* on) {
      *off = SettledRssi();
      Hardware().AgcSetAmpMode(2);
      *on = SettledRssi();
      return !std::isnan(*off) && !std::isnan(*on);
    };
    announce();
    Hardware().AgcSetAmpMode(1);
    Retune(f);
    float wo = 0.0f, w = 0.0f;
    // Points already captured stay captured, but -1 means the run is incomplete and nothing is
    // saved.
    if (!measure(&wo, &w)) return -1;
    float offset = w - wo;
    if (reccal::GainNeedsRetry(wo, w, offset)) {
      TRACE_PRINT("*****************************FAILED***************************\n\n\n\n\n");
      TRACE_PRINT("REC_CAL::AmpGainCal wo=%f w =%f offset = %f!!!\n", wo, w, offset);
      announce();
      Hardware().AgcSetAmpMode(1);
      // The detour goes to a neighbouring point before returning to f. Example with step 20 and
      // stop 1000: at f 980, 1000 is not below stop, so the detour is to 960; at f 20 it is to 40.
      Retune(f + step < stopFreq ? f + step : f - step);
      Retune(f);
      if (!measure(&wo, &w)) return -1;
      offset = w - wo;
      TRACE_PRINT("REC_CAL::AmpGainCal 2nd try wo=%f w =%f offset = %f!!!\n", wo, w, offset);
    }
    // The second try's offset is captured even if it would still fail GainNeedsRetry.
    Hardware().CalPointCapture(static_cast<int>(i), f, offset);
  }
  return 1;
}

void REC_CAL::Calibrate(int arg, int flag) {
  // The grid is read once here, so a SetGrid during the run does not affect it.
  const std::vector<float> grid = reccal::Grid(start_.load(), step_.load(), stopFreq_.load());
  stop_.store(0);
  running_.store(1);
  // Readings left from an earlier run belong to it.
  uint32_t stale;
  // A zero timeout returns 0 while a word remains, so the loop empties the queue without blocking.
  while (readings_.GetQueueTimed(&stale, 0) == 0) {
  }
  // The ports as they are before the set-up below moves the generator.
  const int receiverPort = Hardware().ReceiverPort();
  const int generatorPort = Hardware().GeneratorPort();
  // A non-zero flag selects the external meter as the reference; it is closed in the finish
  // sequence.
  if (flag != 0) {
    meter_.Open();
    meter_.SetAverage(0);
  }

  Local1(cmd::GEN_DCPWR, 1);
  Local1(cmd::GEN_PORTS_SET_GEN_PORT, 2);
  Local1(cmd::GEN_DEBUG_LVL_STATE, 4);
  Local1(cmd::GEN_DEBUG_SERVO_RATE, 1);
  LocalF(cmd::GEN_SET_ATTEN, 0.0f);
  LocalF(cmd::GEN_SET_RF_LEVEL, -5.0f);
  Local1(cmd::MOD_SET_TYPE, 1);
  Local1(cmd::MOD_MOD_INHIBIT, 1);
  Local1(cmd::MOD_ROUTE_ENABLE, 1);
  Local1(cmd::MOD_CARRIER_STATE, 1);
  Local1(cmd::DEMOD_DCPWR, 1);
  Local1(cmd::DEMOD_CONFIG216, 5);
  Local1(cmd::DEMOD_SET_DEMOD_STATE_04, 1);
  Local1(cmd::REC_AGC_STATE, 1);
  Local1(cmd::REC_AGC_SET_MODE, 0);
  Local1(cmd::REC_DCPWR, 1);
  Local1(cmd::RSSI_SET_UNITS, 0);
  Local1(cal::kRssiDebug, 4);
  Local1(cmd::RSSI_SET_STATE, 1);
  Local1(cmd::REC_AGC_SET_AMP_MODE, 1);
  Local1(cmd::REC_DEBUG_CAL_STATE, 1);

  int mode = reccal::ModeOfPorts(receiverPort, generatorPort);
  if (mode < 0) {
    ERR_PRINT("ERROR:RecCalibrate ports are invalid rec %d gen %d\n", receiverPort, generatorPort);
    // When the ports match no mode, arg decides instead. Example: receiver -1 with generator 2 and
    // arg 1 runs mode 1; an arg outside 0 to 2 measures nothing but still runs the finish
    // sequence.
    mode = arg;
  }

  bool complete = false;
  if (mode == 2) {
    Peer1(cal::kRecPeerReadings, 0);
    complete = AmpGainCal(grid) == 1;
  } else if (mode == 0 || mode == 1) {
    const ModeSettings& m = kModes[mode];
    Local1(cmd::REC_PORTS_SET_REC_PORT, m.port);
    LocalF(cmd::REC_AGC_SET_TOS, m.topOfScale);
    LocalF(cmd::GEN_SET_RF_LEVEL, m.level);
    if (flag != 0) meter_.SetFreq(40.0);
    else Peer1(cal::kRecPeerReadings, 0);
    LocalD(cmd::GEN_SET_FREQ, 40.0);
    LocalD(cmd::REC_SET_FREQ, 40.0);

    // Point 0 at 40 MHz gets a 2000 ms meter pause, against 200 ms for grid points.
    const float reference40 = Reference(flag, 0, 40.0, 2000);
    // RSSI is read only when a reference arrived; a NaN reference propagates, so the run is marked
    // failed.
    const float rssi40 = std::isnan(reference40) ? NAN : SettledRssi();
    bool failed = std::isnan(rssi40);
    // Example: reference40 -5.2 and rssi40 -40.0 send 34.8 with the mode's offset code.
    if (!failed) DISPATCHERTOOL(DEST_LOCAL).SendMsg_1float(m.offsetCode, reference40 - rssi40);
    for (size_t i = 0; !failed && i < grid.size() && stop_.load() == 0; ++i) {
      const float f = grid[i];
      const int number = static_cast<int>(i) + 1;
      if (flag != 0) meter_.SetFreq(f);
      Retune(f);
      float reference = Reference(flag, number, f, 200);
      float rssi = std::isnan(reference) ? NAN : SettledRssi();
      if (std::isnan(rssi)) {
        failed = true;
        break;
      }
      // The value is the response relative to 40 MHz with the reference's own change removed.
      // Example: rssi -41, rssi40 -40, reference -5.5 and reference40 -5.2 give -1 - (-0.3) =
      // -0.7.
      float value = (rssi - rssi40) - (reference - reference40);
      // Only meter-referenced values are range-checked and retried; values based on peer readings
      // are captured as measured.
      if (flag != 0) {
        TRACE_PRINT("%f %f %f %f\n", rssi, rssi40, reference, reference40);
        if (reccal::ValueNeedsRetry(value)) {
          TRACE_PRINT("%f %f %f %f\n", rssi, rssi40, reference, reference40);
          TRACE_PRINT("******************************************FAIL****************************"
                      "\n\n\n\n\n\n\n\n\n\n\n\n\n");
          // The retry detours through 40 MHz with 400 ms settling on each side, so the reference
          // is then taken with no extra pause.
          Retune(40.0);
          Pause(400);
          Retune(f);
          Pause(400);
          reference = Reference(flag, number, f, 0);
          rssi = std::isnan(reference) ? NAN : SettledRssi();
          if (std::isnan(rssi)) {
            failed = true;
            break;
          }
          TRACE_PRINT("AFTER FAIL AND DELAY %f %f %f %f\n", rssi, rssi40, reference, reference40);
          value = (rssi - rssi40) - (reference - reference40);
        }
      }
      Hardware().CalPointCapture(static_cast<int>(i), f, value);
      // complete is set only when the last grid point is captured, so a stop or a failure leaves
      // it false.
      if (i + 1 == grid.size()) complete = true;
    }
    if (failed) ERR_PRINT("REC_CAL::Calibrate a reference or RSSI reading did not come; nothing saved\n");
  } else {
    ERR_PRINT("REC_CAL::Calibrate mode %d is not 0, 1 or 2; nothing measured\n", mode);
  }

  // The save and the normalize-save messages are each followed by a pause before the finish
  // sequence begins.
  if (complete) {
    Save(0);
    Pause(3000);
    Local1(cmd::REC_DEBUG_NORMALIZE_SAVE, 0);
    Pause(1000);
  }

  TRACE_PRINT("REC_CAL::Calibrate - DONE!!!");
  // Clearing stop_ here keeps a Stop sent during this run from carrying over.
  stop_.store(0);
  Local1(cmd::GEN_DCPWR, 0);
  Local1(cmd::REC_DCPWR, 0);
  Local1(cmd::DEMOD_DCPWR, 0);
  Local1(cmd::DEMOD_SET_DEMOD_STATE_04, 0);
  Local1(cmd::REC_AGC_STATE, 2);
  // The peer receives the mode that was run, whether or not the run completed, including -1 or an
  // out-of-range arg.
  Peer1(cal::kRecResult, mode);
  Local1(cmd::RSSI_SET_STATE, 0);
  Local1(cmd::MOD_ROUTE_ENABLE, 0);
  Local1(cmd::MOD_MOD_INHIBIT, 0);
  Local1(cmd::REC_AGC_SET_AMP_MODE, 1);
  Local1(cmd::REC_DEBUG_CAL_STATE, 0);
  if (flag != 0) meter_.Close();
  // GetState reports running_, which has been 1 since the start of Calibrate.
  running_.store(0);
}
