/*
 * Keeps three atomic slots for IF-frequency hooks and hands one frequency to each installed hook
 * in turn.
 */
#include "rf/if_hooks.h"

#include <atomic>

namespace rec {

namespace {
std::atomic<IfFreqHook> g_demod{nullptr};
std::atomic<IfFreqHook> g_c4fsk{nullptr};
std::atomic<IfFreqHook> g_analyzer{nullptr};
}  // namespace

void SetDemodIfHook(IfFreqHook hook) { g_demod.store(hook); }
void SetC4fskIfHook(IfFreqHook hook) { g_c4fsk.store(hook); }
void SetAnalyzerIfHook(IfFreqHook hook) { g_analyzer.store(hook); }

void PassIfFreq(double mhz) {
  // Each slot is loaded once; an empty one is skipped, keeping the fixed order.
  for (const std::atomic<IfFreqHook>* place : {&g_demod, &g_c4fsk, &g_analyzer})
    if (IfFreqHook hook = place->load()) hook(mhz);
}

}  // namespace rec
