// modwords: prints the symbol FIFO words of a transmit modulator, for
// inspection and for fsk4wav.
//
//   modwords arc|dmr|dpmr|nxdn2400|nxdn4800 PATTERN CALLS > words.txt
//   fsk4wav --rate R --map L0,L1,L2,L3 words.txt out.wav
//
// The rate and map to pass to fsk4wav go to standard error.
// DMR slot pairs are printed as written: the up-converter's burst window
// sends one slot of each pair.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "digital/mod/arc_mod.h"
#include "digital/mod/dmr_mod.h"
#include "digital/mod/dpmr_mod.h"
#include "digital/mod/nxdn_mod.h"
#include "framework/log.h"
#include "platform/sleeper.h"

namespace {

void NoWait(uint64_t) {}

int Usage() {
  std::fprintf(stderr, "usage: modwords arc|dmr|dpmr|nxdn2400|nxdn4800 PATTERN CALLS\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return Usage();
  char* end = nullptr;
  const long pattern = std::strtol(argv[2], &end, 10);
  if (*end != '\0') return Usage();
  const long calls = std::strtol(argv[3], &end, 10);
  if (*end != '\0' || calls < 1 || calls > 100000) return Usage();
  g_LogLevel = 0;  // no bus: the modulators' messages go nowhere
  platform::SetSleepFunction(&NoWait);
  std::unique_ptr<MOD_4FSK> mod;
  if (std::strcmp(argv[1], "arc") == 0) {
    mod = std::make_unique<ARC_MOD>(ModParams{});
  } else if (std::strcmp(argv[1], "dmr") == 0) {
    mod = std::make_unique<DMR_MOD>(ModParams{});
  } else if (std::strcmp(argv[1], "dpmr") == 0) {
    mod = std::make_unique<DPMR_MOD>(ModParams{});
  } else if (std::strcmp(argv[1], "nxdn2400") == 0 || std::strcmp(argv[1], "nxdn4800") == 0) {
    mod = std::make_unique<NXDN_MOD>(ModParams{});
    mod->SetNxdnRate(argv[1][4] == '2' ? 2400 : 4800);
  } else {
    return Usage();
  }
  mod->SetPattern(static_cast<int>(pattern));
  // dPMR keeps 4800 in its rate field; its symbols go out at the up-converter's 2400 setting.
  const int rate = dynamic_cast<DPMR_MOD*>(mod.get()) ? 2400 : mod->SymbolRate();
  std::fprintf(stderr, "--rate %d --map %d,%d,%d,%d\n", rate, static_cast<int16_t>(mod->SymbolMapShadow(0)),
              static_cast<int16_t>(mod->SymbolMapShadow(1)), static_cast<int16_t>(mod->SymbolMapShadow(2)),
              static_cast<int16_t>(mod->SymbolMapShadow(3)));
  for (long c = 0; c < calls; ++c) {
    mod->generate_pattern();
    const uint32_t* words = nullptr;
    int n = 0;
    if (auto* arc = dynamic_cast<ARC_MOD*>(mod.get())) {
      words = arc->LastBlock();
      n = ARC_MOD::kBlockWords;
    } else if (auto* dmr = dynamic_cast<DMR_MOD*>(mod.get())) {
      words = dmr->LastBlock();
      n = dmr->LastBlockWords();
    } else if (auto* dpmr = dynamic_cast<DPMR_MOD*>(mod.get())) {
      words = dpmr->LastBlock();
      n = DPMR_MOD::kBlockWords;
    } else if (auto* nxdn = dynamic_cast<NXDN_MOD*>(mod.get())) {
      words = nxdn->LastBlock();
      n = nxdn->LastBlockWords();
    }
    for (int i = 0; i < n; ++i) std::printf("%08X%c", words[i], i + 1 == n ? '\n' : ' ');
  }
  return 0;
}
