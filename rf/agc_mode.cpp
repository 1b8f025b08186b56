/*
 * Gives the bodies of the gain-control strategies that the AGC thread drives through g_AgcMode.
 * The three automatic objects share one state machine in AUTO_AGC_MODE: each reading is turned
 * into a dB offset from the window, and the machine steps the attenuator, the IF amplifier or the
 * pre-amplifier by 10 dB, then confirms on the next reading. Compression reports from the SPI
 * service add attenuation and freeze further gain increases. The two manual objects map a
 * requested top of scale onto attenuator and IF settings. The profile tables below are the only
 * difference between the objects within each family.
 */
#include "rf/agc_mode.h"

#include <cstdlib>

#include "framework/command_codes.h"
#include "framework/dispatcher_tool.h"
#include "framework/log.h"
#include "framework/message.h"
#include "rf/agc.h"
#include "rf/rec_codes.h"
#include "rf/receiver.h"

namespace {

// Auto pre-amplifier: RecGain may reach 70, with the pre-amplifier supplying 20 dB above the IF
// amplifier's 50. Compression at 30 dB does nothing and logs nothing.
const AutoAgcProfile kPreampAuto = {"AUTO_AGC_PREAMP_AUTO", 70, LOG_TRACE, true, 30, -70, 0, false, 0, LOG_TRACE,
                                    true, 0, 0};
// Pre-amplifier off: the receiver starts fully attenuated at RecGain -30, and compression at 30 dB
// is only traced.
const AutoAgcProfile kPreampOff = {"AUTO_AGC_PREAMP_OFF", 50, LOG_ERROR, false, 30, -50, 0, true, -30, LOG_ERROR,
                                   false, 1, LOG_TRACE};
// Pre-amplifier on: the pre-amplifier is switched on in state 0, and compression at 30 dB turns it
// off before reporting too much signal.
const AutoAgcProfile kPreampOn = {"AUTO_AGC_PREAMP_ON", 50, LOG_ERROR, false, 10, -50, 1, true, 0, LOG_ERROR,
                                  false, 2, LOG_ERROR};

// The manual tables span xMin .. xMin + 80, so -50 .. 30 with the pre-amplifier off and -70 .. 10
// with it on.
const ManualAgcProfile kManualOff = {"MANUAL_AGC_PREAMP_OFF", 0, -50, LOG_ERROR,
                                     "Change TOS or decrease input signal level."};
const ManualAgcProfile kManualOn = {"MANUAL_AGC_PREAMP_ON", 1, -70, LOG_TRACE,
                                    "Turn Off Amp or decrease input signal level."};

// Without a receiver the port loss counts as 0, so the top-of-scale limits are the profile's raw
// values.
int Loss() {
  RECEIVER* rec = g_Receiver.load();
  return rec != nullptr ? rec->PortLoss() : 0;
}

int Tos() {
  AGC* agc = g_Agc.load();
  return agc != nullptr ? agc->get_tos() : 0;
}

void AdjustText(const char* text) { DISPATCHERTOOL(DEST_PEER).SendMsg_1string(cmd::REC_AGC_ADJUST, text); }

bool OnTenDbGrid(int v, int lo, int hi) { return v >= lo && v <= hi && v % 10 == 0; }

// The IF amplifier's top step; above it only the pre-amplifier adds gain.
constexpr uint32_t kIfAmpMax = 50;
// The step attenuator's top step.
constexpr int kStepAttenMax = 30;

}  // namespace

// The built-in order of the five objects.
MANUAL_AGC_PREAMP_OFF g_ManualAgcPreampOff;
MANUAL_AGC_PREAMP_ON g_ManualAgcPreampOn;
AUTO_AGC_PREAMP_OFF g_AutoAgcPreampOff;
AUTO_AGC_PREAMP_ON g_AutoAgcPreampOn;
AUTO_AGC_PREAMP_AUTO g_AutoAgcPreampAuto;

std::atomic<AGC_MODE*> g_AgcMode{&g_AutoAgcPreampOff};

