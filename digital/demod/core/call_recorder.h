// Voice-call recording shared by the demodulators that store one packet per
// received frame (dPMR, ARC): the recorder switch, the call state and the
// hand-off of packets to the packet storage.
//
// A call begins at a frame sync or a valid frame received at or above the
// record threshold while recording is enabled; it ends at an end pattern or
// a valid frame below the threshold more than one whole second of the time
// of day after it began, or at the first low frame after recording was
// disabled. Each end tells the storage that the input stream stopped.
//
// Start and Stop run on the front end's command thread, the rest on its
// frequency thread. The enabled flag (and the call flag in OnSync and
// OnEndPattern) is taken under the record mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "digital/demod/core/packet_interfaces.h"
#include "platform/time_of_day.h"

class CallRecorder {
 public:
  // name prefixes the traces ("DPMR_DEMOD"); packet_seconds is one packet's
  // air time. With packets_per_length above 1, a length is counted in units of
  // packet_seconds, each holding that many packets (one per time slot burst).
  CallRecorder(const char* name, double packet_seconds, int packet_bytes, int packets_per_length = 1);

  void Use(PacketStorageInterface* storage);
  // Sizes the storage for int((seconds + packet - 0.001) / packet) x
  // packets_per_length packets and enables recording; a length that is negative or not finite, or no
  // storage, leaves recording disabled.
  void Start(double seconds);
  void Stop();

  // A frame sync received with this power.
  void OnSync(float power);
  // An end pattern received with this power.
  void OnEndPattern(float power);
  // A valid frame's packet (packet_bytes bytes, transmission order).
  void OnPacket(float power, const unsigned char* packet, int size);

  // Stores a packet with no power test, beginning a call (its start time
  // taken) when none is in progress. Nothing happens without a storage.
  void StoreCallPacket(const unsigned char* packet, int size);
  // Ends the call in progress and tells the storage the input stream stopped.
  void EndCall();

  bool Enabled() const;
  bool HasStorage() const;
  bool InCall() const { return in_call_; }
  int PacketBytes() const { return packet_bytes_; }
  float threshold = -40.0f;
  float min_power = 0.0f;
  float max_power = 0.0f;
  platform::TimeOfDay call_start{};

 private:
  const char* name_;
  double packet_seconds_;
  int packet_bytes_;
  int packets_per_length_;
  mutable std::mutex mutex_;
  PacketStorageInterface* storage_ = nullptr;
  bool enabled_ = false;
  std::atomic<bool> in_call_{false};  // also cleared by Start on the command thread
};

// The recorder slots of a demodulator that records one packet per frame,
// served by its CallRecorder.
class FrameRecorderSlots : public PacketRecorderInterface {
 public:
  FrameRecorderSlots(int protocol, const char* protocol_name, const char* trace_name, double packet_seconds,
                     int packet_bytes)
      : recorder_(trace_name, packet_seconds, packet_bytes),
        protocol_(protocol),
        protocol_name_(protocol_name),
        packet_seconds_(packet_seconds) {}

  void usePacketStorageInterface(PacketStorageInterface* storage) override { recorder_.Use(storage); }
  int getProtocol() override { return protocol_; }
  std::string getProtocolName() override { return protocol_name_; }
  double getPacketDuration() override { return packet_seconds_; }
  int setRecordThreshold(float dbm) override {
    recorder_.threshold = dbm;
    return 0;
  }
  float getRecordThreshold() override { return recorder_.threshold; }
  int startRecord(double seconds) override {
    recorder_.Start(seconds);
    return 0;
  }
  int stopRecord() override {
    recorder_.Stop();
    return 0;
  }

  bool inVoiceRecordCall() const { return recorder_.InCall(); }
  bool recordActive() const { return recorder_.Enabled(); }
  CallRecorder& recorder() { return recorder_; }

 protected:
  CallRecorder recorder_;

 private:
  int protocol_;
  const char* protocol_name_;
  double packet_seconds_;
};

// Bits (most significant bit of each word first) to bytes in transmission order.
void BitWordsToBytes(const uint32_t* words, int bytes, unsigned char* out);
