// MOD_4FSK: the common base of the digital transmit modulators, and the
// player block that the packet-playing modulators share.
//
// A modulator turns a test pattern, or recorded packets, into four-level FSK
// symbols packed 16 to a 32-bit word (first symbol in bits 31-30) and writes
// them to the up-converter's symbol FIFO. The transmit front end reaches every
// protocol setting through the virtual operations below without knowing the
// protocol; an operation a protocol does not offer keeps the base behaviour.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "digital/mod/o153.h"
#include "digital/rx/packet_player_interface.h"

class TDM_DUC_DEF;

// Construction block of a modulator: the up-converter node that receives its
// symbols and settings (null in tests that only look at the words).
struct ModParams {
  TDM_DUC_DEF* duc = nullptr;
};

class MOD_4FSK {
 public:
  static constexpr int kImageWords = 117;
  using PatternImage = std::array<uint32_t, kImageWords>;

  explicit MOD_4FSK(const ModParams& params);
  virtual ~MOD_4FSK();
  MOD_4FSK(const MOD_4FSK&) = delete;
  MOD_4FSK& operator=(const MOD_4FSK&) = delete;

  virtual void SetNxdnRate(int /*rate*/) {}
  virtual void SetPtcRate(int /*rate*/) {}
  virtual void DumpCoeffs() {}
  virtual void SetPattern(int /*pattern*/) {}
  virtual int GetPattern() { return -1; }
  virtual void SetCallId(const char* /*text*/) {}
  virtual void GetCalledId(char* out);
  virtual void SetUnitId(const char* /*text*/) {}
  virtual void GetCallingId(char* out);
  virtual void SetCallId(uint32_t /*id*/) {}
  virtual uint32_t GetCalledId() { return 0; }
  virtual void SetUnitId(uint32_t /*id*/) {}
  virtual uint32_t GetCallingId() { return 0; }
  virtual void SetCommsFormat(int /*format*/) {}
  virtual int GetCommsFormat() { return -1; }
  virtual void SetEmergencyPriority(int /*value*/) {}
  virtual int GetEmergencyPriority() { return -1; }
  virtual void SetChannelCode(int /*code*/) {}
  virtual int GetChannelCode() { return -1; }
  virtual void generate_pattern();
  virtual void SetNac(int /*nac*/) {}
  virtual void SetTgId(uint32_t /*id*/) {}
  virtual int GetTgId() { return -1; }
  virtual void SetP25UnitId(uint32_t /*id*/) {}
  virtual int GetP25UnitId() { return -1; }
  virtual void SetP25Priority(int /*priority*/) {}
  virtual int GetP25Priority() { return -1; }
  virtual int GetDmrPriority() { return -1; }
  virtual void SetP25Emergency(int /*on*/) {}
  virtual void SetDmrEmergency(int /*on*/) {}
  virtual void SetDmrPriority(int /*priority*/) {}
  virtual int GetP25Emergency() { return -1; }
  virtual int GetDmrEmergency() { return -1; }
  virtual void set_color_code(int /*code*/) {}
  virtual void SetChanId(uint32_t /*id*/) {}
  virtual int GetChanId() { return -1; }
  virtual void SetDmrUnitId(uint32_t /*id*/) {}
  virtual int GetDmrUnitId() { return -1; }
  virtual void SetDelay(float /*ms*/) {}
  virtual float GetDelay() { return 0.0f; }
  virtual void set_duty(float /*ms*/) {}
  virtual void set_period(float /*ms*/) {}
  virtual void ScaleCoeffs(float /*factor*/) {}
  // The symbol FIFO ran empty (its error flag): the FIFO is stopped, its
  // flags cleared, a pre-fill of the refill count written into it while it
  // stands, and it runs again. Called by the refill task after a refill.
  virtual void RestartAfterEmptyRun();

  // Symbol-deviation levels: the shadow and the up-converter's map.
  int SetSymbol0Map(uint16_t level) { return SetSymbolMap(0, level); }
  int SetSymbol1Map(uint16_t level) { return SetSymbolMap(1, level); }
  int SetSymbol2Map(uint16_t level) { return SetSymbolMap(2, level); }
  int SetSymbol3Map(uint16_t level) { return SetSymbolMap(3, level); }
  int GetSymbol0Map() { return GetSymbolMap(0); }
  int GetSymbol1Map() { return GetSymbolMap(1); }
  int GetSymbol2Map() { return GetSymbolMap(2); }
  int GetSymbol3Map() { return GetSymbolMap(3); }
  uint16_t SymbolMapShadow(int index) const { return symbolMap_[index & 3]; }

  static constexpr int kFilterTaps = 130;

  int DebugStages = 0;
  std::atomic<uint8_t> running{0};
  std::atomic<int> errorCount{0};

