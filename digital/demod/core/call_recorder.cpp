/*
 * CallRecorder's behaviour: Use and Start/Stop set the storage and the enabled flag under the
 * mutex, and Start also sizes the storage. OnSync, OnPacket and OnEndPattern open and close calls
 * as frames arrive, and EndCall and StoreCallPacket act directly. OnPacket takes the mutex only
 * through Enabled. BitWordsToBytes turns bit words into packet bytes.
 */
#include "digital/demod/core/call_recorder.h"

#include <algorithm>
#include <cmath>

#include "framework/log.h"

CallRecorder::CallRecorder(const char* name, double packet_seconds, int packet_bytes, int packets_per_length)
    : call_start(platform::NowTimeOfDay()),
      name_(name),
      packet_seconds_(packet_seconds),
      packet_bytes_(packet_bytes),
      packets_per_length_(packets_per_length) {}

void CallRecorder::Use(PacketStorageInterface* storage) {
  TRACE_PRINT("%s::usePacketStorageInterface. %0lx\n", name_, reinterpret_cast<unsigned long>(storage));
  std::lock_guard<std::mutex> hold(mutex_);
  storage_ = storage;
}

bool CallRecorder::Enabled() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return enabled_;
}

bool CallRecorder::HasStorage() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return storage_ != nullptr;
}

void CallRecorder::StoreCallPacket(const unsigned char* packet, int size) {
  if (storage_ == nullptr) return;
  if (!in_call_) {
    // Only the first packet of a call sets its start time; later packets keep it.
    call_start = platform::NowTimeOfDay();
    TRACE_PRINT("%s::get_ib_voice_payload got first packet (Time: %lld / %d)\n", name_,
                static_cast<long long>(call_start.seconds), call_start.micros);
  }
  in_call_ = true;
  storage_->addPacket(packet, static_cast<unsigned>(size));
}

void CallRecorder::Start(double seconds) {
  TRACE_PRINT("%s::startRecord(%lf)\n", name_, seconds);
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (storage_ == nullptr || !std::isfinite(seconds) || seconds < 0.0) {
      enabled_ = false;
    } else {
      // For 1 s of 0.08 s packets: (1 + 0.08 - 0.001) / 0.08 = 13.49, which gives 13. The 0.001
      // keeps an exact multiple from rounding up: 0.8 s gives 10.99, which gives 10.
      const double count = std::floor((seconds + packet_seconds_ - 0.001) / packet_seconds_);
      const unsigned packets =
          count > 0.0 && count < 1e8 ? static_cast<unsigned>(count) * static_cast<unsigned>(packets_per_length_) : 0u;
      storage_->setPacketStorage(packets, static_cast<unsigned>(packet_bytes_));
      // Clearing the call makes the next loud frame open a new call, with a fresh start time and
      // fresh power range.
      in_call_ = false;
      enabled_ = true;
    }
  }
  TRACE_PRINT("%s::startRecord exit\n", name_);
}

void CallRecorder::Stop() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    enabled_ = false;
  }
  TRACE_PRINT("%s::stopRecord\n", name_);
  TRACE_PRINT("%s::stopRecord exit\n", name_);
  TRACE_PRINT("%s::stopRecord minPower(%f) , maxPower(%f) \n", name_, static_cast<double>(min_power),
              static_cast<double>(max_power));
}

void CallRecorder::EndCall() {
  in_call_ = false;
  if (storage_ != nullptr) storage_->inputStreamStopped();
}

void CallRecorder::OnSync(float power) {
  std::lock_guard<std::mutex> hold(mutex_);
  // A power that is NaN fails the >= test, so it opens no call.
  if (enabled_ && !in_call_ && power >= threshold) {
    in_call_ = true;
    call_start = platform::NowTimeOfDay();
    TRACE_PRINT("%s::handleFsDetected inVoiceRecordCall begins\n", name_);
  }
}

void CallRecorder::OnEndPattern(float power) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // A power at or above the threshold, or NaN, leaves the call running.
    if (!in_call_ || !(power < threshold)) return;
    in_call_ = false;
    TRACE_PRINT("%s::handleFs3Detected Detected end of call (%f)\n", name_, static_cast<double>(power));
  }
  if (storage_ != nullptr) storage_->inputStreamStopped();
}

void CallRecorder::OnPacket(float power, const unsigned char* packet, int size) {
  if (storage_ == nullptr) return;
  const bool enabled = Enabled();
  if (!enabled) {
    if (in_call_ && power < threshold) {
      TRACE_PRINT("%s::processRecordPacket voice call power dropped after record inactive\n", name_);
      EndCall();
    }
    return;
  }
  if (power >= threshold) {
    if (!in_call_) {
      // The power range restarts at each call's first packet and is then widened by every later
      // packet.
      min_power = max_power = power;
      call_start = platform::NowTimeOfDay();
      TRACE_PRINT("%s::processRecordPacket entering inVoiceRecordCall (%f)\n", name_, static_cast<double>(power));
    }
    max_power = std::max(max_power, power);
    min_power = std::min(min_power, power);
    in_call_ = true;
    storage_->addPacket(packet, static_cast<unsigned>(size));
    return;
  }
  if (!in_call_) return;
  // This compares whole seconds only. A call that began at 10.9 s still runs at 11.99 s (11 - 10 =
  // 1) and ends at 12.0 s (12 - 10 = 2).
  if (platform::NowTimeOfDay().seconds - call_start.seconds > 1) {
    TRACE_PRINT("%s::processRecordPacket power (%f) dropped while record Active\n", name_, static_cast<double>(power));
    EndCall();
  }
}

void BitWordsToBytes(const uint32_t* words, int bytes, unsigned char* out) {
  // Byte b is taken from word b / 4, with the most significant byte first; words[0] = 0x12345678
  // gives 12 34 56 78.
  for (int b = 0; b < bytes; ++b) out[b] = static_cast<unsigned char>(words[b / 4] >> (24 - 8 * (b % 4)));
}
