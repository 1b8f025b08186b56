/*
 * Holds the code every four-level FSK modulator shares, plus the packet player the playing
 * modulators embed. The shared code keeps a four-entry shadow of the symbol-deviation map beside
 * the up-converter's copy, writes packed symbol words to the FIFO, loads plain or scaled filter
 * coefficients, draws words from the O.153 reader, and restarts a FIFO that ran dry by calling the
 * derived generate_pattern. PacketPlayerBlock keeps its playing, first-packet and saved-pattern
 * state under one mutex. Its storage pointer is atomic, so Fetch can call the storage after
 * releasing the lock. Start must precede Fetch, since Fetch returns false until playing is set.
 */
#include "digital/mod/mod_4fsk.h"

#include <sys/time.h>

#include <cmath>
#include <cstring>

#include "digital/demod/core/packet_interfaces.h"
#include "framework/dispatcher_tool.h"
#include "framework/fpga.h"
#include "framework/log.h"
#include "hardware/tdm_duc.h"

namespace {

// Logs wall-clock seconds and microseconds, each cast to int, to mark playback start, stop and the
// first packet fetched.
void TraceTime() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  TRACE_PRINT("Time: %d / %d\n", static_cast<int>(tv.tv_sec), static_cast<int>(tv.tv_usec));
}

}  // namespace

MOD_4FSK::MOD_4FSK(const ModParams& params) : duc_(params.duc) {}

MOD_4FSK::~MOD_4FSK() = default;

void MOD_4FSK::GetCalledId(char* out) {
  // Writes three bytes (the two characters and the terminator), so the caller's buffer must hold
  // at least that; a null pointer is skipped.
  if (out) std::strcpy(out, "-1");
}

void MOD_4FSK::GetCallingId(char* out) {
  if (out) std::strcpy(out, "-1");
}

// The base writes nothing to the FIFO. RestartAfterEmptyRun reaches the derived override through
// the virtual call.
void MOD_4FSK::generate_pattern() { TRACE_PRINT("how unfortunate ... virtual generate"); }

// The up-converter raises the FIFO interrupt as the FIFO's level falls to the
// threshold. A refill written while the FIFO ran empty (its writer held up
// after the interrupt, the clock draining what it wrote) can leave the level
// at or below the threshold: the interrupt would not come again, the refills
// would end and the carrier go unmodulated for as long as the pattern runs.
// The FIFO is stopped instead and filled whole before its clock starts again.
void MOD_4FSK::RestartAfterEmptyRun() {
  // With no up-converter there is no FIFO to restart.
  if (!duc_) return;
  TRACE_PRINT("symbol FIFO ran empty, restarted from a fresh pre-fill\n");
  // The order is disable, clear, fill, enable: the interrupt is armed again before the FIFO's
  // clock is started.
  duc_->SetC4FSKFifoIntState(0);
  duc_->SetC4FSKFifoState(0);
  duc_->ClrC4FSKFifoIntStatus();
  duc_->ClrC4FSKFifoErrorFlag();
  // With a refill count of zero nothing is written and the FIFO restarts empty.
  for (unsigned i = 0; i < refillCount_; ++i) generate_pattern();
  duc_->SetC4FSKFifoIntState(1);
  duc_->SetC4FSKFifoState(1);
}

int MOD_4FSK::SetSymbolMap(int index, uint16_t level) {
  // Only the shadow's index is masked to 0..3; the up-converter receives the index unmasked.
  // Returns 0 when there is no up-converter.
  symbolMap_[index & 3] = level;
  return duc_ ? duc_->SetC4FSKMapSymbol(static_cast<uint32_t>(index), level) : 0;
}

int MOD_4FSK::GetSymbolMap(int index) {
  // Without an up-converter the value comes from the shadow, so the check below always matches.
  // With one, a mismatch is only logged and the hardware value is still returned.
  const int value = duc_ ? static_cast<int>(duc_->GetC4FSKMapSymbol(static_cast<uint32_t>(index)))
                         : symbolMap_[index & 3];
  if (value != symbolMap_[index & 3]) ERR_PRINT("pooh - you don't have the correct contents in hardware!! ");
  return value;
}

void MOD_4FSK::LoadSymbolMap(int16_t l0, int16_t l1, int16_t l2, int16_t l3) {
  // The cast keeps the two's complement bit pattern, e.g. -800 becomes 0xFCE0.
  SetSymbol0Map(static_cast<uint16_t>(l0));
  SetSymbol1Map(static_cast<uint16_t>(l1));
  SetSymbol2Map(static_cast<uint16_t>(l2));
  SetSymbol3Map(static_cast<uint16_t>(l3));
}

void MOD_4FSK::WriteSymbolFifo(const uint32_t* words, uint32_t count) {
  // Static, so no up-converter is needed; when the FPGA is not open the words are dropped without
  // a report.
  if (FpgaIsOpen()) FpgaWriteFifo(kC4fskFifoAddress, words, count);
}

