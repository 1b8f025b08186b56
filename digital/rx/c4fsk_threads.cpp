// The three threads of the receive front end and the work of their passes.
//
// Each thread passes its run gate at the top of every turn and reads the
// current demodulator once per pass. A pass's work runs with cancellation
// held off (CancelOffScope), so the destructor's stop never leaves a lock
// held or a buffer taken; the sleeps between passes are the cancellation
// points.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "digital/demod/core/digital_demod.h"
#include "digital/demod/dmr/dmr_demod.h"
#include "digital/rx/c4fsk_interface.h"
#include "digital/rx/c4fsk_paths.h"
#include "digital/rx/c4fsk_status.h"
#include "framework/fpga.h"
#include "framework/log.h"
#include "framework/spool_data.h"
#include "framework/thread.h"
#include "hardware/tdm_dwn_cnvtr.h"
#include "rf/agc.h"
#include "rf/demod.h"

using namespace c4fsk;

namespace {

// Splits the microseconds into the whole seconds and nanosecond remainder that timespec holds:
// 2,500,000 us becomes 2 s and 500,000,000 ns.
void SleepMicros(long us) {
  timespec pause{us / 1000000, (us % 1000000) * 1000};
  nanosleep(&pause, nullptr);
}

// The format takes the index and then the value, as in "const(%d)=%d;".
void Dump(const char* format, const int* values, int n) {
  for (int i = 0; i < n; ++i) TRACE_PRINT(format, i, values[i]);
}

// A disabled path sleeps kParkedMicros per pass, a filled buffer is awaited for at most
// kPoolWaitMicros, and a missing pool is retried after kPoolRetryMicros.
constexpr long kParkedMicros = 2 * 1000 * 1000;
constexpr long kPoolWaitMicros = 100 * 1000;
constexpr long kPoolRetryMicros = 1000 * 1000;
// A DMR constellation record holds 144 symbols per slot, 1 + 288 words in all.
constexpr int kDmrSlotSymbols = 144;
constexpr int kDisplaySymbols = 144;
// The eye buffer must hold twice this many values, and the second half belongs to slot two.
constexpr int kEyeValues = 576;

// Keeps the stream buffers while they belong to the same demodulator, their work area holds
// input_samples_per_block + 8 words and samples_per_block is unchanged; otherwise they are
// replaced, so a reference from an earlier call must not outlive a call for another demodulator.
DemodStreamBuffers& Rebuild(std::unique_ptr<DemodStreamBuffers>& buffers, const DIGITAL_DEMOD*& owner,
                            DIGITAL_DEMOD* d) {
  if (!buffers || owner != d ||
      static_cast<int>(buffers->work.size()) < d->input_samples_per_block + 8 ||
      buffers->samples_per_block != d->samples_per_block) {
    buffers = std::make_unique<DemodStreamBuffers>(d->input_samples_per_block, d->samples_per_block);
    owner = d;
  }
  return *buffers;
}

// One pass of a processing thread: waits for the path's enable, takes a
// filled buffer of `pool`, runs `work` on it and gives it back.
template <typename Work>
void PoolPass(C4FSK_INTERFACE* self, const std::atomic<int>& enable, int pool, const char* error, Work&& work) {
  // The pass is counted before the enable check, so parked passes are counted as well.
  self->CountPass(pool);
  // Any enable value other than 1 parks the thread for two seconds without touching the pool.
  if (enable.load() != 1) {
    SleepMicros(kParkedMicros);
    return;
  }
  SPOOL_DATA* p = self->Pool(pool);
  uint32_t* buffer = nullptr;
  int got = -1;
  {
    // Cancellation stays off from taking the buffer until it is freed, so a stop cannot leave a
    // buffer taken.
    CancelOffScope hold;
    // got stays -1 when the pool is missing; the work runs only on a result of 0 with a non-null
    // buffer.
    if (p != nullptr) got = p->GetFilledBufferTimed(&buffer, kPoolWaitMicros);
    if (got == 0 && buffer != nullptr) {
      work(reinterpret_cast<const int*>(buffer));
      p->FreeBuffer(buffer);
    }
  }
  // The error is traced and the retry sleep happens outside the held-off scope, so this sleep can
  // still be cancelled.
  if (p == nullptr) {
    TRACE_PRINT("%s", error);
    SleepMicros(kPoolRetryMicros);
  }
  // Lets a pending stop take effect even on a pass that did not sleep.
  pthread_testcancel();
}

}  // namespace

