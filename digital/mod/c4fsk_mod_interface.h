// C4FSK_MOD_INTERFACE: the digital transmit front end.
//
// It owns the seven protocol modulators, the up-converter route (the DUC node
// with a function generator node connected into it) and the thread that
// keeps the DUC's symbol FIFO filled. One protocol is current at a time
// (ModType); SetState switches modulation on and off. Settings go to the
// modulators and the DUC; the notifying forms (...Notify) also tell the peer.
// The object is the packet player that the record/playback manager plays
// through.
//
// Locks: the front end's mutex serialises frame generation (the refill task
// and the pre-fill's neighbours) against pattern changes. It is always taken
// before the manager's lock and before a modulator's player lock: a refill
// may reach the manager (getPacket), which may stop the player from inside.
// The player operations here therefore never take the front end's mutex.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "digital/mod/mod_4fsk.h"
#include "digital/rx/packet_player_interface.h"
#include "hardware/tdm_route.h"

class TDM_DUC_DEF;
class TDM_FGEN_DEF;
class P25_MOD;
class PTC_MOD;
class DMR_MOD;
class DPMR_MOD;
class ARIBT98_MOD;
class NXDN_MOD;
class ARC_MOD;

namespace platform {
class SpiPort;
}

// Run gate of the refill task.
constexpr int GATE_C4FSK_TX_FIFO = 66;

// Protocol numbers.
enum C4fskProtocol : int {
  C4FSK_P25 = 0,
  C4FSK_DMR = 1,
  C4FSK_DPMR = 2,
  C4FSK_ARIBT98 = 3,
  C4FSK_NXDN = 4,
  C4FSK_PTC = 5,
  C4FSK_ARC = 10,
};

// Messages of the front end to the peer.
namespace c4fsk_tx {
constexpr uint32_t kNacEcho = 0x80207;
constexpr uint32_t kNxdnRanEcho = 0x80219;
constexpr uint32_t kNxdnDestEcho = 0x8021A;
constexpr uint32_t kNxdnSourceEcho = 0x8021B;
constexpr uint32_t kNxdnPriorityEcho = 0x8021C;
constexpr uint32_t kNxdnEmergencyEcho = 0x8021D;
constexpr uint32_t kPtcRateEcho = 0x8021E;
constexpr uint32_t kStateEcho = 0x80220;
constexpr uint32_t kPatternEcho = 0x80221;
constexpr uint32_t kCallIdTextEcho = 0x80222;
constexpr uint32_t kUnitIdTextEcho = 0x80223;
constexpr uint32_t kDpmrCommsFormatEcho = 0x80224;
constexpr uint32_t kDpmrEmergencyPriorityEcho = 0x80225;
constexpr uint32_t kDpmrChannelCodeEcho = 0x80226;
constexpr uint32_t kNxdnRateEcho = 0x80227;
constexpr uint32_t kColorCodeEcho = 0x80228;
constexpr uint32_t kChanIdEcho = 0x80229;
constexpr uint32_t kTgIdEcho = 0x80240;
constexpr uint32_t kP25UnitIdEcho = 0x80241;
constexpr uint32_t kP25PriorityEcho = 0x80242;
constexpr uint32_t kP25EmergencyEcho = 0x80243;
constexpr uint32_t kDmrEmergencyEcho = 0x80246;
constexpr uint32_t kDmrPriorityEcho = 0x80247;
constexpr uint32_t kDmrUnitIdEcho = 0x80249;
constexpr uint32_t kCallIdEcho = 0x80250;
constexpr uint32_t kUnitIdEcho = 0x80251;
constexpr uint32_t kArcCommsFormatEcho = 0x80252;
constexpr uint32_t kArcEmergencyPriorityEcho = 0x80253;
constexpr uint32_t kArcChannelCodeEcho = 0x80254;
// The generator's signal type (to this processor).
constexpr uint32_t kGenSignalType = 0x200D;
// The DUC's test register.
constexpr uint32_t kDucTestRegister = 0x29D00034u;
}  // namespace c4fsk_tx