AUTO_AGC_PREAMP_AUTO::AUTO_AGC_PREAMP_AUTO() : AUTO_AGC_MODE(kPreampAuto) {}
AUTO_AGC_PREAMP_OFF::AUTO_AGC_PREAMP_OFF() : AUTO_AGC_MODE(kPreampOff) {}
AUTO_AGC_PREAMP_ON::AUTO_AGC_PREAMP_ON() : AUTO_AGC_MODE(kPreampOn) {}
MANUAL_AGC_PREAMP_OFF::MANUAL_AGC_PREAMP_OFF() : MANUAL_AGC_MODE(kManualOff) {}
MANUAL_AGC_PREAMP_ON::MANUAL_AGC_PREAMP_ON() : MANUAL_AGC_MODE(kManualOn) {}

// Two linear pieces that meet at 1000 counts, with truncating division. For example, 3055 gives
// (30550-10000)/2055 = 10, which is "too much" (above 9), and 200 gives -12000/800 = -15, which is
// "too little". The window where no step is taken is therefore about 201 .. 3054 counts.
int AgcLevelDelta(int32_t level) {
  const int64_t l = level;
  return static_cast<int>(l > 1000 ? (10 * l - 10000) / 2055 : (15 * l - 15000) / 800);
}

// ---- Automatic strategies ----

AUTO_AGC_MODE::AUTO_AGC_MODE(const AutoAgcProfile& profile) : profile_(profile), RecGain_(profile.startGain) {}

int AUTO_AGC_MODE::GetTosMax() { return profile_.tosMax - Loss(); }
int AUTO_AGC_MODE::GetTosMin() { return profile_.tosMin - Loss(); }

// Off the 10 dB grid or outside -30 .. gainMax, RecGain is left as it was and only the refusal is
// logged.
void AUTO_AGC_MODE::SetGain(int gain) {
  if (OnTenDbGrid(gain, -30, profile_.gainMax)) {
    RecGain_.store(gain);
    return;
  }
  LogPrint(profile_.setGainErrorBits, "%s::SetGain gain: %d Error\n", profile_.name, gain);
}

// With the pre-amplifier in play, gains up to 30 (up to 50 while compressed) go to the IF
// amplifier with the pre-amplifier off. From 40 upward outside compression, the pre-amplifier goes
// on and the IF amplifier gets 20 less, so 60 becomes pre-amplifier on plus IF 40. During
// compression, 60 and 70 are ignored.
void AUTO_AGC_MODE::SetIF_AMP(uint32_t gain) {
  RECEIVER* rec = g_Receiver.load();
  if (rec == nullptr) return;
  const bool onGrid = gain <= 70 && gain % 10 == 0;
  if (!profile_.usesPreamp) {
    if (onGrid && gain <= kIfAmpMax) {
      rec->SetIfAmp(gain);
      return;
    }
    ERR_PRINT("%s::SetIF_AMP gain: %d Error\n", profile_.name, static_cast<int>(gain));
    return;
  }
  if (!onGrid) return;
  if (gain <= (CompState_.load() == 1 ? kIfAmpMax : 30u)) {
    rec->PostRfAmp(0);
    rec->SetIfAmp(gain);
  } else if (CompState_.load() != 1 && gain >= 40) {
    rec->PostRfAmp(1);
    rec->SetIfAmp(gain - 20);
  }
}

// The inverse of SetIF_AMP, so MoveIfAmp can step one total gain across the pre-amplifier
// boundary.
int AUTO_AGC_MODE::GetIF_AMP() {
  RECEIVER* rec = g_Receiver.load();
  if (rec == nullptr) return 0;
  return rec->IfAmp() + (profile_.usesPreamp ? 20 * rec->RfAmp() : 0);
}

// A step the receiver would refuse (the attenuator below 0 or above its top
// step, an IF gain the strategy does not take) is not asked for: it would
// change nothing and be refused again at every pass of the loop for as long
// as the signal stays out of the window.
void AUTO_AGC_MODE::MoveStepAtten(int delta) {
  RECEIVER* rec = g_Receiver.load();
  if (rec == nullptr) return;
  const int to = rec->StepAtten() + delta;
  if (to >= 0 && to <= kStepAttenMax) rec->SetStepAtten(to);
}

void AUTO_AGC_MODE::MoveIfAmp(int delta) {
  const int to = GetIF_AMP() + delta;
  // Without the pre-amplifier the IF amplifier's top step is all the gain there is.
  if (to >= 0 && (profile_.usesPreamp || to <= static_cast<int>(kIfAmpMax))) SetIF_AMP(static_cast<uint32_t>(to));
}

