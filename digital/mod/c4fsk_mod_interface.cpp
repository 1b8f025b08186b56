#include "digital/mod/c4fsk_mod_interface.h"

#include <cmath>

#include "framework/log.h"
#include "platform/sleeper.h"
#include "rf/gen_hooks.h"
#include "rf/mod_hooks.h"

std::atomic<C4FSK_MOD_INTERFACE*> g_C4fskModInterface{nullptr};

namespace {

void IfFreqHook(double mhz) {
  if (C4FSK_MOD_INTERFACE* m = g_C4fskModInterface.load()) m->SetIfFreq(mhz);
}
void IfLevelHook(float db) {
  if (C4FSK_MOD_INTERFACE* m = g_C4fskModInterface.load()) m->SetIfLevel(db);
}
void OffHook() {
  if (C4FSK_MOD_INTERFACE* m = g_C4fskModInterface.load()) m->SetState(m->CurrentProtocol(), 0);
}

}  // namespace

C4FSK_MOD_INTERFACE::C4FSK_MOD_INTERFACE() {
  C4FSK_MOD_INTERFACE* expected = nullptr;
  if (!g_C4fskModInterface.compare_exchange_strong(expected, this)) {
    LogPrint(LOG_ERROR, "ASSERT err, %s:%d\n", "C4FSK_MOD_INTERFACE", __LINE__);
    return;
  }
  gen::SetModIfFreqHook(&IfFreqHook);
  gen::SetModIfLevelHook(&IfLevelHook);
  up::SetDigitalModOffHook(&OffHook);
}

C4FSK_MOD_INTERFACE::~C4FSK_MOD_INTERFACE() {
  C4FSK_MOD_INTERFACE* self = this;
  if (!g_C4fskModInterface.compare_exchange_strong(self, nullptr)) return;
  up::SetDigitalModOffHook(nullptr);
  gen::SetModIfLevelHook(nullptr);
  gen::SetModIfFreqHook(nullptr);
}

void C4FSK_MOD_INTERFACE::SetIfFreq(double mhz) {
  if (std::isnan(mhz)) return;
  ifMHz_.store(mhz < kIfMinMHz ? kIfMinMHz : (mhz > kIfMaxMHz ? kIfMaxMHz : mhz));
}

void C4FSK_MOD_INTERFACE::SetIfLevel(float db) {
  if (std::isnan(db)) return;
  const float level = db + levelOffset_.load();
  ifLevel_.store(level < kLevelMinDb ? kLevelMinDb : (level > kLevelMaxDb ? kLevelMaxDb : level));
}

void C4FSK_MOD_INTERFACE::SetState(int type, int on) {
  if (on != 0) {
    ERR_PRINT("C4FSK_MOD_INTERFACE::SetState %d: no modulator for protocol %d\n", on, type);
    return;
  }
  state_.store(0);
  platform::SleepMicros(kOffPauseMicros);
}