// ---- Frequency path ----

DemodStreamBuffers& FrequencyPath::BuffersFor(DIGITAL_DEMOD* d) { return Rebuild(buffers_, buffersOwner_, d); }

// Runs frequency demodulation over one input buffer, with a callback that runs AfterBlock, then
// stores the picked value in the status block. It returns how far the frequency burst counter
// moved, and 0 when there is no demodulator or no input.
int FrequencyPath::Process(C4FSK_INTERFACE* self, DIGITAL_DEMOD* d, int protocol, const int* input) {
  if (d == nullptr || input == nullptr) return 0;
  DemodStreamBuffers& s = BuffersFor(d);
  const int n = d->samples_per_block;
  uint32_t start = 0;
  // With DebugStages 41 the pass is timed on the FPGA clock, and the elapsed count times 2e-5 is
  // printed as milliseconds.
  if (d->DebugStages == 41) start = GetFpgaTime();
  const int before = d->demod_freq_burst_counter.load();
  const float picked = RunFrequencyBuffer(d[0], protocol, input, s, self->BerMutex(),
                                          [&](int) { AfterBlock(self, d, protocol); });
  self->SetStatusWord(kStPick, static_cast<uint32_t>(static_cast<int>(picked)));
  // taken is the counter's advance over this buffer: 7 before and 8 after gives 1, and advances of
  // 2 and 0 are traced.
  const int taken = static_cast<int>(d->demod_freq_burst_counter.load()) - before;
  if (taken == 2) TRACE_PRINT("demoding twice !!\n\n");
  if (taken == 0) TRACE_PRINT("not demoding this time !!\n\n");
  // DebugStages 4, like the other debug stages, clears itself after printing once.
  if (d->DebugStages == 4) {
    TRACE_PRINT("num_of_buffers_to_demod %d, ptr 0x%X\n", taken, static_cast<unsigned>(n));
    d->DebugStages = 0;
  }
  if (d->DebugStages == 41) TRACE_PRINT("\t stop_time: %d ms \n", static_cast<int>((GetFpgaTime() - start) * 2e-5));
  return taken;
}

// Runs after each demodulated block: it applies the frequency correction to the channel, refreshes
// the status block, then paces the constellation (the DMR form or the plain one) and the eye by
// the counter read after the block.
void FrequencyPath::AfterBlock(C4FSK_INTERFACE* self, DIGITAL_DEMOD* d, int protocol) {
  if (d->DebugStages == 26) TRACE_PRINT("frequency_correction=%f;\n", static_cast<double>(d->frequency_correction));
  // DebugStages 27 holds the channel's frequency offset while the correction is still computed and
  // traced.
  if (d->DebugStages != 27)
    if (TDM_DWN_CNVTR_DEF* ch = self->FreqCorrectionChannel()) ch->SetFreqOffset(d->frequency_correction);
  UpdateDiagnostics(self);
  const uint32_t counter = d->demod_freq_burst_counter.load();
  if (NormalizeProtocol(protocol) == kProtocolDmr)
    DmrConstellation(d, counter);
  else
    Constellation(d, counter);
  Eye(d, counter);
}

