// DTMFENCODE: the DTMF encoder on the modulation path.
//
// The row tone of a digit goes to the up-converter's tone generator 3, the
// column tone to generator 4. Digits come from a message of up to 20
// characters (played once, or repeated with an idle gap while the state is
// on), from single queued digits, and from key-down / key-up pairs. A tone
// thread (run gate 20) times marks, spaces and idle gaps through the
// platform sleeper.
//
// Setters come in pairs: the quiet one applies a value that arrived as a bus
// message; the notifying one applies it and echoes it to the peer. Every
// field and the digit queue are guarded by one mutex; the up-converter is
// called outside it.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

constexpr int GATE_DTMF_TONE = 20;

namespace dtmf_code {
constexpr uint32_t kKeyDown = 0x100001D;
constexpr uint32_t kKeyUp = 0x100001E;
constexpr uint32_t kQueueDigit = 0x100001F;
constexpr uint32_t kState = 0x1000020;
constexpr uint32_t kStateEcho = 0x1000021;
constexpr uint32_t kMessage = 0x1000022;
constexpr uint32_t kMessageEcho = 0x1000023;
constexpr uint32_t kMark = 0x1000024;
constexpr uint32_t kMarkEcho = 0x1000025;
constexpr uint32_t kSpace = 0x1000026;
constexpr uint32_t kSpaceEcho = 0x1000027;
constexpr uint32_t kIdle = 0x1000028;
constexpr uint32_t kOneShot = 0x1000029;
constexpr uint32_t kFmLow = 0x100002A;
constexpr uint32_t kFmLowEcho = 0x100002B;
constexpr uint32_t kAmLow = 0x100002C;
constexpr uint32_t kAmLowEcho = 0x100002D;
constexpr uint32_t kFmHigh = 0x100002E;
constexpr uint32_t kFmHighEcho = 0x100002F;
constexpr uint32_t kAmHigh = 0x1000031;
constexpr uint32_t kAmHighEcho = 0x1000032;
constexpr uint32_t kMode = 0x100008C;
constexpr uint32_t kTwist = 0x100008D;
constexpr uint32_t kTwistTone = 0x100008E;
}  // namespace dtmf_code

class DTMFENCODE {
 public:
  static constexpr int kLowTone = 3;
  static constexpr int kHighTone = 4;
  static constexpr size_t kMessageChars = 20;

  DTMFENCODE();
  // Stops and joins the tone thread (it ends after the wait in progress).
  ~DTMFENCODE();
  DTMFENCODE(const DTMFENCODE&) = delete;
  DTMFENCODE& operator=(const DTMFENCODE&) = delete;

  void SetStateQuiet(int state);
  void SetState(int state);
  int GetState();
  void SetMarkQuiet(int ms);
  void SetMark(int ms);
  int GetMark();
  void SetSpaceQuiet(int ms);
  void SetSpace(int ms);
  int GetSpace();
  void SetMessageQuiet(const std::string& text);
  void SetMessage(const std::string& text);
  std::string GetMessage();
  void SetIdle(float seconds);
  float GetIdle();

  void SetFmLowLevelQuiet(float level);
  void SetFmLowLevel(float level);
  void SetAmLowLevelQuiet(float level);
  void SetAmLowLevel(float level);
  void SetFmHighLevelQuiet(float level);
  void SetFmHighLevel(float level);
  void SetAmHighLevelQuiet(float level);
  void SetAmHighLevel(float level);
  float FmLowLevel();
  float AmLowLevel();
  float FmHighLevel();
  float AmHighLevel();

  void SetModeQuiet(int mode);
  void SetMode(int mode);
  int GetMode();
  void SetTwistQuiet(double twist);
  void SetTwist(double twist);
  double GetTwist();
  void SetTwistToneQuiet(double tone);
  void SetTwistTone(double tone);
  double GetTwistTone();

  // Holds a digit's tone pair on generators 3 and 4 until KeyUp.
  void KeyDown(char c);
  void KeyUp();
  void QueueDigit(char c);
  // Plays the message once; does nothing while running.
  void OneShot();
  // Sets the frequencies of generators 3 and 4 for a digit: 1, or 0 for a
  // character that is not a digit (nothing written).
  int PlayDigit(char c);

  // Digits waiting in the queue (tests and reports).
  size_t QueuedDigits();
  // The tone thread (tests tell its waits from other threads' by it).
  pthread_t ToneThreadHandle() const { return thread_; }

 private:
  enum Level { FmLow, FmHigh, AmLow, AmHigh };
  static void* ToneThread(void* self);
  void ToneLoop();
  void SetLevel(Level which, float level, uint32_t echo);
  void ApplyLevels();
  void AppendMessageLocked();
  void Wake();

  pthread_t thread_{};
  bool threadStarted_ = false;
  sem_t wake_;
  std::atomic<bool> stopping_{false};

  std::mutex mutex_;
  int running_ = 0;
  int markMicros_ = 0;
  int spaceMicros_ = 0;
  char message_[kMessageChars + 1] = {};
  int idleSeconds_ = 0;
  int idleMicros_ = 0;
  float levels_[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  int mode_ = 0;
  double twist_ = 0.0;
  double twistTone_ = 0.0;
  std::deque<char> digits_;
};

extern std::atomic<DTMFENCODE*> g_DtmfEncode;
