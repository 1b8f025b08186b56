// C4FSK_INTERFACE: the digital receiver's front end.
//
// One object (g_C4fskInterface), created by the digital receive service. It
// owns the seven protocol demodulators (also reachable through the globals
// below), wires the down-converter to the processor and switches the receiver
// between protocols and on and off. Two sample paths exist:
//   - routed (every protocol but PTC): down-converter channel 0 (slot 28) ->
//     FIFO-read 0 (frequency path, pool A), channel 1 (slot 27) -> FIFO-read 1
//     (magnitude path, pool B); each FIFO-read is bound to a capture slot of
//     the FIFO capture service that fills its pool;
//   - PTC: hardware FIFO 3 is wired straight to input 48 and read by the FIFO
//     reader thread; the routed path is idle meanwhile.
// Three threads at priority 50 hand the blocks on: the frequency and magnitude
// processing threads (run gates 70 and 71) and the FIFO reader (run gate 90).
//
// It is also the packet recorder of the record/playback manager: every
// recorder operation goes to the current demodulator, with fixed answers
// when that one records nothing (PTC).
//
// Threads and locks:
//   - demod_mutex (shared with the analog demodulator control) is held while
//     the route and capture slots change and while the FIFO reader has a
//     block processed;
//   - the interface mutex (BerMutex) guards the bit error rate step against
//     pattern changes;
//   - the current demodulator is one atomic pointer: the switch writes it,
//     each thread reads it once per pass (CurrentDemod) and uses that value;
//   - the burst state of the PTC path belongs to the FIFO reader; other
//     threads ask for its reset (RequestBurstReset) and the reader serves the
//     request at the start of its next pass (ServeBurstReset);
//   - a demodulator's acquisition state belongs to the thread that steers it
//     (the frequency thread, or the FIFO reader for PTC): the acquisition
//     reset of ApplyFreqCorrection is asked of it (RequestAcqReset) and done
//     before its next buffer; the demodulator's statistics each hold a lock
//     of their own for their few steps (SharedRunningStats);
//   - the settings (averaging, intervals, limits, AGC mode and level) and
//     the readings the threads share are single words (atomics) written by
//     one side and read by the other.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "digital/demod/core/demod_params.h"
#include "digital/demod/core/digital_demod.h"
#include "digital/demod/core/packet_interfaces.h"
#include "digital/rx/c4fsk_patterns.h"
#include "digital/rx/c4fsk_reference.h"

class ARC_DEMOD;
class ARIBT98_DEMOD;
class DIGITAL_DEMOD;
class DMR_DEMOD;
class DPMR_DEMOD;
class NXDN_DEMOD;
class P25_DEMOD;
class PARAMETRIC_THREAD;
class PTC_DEMOD;
class PatternLibrary;
class SPOOL_DATA;
class TDM_DWN_CNVTR_DEF;
class TDM_FIFO_READ_DEF;
class TDM_ROUTE;

