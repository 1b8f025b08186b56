// The PTC path: burst assembly from FIFO 3 blocks and the FIFO reader's pass.
#include <pthread.h>

#include <algorithm>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
// The intrinsics header fills "don't care" operands with a variable
// initialised from itself, which the uninitialised-value warnings report
// once its functions are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#endif

#include "digital/demod/core/qpsk_core.h"
#include "digital/demod/ptc/ptc_demod.h"
#include "digital/rx/c4fsk_interface.h"
#include "digital/rx/c4fsk_paths.h"
#include "digital/rx/c4fsk_reference.h"
#include "digital/rx/c4fsk_status.h"
#include "dsp/vector_path.h"
#include "framework/fpga.h"
#include "framework/log.h"
#include "hardware/tdm_dwn_cnvtr.h"
#include "hardware/tdm_fifo_read.h"
#include "platform/sleeper.h"
#include "rf/agc.h"
#include "rf/demod.h"

namespace c4fsk {

namespace {

constexpr int kBurstWordLimit = 2 * kPtcBurstPairs - 1;  // more stored words end the burst
constexpr int64_t kBurstEndPower = 4999;
constexpr int kBerStateMinimumWords = 2528;

// The reader's waits are where a stop may end the thread: they hold no lock
// and no half-done state (the pass around them has cancellation held off).
// They go through the sleeper; the explicit cancellation points also cover a
// sleep function that only yields.
void SleepMicros(uint64_t us) {
  int old = PTHREAD_CANCEL_DISABLE;
  pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &old);
  pthread_testcancel();
  platform::SleepMicros(us);
  pthread_testcancel();
  pthread_setcancelstate(old, nullptr);
}

inline int64_t PowerOf(const int32_t* block, int i) {
  const int64_t a = block[2 * i];
  const int64_t b = block[2 * i + 1];
  return a * a + b * b;
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
// The stored run of a burst, eight pairs at a time: while every pair of a
// group is above the end power and the burst has room for the whole group
// without reaching its limit, the group's I >> 1 and Q >> 1 go to `burst`.
// Returns how many pairs it stored (a multiple of 8), the same pairs and
// words as the pair-by-pair loop.
__attribute__((target("avx512f"))) int StoreSignalRunAvx512(const int32_t* block, int pairs, int64_t* burst,
                                                            int room) {
  const __m512i end = _mm512_set1_epi64(kBurstEndPower);
  int i = 0;
  for (; i + 8 <= pairs && 2 * (i + 8) <= room; i += 8) {
    const __m512i v = _mm512_loadu_si512(block + 2 * i);
    const __m512i p = _mm512_add_epi64(_mm512_mul_epi32(v, v), _mm512_mul_epi32(_mm512_srli_epi64(v, 32), _mm512_srli_epi64(v, 32)));
    if (_mm512_cmpgt_epi64_mask(p, end) != 0xFF) break;
    _mm512_storeu_si512(burst + 2 * i, _mm512_srai_epi64(_mm512_cvtepi32_epi64(_mm512_castsi512_si256(v)), 1));
    _mm512_storeu_si512(burst + 2 * i + 8,
                        _mm512_srai_epi64(_mm512_cvtepi32_epi64(_mm512_extracti64x4_epi64(v, 1)), 1));
  }
  return i;
}

int StoreSignalRun(const int32_t* block, int pairs, int64_t* burst, int room) {
  return vector_path::Avx512F() ? StoreSignalRunAvx512(block, pairs, burst, room) : 0;
}
#else
int StoreSignalRun(const int32_t*, int, int64_t*, int) { return 0; }
#endif

// What the bursts measure, cleared as ":c4fsk:rx:...:clear" clears them: the
// statistics and the readings taken from their means.
void ClearBurstReadings(C4FSK_INTERFACE* self, DIGITAL_DEMOD* d) {
  for (DemodStat stat : {kStatFreqErr, kStatModFid, kStatPwr, kStatBer, kStatCarrierFeed})
    self->ClearStat(stat, kProtocolPtc);
  d->power = d->stat(kStatPwr).Mean();
  d->evm = d->stat(kStatModFid).Mean();
  d->ber = d->stat(kStatBer).Mean();
}

}  // namespace

int MinimumBurstWords(int symbolRate, int samplesPerSymbol, int berState) {
  if (berState == 1) return kBerStateMinimumWords;
  return 2 * static_cast<int>(static_cast<double>(symbolRate) * samplesPerSymbol * 0.00424);
}

BurstLimits BurstLimitsOf(const DIGITAL_DEMOD* ptc) {
  BurstLimits limits;
  if (ptc == nullptr) return limits;
  limits.minimumWords = MinimumBurstWords(ptc->symbol_rate, ptc->samples_per_symbol, ptc->ptc_ber_state);
  if (ptc->ptc_ber_state == 1 && ptc->samples_per_symbol >= 2) {
    limits.pairsPerBit = ptc->samples_per_symbol / 2;
    limits.framePairs = kPtcFrameBits * limits.pairsPerBit;
  }
  return limits;
}

int FindSyncBit(const uint32_t* words, int bits) {
  auto bit = [words](int i) { return (words[i >> 5] >> (31 - (i & 31))) & 1u; };
  uint32_t window = 0;
  for (int i = 0; i < bits; ++i) {
    window = ((window << 1) | bit(i)) & 0xFFFu;
    if (i >= 11 && window == qpsk::kSyncWord) return i - 11;
  }
  return -1;
}

void FollowFrameTiming(BurstState& s, const BurstLimits& limits, int syncBit) {
  if (limits.framePairs <= 0 || s.endedAtLimit == 0) {
    s.frameStart = -1;
    return;
  }
  int64_t start = s.burstStart + limits.framePairs;
  if (syncBit >= 0)
    start += static_cast<int64_t>(syncBit - kSyncTargetBit) * limits.pairsPerBit;
  else if (syncBit != kSyncUnknown)
    start += static_cast<int64_t>(kSyncSearchStepBits) * limits.pairsPerBit;
  s.frameStart = start;
}

void FollowBurstTrain(BurstState& s) {
  constexpr int64_t kLongestSpacing = int64_t{BurstReader::kNoBurstCycle} * (BurstReader::kBlockWords / 2);
  const int64_t spacing = s.lastBurstStart >= 0 ? s.burstStart - s.lastBurstStart : -1;
  s.burstSpacing = spacing > 0 && spacing <= kLongestSpacing ? spacing : -1;
  s.lastBurstStart = s.burstStart;
}

bool NextBurstDue(const BurstState& s) {
  if (s.frameStart >= 0) return true;
  if (s.burstSpacing <= 0 || s.lastBurstStart < 0) return false;
  return s.nextPair <= s.lastBurstStart + s.burstSpacing + kPtcBurstPairs + BurstReader::kBlockWords / 2;
}

int CollectBurst(BurstState& s, const int32_t* block, int pairs, int64_t* burst, const BurstLimits& limits,
                 int* tooShort) {
  const int64_t high = s.threshold;
  const int64_t low = s.threshold / 10;
  const int64_t first = s.nextPair;  // the stream's count at block[0]
  s.nextPair += pairs;
  int i = 0;
  if (s.firstLow == 1 && limits.framePairs > 0 && s.frameStart >= 0) {
    // A continuous signal: the burst begins at the next frame start.
    if (s.frameStart < first)
      s.frameStart += (first - s.frameStart + limits.framePairs - 1) / limits.framePairs * limits.framePairs;
    if (s.frameStart >= first + pairs) return 0;
    i = static_cast<int>(s.frameStart - first);
    s.firstLow = 0;
    s.burstStart = s.frameStart;
  }
  // Looking for the start. While wentHigh is set the signal must first be
  // seen below the low threshold: pairs at or above it are passed over (in
  // the bit error rate state, for one frame at most).
  while (s.firstLow == 1 && i < pairs) {
    const int64_t p = PowerOf(block, i);
    if (s.wentHigh == 1) {
      if (p < low || (limits.framePairs > 0 && ++s.highRun >= limits.framePairs)) {
        s.wentHigh = 0;
        s.highRun = 0;
      }
      ++i;
      continue;
    }
    if (p >= high) {
      s.firstLow = 0;
      s.burstStart = first + i;
      break;
    }
    ++i;
  }
  if (s.firstLow != 0) return 0;
  bool ended = false;
  for (; i < pairs; ++i) {
    // Whole groups of stored pairs first: words that keep the stored count
    // at or below the limit neither stop storing nor end the burst.
    const int run = StoreSignalRun(block + 2 * i, pairs - i, burst + s.storedWords, kBurstWordLimit - s.storedWords);
    i += run;
    s.storedWords += 2 * run;
    if (i >= pairs) break;
    const int64_t p = PowerOf(block, i);
    if (p > kBurstEndPower && s.storedWords <= kBurstWordLimit - 1) {
      burst[s.storedWords] = static_cast<int64_t>(block[2 * i]) >> 1;
      burst[s.storedWords + 1] = static_cast<int64_t>(block[2 * i + 1]) >> 1;
      s.storedWords += 2;
    }
    if (s.storedWords > kBurstWordLimit || p <= kBurstEndPower) {
      ended = true;
      break;
    }
  }
  if (!ended) return 0;
  s.endedAtLimit = s.storedWords > kBurstWordLimit ? 1 : 0;
  // A fall ends a keyed burst: its successor starts where the signal rises.
  if (s.endedAtLimit == 0) s.frameStart = -1;
  s.wentHigh = 1;
  s.highRun = 0;
  s.haveFullBurst = 1;
  const int n = s.storedWords;
  s.storedWords = 0;
  s.firstLow = 1;
  if (n < limits.minimumWords) {
    s.haveFullBurst = 0;
    if (tooShort != nullptr) *tooShort = n;
    return 0;
  }
  return n;
}

// ---- FIFO reader ----

bool BurstReader::ReadBlock(C4FSK_INTERFACE* self, int which) {
  uint32_t status = FpgaRead(kFifoInterruptCtrl);
  bool overflowRestart = false;
  for (;;) {
    // The capture service's acknowledgement of every FIFO clears FIFO 3's
    // overflow flag too; the overflows it met count as seen here. Missing
    // one would join the burst being collected across the dropped words.
    const bool acknowledged = TDM_FIFO_READ_DEF::TakeClearedOverflow(kPtcFifo);
    if ((status & kOverflow) != 0 || acknowledged || (which == 1 && overflowPending_)) {
      overflowSeen_ = true;
      if (which == 1) {
        overflowPending_ = false;
        TRACE_PRINT("Error - took too long ");
        SleepMicros(1000);
        self->RestartPtcFifo();
        overflowRestart = true;
        // The restart empties FIFO 3, but its data-ready and overflow flags
        // stay set until acknowledged: read now, they would take a block
        // the FIFO does not hold. They are acknowledged here (FIFO 3 alone,
        // from the shadow under the registers' lock, so that an enable
        // another thread writes meanwhile is kept), and the block is read
        // once the refilled FIFO flags it again.
        TDM_FIFO_READ_DEF::AcknowledgeFifo(kPtcFifo);
        status = FpgaRead(kFifoInterruptCtrl);
      } else {
        // While a burst is worked on the overflow is only traced; the next
        // pass restarts FIFO 3 before it collects another block. Taken here
        // from the flag or from an acknowledgement, it would be met by no
        // later read, and the next burst would join the words before the
        // gap to those after it.
        TRACE_PRINT("%d Error - took too long ", which);
        overflowPending_ = true;
      }
    }
    bool restarted = false;
    while ((status & kDataReady) == 0 && self->PtcRunning()) {
      SleepMicros(500);
      status = FpgaRead(kFifoInterruptCtrl);
      if (++waitCount_ > kMaxWaits) {
        TRACE_PRINT("waiting for fifo to fill  %d ", which);
        SleepMicros(10000);
        // A FIFO that stays empty brings no burst: a running burst's
        // follow-up read gives up (the next pass restarts the FIFO), and
        // nothing reads valid meanwhile.
        if (which != 1) return false;
        if (self->StatusWord(kStValid) != 0) {
          self->SetStatusWord(kStValid, 0);
          UpdateDiagnostics(self);
        }
        self->resetFifo();
        self->ServeBurstReset();
        status = FpgaRead(kFifoInterruptCtrl);
        // The restart empties FIFO 3: it gets the full wait again to refill
        // before the next restart (restarting on every further wait would
        // empty it faster than it reaches its threshold).
        waitCount_ = 0;
        restarted = true;
        break;
      }
    }
    if (restarted) continue;
    if (!self->PtcRunning()) return false;
    break;
  }
  int32_t* block = self->FifoBlock();
  FpgaReadFifo(kFifo3Data, block, kBlockWords);
  // An overflow since the status was read (while waiting for the block, or
  // while reading it) is cleared by this acknowledgement: it is kept for the
  // next read, which treats it as one found in the status.
  TDM_FIFO_READ_DEF::AcknowledgeBlock(status | kAcknowledge);
  // A restart leaves the flag of the overflow it answered set until this
  // acknowledgement: what this acknowledgement or the capture service met of
  // it meanwhile is that same overflow, not a new one.
  if (overflowRestart) TDM_FIFO_READ_DEF::TakeClearedOverflow(kPtcFifo);
  return true;
}

void BurstReader::LevelStep(C4FSK_INTERFACE* self, DIGITAL_DEMOD* d) {
  if (self->AgcMode() == 0) return;
  const uint32_t now = GetFpgaTime();
  if (now - self->levelStepStart < kLevelStepTicks) return;
  AGC* agc = g_Agc.load();
  const float p = LevelDb(agc != nullptr ? static_cast<uint32_t>(agc->read_input_level()) : 0u, -100.309f);
  if (d->DebugStages == 24)
    TRACE_PRINT("pwr_rx %f  %f detect %d  , %f  %d ms;\n", static_cast<double>(p),
                static_cast<double>(self->StatusFloat(kStPower)), static_cast<int>(self->StatusWord(kStValid)),
                agc != nullptr ? static_cast<double>(agc->get_tos()) : 0.0,
                static_cast<int>((now - self->levelStepStart) * 2e-5));
  d->demod_agc_set(p, 0, 0);
  self->levelStepValue = now;
  self->levelStepStart = now;
}

void BurstReader::Pass(C4FSK_INTERFACE* self) {
  if (!self->PtcRunning()) return;
  if (self->startupCount++ <= kStartupPasses) return;
  DIGITAL_DEMOD* d = self->CurrentDemod();
  if (d == nullptr) return;
  // The I/Q stream steers the QPSK demodulator: the resets other threads
  // asked for are done here.
  d->ServeRequests();
  waitCount_ = 0;
  if (!ReadBlock(self, 1)) return;
  if (d->DebugStages == 6)
    TRACE_PRINT("fifo block read after %d waits, burst counter %u \n", waitCount_, d->demod_iq_burst_counter);
  if (d->DebugStages == 32) {
    const int32_t* in = self->FifoBlock();
    for (int i = 0; i < kBlockWords; ++i) TRACE_PRINT("in(%d)=%d ;\n", i, in[i]);
    d->DebugStages = 0;
  }
  if (d->runNorm != 0) {
    self->Burst().nextPair += kBlockWords / 2;
    return;
  }
  int64_t* burst = waitForFullBuffer(self, self->FifoBlock());
  BurstState& s = self->Burst();
  if (d->DebugStages == 5)
    TRACE_PRINT("haveFullIQBuffer %d, %d %d \n", s.haveFullBurst, s.storedWords, d->input_samples_per_block);
  // The record's length as the demodulator last set it (a processed burst changes it).
  auto recordWords = [d] { return 2 * std::clamp(d->constellation_symbols, 0, qpsk::kMaxSymbols); };
  if (s.haveFullBurst == 1) {
    // The stream goes on while the burst is worked on: the blocks read here
    // and those the stages drain are counted, so that a continuous signal's
    // next burst can begin at its frame timing.
    const uint32_t drainedBefore = d->drained_blocks;
    overflowSeen_ = false;
    int syncBit = kSyncUnknown;
    d->iq_fifo_buffer = self->FifoBlock();
    s.haveFullBurst = 0;
    if (d->DebugStages == 22 || d->DebugStages == 10)
      for (int i = 0; i < 2 * d->input_samples_per_block; ++i) TRACE_PRINT("d(%d)=%lld; \n", i, static_cast<long long>(burst[i]));
    PickContext c = d->MakePickContext(kStreamIq, 1, nullptr, self->FifoBlock(), nullptr, self->FreqRaw());
    c.iq_input = burst;
    self->SetStatusWord(kStPick, static_cast<uint32_t>(static_cast<int>(d->pick_data(&c))));
    if (ReadBlock(self, 2)) s.nextPair += kBlockWords / 2;
    if (d->demod_iq_burst_counter > 1) {
      {
        std::lock_guard<std::mutex> hold(demod_mutex);
        d->process_block(self->FreqRaw(), self->PtcSymbols(), d->qpsk_bits.data());
        syncBit = d->sync_bit;
        // Not at the start: the burst's decided bits, unaligned, show where
        // the frame begins.
        if (syncBit < 0 && d->ptc_ber_state == 1) syncBit = FindSyncBit(d->qpsk_bits.data(), 32 * qpsk::kBitWords);
      }
      self->SetStatusFloat(kStPower, d->power);
      if (d->DebugStages == 33)
        TRACE_PRINT("burst processed: power %f, frequency_correction %f, symbols %d \n", static_cast<double>(d->power),
                    static_cast<double>(d->frequency_correction), d->constellation_symbols);
      if (d->frequency_correction != lastCorrection_) {
        if (TDM_DWN_CNVTR_DEF* ch = self->Channel(0)) ch->SetFreqOffset(d->frequency_correction);
        lastCorrection_ = d->frequency_correction;
      }
      self->SetStatusWord(kStValid, 1);
      UpdateDiagnostics(self);
      if (d->DebugStages == 11) {
        for (int i = 0; i < recordWords(); ++i)
          TRACE_PRINT("d(%d)=%d ;\n", i, d->constellation_message[static_cast<size_t>(i)]);
        d->DebugStages = 0;
      }
      SendRxWords(RX_CONSTELLATION, recordWords(), d->constellation_message.data());
      if (ReadBlock(self, 3)) s.nextPair += kBlockWords / 2;
    }
    s.nextPair += static_cast<int64_t>(d->drained_blocks - drainedBefore) * (kBlockWords / 2);
    // Samples lost to an overflow leave the count behind the stream.
    if (overflowSeen_) {
      s.frameStart = -1;
      s.lastBurstStart = -1;
      s.burstSpacing = -1;
    } else {
      FollowFrameTiming(s, BurstLimitsOf(d), syncBit);
      FollowBurstTrain(s);
    }
    if (d->DebugStages == 78)
      TRACE_PRINT("burst at %lld, sync bit %d, next burst at %lld, spacing %lld \n", static_cast<long long>(s.burstStart),
                  syncBit, static_cast<long long>(s.frameStart), static_cast<long long>(s.burstSpacing));
    d->demod_iq_burst_counter += 1;
    noBurst_ = 0;
  } else {
    const uint32_t k = d->demod_iq_burst_counter;
    d->demod_iq_burst_counter = k + 1;
    const uint32_t phase = k % kNoBurstCycle;
    // The blocks before a burst that is due are no sign of a missing signal:
    // a continuous signal's next burst at its frame timing (a signal that
    // goes away ends the next burst at once, and that ends the timing), a
    // train's next burst at its spacing (once that has passed without one,
    // the burst is missing).
    if (phase >= kNoBurstCycle - kNoBurstPlaces && !NextBurstDue(s)) {
      noBurst_ += 1;
      self->SetStatusWord(kStValid, 0);
      if (d->DebugStages == 76) TRACE_PRINT("no burst in block %u, count %d \n", k, noBurst_);
      const int limit = d->symbol_rate == 8000 ? 12 : 24;
      if (noBurst_ > limit) {
        // The signal is gone: the last burst's readings go with it.
        ClearBurstReadings(self, d);
        UpdateDiagnostics(self);
        std::fill_n(d->constellation_message.data(), recordWords(), 0);
        SendRxWords(RX_CONSTELLATION, recordWords(), d->constellation_message.data());
        TRACE_PRINT("call reset  ");
        self->resetFifo();
        noBurst_ = 0;
      }
    }
  }
  LevelStep(self, d);
}

}  // namespace c4fsk

int64_t* waitForFullBuffer(C4FSK_INTERFACE* self, const int32_t* block) {
  c4fsk::BurstState& s = self->Burst();
  DIGITAL_DEMOD* ptc = PTCDemod;
  const c4fsk::BurstLimits limits = c4fsk::BurstLimitsOf(ptc);
  int tooShort = 0;
  const int n = c4fsk::CollectBurst(s, block, c4fsk::BurstReader::kBlockWords / 2, self->PtcBurst(), limits, &tooShort);
  if (n > 0 && ptc != nullptr) ptc->input_samples_per_block = n / 2;
  if (tooShort > 0 && ptc != nullptr && ptc->DebugStages == 77)
    TRACE_PRINT("less than 10 msec of data ... error!  %lld, %d , %d \n", static_cast<long long>(tooShort),
                limits.minimumWords, ptc->ptc_ber_state.load());
  return self->PtcBurst();
}
