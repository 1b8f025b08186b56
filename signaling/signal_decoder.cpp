/*
 * Implements the base shared by the tone decoders. A capture source fills a buffer pool, and a
 * decode thread takes each filled buffer. While the decoder is on, the thread passes the samples
 * to the subclass's TakeSamples and DecodeBlock. Once the decoder turns off, it clears the
 * messages a single time. Turning one decoder on sends state 0 for the other decoders locally and
 * to the peer. Source handles and the pool's attachment to a capture are guarded by sourceMutex_,
 * while the atomic state opens and closes the thread's run gate.
 */
#include "signaling/signal_decoder.h"

#include "framework/dispatcher_tool.h"
#include "framework/finite_number.h"
#include "framework/log.h"
#include "framework/message.h"
#include "framework/thread.h"
#include "hardware/parametric_master.h"
#include "hardware/source_ids.h"
#include "platform/sleeper.h"
#include "signaling/decoder_codes.h"

namespace {

// Who hears what when a decoder is turned on: 0 under these codes.
struct OffMessages {
  DecoderKind kind;
  uint32_t local[4];
  uint32_t peer[2];
};

constexpr uint32_t kDtmfState = cmd::SIGNALING_DTMF_DECODE_STATE;
constexpr uint32_t kDcsState = cmd::SIGNALING_DCS_DECODE_STATE;
constexpr uint32_t kTwoToneState = cmd::SIGNALING_TWOTONESEQ_DECODE_STATE;
constexpr uint32_t kToneRemoteState = cmd::SIGNALING_TONEREMOTE_DECODE_STATE;
constexpr uint32_t kToneSeqState = cmd::SIGNALING_TONESEQ_DECODE_STATE;
constexpr uint32_t kDtmfEcho = cmd::SIGNALING_DTMF_DECODE_STATE_ECHO;
constexpr uint32_t kTwoToneEcho = cmd::SIGNALING_TWOTONESEQ_DECODE_STATE_ECHO;

// Each row lists the codes sent when its kind is turned on. Turning on DTMF sends 0 locally to the
// DCS, two-tone, tone-remote and tone-sequence states, and sends the DCS state and the two-tone
// echo to the peer.
constexpr OffMessages kOffTable[] = {
    {DecoderKind::DTMF, {kDcsState, kTwoToneState, kToneRemoteState, kToneSeqState}, {kDcsState, kTwoToneEcho}},
    {DecoderKind::TWO_TONE_SEQ, {kDcsState, kToneSeqState, kDtmfState, kToneRemoteState}, {kDcsState, kDtmfEcho}},
    {DecoderKind::TONE_REMOTE, {kDcsState, kTwoToneState, kDtmfState, kToneSeqState}, {kDcsState, kDtmfEcho}},
    {DecoderKind::TONE_SEQUENTIAL, {kDcsState, kTwoToneState, kDtmfState, kToneRemoteState}, {kDcsState, kDtmfEcho}},
    {DecoderKind::DCS, {kDtmfState, kTwoToneState, kToneRemoteState, kToneSeqState}, {kDtmfEcho, kTwoToneEcho}},
};

}  // namespace

void TurnOtherDecodersOff(DecoderKind kind) {
  for (const OffMessages& row : kOffTable) {
    // A kind with no row sends nothing.
    if (row.kind != kind) continue;
    DISPATCHERTOOL local(DEST_LOCAL), peer(DEST_PEER);
    for (uint32_t code : row.local) local.SendMsg_1int(code, 0);
    for (uint32_t code : row.peer) peer.SendMsg_1int(code, 0);
    return;
  }
}

SignalDecoder::SignalDecoder(const DecoderSetup& setup)
    : setup_(setup),
      pool_(kPoolBuffers, setup.blockWords, 0),
      idleBlocks_(setup.defaultIdleBlocks) {}

SignalDecoder::~SignalDecoder() { StopDecoding(); }

void SignalDecoder::StartDecoding() {
  if (threadStarted_) return;
  if (StartThread(&thread_, ThreadEntry, this, setup_.priority) == 0)
    threadStarted_ = true;
  else
    ASSERT_ERR(setup_.name);
}

void SignalDecoder::StopDecoding() {
  {
    // The capture must not offer blocks to a pool that goes.
    std::lock_guard<std::mutex> hold(sourceMutex_);
    // The pool is detached before the handles are cleared and before the thread stops.
    AttachLocked(nullptr);
    handles_[0] = handles_[1] = nullptr;
  }
  if (threadStarted_) {
    StopThread(&thread_);
    threadStarted_ = false;
  }
}

void* SignalDecoder::ThreadEntry(void* self) {
  static_cast<SignalDecoder*>(self)->Loop();
  return nullptr;
}

void SignalDecoder::Loop() {
  while (WaitWhileStopped(setup_.gate)) {
    uint32_t* buffer = nullptr;
    // A failed take is logged and retried after kRetryMicros.
    if (pool_.GetFilledBuffer(&buffer) != 0 || buffer == nullptr) {
      LogPrint(setup_.takeErrorBits, "%s\n", setup_.takeError);
      platform::SleepMicros(kRetryMicros);
      continue;
    }
    // A stop waits for the end of the block (its sends hold the bus's locks).
    CancelOffScope whole;
    HandleBuffer(buffer);
  }
}