namespace c4fsk {

// Run gates of the three threads.
constexpr int GATE_C4FSK_FREQ = 70;
constexpr int GATE_C4FSK_MAG = 71;
constexpr int GATE_C4FSK_FIFO_READER = 90;

// Messages of the front end.
constexpr uint32_t RX_STATUS = 0x80101;
constexpr uint32_t RX_AVERAGE_MODFID_ECHO = 0x80108;
constexpr uint32_t RX_AVERAGE_PWR_ECHO = 0x8010A;
constexpr uint32_t RX_AVERAGE_DEV_ECHO = 0x8010C;
constexpr uint32_t RX_AVERAGE_BER_ECHO = 0x8010E;
constexpr uint32_t RX_AVERAGE_FREQERR_ECHO = 0x80112;
constexpr uint32_t RX_STATE_ECHO = 0x80115;
constexpr uint32_t RX_AVERAGE_PWR2_ECHO = 0x8016D;
constexpr uint32_t RX_AVERAGE_DEV2_ECHO = 0x80175;
constexpr uint32_t RX_AVERAGE_MAGERR_ECHO = 0x8017D;
constexpr uint32_t RX_RECORD_THRESHOLD_SET = 0x80199;
constexpr uint32_t RX_RECORD_THRESHOLD = 0x8019B;
constexpr uint32_t RX_PTC_BER_STATE_ECHO = 0x8019E;
constexpr uint32_t RX_SYMCLK_UNITS_ECHO = 0x801A2;
constexpr uint32_t RX_NXDN_RATE_ECHO = 0x801A5;
constexpr uint32_t RX_PTC_RATE_ECHO = 0x801AA;
constexpr uint32_t REC_AGC_TOS = 0x1037;

// FIFO registers the PTC path writes itself.
constexpr uint32_t kFifoSlotSelect = 0x29200000u;
constexpr uint32_t kFifoInterruptCtrl = 0x29200004u;
constexpr uint32_t kFifo3PtcInput = 48;
constexpr uint32_t kFifoSlotOff = 63;
constexpr uint32_t kFifo3IrqOn = 0x1D1C1C1Cu;
constexpr uint32_t kFifo3IrqOff = 0x1C1C1C1Cu;

// Sizes of the members.
constexpr int kFreqRawWords = 3009;
constexpr int kFreqAccumulatorWords = 1738;
constexpr int kFreqWorkWords = 576;
constexpr int kFifoBlockWords = 3009;
constexpr int kMagAccumulatorWords = 1738;
constexpr int kMagWorkWords = 1729;
constexpr int kFreqSymbolWords = 288;
constexpr int kPtcSymbolWords = 1344;
constexpr int kPtcBurstPairs = 1344;
constexpr int kStatusWords = 73;
constexpr uint32_t kPoolBuffers = 15;
constexpr uint32_t kPoolBufferWords = 1500;
constexpr uint32_t kPoolHeaderWords = 1;
constexpr int kFreqSlot = 28;  // channel 0's output slot
constexpr int kMagSlot = 27;   // channel 1's output slot
constexpr float kInitialIfMHz = 13.0f;
constexpr int kConfigIndexRssi = 6;  // what the RSSI meter is told after every reconfiguration

// The protocols in the order of the demodulator slots below.
constexpr int kDemodCount = 7;

// The configuration index of the down-converter for a protocol at the given
// NXDN and PTC rates (P25 for a number that names no demodulator).
int ConfigIndexFor(int protocol, int nxdnRate, int ptcRate);

// The state of the PTC burst assembly (owned by the FIFO reader).
struct BurstState {
  uint8_t haveFullBurst = 0;
  int32_t storedWords = 0;
  uint8_t firstLow = 1;   // 1: looking for the start of a burst
  int32_t wentHigh = 1;   // 1: the signal must first fall below the low threshold
  int64_t threshold = 10000000;
  // The stream of FIFO 3 since the last restart, counted in pairs: the first
  // pair of the next block, and the first pair of the last burst.
  int64_t nextPair = 0;
  int64_t burstStart = 0;
  // Where the next burst begins on a continuous signal in the bit error rate
  // state (a frame's start, whole frames later when it has passed); -1 while
  // the frame timing is not known.
  int64_t frameStart = -1;
  int32_t highRun = 0;        // pairs not below the low threshold while waiting for a fall
  uint8_t endedAtLimit = 0;   // the last burst filled the buffer: the signal went on
  // A train of bursts: the first pair of the last burst taken and its
  // spacing from the one taken before it; -1 while not known.
  int64_t lastBurstStart = -1;
  int64_t burstSpacing = -1;
  // Looking for a start again, with wentHigh set and nothing stored; the
  // stream's count and its frame timing start again.
  void Restart() {
    haveFullBurst = 0;
    storedWords = 0;
    firstLow = 1;
    wentHigh = 1;
    nextPair = 0;
    burstStart = 0;
    frameStart = -1;
    highRun = 0;
    endedAtLimit = 0;
    lastBurstStart = -1;
    burstSpacing = -1;
  }
};

}  // namespace c4fsk

// Frequency-path and magnitude-path enables of the processing threads (1 runs).
extern std::atomic<int> g_C4fskFreqPathEnable;
extern std::atomic<int> g_C4fskMagPathEnable;

class C4FSK_INTERFACE : public PacketRecorderInterface {
 public:
  C4FSK_INTERFACE();
  ~C4FSK_INTERFACE() override;
  C4FSK_INTERFACE(const C4FSK_INTERFACE&) = delete;
  C4FSK_INTERFACE& operator=(const C4FSK_INTERFACE&) = delete;