// At RecGain 0 or below, gain is lost by adding attenuation; above 0, by lowering the IF gain. A
// RecGain outside -30 .. 50 is ignored.
void AUTO_AGC_MODE::StepDown(int g) {
  if (g == -30 || g == -20 || g == -10 || g == 0) {
    // At -30 the attenuation is all in: the signal is above the top of scale
    // and there is no lower gain to go to.
    if (g > -30) SetGain(g - 10);
    MoveStepAtten(10);
  } else if (g == 10 || g == 20 || g == 30 || g == 40 || g == 50) {
    SetGain(g - 10);
    MoveIfAmp(-10);
  }
}

// While compressed, the attenuation that compression added is kept: RecGain jumps to 0 without
// moving the attenuator. At 50, RecGain stays put and only the IF gain rises. With the
// pre-amplifier that reaches 60/70; without it, MoveIfAmp refuses.
void AUTO_AGC_MODE::StepUp(int g) {
  if (g == -30 || g == -20 || g == -10) {
    if (CompState_.load() == 1) {
      SetGain(0);
    } else {
      SetGain(g + 10);
      MoveStepAtten(-10);
    }
  } else if (g == 0 || g == 10 || g == 20 || g == 30 || g == 40) {
    SetGain(g + 10);
    MoveIfAmp(10);
  } else if (g == 50) {
    if (profile_.traceMaxGain) TRACE_PRINT("%s::agc_adjust Maximium RecGain: %d\n", profile_.name, 50);
    MoveIfAmp(10);
  } else {
    TRACE_PRINT("%s::agc_adjust Invalid RecGain setting", profile_.name);
  }
}

// State 0 resets to the least gain. State 1 keeps refreshing the reference while the level is in
// the window. States 3 and 4 take one step and pass to 2, which checks the new reading. State 5
// only runs under compression.
void AUTO_AGC_MODE::agc_adjust() {
  RECEIVER* rec = g_Receiver.load();
  AGC* agc = g_Agc.load();
  if (rec == nullptr || agc == nullptr) return;
  const int delta = AgcLevelDelta(agc->Average());
  const bool tooMuch = delta > 9;
  const bool tooLittle = delta <= -15;
  const int state = agc_state_machine_.load();
  switch (state) {
    case 0:
      SetGain(-30);
      rec->SetStepAtten(30);
      SetIF_AMP(0);
      CompState_.store(0);
      referenceTaken_.store(0);
      current_.store(0);
      rec->PostRfAmp(profile_.preampAtStart);
      // Clears any compression text the peer is showing.
      AdjustText("");
      agc_state_machine_.store(1);
      break;
    case 1:
      if (tooMuch) {
        agc_state_machine_.store(3);
      } else if (tooLittle) {
        agc_state_machine_.store(4);
      } else {
        referenceTaken_.store(1);
        // The estimate is the signal level relative to scale: a delta of 3 at a top of scale of
        // -20 gives -17.
        reference_.store(delta + Tos());
      }
      break;
    case 2:
      if (tooMuch) {
        agc_state_machine_.store(3);
      } else if (tooLittle) {
        agc_state_machine_.store(4);
      } else {
        current_.store(delta + Tos());
        agc_state_machine_.store(CompState_.load() == 1 ? 5 : 1);
      }
      break;
    case 3:
      StepDown(RecGain_.load());
      agc_state_machine_.store(2);
      break;
    case 4:
      StepUp(RecGain_.load());
      agc_state_machine_.store(2);
      break;
    case 5:
      agc_state_machine_.store(1);
      // For example, a reference of -17 and a current estimate of 5 differ by 22. The machine then
      // restarts from state 0 on the next pass and takes 5 as the new reference.
      if (CompState_.load() == 1 && referenceTaken_.load() != 0 && std::abs(current_.load() - reference_.load()) > 20) {
        ResetStateMachine();
        reference_.store(current_.load());
      }
      break;
    default:
      LogPrint(profile_.invalidStateBits, "%s::agc_adjust agc_state_machine: %d Error\n", profile_.name, state);
      break;
  }
}

