// The bit error references of the receive test patterns.
//
// A demodulator's pattern code (what SetPattern leaves in selected_pattern)
// selects the reference bits its bit error rate is measured against. The
// references are the transmit side's own stored frames wherever the
// modulators hold them (DMR bursts and idle blocks, ARIB T98 images, ARC and
// dPMR test frames, the PTC carrier image, the O.153 sequence), so both sides
// read one copy; the windowed references come from the front end's tables.
#pragma once

#include <cstdint>

#include "digital/demod/core/receive_steps.h"

class C4FSK_INTERFACE;

namespace c4fsk {

// The 288-bit references R288-n (n = 7, 16..19, 33..36); null for other n.
const uint32_t* Reference288(int n);
// The 72-bit and 1152-bit references.
const uint32_t* Reference72();
const uint32_t* Reference1152();

// Every pattern code's reference; codes 0, 1, 14 and 24 use the window tables
// of `windows` (the front end that owns them). Code 12 installs nothing.
class ReceivePatternLibrary final : public PatternLibrary {
 public:
  explicit ReceivePatternLibrary(const C4FSK_INTERFACE* windows) : windows_(windows) {}
  bool Lookup(int pattern, PatternReference* out) const override;

 private:
  const C4FSK_INTERFACE* windows_;
};

}  // namespace c4fsk
