// Recording of received voice calls: every LDU of a call is stored as six
// 36-byte packets holding its 1728 received bits in transmission order.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "digital/demod/p25/p25_demod.h"
#include "framework/log.h"

namespace {

// Maps the four DUID bits to a frame length in bits. DUIDs 5 and 10 give 1728 bits, 0 gives 792,
// and every other value, listed or not, gives 432.
int FrameLengthFor(int duid) {
  switch (duid) {
    case 0: return 792;
    case 3: return 432;
    case 5: return 1728;
    case 10: return 1728;
    case 12: return 432;
    case 15: return 432;
    default: return 432;
  }
}

}  // namespace

// Taken under record_mutex_ so that startRecord never sizes one storage while a new one is being
// set.
void P25_DEMOD::usePacketStorageInterface(PacketStorageInterface* storage) {
  TRACE_PRINT("P25_DEMOD::usePacketStorageInterface. %0lx\n", reinterpret_cast<unsigned long>(storage));
  std::lock_guard<std::mutex> hold(record_mutex_);
  storage_ = storage;
}

// The threshold is compared with the received power on every recorded frame, and in every block
// after recording stops; the call always returns 0.
int P25_DEMOD::setRecordThreshold(float dbm) {
  record_threshold_ = dbm;
  return 0;
}

bool P25_DEMOD::recordActive() const {
  std::lock_guard<std::mutex> hold(record_mutex_);
  return record_active_;
}

// Resets the frame search and sizes the storage. Recording only begins with the next
// processBitsForRecord block, and only while record_active_ stays set.
int P25_DEMOD::startRecord(double seconds) {
  TRACE_PRINT("P25_DEMOD::startRecord(%lf)\n", seconds);
  {
    std::lock_guard<std::mutex> hold(record_mutex_);
    // Without storage, or for a length that is negative or not a number,
    // nothing is sized and recording stays off.
    if (storage_ == nullptr || !std::isfinite(seconds) || seconds < 0.0) {
      record_active_ = false;
    } else {
      const double frame = getPacketDuration() * packets_per_frame;
      // Rounds up to whole frames, with a 1 ms tolerance. For a 0.18 s frame, 1.0 s gives
      // floor(1.179 / 0.18) = 6 frames, 0.1805 s gives 1 and 0 s gives 0.
      const double count = std::floor((seconds + frame - 0.001) / frame);
      // A count of zero or less, or one of 1e8 or more, sizes the storage for 0 frames, but
      // recording is still switched on.
      const unsigned frames = count > 0.0 && count < 1e8 ? static_cast<unsigned>(count) : 0u;
      storage_->setPacketStorage(frames * static_cast<unsigned>(packets_per_frame), kPacketBytes);
      // Any call in progress is forgotten, and both bit buffers are emptied, so the next block
      // starts a fresh frame-sync search.
      inVoiceRecordCall = false;
      look4fs = 1;
      record_active_ = true;
      search_buffer_->clear();
      frame_buffer_->clear();
    }
  }
  TRACE_PRINT("P25_DEMOD::startRecord exit\n");
  return 0;
}

// Only clears the flag. A call still in progress ends in processBitsForRecord or
// processRecordPacket once the power falls below the threshold.
int P25_DEMOD::stopRecord() {
  {
    std::lock_guard<std::mutex> hold(record_mutex_);
    record_active_ = false;
  }
  TRACE_PRINT("P25_DEMOD::stopRecord\n");
  TRACE_PRINT("P25_DEMOD::stopRecord exit\n");
  TRACE_PRINT("P25_DEMOD::stopRecord minPower(%f) , maxPower(%f) \n", static_cast<double>(min_power_),
              static_cast<double>(max_power_));
  return 0;
}

void P25_DEMOD::EndCall() {
  inVoiceRecordCall = false;
  if (storage_ != nullptr) storage_->inputStreamStopped();
}

// Returns at once unless a call is running and the power is below the threshold; a NaN power also
// returns, because the test is written as !(power < threshold). The call ends only after the
// seconds field of the time of day has moved on by more than 1 since the call began.
void P25_DEMOD::inputStreamStopped() {
  if (!inVoiceRecordCall || !(power < record_threshold_)) return;
  if (platform::NowTimeOfDay().seconds - call_start_.seconds > 1) {
    TRACE_PRINT("inputStreamStopped pwr(%f) dropped while record Active\n", static_cast<double>(power));
    EndCall();
  }
}