  // ---- Protocol switch and down-converter ----
  void SetDemodState(int protocol, int on);
  // SetDemodState, then 0x80115 {protocol, on != 0} to the peer.
  void SetState(int protocol, int on);
  int Config216(int protocol);
  void SetPtcRate(int rate);
  void SetPtcRate_resp(int rate);
  void SetNxdnRate(int rate);
  void SetNxdnRate_resp(int rate);
  // Restarts the PTC path (nothing while the PTC demodulator asks for a normalisation run).
  void resetFifo();

  // ---- Recorder operations (forwarded to the current demodulator) ----
  void usePacketStorageInterface(PacketStorageInterface* storage) override;
  int getProtocol() override;
  std::string getProtocolName() override;
  double getPacketDuration() override;
  int setRecordThreshold(float dbm) override;
  float getRecordThreshold() override;
  int isRecordCapable(int protocol) override;
  int startRecord(double seconds) override;
  int stopRecord() override;
  float GetProtocolRecordThreshold(int protocol);
  int SetProtocolRecordThreshold(int protocol, float value);

  // ---- Gain, frequency, averaging and debug controls ----
  void C4FSKSetAGC(int level);
  void C4FSKSetAGCMode(int mode);
  void C4FSKSetRciAgcLevel(int level);
  void C4FSKSetRciAGCMode(int mode);
  void ApplyFreqCorrection();
  float SetIfFreq(double mhz);
  float GetChange216freq();
  void SetAverageFreqErr(int protocol, int n);
  void SetAverageModFid(int protocol, int n);
  void SetAveragePwr(int protocol, int n);
  void SetAveragePwr2(int protocol, int n);
  void SetAverageDev(int protocol, int n);
  void SetAverageDev2(int protocol, int n);
  void SetAverageBer(int protocol, int n);
  void SetAverageFreq(int protocol, int n);
  void SetAverageFreq2(int protocol, int n);
  void SetAverageTime(int protocol, int n);
  void SetAverageMagErr(int protocol, int n);
  void SetAverageCarrierFeed(int protocol, int n);
  void SetSymClkErrUnits(int units);
  void ComputeSymClkErr();
  void SetPtcBerState(int state);
  void SetRCIPtcBerState(int state);
  void SetConstellationInterval(int protocol, int value);
  void DebugStages(int stage);
  void DebugResetCompression();
  void SetLoopCoeffs(float freq_p, float freq_i, float freq_fb, float timing_p, float timing_i, float timing_fb,
                     float freq_integrator, float timing_integrator);
  void ReportRoute();
  uint32_t GetArcFrameType();
  uint32_t GetArcEncryption();
  uint32_t GetArcVersion();
  uint32_t GetArcCommsFormat();
  uint32_t GetArcChannelCode();
  uint32_t GetArcEmergencyPriority();
  uint32_t GetArcOwnId();
  uint32_t GetArcCallId();
  // Seven address digits and a terminator into out (kIdTextBytes bytes).
  static constexpr int kIdTextBytes = 8;
  void GetDpmrCallIdText(char* out);
  void GetDpmrUnitIdText(char* out);

