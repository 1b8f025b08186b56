// Board faults a scene can switch on for the built-in self tests:
//   kind = fpga_scratch_stuck VALUE   the scratch register (0x29000018) reads VALUE whatever is written
//   kind = spi_self_test_fail         the SPI controller's self test reports a failure
// Without them the scratch register keeps what is written and the self test
// passes. The FPGA version register reads the simulated board's version.
#pragma once

#include <memory>

#include "platform/sim/sim_fpga.h"
#include "platform/sim/sim_scene.h"
#include "platform/sim/sim_spi.h"

namespace platform {

constexpr uint32_t kSimFpgaVersionRegister = 0x29000004u;
constexpr uint32_t kSimFpgaVersionWord = 0x2307u;  // version 2.3, build 07
constexpr uint32_t kSimFpgaScratchRegister = 0x29000018u;

void ApplySelfTestFaults(const SimScene& scene, SimFpga& fpga, const std::shared_ptr<SimSpi>& spi);

}  // namespace platform