void P25_DEMOD::processBitsForRecord() {
  // The block length in bits. A negative word count gives 0 bits, and then nothing is appended.
  const uint32_t n = static_cast<uint32_t>(bit_words_per_block > 0 ? bit_words_per_block : 0) * 32u;
  const uint32_t* block = bits.data();
  // Sampled once, so a stopRecord during this block takes effect from the next block.
  const bool active = recordActive();

  // Debug pacing: with selector 94, bursts of 20 dumped blocks 5 s apart, and
  // every block while recording waits for a frame sync or a call.
  if (record_pacer_.Step(DebugStages == 94, &debug_counter)) TRACE_PRINT("<5 sec pause>\n");
  if (active && DebugStages == 94 && (look4fs || !inVoiceRecordCall)) debug_counter = 1;
  const bool dump = debug_counter > 0;
  if (dump) {
    TRACE_PRINT("\nprocessBitsForRecord look4fs: %s, fsstart: %d, filledBits %u\n", look4fs ? "true" : "false",
                fsStart, look4fs ? search_buffer_->size() : frame_buffer_->size());
    for (uint32_t w = 0; w < n / 32; ++w) TRACE_PRINT("%08X%s", block[w], w % 8 == 7 || w + 1 == n / 32 ? "\n" : " ");
  }

  // Runs on every block: a call whose signal has stayed weak for over a second ends even when no
  // further voice frame arrives.
  inputStreamStopped();
  // Once recording is off, a weak signal ends the call at once, without the one-second grace.
  if (!active) {
    if (inVoiceRecordCall && power < record_threshold_) {
      TRACE_PRINT("inputStreamStopped pwr(%f) dropped after record inactive\n", static_cast<double>(power));
      EndCall();
    }
    return;
  }

  // Counts how many bits of this block have been moved into a buffer.
  uint32_t o = 0;
  if (look4fs) {
    // Bits carried over from the previous block, at most 48, used to express fsStart relative to
    // this block.
    const uint32_t before = search_buffer_->size();
    // The search buffer keeps at most its last 48 bits between blocks, so a
    // whole block always fits.
    search_buffer_->append(block, 0, n);
    // errors starts at 48, so the sync counts as found only if SearchFrameSync brings it down to 2
    // or fewer.
    int errors = 48, position = 0;
    const uint64_t saved = captured_fs;  // the measurement's own capture stays as it was
    SearchFrameSync(search_buffer_->data(), static_cast<int>(search_buffer_->size()), &errors, &position);
    captured_fs = saved;
    if (errors <= 2) {
      frame_buffer_->clear();
      const uint32_t from = static_cast<uint32_t>(position);
      // The frame buffer starts exactly at the sync, so DUID and length offsets count from the
      // sync's first bit.
      frame_buffer_->append(search_buffer_->data(), from, search_buffer_->size() - from);
      look4fs = 0;
      // The DUID is unknown until 64 frame bits are present, so the frame provisionally ends at
      // 432 bits.
      record_duid = kNoDuid;
      frame_length = 432;
      // A negative value means the sync began in the carried-over bits. For example, with 48
      // carried bits and the sync at position 40, fsStart is -8.
      fsStart = position - static_cast<int>(before);
      // The whole block already sits in the search buffer and was copied from there, so nothing of
      // it remains to append.
      o = n;
      if (dump)
        TRACE_PRINT("new FS @ %d, FB bits %u, fsStart %d, remain %u\n", position, frame_buffer_->size(), fsStart,
                    n - o);
      search_buffer_->clear();
    } else {
      // Only the last 48 bits are kept, so a sync that straddles two blocks is found with the next
      // one.
      if (search_buffer_->size() > 48) search_buffer_->discard(search_buffer_->size() - 48);
      return;
    }
  }

  // Appends no more than the bits still missing up to frame_length and no more than the block has
  // left. It advances o by the count that append reports.
  auto fill_to_length = [&](const char* what) {
    const uint32_t have = frame_buffer_->size();
    if (have < static_cast<uint32_t>(frame_length) && o < n) {
      const uint32_t want = std::min(static_cast<uint32_t>(frame_length) - have, n - o);
      if (dump) TRACE_PRINT("%s %u bits from %u\n", what, want, o);
      o += frame_buffer_->append(block, o, want);
    }
  };
  fill_to_length("Adding");
  if (record_duid == kNoDuid && frame_buffer_->size() >= 64) {
    const uint32_t* f = frame_buffer_->data();
    record_duid = static_cast<int>((f[1] >> 0) & 0xFu);  // frame bits 60..63
    // The length is chosen before the DUID is checked. An unlisted DUID stays unknown, is read
    // again from the same bits on later blocks, and its frame ends at 432 bits and is dropped.
    frame_length = FrameLengthFor(record_duid);
    if (dump) TRACE_PRINT("set DUID to %d\n", record_duid);
    const bool listed = record_duid == 0 || record_duid == 3 || record_duid == 5 || record_duid == 10 ||
                        record_duid == 12 || record_duid == 15;
    if (!listed) record_duid = kNoDuid;
  }
  // A second fill, because the length may have grown after the DUID was read, for example from 432
  // to 1728.
  if (record_duid != kNoDuid) fill_to_length("moreBits");
  if (frame_buffer_->size() >= static_cast<uint32_t>(frame_length)) {
    // Only frames with DUID 5, or with DUID 10 during a call, reach storage. All other complete
    // frames are discarded.
    if (record_duid == 5 || (record_duid == 10 && inVoiceRecordCall)) {
      processRecordPacket(frame_buffer_->data(), (frame_length + 7) / 8);
    }
    // After any complete frame the search for the next sync begins.
    frame_buffer_->clear();
    look4fs = 1;
  }
  // Leftover bits start the next sync search, or continue a frame that is still short.
  if (o < n) {
    if (dump) TRACE_PRINT("bits_remaining %u bits from %u\n", n - o, o);
    if (look4fs) search_buffer_->append(block, o, n - o);
    else frame_buffer_->append(block, o, n - o);
  }
}

