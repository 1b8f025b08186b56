// The virtual bench's reflection bridge: the cable-test detector.
//
// With a device under test in the scene, A/D inputs 6 and 7 answer the
// bridge's magnitude and phase detector voltages for the RF generator's
// frequency, decoded from the synthesizer latch and the up-converter's
// carrier at the moment of each conversion. The bridge's own directivity,
// source match and tracking (complex functions of frequency; the tracking
// carries the delay of the test-port cable) act on the device's reflection
// first, so only a correct calibration gets the device back.
//
// Scene lines:
//   kind = vswr_dut open | short | load
//   kind = vswr_dut reflection MAG ANGLE_DEG
//   kind = vswr_dut cable LENGTH_M VELOCITY LOSS_DB END...
//        a cable (LOSS_DB one way at 100 MHz, growing with the square root
//        of frequency) ending in one of the devices above
//   kind = vswr_unsettled N   the first N conversion pairs after every retune
//                             differ by more than the read's stability window
#pragma once

#include <complex>
#include <memory>
#include <string>
#include <vector>

#include "platform/sim/sim_fpga.h"
#include "platform/sim/sim_scene.h"
#include "platform/sim/sim_spi.h"

namespace platform {

// Installs (or, without a device in the scene, removes) the bridge on the
// converter. Called by the bench with every scene it applies; the bench
// calls it with an empty scene before it goes.
void ApplyVswrBridge(const SimScene& scene, SimFpga& fpga, const std::shared_ptr<SimSpi>& spi);

namespace bench_model {
// The device's reflection at f MHz for "vswr_dut" arguments; false when the
// arguments are not usable.
bool DutReflection(const std::vector<std::string>& args, double mhz, std::complex<double>* gamma,
                   std::string* error = nullptr);
// What the detector sees for a device reflection at f MHz (the bridge's errors applied).
std::complex<double> BridgeReading(double mhz, std::complex<double> gamma);
// The detector's A/D counts for a reading at f MHz.
uint16_t BridgeMagnitudeCounts(std::complex<double> reading);
uint16_t BridgePhaseCounts(std::complex<double> reading, double mhz);
}  // namespace bench_model

}  // namespace platform
