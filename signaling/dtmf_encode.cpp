/*
 * Implements the DTMF encoder. The constructor publishes the object as g_DtmfEncode, installs the
 * up-converter's level callbacks and starts the tone thread. That thread sleeps on the wake_
 * semaphore, then drains the digit queue: for each digit it sets the frequencies of generators 3
 * and 4, switches both on for the mark and off for the space. While the state is on and the queue
 * runs dry, it waits the idle gap and re-queues the message. Fields change only under mutex_.
 * Up-converter calls are made after the lock is released, and the notifying setters echo the
 * stored value to the peer.
 */
#include "signaling/dtmf_encode.h"

#include <cerrno>
#include <cmath>
#include <cstring>

#include "framework/dispatcher_tool.h"
#include "framework/log.h"
#include "framework/message.h"
#include "framework/thread.h"
#include "platform/sleeper.h"
#include "rf/mod_hooks.h"
#include "rf/upconverter.h"

// Set by the first constructor that finds it null and cleared only by that same object's
// destructor.
std::atomic<DTMFENCODE*> g_DtmfEncode{nullptr};

namespace {

// The line reported in the log when the tone thread cannot be started.
constexpr int kThreadAssertLine = 61;
constexpr uint64_t kSecondMicros = 1000000;

// The ":upconverter:dtmf:" commands use the notifying setters.
template <void (DTMFENCODE::*Setter)(float)>
void Forward(float level) {
  // A level command that arrives while no encoder is published is dropped.
  if (DTMFENCODE* d = g_DtmfEncode.load()) (d->*Setter)(level);
}

// Installed in the up-converter only by the published encoder's constructor and removed by its
// destructor.
const up::DtmfLevelOps kLevelOps = {
    &Forward<&DTMFENCODE::SetAmLowLevel>,
    &Forward<&DTMFENCODE::SetFmLowLevel>,
    &Forward<&DTMFENCODE::SetAmHighLevel>,
    &Forward<&DTMFENCODE::SetFmHighLevel>,
};

DISPATCHERTOOL Peer() { return DISPATCHERTOOL(DEST_PEER); }

struct DigitTones {
  float row;
  float column;
};

// Row and column tones of a digit; false for any other character.
bool TonesOf(char c, DigitTones* out) {
  static constexpr float kRows[4] = {697.0f, 770.0f, 852.0f, 941.0f};
  static constexpr float kColumns[4] = {1209.0f, 1336.0f, 1477.0f, 1633.0f};
  static constexpr char kKeys[4][5] = {"123A", "456B", "789C", "*0#D"};
  // strchr would match the terminating NUL of every key row, so '\0' is rejected before the
  // search.
  if (c == '\0') return false;
  for (int r = 0; r < 4; ++r) {
    // The match's offset within its row picks the column. For '6', found at index 2 of "456B" on
    // row 1, the pair is 770 Hz and 1477 Hz. Lower-case letters match nothing.
    const char* hit = std::strchr(kKeys[r], c);
    if (hit != nullptr) {
      *out = {kRows[r], kColumns[hit - kKeys[r]]};
      return true;
    }
  }
  return false;
}

// Clamps to 0..1000 ms, so a request of 1500 is stored as 1 000 000 µs and echoed as 1000.
int LimitMs(int ms) { return ms < 0 ? 0 : (ms > 1000 ? 1000 : ms); }

// Does nothing when no up-converter is published.
void BothTones(int on) {
  UPCONVERTER* u = g_Upconverter.load();
  if (u == nullptr) return;
  u->SetFgenState(DTMFENCODE::kLowTone, on);
  u->SetFgenState(DTMFENCODE::kHighTone, on);
}

}  // namespace

DTMFENCODE::DTMFENCODE() {
  sem_init(&wake_, 0, 0);
  DTMFENCODE* expected = nullptr;
  // A second encoder logs the assert and never becomes the global or installs the callbacks, but
  // it still starts its own tone thread.
  if (!g_DtmfEncode.compare_exchange_strong(expected, this)) {
    LogPrint(LOG_ERROR, "ASSERT err, %s:%d\n", "DTMFENCODE", __LINE__);
  } else {
    up::SetDtmfLevelOps(&kLevelOps);
  }
  // On failure threadStarted_ stays false, so the destructor neither posts nor joins.
  if (StartThread(&thread_, &DTMFENCODE::ToneThread, this, kPriorityService) != 0) {
    LogPrint(LOG_ERROR, "ASSERT err, %s:%d\n", "DTMFENCODE", kThreadAssertLine);
  } else {
    threadStarted_ = true;
  }
}

