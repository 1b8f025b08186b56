// TONE_SEQUENTIAL_DECODE: the tone sequential decoder.
//
// Turns a sequence of single tones into a text of symbols '0'..'9', 'a'..'f'.
// Each 40 ms block (every second word of 2048) gives the frequency of its
// strongest tone, as the two-tone sequential decoder measures it; the
// frequency is classified against the windows of the selected tone set
// (protocols 0..13: fixed windows two bins wide around each nominal tone;
// 14 and 15: windows of whole bins around user table 0's or 1's tones of the
// selected path). A new symbol is appended to the message, which goes to the
// peer (0x10000B9); a tone held over several blocks counts once, and more
// than 80 ms without a symbol appends a '-'. After 21 symbols the message
// index wraps to 0.
#pragma once

#include <atomic>
#include <cstdint>

#include "signaling/tone_decoder.h"

constexpr int GATE_TONE_SEQUENTIAL_DECODE = 94;

class TONE_SEQUENTIAL_DECODE final : public ToneDecoder {
 public:
  static constexpr int kBlockMs = 40;
  static constexpr int kSeparatorMs = 80;
  static constexpr int kMessageSymbols = 21;
  static constexpr int kUserProtocol0 = 14;  // user table 0; 15: user table 1
  static constexpr float kMaxHz = 20000.0f;
  static constexpr int kMaxUserMs = 1000;

  // `startThread`: false only in tests that hand the decoder blocks themselves.
  explicit TONE_SEQUENTIAL_DECODE(bool startThread = true);
  ~TONE_SEQUENTIAL_DECODE() override;

  // Stores the state as passed (non-zero is on); only 1 turns the other
  // decoders off. No echo.
  void SetState(int state) override;
  // The protocol index, 0..15 (any other value classifies nothing).
  void SetProtocol(int protocol) { protocol_.store(protocol); }
  int GetProtocol() const { return protocol_.load(); }
  // The decoder's copy of the user tables: table 0 or 1, path 1 (modulation)
  // or 0 (audio), tone 0..15. Others are ignored with a print.
  void SetUserFrequency(int table, int path, int tone, float hz);
  void SetUserDuration(int table, int path, int tone, int ms);
  void SetUserPause(int table, int path, int tone, int ms);
  float GetUserFrequency(int table, int path, int tone) const;
  int GetUserDuration(int table, int path, int tone) const;
  int GetUserPause(int table, int path, int tone) const;
  // The message is emptied before the next block is classified.
  void ClearMessage() { clearRequest_.store(true); }

  // The symbol 0..15 of a measured frequency, -1 for none.
  int run_decode(float hz) const;

 protected:
  void DecodeBlock() override;
  void ClearWhileOff() override;
  void ToneEnded(const tone_analysis::ToneTimer::Ended&) override {}

 private:
  static constexpr int kUserEntries = 64;  // table x 32 + path x 16 + tone
  int UserEntry(int table, int path, int tone) const;
  int UserSymbol(int table, float hz) const;
  void Publish();

  std::atomic<int> protocol_{0};
  std::atomic<float> userHz_[kUserEntries] = {};
  std::atomic<int> userMs_[kUserEntries] = {};
  std::atomic<int> userPauseMs_[kUserEntries] = {};
  std::atomic<bool> clearRequest_{false};

  // Decode thread only.
  char text_[kMessageSymbols + 1] = {};
  int index_ = 0;
  int gapMs_ = 0;
  bool separated_ = false;
  int previous_ = -1;
};

extern std::atomic<TONE_SEQUENTIAL_DECODE*> g_ToneSequentialDecode;