  // ---- Per-protocol settings and readings (c4fsk_settings.cpp) ----
  // Each takes a protocol number and acts on that protocol's demodulator
  // (P25 for a number that names none), current or not, unless it says otherwise.
  // Averaging length clamped to 1..99 (written back to *length); the
  // statistic restarts with it. Sends nothing.
  void SetStatAverage(DemodStat stat, int protocol, int* length);
  int GetStatAverage(DemodStat stat, int protocol);
  // Empties the statistic (extremes back to the float limits), keeping its length.
  void ClearStat(DemodStat stat, int protocol);
  // On DMR the power statistic answers the larger and the second power the
  // smaller of the two slots' values; the deviation statistics are scaled
  // from the demodulator's symbol units to Hz.
  float GetStatMax(DemodStat stat, int protocol);
  float GetStatMin(DemodStat stat, int protocol);
  float GetStatMean(DemodStat stat, int protocol);
  // The DMR demodulator's magnitude error: 1 maximum, 2 minimum, else the mean.
  float GetMagErr(int selector);
  // Limit triples 1..10, bounds kept within the triple's range. False (and
  // nothing stored) for a NaN bound or a triple number outside 1..10.
  static constexpr int kLimitTriples = 10;
  bool SetLimitUpper(int triple, int protocol, float value);
  bool SetLimitLower(int triple, int protocol, float value);
  bool SetLimitEnable(int triple, int protocol, uint32_t value);
  // 0 and 10..10000 are kept, anything else becomes 11.
  static uint16_t IntervalValue(uint32_t value);
  void SetPowerRampInterval(int protocol, uint32_t value);
  void SetSecondInterval(int protocol, uint32_t value);
  // The demodulator's SetPattern, then the bit error reference of the code it
  // holds, under the interface mutex.
  void SetRxPattern(int protocol, int pattern);
  // SetRxPattern, then 0x80117 {protocol, GetRxPattern} to the peer.
  void SetRxPatternNotify(int protocol, int pattern);
  int GetRxPattern(int protocol);
  int GetDmrColorCode();
  int GetDmrChanId();
  int GetDmrUnitId();
  int GetDmrLinkControl();
  int GetDmrMfid();
  int GetDmrServiceOptions();
  int GetDmrEmergency();
  int GetP25LinkControl();
  int GetP25Mfid();
  int GetP25ServiceOptions();
  int GetP25Emergency();
  int GetP25TgId();
  int GetP25DestId();
  int GetP25SourceId();
  int GetP25AlgorithmId();
  int GetP25KeyId();
  int GetNxdnRan();
  int GetNxdnCallType();
  int GetNxdnDuplex();
  int GetNxdnPriority();
  int GetNxdnEmergency();
  int GetNxdnSourceId();
  int GetNxdnGroupDestId();
  int GetNxdnCipher();
  int GetNxdnKeyId();
  int GetNxdnRxRate();
  int GetPtcRxRate();
  int GetPtcBerState();
  int GetDpmrEmergencyPriority();
  int GetDpmrChannelCode();
  int GetDpmrCommsFormat();
  // The current demodulator's network access code field.
  int GetNac();
  float GetDmrDeviation();
  int GetValid();
  // The on/off state when `protocol` is the current protocol, else 0.
  int GetRxState(int protocol);
  int GetAgcMode() { return AgcMode(); }
  int GetSymClkErrUnits() { return SymClkErrUnits(); }
  // The P25 demodulator, when current, prints its next NID.
  void PrintNextNid();
  // Debug settings: the burst rate word (stored only) and the PTC path's
  // power threshold (taken by the FIFO reader at its next pass).
  void SetBurstRate(uint32_t rate) { burstRate_.store(rate); }
  uint32_t BurstRate() const { return burstRate_.load(); }
  void SetPowerThreshold(int64_t threshold) { powerThreshold_.store(threshold); }

  // ---- State for the threads, the settings and the service ----
  // The demodulator a protocol number selects (P25 for one that names none).
  DIGITAL_DEMOD* DemodFor(int protocol) const;
  // Its recorder side, or null when it records nothing (PTC).
  PacketRecorderInterface* RecorderFor(int protocol) const;
  // Read once per pass by the threads.
  DIGITAL_DEMOD* CurrentDemod() const { return current_.load(std::memory_order_acquire); }
  int CurrentProtocol() const { return protocol_.load(); }
  int State() const { return state_.load(); }
  bool PtcRunning() const { return ptcRunning_.load() != 0; }
  float IfFreq() const { return ifMHz_.load(); }
  int AgcMode() const { return agcMode_.load(); }
  int AgcLevel() const { return agcLevel_.load(); }
  int SymClkErrUnits() const { return symClkErrUnits_.load(); }
  float LastSymClkErr() const { return lastSymClkErr_.load(); }
  void SetSymClkErrUnitsQuiet(int units) { symClkErrUnits_.store(units); }

  // The status block (floats unless the layout says otherwise).
  uint32_t StatusWord(int i) const;
  void SetStatusWord(int i, uint32_t value);
  float StatusFloat(int i) const;
  void SetStatusFloat(int i, float value);
  void SendStatus();

  // The burst state of the PTC path (the FIFO reader's).
  void RequestBurstReset() {
    burstResetRequest_.store(true, std::memory_order_release);
    sem_post(&readerWake_.sem);
  }
  // The FIFO reader's pause while no PTC receive runs: returns once PTC runs
  // or a burst reset is asked for. It is a cancellation point, so stopping
  // the thread ends it.
  void WaitForPtcOrBurstReset();
  // Called by the FIFO reader at the start of a pass: applies a pending reset.
  bool ServeBurstReset();
  c4fsk::BurstState& Burst() { return burst_; }