// A dPMR address text as the commands take it: padded on the left with '0'
// or cut to its first seven characters; false (and out untouched) when a
// character is not '0'..'9' or '*'. out holds 8 characters.
bool NormalizeDpmrId(const std::string& text, char (&out)[8]);

class C4FSK_MOD_INTERFACE : public PacketPlayerInterface {
 public:
  static constexpr int kImageWords = 117;
  static constexpr uint64_t kOffPauseMicros = 1000000;
  static constexpr uint64_t kIdlePauseMicros = 1000000;
  static constexpr uint64_t kRetryPauseMicros = 10000;
  static constexpr double kRetuneStepMHz = 0.00001;
  static constexpr unsigned kMaxErrorCount = 8;

  C4FSK_MOD_INTERFACE();
  ~C4FSK_MOD_INTERFACE() override;
  C4FSK_MOD_INTERFACE(const C4FSK_MOD_INTERFACE&) = delete;
  C4FSK_MOD_INTERFACE& operator=(const C4FSK_MOD_INTERFACE&) = delete;

  // ---- PacketPlayerInterface ----
  void usePacketStorageInterface(PacketStorageInterface* storage) override;
  int getProtocol() override;
  std::string getProtocolName() override;
  double getPacketDuration() override;
  int isPlayCapable(int type) override;
  int startPlayback() override;
  int stopPlayback() override;

  // ---- selection and state ----
  MOD_4FSK* GetTypePtr(int type);
  void SetState(int type, int on);
  void SetStateResp(int type, int on);
  void SetCurrentTypeState(int on) { SetState(ModType.load(), on); }
  void SetModType(int type) { ModType.store(type); }
  void SetModState(int type, int on);
  int GetModState(int type) { return GetTypePtr(type)->running.load(); }
  void SetPattern(int type, int pattern);
  void SetPatternNotify(int type, int pattern);
  int GetPattern(int type);
  MOD_4FSK* Current() const { return CurrentProtocolPtr.load(); }
  // A modulator's settings are read and written under the lock the refill
  // task holds while it builds symbols from them: the commands arrive on the
  // service's thread, the queries on the RCI thread. `read` runs under it.
  template <class Read>
  auto ReadSetting(Read read) {
    std::lock_guard<std::mutex> lock(mutex_);
    return read();
  }

  // ---- up-converter ----
  void SetIfFreq(double mhz);
  float GetIfFreq();
  void SetIfLevel(float db);
  void SetBaseIfLevel(float db);
  float GetIfLevel();
  void SetFifoTestMode(int type, int on);
  void SetDmrEnableBurst(int v);
  // Milliseconds, as the modulator and the commands take them.
  void SetDmrPeriod(float ms);
  void SetDmrDuty(float ms);
  void SetDmrStartTime(float ms);
  void ReportDmrTiming();
  TDM_DUC_DEF* Duc() const { return DUC; }
  TDM_ROUTE& Route() { return route; }

