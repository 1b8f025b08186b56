// DMR_MOD: the DMR four-level FSK transmit modulator (4800 symbols/s).
//
// Every call writes whole 30 ms slot blocks of 288 bits (9 words) to the
// up-converter's symbol FIFO: the mobile-station voice superframe (bursts A
// to F with the voice sync, the EMB and the embedded link control), stored
// test superframes, base-station idle bursts with CACH and slot type, and
// sync test slots. Apart from the idle bursts each call writes its slot block
// twice (60 ms); the up-converter's DMR burst timing keys the carrier for
// one slot window per period, so one of the two goes on air.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "digital/mod/mod_4fsk.h"
#include "dsp/fec_codes.h"

// The burst window and period as the up-converter takes them: float seconds
// that it truncates to ticks of 1/50000 s. The ticks are the milliseconds'
// nearest (the default period of 59.99999 ms is 3000 ticks, the 60 ms of
// symbols each burst carries: a period one tick short would slide the burst
// window 20 us a burst off the symbols); the value handed over is the middle
// of that tick, because float seconds at the tick itself can fall short of it
// (20 ms would give 999 ticks).
float DmrWindowSeconds(float ms);

class DMR_MOD : public PlayingMod4fsk {
 public:
  static constexpr int kSlotWords = 9;
  static constexpr int kPacketBytes = 36;
  static constexpr int kTableWords = 50;
  static constexpr int kIdleWords = 36;
  static constexpr uint16_t kScaling = 28000;
  static constexpr unsigned kRefill = 14;
  static constexpr unsigned kIdleRefill = 29;
  static constexpr int kIdleCode = 6;
  static constexpr int kPlaybackPattern = 4;
  static constexpr uint64_t kMsVoiceSync = 0x7F7D5DD57DFDull;
  static constexpr uint64_t kMsDataSync = 0xD5D7F77FD757ull;
  static constexpr uint64_t kBsDataSync = 0xDFF57D75DF5Dull;
  static constexpr uint32_t kMsgSignalType = 0x200D;
  static constexpr uint32_t kFifoErrorFlag = kC4fskFifoErrorFlag;

  explicit DMR_MOD(const ModParams& params);
  ~DMR_MOD() override;

  void DumpCoeffs() override {}
  void SetPattern(int pattern) override;
  int GetPattern() override;
  void generate_pattern() override;
  int GetDmrPriority() override { return priority_; }
  void SetDmrEmergency(int on) override;
  void SetDmrPriority(int priority) override;
  int GetDmrEmergency() override { return emergency_; }
  void set_color_code(int code) override;
  void SetChanId(uint32_t id) override;
  int GetChanId() override;
  void SetDmrUnitId(uint32_t id) override;
  int GetDmrUnitId() override;
  void SetDelay(float ms) override;
  float GetDelay() override { return static_cast<float>(delay_); }
  void set_duty(float ms) override;
  void set_period(float ms) override;
  void ScaleCoeffs(float factor) override;
  void RestartAfterEmptyRun() override;

  int getProtocol() override { return 1; }
  std::string getProtocolName() override { return "DMR"; }
  double getPacketDuration() override { return 0.03; }
  int startPlayback() override;

  // The words of the last generate_pattern (9 or 18).
  const uint32_t* LastBlock() const { return block_; }
  int LastBlockWords() const { return lastWords_; }
  int BurstIndex() const { return static_cast<int>(burstIndex_); }
  uint16_t ColourCode() const { return colourCode_; }
  const std::array<uint16_t, 3>& Destination() const { return dest_; }
  const std::array<uint16_t, 3>& Source() const { return source_; }
  const std::array<uint32_t, 4>& Fragments() const { return fragments_; }
  bool FirstFrame() const { return firstFrame_.load(); }
  bool Switching() const { return switching_.load(); }
  float Duty() const { return duty_; }
  float Period() const { return period_; }

  // The nine link-control octets of the current settings.
  std::array<uint8_t, 9> LinkControl() const;
  // (sum of the octets) mod 31.
  static uint32_t LcChecksum(const std::array<uint8_t, 9>& lc);
  // The four 32-bit fragments of the embedded link control.
  static std::array<uint32_t, 4> EncodeEmbeddedLc(const std::array<uint8_t, 9>& lc);
  // The 16-bit EMB of a colour code, privacy indicator and LCSS.
  static uint32_t Emb(uint32_t colourCode, uint32_t pi, uint32_t lcss);
  // The 20-bit slot type of a colour code and data type.
  static uint32_t SlotType(uint32_t colourCode, uint32_t dataType);
  // The stored superframes (50 words each): table A, and B with 13 bits inverted.
  static const uint32_t* TableA();
  static const uint32_t* TableB();
  // The four base-station idle blocks (kIdleWords words).
  static const uint32_t* IdleTable();
  // The 72-bit test vocoder frame (three words, the last one's top byte used).
  static const uint32_t* TestFrame();
  // The 48 centre bits of the voice burst at the burst index; true unless the
  // index lies outside 0..5. Burst A re-encodes the link control first.
  bool createVoiceMidburst(uint64_t* middle);

 private:
  // A read position in a word table (bit 31 of a word first).
  struct Cursor {
    uint32_t word = 0;
    int32_t bit = 31;
  };
  uint32_t NextBit(const uint32_t* table, uint32_t words, uint32_t lastBitIndex, int32_t resumeBit);
  void WriteSlot(const uint32_t* slot, int copies);
  void FirstFrameStart();
  void RestartBurstTiming();
  // One frame of the current pattern (or playback) into the symbol FIFO.
  void BuildFrame();
  void VoiceBurst(const uint32_t* vocoder);
  void StoredBurst(const uint32_t* table);
  void IdleBurst();
  void SyncTestSlot(uint64_t sync);
  void PlaybackFrame();
  void SendSignalType(uint32_t burst);

  double delay_ = 32.8;      // ms
  float duty_ = 31.5f;       // ms
  float period_ = 59.99999f;  // ms
  std::atomic<bool> firstFrame_{true};
  uint16_t colourCode_ = 14;
  uint32_t dataType_ = 9;
  Cursor cursor_;
  uint16_t pf_ = 0;
  uint16_t flco_ = 0;
  uint16_t fid_ = 0;
  uint16_t serviceOptions_ = 0;
  uint16_t emergency_ = 0;
  uint16_t priority_ = 0;
  std::array<uint16_t, 3> dest_{0x00, 0xEF, 0x33};
  std::array<uint16_t, 3> source_{0xFF, 0xFF, 0x38};
  uint16_t pi_ = 0;
  std::array<uint16_t, 5> lcss_{1, 3, 3, 2, 0};
  uint32_t burstIndex_ = 0;
  std::array<uint32_t, 4> fragments_{};
  std::unique_ptr<FEC_CODES> fec_;
  std::atomic<bool> switching_{false};
  std::atomic<bool> patternSet_{false};
  std::array<uint16_t, 24> edgeBits_{};
  uint32_t block_[2 * kSlotWords] = {};
  int lastWords_ = 0;
};