// The byte count is ignored: each frame gives kPacketsPerFrame packets of kPacketBytes bytes taken
// from its start.
void P25_DEMOD::processRecordPacket(const uint32_t* frame, int /*bytes*/) {
  const float p = power;
  if (!recordActive()) {
    if (inVoiceRecordCall && p < record_threshold_) {
      TRACE_PRINT("P25_DEMOD::processRecordPacket voice call power dropped after record inactive\n");
      EndCall();
    }
    return;
  }
  // A frame at or above the threshold starts a call, resetting its start time and power range, or
  // extends the one in progress.
  if (p >= record_threshold_) {
    if (!inVoiceRecordCall) {
      call_start_ = platform::NowTimeOfDay();
      min_power_ = max_power_ = p;
      TRACE_PRINT("processRecordPacket entering inVoiceRecordCall (%f)\n", static_cast<double>(p));
    } else {
      max_power_ = std::max(max_power_, p);
      min_power_ = std::min(min_power_, p);
    }
    inVoiceRecordCall = true;
  } else {
    // A weak frame outside a call is not stored. Within a call's first second it is still stored;
    // after that it ends the call and is dropped.
    if (!inVoiceRecordCall) return;
    if (platform::NowTimeOfDay().seconds - call_start_.seconds > 1) {
      TRACE_PRINT("P25_DEMOD::processRecordPacket power (%f) dropped while record Active\n", static_cast<double>(p));
      EndCall();
      return;
    }
  }
  // The call state is still tracked without storage; only the packets are skipped.
  if (storage_ == nullptr) return;
  // Bit words (most significant bit first) to bytes in transmission order,
  // independent of the host's byte order.
  for (int k = 0; k < kPacketsPerFrame; ++k) {
    unsigned char packet[kPacketBytes];
    for (int b = 0; b < kPacketBytes; ++b) {
      const int byte = k * kPacketBytes + b;
      // Byte i sits in word i / 4 at shift 24 − 8 × (i % 4). For example, byte 5 is bits 16..23 of
      // frame[1].
      packet[b] = static_cast<unsigned char>(frame[byte / 4] >> (24 - 8 * (byte % 4)));
    }
    storage_->addPacket(packet, kPacketBytes);
  }
}
