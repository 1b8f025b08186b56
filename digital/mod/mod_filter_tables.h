// The up-converter's resampling filters of the ARC and DMR modulators (130
// coefficients, 13 banks of 10, symmetric), written by tools/gen_mod_filters.py.
#pragma once

#include <cstdint>

inline constexpr int kModFilterTaps = 130;

extern const int32_t kArcTransmitFilter[kModFilterTaps];
extern const int32_t kDmrTransmitFilter[kModFilterTaps];