  // Where the pattern setter looks up the references (null: the front end's
  // own library of every pattern).
  void SetPatternLibrary(const PatternLibrary* library) { patternLibrary_.store(library); }
  std::mutex& BerMutex() { return mutex_; }

  // Passes of the three thread bodies (for the threads' owners and tests).
  uint64_t ThreadPasses(int which) const { return passes_[which].load(); }
  void CountPass(int which) { passes_[which].fetch_add(1, std::memory_order_relaxed); }

  // Members the threads and the settings work on.
  TDM_DWN_CNVTR_DEF* Channel(int n) const { return n == 0 ? ch0_ : n == 1 ? ch1_ : nullptr; }
  TDM_FIFO_READ_DEF* FifoRead(int n) const { return n == 0 ? fifo0_ : n == 1 ? fifo1_ : nullptr; }
  PARAMETRIC_THREAD* Capture(int n) const { return n == 0 ? captureA_ : n == 1 ? captureB_ : nullptr; }
  SPOOL_DATA* Pool(int n) const { return n == 0 ? poolA_ : n == 1 ? poolB_ : nullptr; }
  TDM_ROUTE* Route() const { return route_; }
  TDM_DWN_CNVTR_DEF* FreqCorrectionChannel() const { return freqCorrection_; }
  // FIFO 3 off and back on the PTC input after an overflow; the burst
  // assembly starts again (called by the FIFO reader).
  void RestartPtcFifo();
  const int* IndexTable() const { return indexTable_.data(); }
  const uint32_t* WindowTable(int n) const;
  int* WorkArea() { return workArea_.data(); }
  int32_t* FreqRaw() { return freqRaw_.data(); }
  int32_t* FreqAccumulator() { return freqAccumulator_.data(); }
  int32_t* FreqWork() { return freqWork_.data(); }
  int32_t* FifoBlock() { return fifoBlock_.data(); }
  int32_t* MagAccumulator() { return magAccumulator_.data(); }
  int32_t* MagWork() { return magWork_.data(); }
  int32_t* FreqSymbols() { return freqSymbols_.data(); }
  int32_t* PtcSymbols() { return ptcSymbols_.data(); }
  int64_t* PtcBurst() { return ptcBurst_.data(); }
  int32_t startupCount = 0;  // FIFO reader passes with PTC running (never reset)
  uint32_t levelStepValue = 0;
  uint32_t levelStepStart = 0;
  static constexpr int kPtcLevelStep = 710;

 private:
  struct Slot {
    DIGITAL_DEMOD* demod = nullptr;
    PacketRecorderInterface* recorder = nullptr;
  };
  const Slot& SlotFor(int protocol) const;
  void CreateDemodulators();
  void DeleteDemodulators();
  void BuildRoute();
  void StartThreads();
  // The protocol switch; `handOver`: a switch-off lets the down-converter's
  // program go to the analog demodulator (not while a reload passes through off).
  void SwitchDemodState(int protocol, int on, bool handOver);
  // The converter's program for the protocol (its configuration index),
  // the IF put back, and the RSSI meter told; under the program lock.
  void LoadProgramLocked(int protocol);
  // Takes the converter's program for the receiver as it switches on: the
  // receiver's last program goes back in when another chain replaced it.
  void HoldProgram();
  // Lets the program go and loads what the analog demodulator was owed.
  void ReleaseProgram();
  void ShutDownCurrent();
  void SwitchOff(int protocol);
  void SwitchOnRouted(DIGITAL_DEMOD* d);
  void SwitchOnPtc(DIGITAL_DEMOD* d);
  void SelectProtocol(int protocol);
  void ReapplyPattern(DIGITAL_DEMOD* d);
  void DisconnectFifo3();
  // Puts FIFO 3 on the PTC input; `d`'s frequency correction := 0 between the
  // two writes of the slot register.
  void ConnectFifo3(DIGITAL_DEMOD* d);
  // FIFO 3 off in the slot word `before`, then on input 48 with FIFOs 0-2 off
  // (read back first), and its interrupt on.
  void WirePtcInput(uint32_t before, DIGITAL_DEMOD* d);
  void DisableRoutedPath();
  void ResetAverage(int protocol, int n, int stat, uint32_t echo);