DTMFENCODE::~DTMFENCODE() {
  DTMFENCODE* self = this;
  // Clearing the global first stops Forward from reaching this object while it is taken apart.
  if (g_DtmfEncode.compare_exchange_strong(self, nullptr)) up::SetDtmfLevelOps(nullptr);
  stopping_.store(true);
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // With running_ at 0, the loop cannot re-queue the message after a sleep.
    running_ = 0;
  }
  if (threadStarted_) {
    // The post ends a sem_wait in progress. The loop checks stopping_ after each wait and sleep,
    // so the join returns once the current sleep ends.
    sem_post(&wake_);
    // The run gate may hold the thread: open it so that it sees the stop.
    if (!IsThreadRunning(GATE_DTMF_TONE)) thread_control_state(GATE_DTMF_TONE, 1);
    pthread_join(thread_, nullptr);
  }
  sem_destroy(&wake_);
}

void* DTMFENCODE::ToneThread(void* self) {
  static_cast<DTMFENCODE*>(self)->ToneLoop();
  return nullptr;
}

void DTMFENCODE::Wake() { sem_post(&wake_); }

// The caller holds mutex_. Characters are copied up to the first NUL, at most 20, so an empty
// message queues nothing.
void DTMFENCODE::AppendMessageLocked() {
  for (size_t i = 0; i < kMessageChars && message_[i] != '\0'; ++i) digits_.push_back(message_[i]);
}

void DTMFENCODE::ToneLoop() {
  while (!stopping_.load()) {
    // The thread is held here while its run gate is closed.
    WaitWhileStopped(GATE_DTMF_TONE);
    if (stopping_.load()) break;
    // The semaphore counts posts, so several wakes given while a burst plays lead to extra passes.
    // A pass that finds the queue empty with the state off does nothing.
    if (sem_wait(&wake_) != 0) continue;  // EINTR
    if (stopping_.load()) break;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      // An empty queue means this wake came from turning the state on, so the message starts the
      // burst. QueueDigit and OneShot have already filled the queue.
      if (digits_.empty()) {
        if (running_ == 0) continue;
        AppendMessageLocked();
      }
    }
    // Levels are pushed once per burst, because SetLevel applies them at once only while running
    // or while digits are queued.
    ApplyLevels();
    for (;;) {
      char c;
      uint64_t mark, space;
      {
        std::lock_guard<std::mutex> hold(mutex_);
        // The lock is taken per digit, so QueueDigit can add digits during playback.
        if (digits_.empty()) break;
        c = digits_.front();
        mark = static_cast<uint64_t>(markMicros_);
        space = static_cast<uint64_t>(spaceMicros_);
      }
      // A character without a tone pair takes no mark or space time but is still popped below.
      if (PlayDigit(c) != 0) {
        BothTones(1);
        platform::SleepMicros(mark);
        BothTones(0);
        platform::SleepMicros(space);
      }
      int idleSeconds = 0, idleMicros = 0;
      bool repeat;
      {
        std::lock_guard<std::mutex> hold(mutex_);
        // The digit leaves the queue only after it has played, so QueuedDigits counts the one
        // sounding.
        if (!digits_.empty()) digits_.pop_front();
        // Repeats only when this pop emptied the queue while the state is on.
        repeat = running_ != 0 && digits_.empty();
        idleSeconds = idleSeconds_;
        idleMicros = idleMicros_;
      }
      if (stopping_.load()) return;
      if (!repeat) continue;
      // The gap is slept one second at a time so that a stop or a state change is seen within a
      // second. An idle of 2.5 s gives two 1 s sleeps and then 500 000 µs. After a state break the
      // remainder is still slept.
      for (int s = 0; s < idleSeconds; ++s) {
        platform::SleepMicros(kSecondMicros);
        if (stopping_.load()) return;
        std::lock_guard<std::mutex> hold(mutex_);
        if (running_ == 0) break;
      }
      platform::SleepMicros(static_cast<uint64_t>(idleMicros));
      if (stopping_.load()) return;
      std::lock_guard<std::mutex> hold(mutex_);
      // The message is re-queued only if the state is still on, and the inner loop plays it
      // without a new wake.
      if (running_ != 0) AppendMessageLocked();
    }
  }
}

// ---- settings -------------------------------------------------------------------------------

void DTMFENCODE::SetStateQuiet(int state) {
  bool wake;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // A wake is posted only for a change from off to exactly 1. Any other nonzero value is stored
    // as 1 without waking the thread.
    wake = running_ == 0 && state == 1;
    running_ = state != 0 ? 1 : 0;
  }
  if (wake) Wake();
}

void DTMFENCODE::SetState(int state) {
  SetStateQuiet(state);
  // Echoes the stored 0 or 1, not the argument.
  Peer().SendMsg_1int(dtmf_code::kStateEcho, GetState());
}

int DTMFENCODE::GetState() {
  std::lock_guard<std::mutex> hold(mutex_);
  return running_;
}

