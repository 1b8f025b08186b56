#pragma once
// ARIB T98 demodulator: 4FSK at 2400 symbols/s, a self-synchronising PN15 bit
// error rate, and call recording of the 384-bit frames found by their sync word.
#include <cstdint>
#include <memory>
#include <string>

#include "digital/demod/core/digital_demod.h"
#include "digital/demod/core/packet_interfaces.h"
#include "digital/demod/core/trace_pacer.h"
#include "digital/demod/nxdn/frame_recorder.h"
#include "dsp/bitmanip.h"
#include "dsp/fec_codes.h"

class ARIBT98_DEMOD : public DEMOD_4FSK, public PacketRecorderInterface {
 public:
  static constexpr uint32_t kFrameSync = 0xCDF59;
  static constexpr int kSyncBits = 20;
  static constexpr int kFrameBits = 384;
  static constexpr int kReferenceWords = 50;

  explicit ARIBT98_DEMOD(const DEMOD_PARAMS* params);
  ~ARIBT98_DEMOD() override;

  void process_block(const int* samples, int* work, uint32_t* bits_out) override;
  void pattern_ber(const uint32_t* rx) override;
  void SetPattern(int pattern) override;
  int GetPattern() override;

  void usePacketStorageInterface(PacketStorageInterface* storage) override { recorder.UseStorage(storage); }
  int getProtocol() override { return 3; }
  std::string getProtocolName() override { return "ARIBT98"; }
  double getPacketDuration() override { return 0.08; }
  // Stores the threshold; answers -1, which the front end passes back as its reply.
  int setRecordThreshold(float dbm) override {
    recorder.recordThreshold = dbm;
    return -1;
  }
  float getRecordThreshold() override { return recorder.recordThreshold; }
  int startRecord(double seconds) override { return recorder.Start(seconds, getPacketDuration(), frame_bits); }
  int stopRecord() override { return recorder.Stop(); }

  // Frame assembly for recording, over one block of decided bits (the words
  // after the block must be zero: the sync search runs into them).
  void recordBits(const uint32_t* block);

  std::unique_ptr<FEC_CODES> pn_gen;
  int look4fs = 1;
  int fs_start = -1;
  int bits_needed = kFrameBits;
  BitManip::BitBuffer frame_bits{kFrameBits};
  int trace_level = 0;
  Frame384Recorder recorder{"ARIBT98_DEMOD"};

 private:
  TracePacer dump_pacer_{10.0, 5};  // paces the selector-94 dumps
};