  // Buffers.
  std::array<int32_t, c4fsk::kFreqRawWords> freqRaw_{};
  std::array<int, kIdealLevelWords> workArea_{};
  std::array<int32_t, c4fsk::kFreqAccumulatorWords> freqAccumulator_{};
  std::array<int32_t, c4fsk::kFreqWorkWords> freqWork_{};
  std::array<int32_t, c4fsk::kFifoBlockWords> fifoBlock_{};
  std::array<int32_t, c4fsk::kMagAccumulatorWords> magAccumulator_{};
  std::array<int32_t, c4fsk::kMagWorkWords> magWork_{};
  std::array<int, kPickPhaseEntries> indexTable_{};
  uint32_t* windowTables_[3] = {};
  std::array<int32_t, c4fsk::kFreqSymbolWords> freqSymbols_{};
  std::array<int32_t, c4fsk::kPtcSymbolWords> ptcSymbols_{};
  std::array<int64_t, 2 * c4fsk::kPtcBurstPairs> ptcBurst_{};
  SPOOL_DATA* poolA_ = nullptr;
  SPOOL_DATA* poolB_ = nullptr;

  // Threads.
  pthread_t threads_[3] = {};
  bool threadStarted_[3] = {false, false, false};
  std::array<std::atomic<uint64_t>, 3> passes_{};

  // Route.
  TDM_ROUTE* route_ = nullptr;
  TDM_DWN_CNVTR_DEF* ch0_ = nullptr;
  TDM_DWN_CNVTR_DEF* ch1_ = nullptr;
  TDM_FIFO_READ_DEF* fifo0_ = nullptr;
  TDM_FIFO_READ_DEF* fifo1_ = nullptr;
  PARAMETRIC_THREAD* captureA_ = nullptr;
  PARAMETRIC_THREAD* captureB_ = nullptr;
  TDM_DWN_CNVTR_DEF* freqCorrection_ = nullptr;

  // State.
  std::atomic<int> state_{0};
  // The configuration index of the receiver's last load (-1: none yet).
  std::atomic<int> programIndex_{-1};
  std::atomic<float> ifMHz_{c4fsk::kInitialIfMHz};
  std::atomic<uint8_t> ptcRunning_{0};
  std::array<std::atomic<uint32_t>, c4fsk::kStatusWords> status_{};
  std::atomic<int> protocol_{kProtocolP25};
  std::atomic<DIGITAL_DEMOD*> current_{nullptr};
  std::mutex mutex_;
  std::atomic<PacketStorageInterface*> storage_{nullptr};
  std::atomic<const PatternLibrary*> patternLibrary_{nullptr};
  c4fsk::ReceivePatternLibrary patterns_{this};
  c4fsk::BurstState burst_;
  std::atomic<bool> burstResetRequest_{false};
  struct WakeSemaphore {
    WakeSemaphore() { sem_init(&sem, 0, 0); }
    ~WakeSemaphore() { sem_destroy(&sem); }
    sem_t sem;
  } readerWake_;  // posted when PTC starts running and on a burst reset request
  std::atomic<int> agcMode_{0};
  std::atomic<int> agcLevel_{-10};
  std::atomic<int> symClkErrUnits_{0};
  std::atomic<float> lastSymClkErr_{0.0f};
  std::atomic<uint32_t> burstRate_{0};
  std::atomic<int64_t> powerThreshold_{c4fsk::BurstState{}.threshold};

  std::array<Slot, c4fsk::kDemodCount> slots_{};
};

// The front end, while it exists.
extern std::atomic<C4FSK_INTERFACE*> g_C4fskInterface;

// The seven demodulators, created by the front end (null before and after).
extern P25_DEMOD* P25Demod;
extern PTC_DEMOD* PTCDemod;
extern DPMR_DEMOD* DPMRDemod;
extern DMR_DEMOD* DMRDemod;
extern ARIBT98_DEMOD* ARIBT98Demod;
extern NXDN_DEMOD* NXDNDemod;
extern ARC_DEMOD* ARCDemod;

// The three thread bodies (argument: the front end).
void* PostProcessTDM_Freq(void* self);
void* PostProcessTDM(void* self);
void* FifoReaderTask(void* self);