void FrequencyPath::Constellation(DIGITAL_DEMOD* d, uint32_t counter) {
  // With display_period[0] of 50, phase 10 sends at counters 10, 60, 110 and so on; a period of 0
  // sends nothing.
  if (!Due(counter, d->display_period[0], 10)) return;
  const int count = std::min<int>(kDisplaySymbols, static_cast<int>(d->symbols.size()));
  if (count <= 0) return;
  lastScale_ = d->adjDataRtn(d->symbols.data(), count, 0, 1);
  // The histogram range is the deviation times -4/3: a deviation of 1800 Hz gives -2400, the
  // figure the DMR form passes directly.
  const int range = static_cast<int>(static_cast<float>(d->deviation_hz) * 4.0f / -3.0f);
  d->BuildHistogram(d->symbols.data(), count, 0, range);
  int* record = d->constellation_message.data();
  // The record is zeroed first, so with fewer than 144 symbols the rest stay 0, and word 0 always
  // carries the both-slots code.
  std::fill_n(record, 1 + kDisplaySymbols, 0);
  record[0] = kSlotsBoth;
  std::copy_n(d->symbols.data(), count, record + 1);
  if (d->DebugStages == 38) {
    Dump("const(%d)=%d;\n", record + 1, kDisplaySymbols);
    d->DebugStages = 0;
  }
  SendRxWords(RX_CONSTELLATION, 1 + kDisplaySymbols, record);
  if (d->DebugStages == 77) {
    Dump("hist(%d)=%d;\n", d->histogram.data(), 600);
    d->DebugStages = 0;
  }
  SendRxWords(RX_HISTOGRAM, 600, d->histogram.data());
}

void FrequencyPath::DmrConstellation(DIGITAL_DEMOD* d, uint32_t counter) {
  // DMR also needs an even counter: with a period of 25, the due counters 10, 35 and 60 send only
  // at 10 and 60.
  if (counter % 2 != 0 || !Due(counter, d->display_period[0], 10)) return;
  uint32_t slots = 0;
  // Slot activity is read only when d is the DMR demodulator; for any other demodulator it stays
  // 0.
  if (DMRDemod != nullptr && d == static_cast<DIGITAL_DEMOD*>(DMRDemod))
    slots = static_cast<uint32_t>(DMRDemod->detect_slot0.load()) |
            (static_cast<uint32_t>(DMRDemod->detect_slot1.load()) << 16);
  const int code = SlotCodeFor(slots);
  // A slot area shorter than 144 symbols counts as absent: it is not scaled and not copied, and
  // its part of the record stays zero.
  int* areas[2] = {d->symbols.size() >= kDmrSlotSymbols ? d->symbols.data() : nullptr,
                   d->symbols2.size() >= kDmrSlotSymbols ? d->symbols2.data() : nullptr};
  const bool active[2] = {code == kSlotsBoth || code == kSlotOneOnly, code == kSlotsBoth || code == kSlotTwoOnly};
  for (int slot = 0; slot < 2; ++slot) {
    if (!active[slot] || areas[slot] == nullptr) continue;
    // lastScale_ keeps the scale of the last slot processed, which Eye later applies to the eye
    // values.
    lastScale_ = d->adjDataRtn(areas[slot], 132, 6, 4);
    d->BuildHistogram(areas[slot], 132, 6, -2400);
  }
  lastSlotCode_ = code;
  int* record = d->constellation_message.data();
  std::fill_n(record, 1 + 2 * kDmrSlotSymbols, 0);
  // The record is word 0 with the slot code, then slot one's 144 symbols, then slot two's, 289
  // words in all.
  record[0] = code;
  for (int slot = 0; slot < 2; ++slot)
    if (areas[slot] != nullptr) std::copy_n(areas[slot], kDmrSlotSymbols, record + 1 + slot * kDmrSlotSymbols);
  if (d->DebugStages == 38) {
    Dump("const(%d)=%d;\n", record + 1, 2 * kDmrSlotSymbols);
    d->DebugStages = 0;
  }
  SendRxWords(RX_CONSTELLATION, 1 + 2 * kDmrSlotSymbols, record);
  if (d->DebugStages == 77) {
    Dump("hist(%d)=%d;\n", d->histogram.data(), 600);
    d->DebugStages = 0;
  }
  SendRxWords(RX_HISTOGRAM, 600, d->histogram.data());
}