void SignalDecoder::HandleBuffer(uint32_t* buffer) {
  // While off, buffers are freed unread. Because each decoded block sets clearPending_, only the
  // first off block after decoding clears the messages.
  if (!IsOn()) {
    pool_.FreeBuffer(buffer);
    if (clearPending_) {
      ClearWhileOff();
      clearPending_ = false;
    }
    return;
  }
  // The buffer goes back to the pool before DecodeBlock, so capture can refill it during the
  // analysis.
  TakeSamples(buffer + pool_.HeaderWords());
  pool_.FreeBuffer(buffer);
  DecodeBlock();
  clearPending_ = true;
}

void SignalDecoder::ClearWhileOff() {
  message_.Clear();
  lastMessage_.Clear();
}

void SignalDecoder::SetState(int on) {
  if (setup_.stateTrace != nullptr) TRACE_PRINT(setup_.stateTrace, on);
  // Any nonzero value is stored as 1, and only turning on silences the other decoders.
  StoreState(on == 0 ? 0 : 1);
  if (on != 0) TurnOtherDecodersOff(setup_.kind);
}

void SignalDecoder::StoreState(int value) {
  const int previous = state_.exchange(value);
  // Only a change of state opens or closes the gate; setting the same value again leaves it alone.
  if (previous == 0 && value != 0) thread_control_state(setup_.gate, 1);
  if (previous != 0 && value == 0) thread_control_state(setup_.gate, 0);
}

int SignalDecoder::Selector() const {
  std::lock_guard<std::mutex> hold(sourceMutex_);
  return selector_;
}

int SignalDecoder::GetStateQ() const {
  const int s = state_.load();
  if (setup_.stateQueryTrace != nullptr) TRACE_PRINT(setup_.stateQueryTrace, s);
  return s;
}

void SignalDecoder::SetIdle(float seconds) {
  // Non-finite values are rejected and the old setting is kept.
  if (!FiniteSetting(seconds, "SignalDecoder::SetIdle")) return;
  if (seconds < 0.0f) {
    idleSeconds_.store(0.0f);
    idleBlocks_.store(0);
    return;
  }
  idleSeconds_.store(seconds);
  // A time beyond the count's range waits as long as the count can.
  idleBlocks_.store(TruncToInt32(static_cast<double>(seconds) * 1000.0 / setup_.blockMs));
}

int SignalDecoder::SetSourceWord(int slot, uint32_t word) {
  PARAMETRIC_THREAD* handle = nullptr;
  // An unusable word returns -1 and changes nothing.
  if (CaptureFromWord(word, setup_.name, &handle) != 0) return -1;
  SetSourceHandle(slot, handle);
  return 0;
}

void SignalDecoder::SetSourceHandle(int slot, PARAMETRIC_THREAD* handle) {
  // A slot outside the decoder's source count is ignored.
  if (slot < 0 || slot >= setup_.sources) return;
  std::lock_guard<std::mutex> hold(sourceMutex_);
  if (handle == nullptr) {
    // Null detaches the pool only when that slot's handle is the attached one.
    if (handles_[slot] != nullptr && attached_ == handles_[slot]) AttachLocked(nullptr);
    handles_[slot] = nullptr;
    return;
  }
  handles_[slot] = handle;
  // Attaches the selected slot's handle. Filling a slot that is not selected leaves the attachment
  // as it was, because AttachLocked returns when nothing changes.
  AttachLocked(selector_ >= 0 && selector_ < setup_.sources ? handles_[selector_] : nullptr);
}

void SignalDecoder::SetSource(int selector) {
  if (setup_.sourceTrace != nullptr) TRACE_PRINT(setup_.sourceTrace, selector);
  std::lock_guard<std::mutex> hold(sourceMutex_);
  selector_ = selector;
  // A selector out of range is still stored, and it detaches the pool.
  AttachLocked(selector >= 0 && selector < setup_.sources ? handles_[selector] : nullptr);
}

int SignalDecoder::GetSourceQ() const {
  int s;
  {
    std::lock_guard<std::mutex> hold(sourceMutex_);
    s = selector_;
  }
  if (setup_.sourceQueryTrace != nullptr) TRACE_PRINT(setup_.sourceQueryTrace, s);
  return s;
}

PARAMETRIC_THREAD* SignalDecoder::Attached() const {
  std::lock_guard<std::mutex> hold(sourceMutex_);
  return attached_;
}

void SignalDecoder::AttachLocked(PARAMETRIC_THREAD* handle) {
  // The pool leaves the old capture's queue before it joins the new one. Without a master, only
  // the handle is recorded.
  if (handle == attached_) return;
  PARAMETRIC_MASTER* master = g_ParametricMaster;
  if (attached_ != nullptr && master != nullptr) master->SetupDelQueue(attached_, &pool_);
  attached_ = handle;
  if (handle != nullptr && master != nullptr) master->SetupAddQueue(handle, &pool_);
}
