#pragma once
// Call recording shared by the NXDN and ARIB T98 demodulators: every received
// 384-bit frame of a call is stored as one 48-byte packet, the frame's bits as
// decided, sync word first, most significant bit first.
//
// The frame assembly offers complete frames (Offer); the block handling runs
// the call-timeout check (CheckTimeout) once per block. A call opens at the
// first frame offered while recording with the power at or above the
// threshold, and closes when the power has stayed below it for more than one
// whole second of the time of day, or at the first low frame offered after
// recording was stopped.
#include <cstdint>
#include <mutex>

#include "digital/demod/core/packet_interfaces.h"
#include "dsp/bitmanip.h"
#include "platform/time_of_day.h"

// First start position below nbits of the 20-bit sync word 0xCDF59 with at
// most 2 differing bits, or -1. Positions up to the last bit are tried: a word
// cut by the end is compared against the (zeroed) words that follow.
int FindFrameSync384(const uint32_t* words, int nbits);

class Frame384Recorder;

// The rest of a block after the frames it completed, from bit p of n: while
// locked the bits go to the frame; while searching, the sync word is searched
// from the word that holds p and the frame restarts there.
void AssembleBlockRest(const uint32_t* block, int p, int n, int& look4fs, int& bits_needed,
                       BitManip::BitBuffer& frame_bits, Frame384Recorder& recorder, int trace_level);

class Frame384Recorder {
 public:
  static constexpr int kFrameBits = 384;
  static constexpr int kPacketBytes = (kFrameBits + 7) / 8;

  // name: the owning class, for the trace ("NXDN_DEMOD", "ARIBT98_DEMOD").
  explicit Frame384Recorder(const char* name) : name_(name) {}

  void UseStorage(PacketStorageInterface* storage);
  // Sizes the storage for `seconds` of packets of `packet_duration` seconds,
  // empties `frame_bits` and waits for the first sync word. Without storage,
  // or for a length that is negative or not a number, recording stays off.
  int Start(double seconds, double packet_duration, BitManip::BitBuffer& frame_bits);
  int Stop();
  bool Active() const;

  // One complete frame (12 words) at the current power. lich >= 0 is traced
  // with the call entry (NXDN).
  void Offer(const uint32_t* frame, int bytes, float power, int lich = -1);
  // The call-timeout check.
  void CheckTimeout(float power, int trace_level);

  int packetBytes = kPacketBytes;
  bool inVoiceRecordCall = false;
  bool waiting_first_fs = false;
  float recordThreshold = -40.0f;
  float minPower = 0.0f;
  float maxPower = 0.0f;
  platform::TimeOfDay callStart{};

 private:
  void EndCall();

  const char* name_;
  mutable std::mutex mutex_;
  PacketStorageInterface* storage_ = nullptr;
  bool active_ = false;
};