  // ---- modulator settings ----
  void SetErrorCount(int type, int n);
  void SetDebugStages(int type, int n);
  void SetNxdnRate(int rate);
  void SetNxdnRateNotify(int rate);
  void SetPtcRate(int rate);
  void SetPtcRateNotify(int rate);
  int GetPtcRate();
  int GetNxdnRate();
  void SetCallId(int type, const char* text);
  void SetCallIdNotify(int type, const char* text);
  void SetUnitId(int type, const char* text);
  void SetUnitIdNotify(int type, const char* text);
  void SetCallId(int type, uint32_t id);
  void SetCallIdNotify(int type, uint32_t id);
  void SetUnitId(int type, uint32_t id);
  void SetUnitIdNotify(int type, uint32_t id);
  void GetCalledId(int type, char* out);
  void GetCallingId(int type, char* out);
  uint32_t GetCalledId(int type);
  uint32_t GetCallingId(int type);
  void SetCommsFormat(int type, int v);
  void SetCommsFormatNotify(int type, int v);
  int GetCommsFormat(int type);
  void SetEmergencyPriority(int type, int v);
  void SetEmergencyPriorityNotify(int type, int v);
  int GetEmergencyPriority(int type);
  void SetChannelCode(int type, int v);
  void SetChannelCodeNotify(int type, int v);
  int GetChannelCode(int type);
  void SetNacNotify(int type, int nac);
  void SetColorCodeNotify(int v);
  void SetChanIdNotify(uint32_t v);
  void SetDmrUnitIdNotify(uint32_t v);
  void SetTgIdNotify(int type, uint32_t v);
  void SetP25UnitIdNotify(int type, uint32_t v);
  void SetP25PriorityNotify(int type, int v);
  void SetP25EmergencyNotify(int type, int v);
  void SetDmrEmergencyNotify(int type, int v);
  void SetDmrPriorityNotify(int type, int v);
  // NXDN voice call settings.
  void SetNxdnRan(uint32_t v);
  void SetNxdnDestId(uint32_t v);
  void SetNxdnSourceId(uint32_t v);
  void SetNxdnPriority(uint32_t v);
  void SetNxdnEmergency(uint32_t v);
  void SetNxdnRanNotify(uint32_t v);
  void SetNxdnDestIdNotify(uint32_t v);
  void SetNxdnSourceIdNotify(uint32_t v);
  void SetNxdnPriorityNotify(uint32_t v);
  void SetNxdnEmergencyNotify(uint32_t v);
  NXDN_MOD* Nxdn() const { return nxdn_; }

  // The current modulator's refill count (under the mutex: the refill reads it).
  void SetBuffs(unsigned n);
  unsigned GetBuffs();

  // Observers for the services and tests.
  PacketStorageInterface* Storage() const { return storage_.load(); }
  // How many refills the task has made since construction.
  uint64_t Refills() const { return refills_.load(); }
  bool TaskRunning() const { return taskRunning_.load(); }

  std::atomic<int> ModType{C4FSK_P25};
  std::atomic<MOD_4FSK*> CurrentProtocolPtr{nullptr};

 private:
  static void* TxFifoTaskEntry(void* self);
  void TxFifoTask();
  // The refill of one interrupt: generate_pattern as often as the current
  // modulator's refill count says, under the mutex.
  void Refill();
  void WaitWake();
  void PostWake();
  // A fixed pause that ends early when the task is being stopped.
  void Pause(uint64_t micros);
  void StopTask();
  void Notify(uint32_t code, int32_t a);
  void Notify2(uint32_t code, int32_t a, int32_t b);
  // The dPMR/ARC notification code of a setting for the current type (0: none).
  uint32_t IdentityCode(uint32_t dpmr, uint32_t arc) const;

  TDM_ROUTE route;
  TDM_DUC_DEF* DUC = nullptr;
  TDM_FGEN_DEF* FGEN = nullptr;
  P25_MOD* p25_ = nullptr;
  PTC_MOD* ptc_ = nullptr;
  DMR_MOD* dmr_ = nullptr;
  DPMR_MOD* dpmr_ = nullptr;
  ARIBT98_MOD* arib_ = nullptr;
  NXDN_MOD* nxdn_ = nullptr;
  ARC_MOD* arc_ = nullptr;
  std::atomic<PacketStorageInterface*> storage_{nullptr};
  std::mutex mutex_;

  // The refill task: its wake count, stop flag and SPI descriptor.
  pthread_t thread_{};
  bool threadStarted_ = false;
  std::mutex wakeMutex_;
  std::condition_variable wakeCv_;
  unsigned wakeCount_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> taskRunning_{false};
  std::atomic<uint64_t> refills_{0};
  std::unique_ptr<platform::SpiPort> device_;
  std::mutex deviceMutex_;
};

extern std::atomic<C4FSK_MOD_INTERFACE*> g_C4fskModInterface;