void FrequencyPath::Eye(DIGITAL_DEMOD* d, uint32_t counter) {
  if (!Due(counter, d->display_period[3], 20)) return;
  std::vector<int>& eye = d->aligned_samples;
  if (static_cast<int>(eye.size()) < 2 * kEyeValues) return;
  // The demodulator's aligned samples are scaled in place, not in a copy.
  for (int& v : eye) v = static_cast<int>(static_cast<float>(v) * lastScale_);
  // When only slot two is active, its half is moved to the front so that the 576 values sent are
  // slot two's.
  if (lastSlotCode_ == kSlotTwoOnly) std::copy_n(eye.data() + kEyeValues, kEyeValues, eye.data());
  if (d->DebugStages == 36) {
    Dump("eye(%d)=%d;\n", eye.data(), 2 * kEyeValues);
    d->DebugStages = 0;
  }
  SendRxWords(RX_EYE, kEyeValues, eye.data());
}

// ---- Magnitude path ----

DemodStreamBuffers& MagnitudePath::BuffersFor(DIGITAL_DEMOD* d) { return Rebuild(buffers_, buffersOwner_, d); }

int MagnitudePath::Process(C4FSK_INTERFACE* self, DIGITAL_DEMOD* d, int protocol, const int* input) {
  if (d == nullptr || input == nullptr) return 0;
  DemodStreamBuffers& s = BuffersFor(d);
  // DMR is decided once per buffer and passed to each AfterBlock, which then skips the check.
  const bool dmr = NormalizeProtocol(protocol) == kProtocolDmr;
  uint32_t start = 0;
  if (d->DebugStages == 41) start = GetFpgaTime();
  const int before = d->demod_mag_burst_counter.load();
  RunMagnitudeBuffer(d[0], protocol, input, s, [&](int) { AfterBlock(self, d, dmr, s.block.data()); });
  const int taken = static_cast<int>(d->demod_mag_burst_counter.load()) - before;
  if (taken == 2) TRACE_PRINT("mag twice !!\n\n");
  if (taken == 0) TRACE_PRINT("not demoding this time !!\n\n");
  // The power is written to the status block once per buffer, after all its blocks, including the
  // -70 that AfterBlock sets when no slot is active.
  self->SetStatusFloat(kStPower, d->power);
  if (d->DebugStages == 41)
    TRACE_PRINT("\t mag: stop_time: %d ms \n", static_cast<int>((GetFpgaTime() - start) * 2e-5));
  return taken;
}

