// SignalDecoder: what the signaling decoders share.
//
// A decoder owns a pool of 15 sample buffers that it attaches as a consumer
// of one FIFO capture owned by another service (the analog demodulator's
// audio or DCS capture, or the external audio input's). The owners announce
// their captures by message, as source ids (hardware/source_ids.h); an id
// that names no live capture is refused with a print. A decoder with two
// sources keeps one capture per slot (0 demodulated audio, 1 external audio)
// and a selector; the pool is attached to the selected slot's capture only,
// and leaves the capture it was on before it joins another one.
//
// The decode thread takes every filled buffer: while the decoder is off it
// frees it (the first one after decoding also clears the decoder's texts);
// while on it hands the samples to the concrete decoder. Turning a decoder on
// opens its thread's run gate and tells every other decoder to turn off, so
// that one decoder runs at a time; turning it off closes the gate.
//
// A concrete decoder supplies TakeSamples (copy what it needs from a block,
// before the buffer goes back), DecodeBlock and ClearWhileOff, starts the
// thread at the end of its constructor (StartDecoding) and stops it first
// thing in its destructor (StopDecoding).
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "framework/spool_data.h"

class PARAMETRIC_THREAD;

enum class DecoderKind { DTMF, TWO_TONE_SEQ, TONE_REMOTE, TONE_SEQUENTIAL, DCS };

// Sends the messages that turn every decoder but `kind` off: 0 under their
// state codes to this processor, and the state codes the peer shows to it.
void TurnOtherDecodersOff(DecoderKind kind);

struct DecoderSetup {
  const char* name;         // class name in texts ("DTMFDECODE")
  const char* takeError;    // printed when taking a filled buffer fails
  uint32_t takeErrorBits;   // LOG_ERROR or LOG_TRACE
  DecoderKind kind;
  int gate;                 // run gate of the decode thread
  int priority;
  uint32_t blockWords;      // words of one capture block
  int sources;              // capture slots: 1, or 2 with a selector
  float blockMs;            // the time one block counts for in the idle setting
  int defaultIdleBlocks = 25;
  const char* stateTrace = nullptr;   // "...::SetState %d\n", printed under the trace bit
  const char* sourceTrace = nullptr;  // "...::SetSource %d\n"
  const char* stateQueryTrace = nullptr;
  const char* sourceQueryTrace = nullptr;
};

// A short text shared between the decode thread and its readers.
class DecoderText {
 public:
  void Set(const std::string& text) {
    std::lock_guard<std::mutex> hold(mutex_);
    text_ = text;
  }
  std::string Get() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return text_;
  }
  void Clear() { Set(std::string()); }

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

class SignalDecoder {
 public:
  static constexpr uint32_t kPoolBuffers = 15;
  static constexpr uint64_t kRetryMicros = 1000000;
  static constexpr float kDefaultIdleSeconds = 1.0f;

  explicit SignalDecoder(const DecoderSetup& setup);
  // Detaches the pool and stops the thread if the concrete decoder has not.
  virtual ~SignalDecoder();
  SignalDecoder(const SignalDecoder&) = delete;
  SignalDecoder& operator=(const SignalDecoder&) = delete;

  const DecoderSetup& Setup() const { return setup_; }

  // 0 turns the decoder off, any other value on (the state then reads 1).
  virtual void SetState(int on);
  int GetStateQ() const;
  bool IsOn() const { return state_.load() != 0; }

  // Negative: 0 s and 0 blocks; else the seconds and the whole blocks in them.
  void SetIdle(float seconds);
  float GetIdle() const { return idleSeconds_.load(); }
  int IdleBlocks() const { return idleBlocks_.load(); }

  std::string GetMessage() const { return message_.Get(); }
  std::string GetLastMessage() const { return lastMessage_.Get(); }

  // A capture announced by message: `word` is its source id, 0 for none.
  // -1 (nothing changed) for an id that names no live capture.
  int SetSourceWord(int slot, uint32_t word);
  // A non-null handle goes into the slot and the selector is applied again;
  // null detaches the pool from the slot's capture and clears the slot.
  void SetSourceHandle(int slot, PARAMETRIC_THREAD* handle);
  // Selects slot 0 or 1; any other value leaves the pool detached.
  void SetSource(int selector);
  int GetSourceQ() const;
  // The capture the pool is attached to (null: none).
  PARAMETRIC_THREAD* Attached() const;

  SPOOL_DATA& Pool() { return pool_; }

  // One filled buffer, as the decode thread handles it (tests call it
  // directly on a decoder built without its thread).
  void HandleBuffer(uint32_t* buffer);

 protected:
  // Opens the run gate when the state goes from 0 to non-zero, closes it the
  // other way, and stores `value` as the state.
  void StoreState(int value);
  // The source selector, without a trace.
  int Selector() const;

  // Starts the decode thread (the end of the concrete constructor).
  void StartDecoding();
  // Detaches the pool and stops the decode thread; idempotent.
  void StopDecoding();

  // Copies what the decoder needs from a block of setup.blockWords words.
  virtual void TakeSamples(const uint32_t* words) = 0;
  // Decodes the samples taken (the buffer is already back in the pool).
  virtual void DecodeBlock() = 0;
  // The first block taken while off: the texts and the assembly state go.
  virtual void ClearWhileOff();

  DecoderText message_;
  DecoderText lastMessage_;

 private:
  static void* ThreadEntry(void* self);
  void Loop();
  void AttachLocked(PARAMETRIC_THREAD* handle);

  DecoderSetup setup_;
  SPOOL_DATA pool_;
  std::atomic<int> state_{0};
  std::atomic<float> idleSeconds_{kDefaultIdleSeconds};
  std::atomic<int> idleBlocks_;
  bool clearPending_ = true;  // decode thread only

  mutable std::mutex sourceMutex_;
  PARAMETRIC_THREAD* handles_[2] = {nullptr, nullptr};
  int selector_ = 0;
  PARAMETRIC_THREAD* attached_ = nullptr;

  pthread_t thread_{};
  bool threadStarted_ = false;
};
