/*
 * Holds the digital-modulation switch-off hook and the DTMF level setters in atomic slots that
 * installers replace or clear.
 */
#include "rf/mod_hooks.h"

#include <atomic>

namespace up {
namespace {
std::atomic<DigitalModOffHook> g_digitalModOff{nullptr};
std::atomic<const DtmfLevelOps*> g_dtmfLevels{nullptr};
}  // namespace

void SetDigitalModOffHook(DigitalModOffHook hook) { g_digitalModOff.store(hook); }

void DigitalModOff() {
  // Does nothing when no hook is installed.
  if (DigitalModOffHook h = g_digitalModOff.load()) h();
}

void SetDtmfLevelOps(const DtmfLevelOps* ops) { g_dtmfLevels.store(ops); }
const DtmfLevelOps* DtmfLevels() { return g_dtmfLevels.load(); }

}  // namespace up
