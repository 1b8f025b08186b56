// The gain-control strategies behind the AGC.
//
// Three automatic strategies move the step attenuator, the IF amplifier and
// the RF pre-amplifier in 10 dB steps to keep the input-level detector inside
// a window around 1000 counts; two manual ones set the receiver for a
// requested top of scale. The automatic ones share one state machine
// (AUTO_AGC_MODE) and differ only by the profile given to it; the manual ones
// share MANUAL_AGC_MODE the same way.
//
// One static object of each class lives for the whole process; g_AgcMode names
// the current one (AUTO_AGC_PREAMP_OFF at start) and AGC::update_mode moves it.
// The strategies reach the receiver and the AGC through g_Receiver and g_Agc.
#pragma once

#include <atomic>
#include <cstdint>

class AGC_MODE {
 public:
  virtual ~AGC_MODE() = default;
  virtual int SetTos(int /*tos*/, int /*notify*/) { return 0; }
  virtual int GetTosMax() { return 0; }
  virtual int GetTosMin() { return 0; }
  virtual void SetGain(int /*gain*/) {}
  virtual int GetGain() { return 0; }
  virtual void SetIF_AMP(uint32_t /*gain*/) {}
  virtual int GetIF_AMP() { return 0; }
  virtual void agc_adjust() {}
  virtual void agc_compression_adjust(int /*status*/) {}
  virtual void ResetStateMachine() {}
  virtual int GetCompState() { return 0; }
};

// Level to whole dB around the window's centre of 1000 counts.
int AgcLevelDelta(int32_t level);

// What tells the three automatic strategies apart.
struct AutoAgcProfile {
  const char* name;              // class name, as the traces print it
  int gainMax;                   // SetGain accepts -30 .. gainMax in 10 dB steps
  uint32_t setGainErrorBits;     // log bits of the SetGain refusal
  bool usesPreamp;               // the IF gain counts the pre-amplifier (auto pre-amplifier mode)
  int tosMax;                    // GetTosMax = tosMax - loss
  int tosMin;                    // GetTosMin = tosMin - loss
  int preampAtStart;             // pre-amplifier in state 0
  bool traceMaxGain;             // state 4 at RecGain 50 traces the maximum
  int startGain;                 // RecGain at construction
  uint32_t invalidStateBits;     // log bits of the invalid-state trace
  bool preampOffFirstAt10;       // compression at 10 dB: a pre-amplifier that is on goes off first
  int at30;                      // compression at 30 dB: 0 nothing, 1 trace, 2 pre-amplifier off or trace
  uint32_t attenErrorBits;       // log bits of the compression's invalid-attenuation trace (0: none)
};

class AUTO_AGC_MODE : public AGC_MODE {
 public:
  explicit AUTO_AGC_MODE(const AutoAgcProfile& profile);

  int GetTosMax() override;
  int GetTosMin() override;
  void SetGain(int gain) override;
  int GetGain() override { return RecGain_.load(); }
  void SetIF_AMP(uint32_t gain) override;
  int GetIF_AMP() override;
  void agc_adjust() override;
  void agc_compression_adjust(int status) override;
  void ResetStateMachine() override { agc_state_machine_.store(0); }
  int GetCompState() override { return CompState_.load(); }

  // Inspection and set-up of the machine (tests, report).
  int State() const { return agc_state_machine_.load(); }
  void SetState(int state) { agc_state_machine_.store(state); }
  void SetCompState(int state) { CompState_.store(state); }
  int ReferenceEstimate() const { return reference_.load(); }
  int CurrentEstimate() const { return current_.load(); }
  int ReferenceTaken() const { return referenceTaken_.load(); }
  const AutoAgcProfile& Profile() const { return profile_; }

 private:
  void StepDown(int gain);  // too much signal
  void StepUp(int gain);    // too little signal
  // Move the attenuator or the IF gain by a step, when the result is one the receiver takes.
  void MoveStepAtten(int delta);
  void MoveIfAmp(int delta);

  const AutoAgcProfile& profile_;
  std::atomic<int> agc_state_machine_{1};
  std::atomic<int> current_{0};
  std::atomic<int> reference_{0};
  std::atomic<int> RecGain_;
  std::atomic<int> CompState_{0};
  std::atomic<int> referenceTaken_{0};
};

// What tells the two manual strategies apart.
struct ManualAgcProfile {
  const char* name;
  int preamp;                 // 0 off (switched off first), 1 on (switched on after the settings)
  int xMin;                   // lowest x of the table (-50 off, -70 on); the table spans xMin .. xMin + 80
  uint32_t errorBits;         // log bits of the SetTos trace
  const char* compressionText;
};

class MANUAL_AGC_MODE : public AGC_MODE {
 public:
  explicit MANUAL_AGC_MODE(const ManualAgcProfile& profile) : profile_(profile) {}

  int SetTos(int tos, int notify) override;
  int GetTosMax() override;
  int GetTosMin() override;
  void agc_adjust() override;
  void agc_compression_adjust(int status) override;

 private:
  const ManualAgcProfile& profile_;
};

class AUTO_AGC_PREAMP_AUTO : public AUTO_AGC_MODE {
 public:
  AUTO_AGC_PREAMP_AUTO();
};
class AUTO_AGC_PREAMP_OFF : public AUTO_AGC_MODE {
 public:
  AUTO_AGC_PREAMP_OFF();
};
class AUTO_AGC_PREAMP_ON : public AUTO_AGC_MODE {
 public:
  AUTO_AGC_PREAMP_ON();
};
class MANUAL_AGC_PREAMP_OFF : public MANUAL_AGC_MODE {
 public:
  MANUAL_AGC_PREAMP_OFF();
};
class MANUAL_AGC_PREAMP_ON : public MANUAL_AGC_MODE {
 public:
  MANUAL_AGC_PREAMP_ON();
};

// The five strategy objects.
extern MANUAL_AGC_PREAMP_OFF g_ManualAgcPreampOff;
extern MANUAL_AGC_PREAMP_ON g_ManualAgcPreampOn;
extern AUTO_AGC_PREAMP_OFF g_AutoAgcPreampOff;
extern AUTO_AGC_PREAMP_ON g_AutoAgcPreampOn;
extern AUTO_AGC_PREAMP_AUTO g_AutoAgcPreampAuto;

// The current strategy.
extern std::atomic<AGC_MODE*> g_AgcMode;
