/*
 * Implements call recording around a mutex that guards only the storage pointer and the active
 * flag. Start sizes the storage and arms recording, and Offer turns each complete frame into a
 * packet while a call is open. CheckTimeout, or a low frame after Stop, closes the call through
 * EndCall. The call state and the power range are used without the lock. FindFrameSync384 and
 * AssembleBlockRest serve the demodulators' per-block frame assembly.
 */
#include "digital/demod/nxdn/frame_recorder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

void Frame384Recorder::UseStorage(PacketStorageInterface* storage) {
  std::printf("%s::usePacketStorageInterface. %0lx\n", name_, reinterpret_cast<unsigned long>(storage));
  std::lock_guard<std::mutex> hold(mutex_);
  storage_ = storage;
}

bool Frame384Recorder::Active() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return active_;
}

int Frame384Recorder::Start(double seconds, double packet_duration, BitManip::BitBuffer& frame_bits) {
  std::printf("%s::startRecord(%lf)\n", name_, seconds);
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // A zero, negative or NaN packet duration also keeps recording off, and a rejected Start turns
    // off a recording already running.
    if (storage_ == nullptr || !std::isfinite(seconds) || seconds < 0.0 || !(packet_duration > 0.0)) {
      active_ = false;
    } else {
      // Rounds up with a 1 ms allowance: 1.0 s of 0.08 s packets gives floor(13.49) = 13, while
      // 0.96 s gives floor(12.99) = 12.
      const double count = std::floor((seconds + packet_duration - 0.001) / packet_duration);
      // Counts outside (0, 1e8) size the storage to zero packets.
      const unsigned packets = count > 0.0 && count < 1e8 ? static_cast<unsigned>(count) : 0u;
      storage_->setPacketStorage(packets, static_cast<unsigned>(packetBytes));
      inVoiceRecordCall = false;
      active_ = true;
      frame_bits.clear();
      waiting_first_fs = true;
    }
  }
  std::printf("%s::startRecord exit\n", name_);
  return 0;
}

int Frame384Recorder::Stop() {
  std::printf("%s::stopRecord\n", name_);
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Only the flag is cleared; an open call is closed later by a low frame in Offer.
    active_ = false;
  }
  std::printf("%s::stopRecord exit\n", name_);
  std::printf("%s::stopRecord minPower(%f) , maxPower(%f) \n", name_, static_cast<double>(minPower),
              static_cast<double>(maxPower));
  return 0;
}

void Frame384Recorder::EndCall() {
  inVoiceRecordCall = false;
  PacketStorageInterface* storage = nullptr;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // The pointer is copied under the lock, and the storage is called after the lock is released.
    storage = storage_;
  }
  if (storage != nullptr) storage->inputStreamStopped();
}

void Frame384Recorder::CheckTimeout(float power, int trace_level) {
  if (!inVoiceRecordCall || !(power < recordThreshold)) return;
  // Elapsed is whole seconds of the time of day since callStart, which Offer sets only when the
  // call opens; a call opened at second 10 ends from second 12 on.
  const int64_t elapsed = platform::NowTimeOfDay().seconds - callStart.seconds;
  if (trace_level > 0) std::printf("elaspsedSecs: %ld, power detected: %s \n", static_cast<long>(elapsed), "false");
  if (elapsed > 1) {
    std::printf("inputStreamStopped pwr(%f) dropped while record Active\n", static_cast<double>(power));
    EndCall();
  }
}

void Frame384Recorder::Offer(const uint32_t* frame, int bytes, float power, int lich) {
  const bool ok = recordThreshold <= power;
  // While inactive nothing is stored; the only effect is closing a call left open when a low frame
  // arrives.
  if (!Active()) {
    if (inVoiceRecordCall && !ok) {
      if (lich >= 0)
        std::printf("inputStreamStopped lich(x%x), pwr(%f) dropped after record inactive\n", lich,
                    static_cast<double>(power));
      else
        std::printf("inputStreamStopped pwr(%f) dropped after record inactive\n", static_cast<double>(power));
      EndCall();
    }
    return;
  }
  // A low frame never opens or extends a call.
  if (!ok) {
    CheckTimeout(power, 0);
    return;
  }
  if (!inVoiceRecordCall) {
    callStart = platform::NowTimeOfDay();
    if (lich >= 0)
      std::printf("entering inVoiceRecordCall lich(x%x) (%f)\n", lich, static_cast<double>(power));
    else
      std::printf("entering inVoiceRecordCall, pwr(%f)\n", static_cast<double>(power));
    minPower = maxPower = power;
  } else {
    maxPower = std::max(maxPower, power);
  }
  minPower = std::min(minPower, power);
  inVoiceRecordCall = true;
  // Words (most significant bit first) to bytes in transmission order,
  // whatever the host's byte order.
  unsigned char packet[kPacketBytes];
  // Byte b comes from word b / 4 shifted by 24, 16, 8 or 0; byte 5 is bits 16..23 of frame[1].
  const int n = std::clamp(bytes, 0, kPacketBytes);
  for (int b = 0; b < n; ++b) packet[b] = static_cast<unsigned char>(frame[b / 4] >> (24 - 8 * (b % 4)));
  PacketStorageInterface* storage = nullptr;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    storage = storage_;
  }
  if (storage != nullptr) storage->addPacket(packet, static_cast<unsigned>(n));
}

int FindFrameSync384(const uint32_t* words, int nbits) {
  uint32_t position = 0;
  if (BitManip::findPattern(words, static_cast<uint32_t>(nbits + 19), 0xCDF59u, 20, &position, 2) == 1 &&
      static_cast<int>(position) < nbits)
    return static_cast<int>(position);
  return -1;
}

void AssembleBlockRest(const uint32_t* block, int p, int n, int& look4fs, int& bits_needed,
                       BitManip::BitBuffer& frame_bits, Frame384Recorder& recorder, int trace_level) {
  if (!look4fs) {
    bits_needed -= static_cast<int>(frame_bits.append(block, static_cast<uint32_t>(p), static_cast<uint32_t>(n - p)));
    return;
  }
  // The search starts at the word holding p, so bits 32w..p-1, already used, can take part; for p
  // = 100 it starts at bit 96, and s counts from there.
  const int w = p / 32;
  const int s = FindFrameSync384(block + w, n - 32 * w);
  if (s < 0) return;
  bits_needed = Frame384Recorder::kFrameBits;
  look4fs = 0;
  frame_bits.clear();
  if (recorder.waiting_first_fs && recorder.Active()) {
    recorder.waiting_first_fs = false;
    if (trace_level > 0) std::printf("bot look4fs: found first FSW, ufsstart = %d, newWord: %d\n", s, w);
  }
  const int added =
      static_cast<int>(frame_bits.append(block + w, static_cast<uint32_t>(s), static_cast<uint32_t>(n - 32 * w - s)));
  // Only the bits actually appended are subtracted, so a frame starting late in the block carries
  // into the next one.
  bits_needed -= added;
  if (trace_level > 0) std::printf("new FSW found at %d, added %d bits\n", 32 * w + s, added);
}