void DTMFENCODE::SetMarkQuiet(int ms) {
  std::lock_guard<std::mutex> hold(mutex_);
  // Stored in microseconds. GetMark divides back, so 250 ms gives 250 000 µs and is read as 250.
  markMicros_ = LimitMs(ms) * 1000;
}

void DTMFENCODE::SetMark(int ms) {
  SetMarkQuiet(ms);
  Peer().SendMsg_1float(dtmf_code::kMarkEcho, static_cast<float>(GetMark()));
}

int DTMFENCODE::GetMark() {
  std::lock_guard<std::mutex> hold(mutex_);
  return markMicros_ / 1000;
}

void DTMFENCODE::SetSpaceQuiet(int ms) {
  std::lock_guard<std::mutex> hold(mutex_);
  spaceMicros_ = LimitMs(ms) * 1000;
}

void DTMFENCODE::SetSpace(int ms) {
  SetSpaceQuiet(ms);
  Peer().SendMsg_1float(dtmf_code::kSpaceEcho, static_cast<float>(GetSpace()));
}

int DTMFENCODE::GetSpace() {
  std::lock_guard<std::mutex> hold(mutex_);
  return spaceMicros_ / 1000;
}

void DTMFENCODE::SetMessageQuiet(const std::string& text) {
  std::lock_guard<std::mutex> hold(mutex_);
  // Clearing first and copying at most 20 characters leaves the last byte NUL. Longer text is cut
  // at 20 characters.
  std::memset(message_, 0, sizeof message_);
  std::strncpy(message_, text.c_str(), kMessageChars);
}

void DTMFENCODE::SetMessage(const std::string& text) {
  SetMessageQuiet(text);
  Peer().SendMsg_1string(dtmf_code::kMessageEcho, GetMessage().c_str());
}

std::string DTMFENCODE::GetMessage() {
  std::lock_guard<std::mutex> hold(mutex_);
  return std::string(message_);
}

void DTMFENCODE::SetIdle(float seconds) {
  std::lock_guard<std::mutex> hold(mutex_);
  // NaN or a negative value means no gap. Anything above 100 is held at 100 s.
  if (std::isnan(seconds) || seconds < 0.0f) {
    idleSeconds_ = 0;
    idleMicros_ = 0;
  } else if (seconds > 100.0f) {
    idleSeconds_ = 100;
    idleMicros_ = 0;
  } else {
    idleSeconds_ = static_cast<int>(seconds);
    // Whole milliseconds of the remainder, computed in double so that
    // 2.5004 keeps its 500 ms.
    const double rest = static_cast<double>(seconds) - idleSeconds_;
    // Sub-millisecond parts are dropped: 0.0015 s gives 0 s and 1 ms, stored as 1000 µs.
    idleMicros_ = static_cast<int>(rest * 1000.0) * 1000;
  }
}

float DTMFENCODE::GetIdle() {
  std::lock_guard<std::mutex> hold(mutex_);
  // Recombines the two parts: 2 s and 500 000 µs read as 2.5.
  return static_cast<float>(idleSeconds_ + idleMicros_ / 1e6);
}

// ---- levels ---------------------------------------------------------------------------------

void DTMFENCODE::SetLevel(Level which, float level, uint32_t echo) {
  // NaN is rejected without storing anything. Other values are clamped to 0..100.
  if (std::isnan(level)) {
    ERR_PRINT("DTMFENCODE level err: not a number\n");
    return;
  }
  const float limited = level < 0.0f ? 0.0f : (level > 100.0f ? 100.0f : level);
  bool apply;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    levels_[which] = limited;
    // When idle, the value is only stored; ApplyLevels pushes it before the next burst.
    apply = running_ != 0 || !digits_.empty();
  }
  UPCONVERTER* u = g_Upconverter.load();
  if (apply && u != nullptr) {
    const int tone = (which == FmLow || which == AmLow) ? kLowTone : kHighTone;
    const uint32_t type = u->GetType();
    // A level reaches the generator only when it matches the up-converter type: FM levels for type
    // 1, AM levels for type 0.
    if ((which == FmLow || which == FmHigh) && type == 1) u->SetFgenFmMod(tone, limited);
    if ((which == AmLow || which == AmHigh) && type == 0) u->SetFgenAmMod(tone, limited);
  }
  // Quiet setters pass 0 and send nothing. The echo carries the clamped value.
  if (echo != 0) Peer().SendMsg_1float(echo, limited);
}

void DTMFENCODE::ApplyLevels() {
  UPCONVERTER* u = g_Upconverter.load();
  if (u == nullptr) return;
  float l[4];
  {
    std::lock_guard<std::mutex> hold(mutex_);
    std::memcpy(l, levels_, sizeof l);
  }
  // Any nonzero type takes the FM pair and type 0 takes the AM pair.
  if (u->GetType() != 0) {
    u->SetFgenFmMod(kLowTone, l[FmLow]);
    u->SetFgenFmMod(kHighTone, l[FmHigh]);
  } else {
    u->SetFgenAmMod(kLowTone, l[AmLow]);
    u->SetFgenAmMod(kHighTone, l[AmHigh]);
  }
}