void MagnitudePath::AfterBlock(C4FSK_INTERFACE* self, DIGITAL_DEMOD* d, bool dmr, const int* block) {
  const uint32_t counter = d->demod_mag_burst_counter.load();
  if (dmr) {
    const float m1 = d->stat(kStatPwr).Mean();
    const float m2 = d->stat(kStatPwr2).Mean();
    uint32_t slots = 0;
    if (DMRDemod != nullptr && d == static_cast<DIGITAL_DEMOD*>(DMRDemod))
      slots = static_cast<uint32_t>(DMRDemod->detect_slot0.load()) |
              (static_cast<uint32_t>(DMRDemod->detect_slot1.load()) << 16);
    // The higher of the two slot power means goes to the high word and the lower to the low word;
    // with no slot active both words and the power are forced to -70.
    self->SetStatusFloat(kStDmrSlotPowerHigh, std::max(m1, m2));
    self->SetStatusFloat(kStDmrSlotPowerLow, std::min(m1, m2));
    if (slots == 0) {
      self->SetStatusFloat(kStDmrSlotPowerHigh, -70.0f);
      self->SetStatusFloat(kStDmrSlotPowerLow, -70.0f);
      d->power = -70.0f;
    }
    AGC* agc = g_Agc.load();
    // The AGC input level is converted to dB with offset -90.309; without an AGC the level 0 gives
    // kLowestLevelDb.
    const float p = LevelDb(agc != nullptr ? static_cast<uint32_t>(agc->read_input_level()) : 0u, -90.309f);
    float level = p;
    // A drop of more than 10 dB is held for one block: a previous -40 with a new -55 uses -40,
    // while a 15 dB rise is taken as read. prevLevel_ always stores the raw reading, so the hold
    // ends on the next block.
    if (havePrevLevel_ && std::abs(p - prevLevel_) > 10.0f && prevLevel_ > p) level = prevLevel_;
    prevLevel_ = p;
    havePrevLevel_ = true;
    slotCode_ = SlotCodeFor(slots);
    // The AGC is set only while a slot is active and AgcMode is 1.
    if (slots != 0 && self->AgcMode() == 1) d->demod_agc_set(level, counter, 0);
    self->SetStatusFloat(kStDmrMagErr, d->stat(kStatMagErr).Mean());
  }
  if (!Due(counter, d->display_period[2], 0)) return;
  const int n = d->samples_per_block;
  // DMR sends 144 values and other protocols half a block; used also cuts the count to the room
  // left after the two header words.
  const int count = dmr ? 144 : n / 2;
  int* record = d->ramp_message.data();
  const int room = static_cast<int>(d->ramp_message.size()) - 2;
  const int used = std::min(count, room);
  record[0] = slotCode_;
  record[1] = static_cast<int>(d->power);
  // The DMR demodulator's frequency thread reads the record's values (its
  // magnitude error): they are stored atomically.
  for (int i = 0; i < used; ++i)
    std::atomic_ref<int>(record[2 + i]).store(2 * i < n ? block[2 * i] : 0, std::memory_order_relaxed);
  if (d->DebugStages == 39) {
    TRACE_PRINT("pwr %f \n", static_cast<double>(d->power));
    for (int i = 0; i < used + 2; ++i) TRACE_PRINT("ramp(%d)=%d; \n", i, record[i]);
    d->DebugStages = 0;
  }
  SendRxWords(RX_POWER_RAMP, used + 2, record);
}

// ---- Thread bodies ----

void* PostProcessTDM_Freq(void* arg) {
  // The path object lives for the whole thread and keeps its buffers, scale and slot code across
  // passes; the loop ends when WaitWhileStopped returns false.
  auto* self = static_cast<C4FSK_INTERFACE*>(arg);
  FrequencyPath path;
  while (WaitWhileStopped(GATE_C4FSK_FREQ)) {
    // The demodulator and protocol are read on every pass, so a switch takes effect on the next
    // buffer of pool 0.
    PoolPass(self, g_C4fskFreqPathEnable, 0, "C4FSK_INTERFACE::PostProcessTDM_Freq err", [&](const int* buffer) {
      path.Process(self, self->CurrentDemod(), self->CurrentProtocol(), buffer);
    });
  }
  return nullptr;
}

void* PostProcessTDM(void* arg) {
  auto* self = static_cast<C4FSK_INTERFACE*>(arg);
  MagnitudePath path;
  while (WaitWhileStopped(GATE_C4FSK_MAG)) {
    // Same as the frequency thread, but with pool 1 and the magnitude path.
    PoolPass(self, g_C4fskMagPathEnable, 1, "C4FSK_INTERFACE::PostProcessTDM err", [&](const int* buffer) {
      path.Process(self, self->CurrentDemod(), self->CurrentProtocol(), buffer);
    });
  }
  return nullptr;
}

void* FifoReaderTask(void* arg) {
  auto* self = static_cast<C4FSK_INTERFACE*>(arg);
  BurstReader reader;
  while (WaitWhileStopped(GATE_C4FSK_FIFO_READER)) {
    {
      CancelOffScope hold;
      // A pending burst reset is served before the reader's pass, so the pass runs on the reset
      // state; this thread counts as pool 2.
      self->ServeBurstReset();
      reader.Pass(self);
      self->CountPass(2);
    }
    // The 100 us pace serves a PTC receive only; otherwise the reader has
    // nothing to do until PTC runs or its burst state is to be reset.
    if (self->PtcRunning())
      SleepMicros(100);
    else
      self->WaitForPtcOrBurstReset();
  }
  return nullptr;
}
