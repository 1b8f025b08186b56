// TONE_SEQUENTIAL_ENCODE: a selective-calling code sent as one tone per code
// character, from one of 14 built-in tone sets or one of two user tables,
// with an optional frequency shift, on the modulation path or the audio
// path, timed by the FPGA tone sequencer (the TONE_SEQUENCE_ENCODER run
// pattern).
//
// Protocols 0..13 select the built-in sets, 14 and 15 user tables 0 and 1 of
// the running path. A hexadecimal digit plays its tone (frequency plus
// frequency x shift) for the table's duration followed by its pause; any
// other character is a silent step of tone 0's duration followed by the
// path's gap. The lead-in lengthens the first step.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "signaling/tone_sequence.h"

namespace tone_sequential_code {
constexpr uint32_t kModProtocol = 0x1000090;
constexpr uint32_t kModProtocolEcho = 0x1000091;
constexpr uint32_t kModCode = 0x1000092;
constexpr uint32_t kModCodeEcho = 0x1000093;
constexpr uint32_t kModShift = 0x1000094;
constexpr uint32_t kModShiftEcho = 0x1000095;
constexpr uint32_t kAfProtocol = 0x1000096;
constexpr uint32_t kAfProtocolEcho = 0x1000097;
constexpr uint32_t kAfCode = 0x1000098;
constexpr uint32_t kAfCodeEcho = 0x1000099;
constexpr uint32_t kAfShift = 0x100009A;
constexpr uint32_t kAfShiftEcho = 0x100009B;
constexpr uint32_t kAmLevel = 0x100009C;
constexpr uint32_t kAmLevelEcho = 0x100009D;
constexpr uint32_t kFmLevel = 0x100009E;
constexpr uint32_t kFmLevelEcho = 0x100009F;
constexpr uint32_t kAfLevel = 0x10000A0;
constexpr uint32_t kAfLevelEcho = 0x10000A1;
constexpr uint32_t kModRun = 0x10000A2;
constexpr uint32_t kModRunState = 0x10000A3;
constexpr uint32_t kAfRun = 0x10000A4;
constexpr uint32_t kAfRunState = 0x10000A5;
constexpr uint32_t kModUserFreq = 0x10000A6;
constexpr uint32_t kModUserFreqEcho = 0x10000A7;
constexpr uint32_t kModUserDur = 0x10000A8;
constexpr uint32_t kModUserDurEcho = 0x10000A9;
constexpr uint32_t kModUserPause = 0x10000AA;
constexpr uint32_t kModUserPauseEcho = 0x10000AB;
constexpr uint32_t kAfUserFreq = 0x10000AC;
constexpr uint32_t kAfUserFreqEcho = 0x10000AD;
constexpr uint32_t kAfUserDur = 0x10000AE;
constexpr uint32_t kAfUserDurEcho = 0x10000AF;
constexpr uint32_t kAfUserPause = 0x10000B0;
constexpr uint32_t kAfUserPauseEcho = 0x10000B1;
constexpr uint32_t kAfGap = 0x10000B2;
constexpr uint32_t kModGap = 0x10000B3;
constexpr uint32_t kSpare = 0x10000B4;
constexpr uint32_t kLeadIn = 0x10000B5;
}  // namespace tone_sequential_code

// One built-in tone set: frequencies by tone index 0..15 and the duration of
// every tone (ms); its pauses are 0.
struct ToneSet {
  float hz[16];
  int ms;
};
constexpr int kBuiltInToneSets = 14;
// The set of protocol 0..13 (protocol 0's outside that range).
const ToneSet& BuiltInToneSet(int protocol);
// Tone index 0..15 of a code character; -1 when it is not a hexadecimal digit.
int ToneIndexOf(char c);

class TONE_SEQUENTIAL_ENCODE : public TONE_SEQUENCE_ENCODER {
 public:
  static constexpr int kMaxProtocol = 15;
  static constexpr size_t kCodeChars = 40;
  static constexpr float kMaxHz = 20000.0f;
  static constexpr int kMaxUserMs = 1000;
  static constexpr int kMaxTimingMs = 10000;
  static constexpr int kTablesTones = 64;  // table x 32 + path x 16 + tone
  enum UserPath : int { kUserAudio = 0, kUserModulation = 1 };