void MOD_4FSK::LoadFilterCoeffs(const int32_t* coeffs) {
  if (!duc_) return;
  uint32_t words[kFilterTaps];
  // coeffs must hold kFilterTaps entries; each is reinterpreted as an unsigned word with the same
  // bits.
  for (int i = 0; i < kFilterTaps; ++i) words[i] = static_cast<uint32_t>(coeffs[i]);
  duc_->CicFilterCoeffLoad(words, kFilterTaps);
}

void MOD_4FSK::LoadScaledFilterCoeffs(const char* className, const int32_t* table, float factor) {
  TRACE_PRINT("ScaleCoeffs %f \n", static_cast<double>(factor));
  // The largest coefficient must stay a 32-bit value.
  if (!std::isfinite(factor) || std::fabs(factor) > 100000.0f) {
    ERR_PRINT("%s::ScaleCoeffs: factor %f refused\n", className, static_cast<double>(factor));
    return;
  }
  int32_t scaled[kFilterTaps];
  for (int i = 0; i < kFilterTaps; ++i) {
    const int32_t c = table[i];
    // Conversion truncates toward zero: 3 x 0.5 gives 1 and -3 x 0.5 gives -1. Values above 2^24
    // also lose low bits in the float.
    scaled[i] = static_cast<int32_t>(static_cast<float>(c) * factor);
    TRACE_PRINT("original[%d]=0x%X (%d), now 0x%X (%d)\n", i, static_cast<unsigned>(c), c,
                static_cast<unsigned>(scaled[i]), scaled[i]);
  }
  // Without an up-converter the trace still prints but nothing is loaded.
  LoadFilterCoeffs(scaled);
}

void MOD_4FSK::FillPn9Words(const char* className, uint32_t* words, int count) {
  // DebugStages 1 traces the call; 2 dumps each word in a data(n)= form.
  if (DebugStages == 1) TRACE_PRINT("%s generate_pattern %d, %d\n", className, pattern_, count);
  for (int i = 0; i < count; ++i) words[i] = pn9_.NextWord();
  if (DebugStages == 2) {
    for (int i = 0; i < count; ++i) TRACE_PRINT("data(%d)=0x%08X;\n", i + 1, words[i]);
  }
}

void PacketPlayerBlock::UseStorage(PacketStorageInterface* storage) {
  TRACE_PRINT("%s::usePacketStorageInterface. %0lx\n", className_, reinterpret_cast<unsigned long>(storage));
  // Stored atomically so Fetch and Storage can read it without the mutex.
  storage_.store(storage);
}

int PacketPlayerBlock::Start(int currentPattern, bool sendSwitch, uint32_t protocol) {
  TRACE_PRINT("%s::startPlayback", className_);
  TraceTime();
  bool send = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Saved even when playback is refused below, so SavedPattern always reflects the last Start.
    savedPattern_ = currentPattern;
    // Without a storage, playback stays off and no switch message is sent, even with sendSwitch.
    if (!storage_.load()) {
      playing_ = false;
      return 0;
    }
    // Cleared so the next Fetch is logged as the first packet.
    firstSent_ = false;
    playing_ = true;
    send = sendSwitch;
  }
  // Sent after the mutex is released: the service's handler switches the
  // pattern under the front end's mutex.
  if (send) DISPATCHERTOOL(0).SendMsg_2uint(kMsgTxSetPattern, protocol, 4);
  return 0;
}

int PacketPlayerBlock::Stop() {
  TRACE_PRINT("%s::stopPlayback", className_);
  TraceTime();
  std::lock_guard<std::mutex> lock(mutex_);
  playing_ = false;
  return 0;
}

bool PacketPlayerBlock::Playing() {
  std::lock_guard<std::mutex> lock(mutex_);
  return playing_;
}

int PacketPlayerBlock::SavedPattern() {
  std::lock_guard<std::mutex> lock(mutex_);
  return savedPattern_;
}

bool PacketPlayerBlock::Fetch(uint8_t* buffer, unsigned size, bool clearFirst) {
  bool first = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!playing_) return false;
    // firstSent_ is set under the same lock, so only one Fetch after each Start counts as first.
    first = !firstSent_;
    firstSent_ = true;
  }
  PacketStorageInterface* storage = storage_.load();
  // The storage may have been cleared since the flag was read; that fetch then fails.
  if (!storage) return false;
  if (clearFirst) std::memset(buffer, 0, size);
  // The storage's result is not checked; the byte buffer is used as left.
  storage->getPacket(buffer, size);
  if (first) {
    TRACE_PRINT("Playback first packet");
    TraceTime();
  }
  return true;
}

bool PacketPlayerBlock::FetchWords(uint32_t* words, int count, uint8_t* buffer, unsigned size) {
  // The size check comes first, so a buffer too small for count words does not consume a packet.
  // Bytes 12 34 56 78 give the word 0x12345678.
  if (size < 4u * static_cast<unsigned>(count) || !Fetch(buffer, size)) return false;
  for (int i = 0; i < count; ++i) {
    const uint8_t* b = buffer + 4 * i;
    words[i] = static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 | b[3];
  }
  return true;
}