// Only status 0 (compression present) acts. Each report adds 10 dB of attenuation up to 30, then
// falls back to the pre-amplifier or a trace. An unknown attenuation returns before CompState is
// set.
void AUTO_AGC_MODE::agc_compression_adjust(int status) {
  RECEIVER* rec = g_Receiver.load();
  if (status != 0 || rec == nullptr) return;
  referenceTaken_.store(0);
  agc_state_machine_.store(1);
  AdjustText("Compression.");
  const int atten = rec->StepAtten();
  switch (atten) {
    case 0:
      rec->SetStepAtten(10);
      break;
    case 10:
      if (profile_.preampOffFirstAt10 && rec->RfAmp() != 0)
        rec->PostRfAmp(0);
      else
        rec->SetStepAtten(20);
      break;
    case 20:
      rec->SetStepAtten(30);
      break;
    case 30:
      if (profile_.at30 == 2 && rec->RfAmp() != 0)
        rec->PostRfAmp(0);
      else if (profile_.at30 != 0)
        TRACE_PRINT("%s::agc_compression_adjust Too much signal...", profile_.name);
      break;
    default:
      if (profile_.attenErrorBits != 0)
        LogPrint(profile_.attenErrorBits, "%s::agc_compression_adjust atten: %d Error\n", profile_.name, atten);
      return;
  }
  CompState_.store(1);
}

// ---- Manual strategies ----

int MANUAL_AGC_MODE::GetTosMax() { return profile_.xMin + 80 - Loss(); }
int MANUAL_AGC_MODE::GetTosMin() { return profile_.xMin - Loss(); }

// Off profile with no loss: a top of scale of -20 gives y -20, which sets IF 20 with no
// attenuation, and 10 sets attenuation 10. 15 is off the grid: nothing is set and the call is
// logged. On profile: y = x + 20, so -60 sets IF 40 and then turns the pre-amplifier on.
int MANUAL_AGC_MODE::SetTos(int tos, int notify) {
  RECEIVER* rec = g_Receiver.load();
  if (rec == nullptr) return 0;
  if (profile_.preamp == 0) rec->PostRfAmp(0);
  // A top of scale from the peer or a client may be any 32-bit value: the sums
  // are formed in 64 bits, and everything beyond the table ends at its edges.
  const int64_t x = int64_t{tos} + Loss();
  // y counts from the pre-amplifier-off table: -50 .. 30.
  const int64_t y = x - (profile_.xMin + 50);
  bool trace = false;
  bool set = true;
  int atten = 0, gain = 0;
  if (y > 30) {
    atten = 30;
    trace = true;
  } else if (y < -50) {
    gain = 50;
    trace = true;
  } else if (y % 10 == 0) {
    atten = y > 0 ? static_cast<int>(y) : 0;
    gain = y < 0 ? static_cast<int>(-y) : 0;
  } else {
    set = false;
    trace = true;
  }
  if (set) {
    rec->SetStepAtten(atten);
    rec->SetIfAmp(static_cast<uint32_t>(gain));
    if (profile_.preamp == 1) rec->PostRfAmp(1);
  }
  if (trace) LogPrint(profile_.errorBits, "%s::SetTos tos: %lld new tos:%d Error\n", profile_.name, static_cast<long long>(x), Tos());
  // Tells the peer the top of scale actually reached and its range, which may differ from the one
  // requested.
  if (notify != 0) {
    DISPATCHERTOOL peer(DEST_PEER);
    const int now = Tos();
    peer.SendMsg_4float(rec::ANALYZER_TOS_RANGE, static_cast<float>(now), static_cast<float>(GetTosMax()),
                        static_cast<float>(GetTosMin()), 0.0f);
    peer.SendMsg_1int(rec::REC_AGC_MANUAL_TOS, now);
  }
  return 0;
}

// Acts only once per pending request, clearing the flag before applying the stored manual top of
// scale.
void MANUAL_AGC_MODE::agc_adjust() {
  AGC* agc = g_Agc.load();
  if (agc == nullptr || agc->PendingTos() == 0) return;
  agc->ClearPendingTos();
  ResetStateMachine();
  AdjustText("");
  SetTos(agc->ManualTos(), 1);
}

// A nonzero status clears the advice text; status 0 shows this profile's hint.
void MANUAL_AGC_MODE::agc_compression_adjust(int status) { AdjustText(status != 0 ? "" : profile_.compressionText); }