  int SymbolRate() const { return symbolRate_; }
  unsigned GetBuffs() const { return refillCount_; }
  void SetBuffs(unsigned n) { refillCount_ = n; }
  TDM_DUC_DEF* Duc() const { return duc_; }
  // This modulator's own pattern image (nothing outside the modulator writes it).
  const PatternImage& Image() const { return image_; }
  // The pattern code SetPattern chose.
  int InternalPattern() const { return pattern_; }
  // The read position in the O.153 sequence.
  int PnWord() const { return pn9_.Word(); }
  int PnBit() const { return pn9_.Bit(); }

 protected:
  int SetSymbolMap(int index, uint16_t level);
  int GetSymbolMap(int index);
  // Loads the four levels, index 0 to 3.
  void LoadSymbolMap(int16_t l0, int16_t l1, int16_t l2, int16_t l3);
  // The words go to the up-converter's symbol FIFO.
  static void WriteSymbolFifo(const uint32_t* words, uint32_t count);
  // Loads the 130 resampling filter coefficients into the up-converter.
  void LoadFilterCoeffs(const int32_t* coeffs);
  // Loads each coefficient of the table x factor, truncated toward zero (the
  // table itself stays, so factors do not compound). A factor that is not
  // finite or whose size exceeds 1e5 (32-bit overflow) is refused.
  void LoadScaledFilterCoeffs(const char* className, const int32_t* table, float factor);
  // Fills `count` words with the O.153 sequence from where it stands (the
  // stream runs on across calls and pattern changes).
  void FillPn9Words(const char* className, uint32_t* words, int count);

  int pattern_ = 0;
  TDM_DUC_DEF* duc_ = nullptr;
  std::array<uint16_t, 4> symbolMap_{};
  int symbolRate_ = 4800;
  unsigned refillCount_ = 0;
  PatternImage image_{};
  o153::Reader pn9_;
};

// The player block of a packet-playing modulator: storage, playing flag under
// its own mutex, first-packet flag and the pattern saved at the start.
class PacketPlayerBlock {
 public:
  explicit PacketPlayerBlock(const char* className) : className_(className) {}

  void UseStorage(PacketStorageInterface* storage);
  PacketStorageInterface* Storage() const { return storage_.load(); }

  // Saves the current pattern and, with a storage set, starts playing; with
  // sendSwitch the transmit service is then asked (message 0x80209
  // {protocol, 4}) to switch this modulator to its playback pattern. Always 0.
  int Start(int currentPattern, bool sendSwitch, uint32_t protocol);
  int Stop();
  bool Playing();
  int SavedPattern();

  // While playing with a storage: clears size bytes of buffer (unless
  // clearFirst is false), fills them with the next packet (a short or missing
  // packet leaves zeros, or what the buffer held) and returns true. The
  // playing flag is read under the mutex, which is released before the
  // storage is called (the storage may stop playback from inside).
  bool Fetch(uint8_t* buffer, unsigned size, bool clearFirst = true);
  // Fetch into a byte buffer of `size`, then its first `count` words, most
  // significant byte first.
  bool FetchWords(uint32_t* words, int count, uint8_t* buffer, unsigned size);

 private:
  const char* className_;
  std::atomic<PacketStorageInterface*> storage_{nullptr};
  std::mutex mutex_;
  bool playing_ = false;
  bool firstSent_ = false;
  int savedPattern_ = 0;
};

// The base of the modulators that play recorded packets: the player block and
// the player operations that are the same for every protocol.
class PlayingMod4fsk : public MOD_4FSK, public PacketPlayerInterface {
 public:
  PlayingMod4fsk(const ModParams& params, const char* className) : MOD_4FSK(params), player_(className) {}

  void usePacketStorageInterface(PacketStorageInterface* storage) override { player_.UseStorage(storage); }
  int stopPlayback() override { return player_.Stop(); }
  bool Playing() { return player_.Playing(); }

 protected:
  // Starts playing from the current pattern; unless that is already
  // `playbackPattern`, the transmit service is asked to switch to it.
  int StartPlayingFrom(int playbackPattern, uint32_t protocol) {
    const int user = GetPattern();
    return player_.Start(user, user != playbackPattern, protocol);
  }

  PacketPlayerBlock player_;
};

// The symbol FIFO register of the up-converter.
inline constexpr uint32_t kC4fskFifoAddress = 0x29D0001Cu;
// The symbol FIFO's error flag in its control word: the up-converter's clock
// found the FIFO empty.
inline constexpr uint32_t kC4fskFifoErrorFlag = 1u << 3;
// The transmit service's pattern message {protocol, pattern}.
inline constexpr uint32_t kMsgTxSetPattern = 0x80209u;