  TONE_SEQUENTIAL_ENCODE();
  ~TONE_SEQUENTIAL_ENCODE() override;

  void SetModProtocolQuiet(int protocol) { StoreProtocol(mod_, protocol); }
  void SetModProtocol(int protocol);
  void SetModCodeQuiet(const std::string& code) { StoreCode(mod_, code); }
  void SetModCode(const std::string& code);
  void SetModFreqShiftQuiet(float percent) { StoreShift(mod_, percent); }
  void SetModFreqShift(float percent);
  void SetAfProtocolQuiet(int protocol) { StoreProtocol(af_, protocol); }
  void SetAfProtocol(int protocol);
  void SetAfCodeQuiet(const std::string& code) { StoreCode(af_, code); }
  void SetAfCode(const std::string& code);
  void SetAfFreqShiftQuiet(float percent) { StoreShift(af_, percent); }
  void SetAfFreqShift(float percent);
  void SetAmLevel(float percent);
  void SetFmLevel(float khz);
  void SetAfLevel(float volts);

  // User tables: table 0 or 1, path kUserModulation or kUserAudio, tone 0..15.
  // Other tables, paths or tones are refused with a print (false).
  bool SetUserFreqQuiet(int table, int path, int tone, float hz);
  void SetUserFreq(int table, int path, int tone, float hz);
  bool SetUserDurQuiet(int table, int path, int tone, int ms);
  void SetUserDur(int table, int path, int tone, int ms);
  bool SetUserPauseQuiet(int table, int path, int tone, int ms);
  void SetUserPause(int table, int path, int tone, int ms);
  float GetUserFreq(int table, int path, int tone) const;
  int GetUserDur(int table, int path, int tone) const;
  int GetUserPause(int table, int path, int tone) const;

  // The timing values (0..10000 ms, no echo).
  void SetAfGap(int ms) { afGapMs_.store(Limit(ms, 0, kMaxTimingMs)); }
  void SetModGap(int ms) { modGapMs_.store(Limit(ms, 0, kMaxTimingMs)); }
  void SetSpare(int ms) { spareMs_.store(Limit(ms, 0, kMaxTimingMs)); }
  void SetLeadIn(int ms) { leadInMs_.store(Limit(ms, 0, kMaxTimingMs)); }
  int GetAfGap() const { return afGapMs_.load(); }
  int GetModGap() const { return modGapMs_.load(); }
  int GetSpare() const { return spareMs_.load(); }
  int GetLeadIn() const { return leadInMs_.load(); }

  int GetModProtocol() const { return mod_.protocol.load(); }
  int GetAfProtocol() const { return af_.protocol.load(); }
  std::string GetModCode();
  std::string GetAfCode();
  // Percent: 100 x the stored fraction.
  float GetModFreqShift() const { return mod_.shift.load() * 100.0f; }
  float GetAfFreqShift() const { return af_.shift.load() * 100.0f; }

  // Index into the user arrays; -1 for a table, path or tone out of range.
  static int UserIndex(int table, int path, int tone);

 protected:
  void LoadSteps(int runMode) override;

 private:
  struct Path {
    std::atomic<int> protocol{0};
    std::string code;  // under codeMutex_
    std::atomic<float> shift{0.0f};
  };
  int StoreProtocol(Path& path, int protocol);
  std::string StoreCode(Path& path, const std::string& code);
  float StoreShift(Path& path, float percent);
  int CheckedUserIndex(int table, int path, int tone) const;

  Path mod_;
  Path af_;
  std::mutex codeMutex_;
  std::atomic<float> userHz_[kTablesTones] = {};
  std::atomic<int> userMs_[kTablesTones] = {};
  std::atomic<int> userPauseMs_[kTablesTones] = {};
  std::atomic<int> afGapMs_{0};
  std::atomic<int> modGapMs_{0};
  std::atomic<int> spareMs_{0};
  std::atomic<int> leadInMs_{0};
};

extern std::atomic<TONE_SEQUENTIAL_ENCODE*> g_ToneSequentialEncode;
