/*
 * Registers two self-test fault kinds so scene lines using them are accepted, and turns a scene's
 * extra sources of those kinds into FPGA register presets and the SPI model's self-test answer.
 * ApplySelfTestFaults reads the scene's extras again on each call, so a scene without these kinds
 * clears an earlier scratch preset and makes the self test pass again.
 */
#include "platform/sim/sim_selftest_faults.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/sim/sim_bench.h"

namespace platform {

namespace {

// Base 0 lets strtoull accept decimal, 0x hex and leading-0 octal. Trailing text such as "0x12z"
// fails, and so does anything above 32 bits. The empty check is needed because an empty string
// leaves end on its terminator and would otherwise pass as 0.
bool ParseWord(const std::string& s, uint32_t* v) {
  char* end = nullptr;
  unsigned long long x = std::strtoull(s.c_str(), &end, 0);
  if (s.empty() || end == nullptr || *end != '\0' || x > 0xFFFFFFFFull) return false;
  *v = static_cast<uint32_t>(x);
  return true;
}

// Runs during static initialisation. The validators only check arguments and add no RF signals,
// because these faults act through ApplySelfTestFaults.
const bool g_registered = [] {
  RegisterSimSourceKind("fpga_scratch_stuck",
                        [](const std::vector<std::string>& args, std::vector<SimRfSignal>*, std::string* error) {
                          uint32_t v;
                          if (args.size() == 1 && ParseWord(args[0], &v)) return true;
                          *error = "fpga_scratch_stuck VALUE";
                          return false;
                        });
  RegisterSimSourceKind("spi_self_test_fail",
                        [](const std::vector<std::string>& args, std::vector<SimRfSignal>*, std::string* error) {
                          if (args.empty()) return true;
                          *error = "spi_self_test_fail takes no arguments";
                          return false;
                        });
  return true;
}();

}  // namespace

void ApplySelfTestFaults(const SimScene& scene, SimFpga& fpga, const std::shared_ptr<SimSpi>& spi) {
  (void)g_registered;
  bool stuck = false;
  bool spiFails = false;
  uint32_t stuckValue = 0;
  for (const SimExtraSource& e : scene.extras) {
    // A later well-formed fpga_scratch_stuck overrides an earlier one, and one whose argument does
    // not parse is skipped.
    if (e.kind == "fpga_scratch_stuck" && e.args.size() == 1 && ParseWord(e.args[0], &stuckValue)) stuck = true;
    if (e.kind == "spi_self_test_fail") spiFails = true;
  }
  // The version register is preset on every call. The scratch register is either pinned to the
  // stuck value or released so that it keeps what is written.
  fpga.Preset(kSimFpgaVersionRegister, kSimFpgaVersionWord);
  if (stuck)
    fpga.Preset(kSimFpgaScratchRegister, stuckValue);
  else
    fpga.ClearPreset(kSimFpgaScratchRegister);
  // With no SPI model, the self-test answer is left as it was.
  if (spi) spi->SetSelfTestPasses(!spiFails);
}

}  // namespace platform
