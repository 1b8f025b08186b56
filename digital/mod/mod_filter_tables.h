// The up-converter's resampling filters of the ARC and DMR modulators and of
// NXDN at 4800 symbols/s (130 coefficients, 13 banks of 10, symmetric; the
// NXDN table holds 20-bit two's complement values), written by tools/gen_mod_filters.py.
#pragma once

#include <cstdint>

inline constexpr int kModFilterTaps = 130;

extern const int32_t kArcTransmitFilter[kModFilterTaps];
extern const int32_t kDmrTransmitFilter[kModFilterTaps];
extern const int32_t kNxdn4800TransmitFilter[kModFilterTaps];