void DTMFENCODE::SetFmLowLevelQuiet(float level) { SetLevel(FmLow, level, 0); }
void DTMFENCODE::SetFmLowLevel(float level) { SetLevel(FmLow, level, dtmf_code::kFmLowEcho); }
void DTMFENCODE::SetAmLowLevelQuiet(float level) { SetLevel(AmLow, level, 0); }
void DTMFENCODE::SetAmLowLevel(float level) { SetLevel(AmLow, level, dtmf_code::kAmLowEcho); }
void DTMFENCODE::SetFmHighLevelQuiet(float level) { SetLevel(FmHigh, level, 0); }
void DTMFENCODE::SetFmHighLevel(float level) { SetLevel(FmHigh, level, dtmf_code::kFmHighEcho); }
void DTMFENCODE::SetAmHighLevelQuiet(float level) { SetLevel(AmHigh, level, 0); }
void DTMFENCODE::SetAmHighLevel(float level) { SetLevel(AmHigh, level, dtmf_code::kAmHighEcho); }

float DTMFENCODE::FmLowLevel() {
  std::lock_guard<std::mutex> hold(mutex_);
  return levels_[FmLow];
}
float DTMFENCODE::AmLowLevel() {
  std::lock_guard<std::mutex> hold(mutex_);
  return levels_[AmLow];
}
float DTMFENCODE::FmHighLevel() {
  std::lock_guard<std::mutex> hold(mutex_);
  return levels_[FmHigh];
}
float DTMFENCODE::AmHighLevel() {
  std::lock_guard<std::mutex> hold(mutex_);
  return levels_[AmHigh];
}

// ---- stored for the peer ---------------------------------------------------------------------

void DTMFENCODE::SetModeQuiet(int mode) {
  std::lock_guard<std::mutex> hold(mutex_);
  mode_ = mode;
}
void DTMFENCODE::SetMode(int mode) {
  SetModeQuiet(mode);
  Peer().SendMsg_1int(dtmf_code::kMode, mode);
}
int DTMFENCODE::GetMode() {
  std::lock_guard<std::mutex> hold(mutex_);
  return mode_;
}
void DTMFENCODE::SetTwistQuiet(double twist) {
  std::lock_guard<std::mutex> hold(mutex_);
  twist_ = twist;
}
void DTMFENCODE::SetTwist(double twist) {
  SetTwistQuiet(twist);
  Peer().SendMsg_1dbl(dtmf_code::kTwist, twist);
}
double DTMFENCODE::GetTwist() {
  std::lock_guard<std::mutex> hold(mutex_);
  return twist_;
}
void DTMFENCODE::SetTwistToneQuiet(double tone) {
  std::lock_guard<std::mutex> hold(mutex_);
  twistTone_ = tone;
}
void DTMFENCODE::SetTwistTone(double tone) {
  SetTwistToneQuiet(tone);
  Peer().SendMsg_1dbl(dtmf_code::kTwistTone, tone);
}
double DTMFENCODE::GetTwistTone() {
  std::lock_guard<std::mutex> hold(mutex_);
  return twistTone_;
}

// ---- digits ---------------------------------------------------------------------------------

void DTMFENCODE::KeyDown(char c) {
  ApplyLevels();
  // A character without a tone pair leaves both generators unchanged. KeyUp switches both off
  // regardless.
  if (PlayDigit(c) != 0) BothTones(1);
}

void DTMFENCODE::KeyUp() { BothTones(0); }

void DTMFENCODE::QueueDigit(char c) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // The tone thread plays the queue in order. While the state is on, the message is re-queued
    // only after the queue empties.
    digits_.push_back(c);
  }
  Wake();
}

void DTMFENCODE::OneShot() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Ignored while running, because the loop already repeats the message.
    if (running_ != 0) return;
    AppendMessageLocked();
  }
  Wake();
}

int DTMFENCODE::PlayDigit(char c) {
  DigitTones tones{};
  // Returns 1 even without an up-converter, so the loop still times the mark and space.
  if (!TonesOf(c, &tones)) {
    TRACE_PRINT("Invalid dtmf code %c\n", c);
    return 0;
  }
  if (UPCONVERTER* u = g_Upconverter.load()) {
    u->SetFgenFreq(kLowTone, tones.row);
    u->SetFgenFreq(kHighTone, tones.column);
  }
  return 1;
}

size_t DTMFENCODE::QueuedDigits() {
  std::lock_guard<std::mutex> hold(mutex_);
  return digits_.size();
}
