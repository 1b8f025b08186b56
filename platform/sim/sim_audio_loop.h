// The external audio output looped back into the external audio input on the
// virtual bench (scene key "audio_loop = on").
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {
namespace bench_model {

// The output's samples (`x`, full scale 2^23; any other size than `n` gives
// silence) as volts at the output: the output's level law gives the volts of
// the samples' peak for the MF I/O board revision and the load, and every
// sample scales with it.
std::vector<double> AudioOutSampleVolts(const std::vector<double>& x, size_t n, uint32_t revision,
                                        double loadOhms);

}  // namespace bench_model
}  // namespace platform
