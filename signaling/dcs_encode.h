// DCS_ENCODE: the DCS encoder.
//
// It keeps the selected DCS code (a number whose octal digits name the code:
// 023 is 19) and polarity, snaps requested codes to the 104 standard codes and
// applies both to the up-converter's DCS code block, which generates the bit
// stream itself. The block is known by its source id (the word the
// up-converter sends at start-up); the encoder touches it only while it holds
// an id that still names a DCS block and g_DcsHwReady is not 0. Otherwise its
// operations change only its own fields and its getters read 0.
#pragma once

#include <atomic>
#include <cstdint>

namespace dcs_code {
constexpr uint32_t kStart = 0x1000001;
constexpr uint32_t kTurnOff = 0x1000002;
constexpr uint32_t kDisable = 0x1000003;
constexpr uint32_t kSetCode = 0x1000004;
constexpr uint32_t kSetPolarity = 0x1000005;
constexpr uint32_t kBlock = 0x1000008;
constexpr uint32_t kHwReady = 0x1000009;
constexpr uint32_t kPolarityEcho = 0x100000F;
constexpr uint32_t kCodeEcho = 0x1000010;
}  // namespace dcs_code

// The standard DCS codes 023..754 (octal), ascending; shared with the decoder.
constexpr int kDcsCodeCount = 104;
extern const uint16_t kDcsCodes[kDcsCodeCount];

// Snaps a requested code to the standard set; `held` (the code held before)
// decides the direction for a request between two codes.
uint32_t SnapDcsCode(uint32_t request, uint32_t held);

class DCS_ENCODE {
 public:
  static constexpr uint32_t kInitialCode = 19;  // 023

  DCS_ENCODE() = default;
  DCS_ENCODE(const DCS_ENCODE&) = delete;
  DCS_ENCODE& operator=(const DCS_ENCODE&) = delete;

  // Snaps, stores, sends 0x1000010 and writes the block when usable: the
  // block's result, or 0 when it was not touched.
  int SetCode(uint32_t code);
  void SetPolarity(int polarity);       // echoes 0x100000F
  void SetPolarityQuiet(int polarity);
  // A block's source id; 0 is ignored, an id naming no DCS block is refused.
  void SetDcsBlock(uint32_t sourceId);
  void SetHwReady(int ready);
  void Start();
  void TurnOff();
  void Disable();
  uint32_t GetState();
  uint32_t GetCode();
  uint32_t GetPolarity();

  uint32_t StoredCode() const { return code_.load(); }
  int StoredPolarity() const { return polarity_.load(); }

 private:
  // Writes the stored code, then the stored polarity, when the block is usable.
  void WriteSettings();

  std::atomic<uint32_t> block_{0};
  std::atomic<uint32_t> code_{kInitialCode};
  std::atomic<int> polarity_{0};
};

extern std::atomic<DCS_ENCODE*> g_DcsEncode;
extern std::atomic<int> g_DcsHwReady;
