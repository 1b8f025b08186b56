#include "signaling/dtmf_encode.h"

#include <cmath>

#include "framework/log.h"
#include "rf/mod_hooks.h"
#include "rf/upconverter.h"

std::atomic<DTMFENCODE*> g_DtmfEncode{nullptr};

namespace {

template <void (DTMFENCODE::*Setter)(float)>
void Forward(float percent) {
  if (DTMFENCODE* d = g_DtmfEncode.load()) (d->*Setter)(percent);
}

const up::DtmfLevelOps kLevelOps = {
    &Forward<&DTMFENCODE::SetAmLowLevel>,
    &Forward<&DTMFENCODE::SetFmLowLevel>,
    &Forward<&DTMFENCODE::SetAmHighLevel>,
    &Forward<&DTMFENCODE::SetFmHighLevel>,
};

}  // namespace

DTMFENCODE::DTMFENCODE() {
  DTMFENCODE* expected = nullptr;
  if (!g_DtmfEncode.compare_exchange_strong(expected, this)) {
    LogPrint(LOG_ERROR, "ASSERT err, %s:%d\n", "DTMFENCODE", __LINE__);
    return;
  }
  up::SetDtmfLevelOps(&kLevelOps);
}

DTMFENCODE::~DTMFENCODE() {
  DTMFENCODE* self = this;
  if (!g_DtmfEncode.compare_exchange_strong(self, nullptr)) return;
  up::SetDtmfLevelOps(nullptr);
}

void DTMFENCODE::SetLevel(Slot slot, float percent) {
  if (std::isnan(percent)) {
    ERR_PRINT("DTMFENCODE level err: not a number\n");
    return;
  }
  const float limited = percent < 0.0f ? 0.0f : (percent > 100.0f ? 100.0f : percent);
  bool active;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    levels_[slot] = limited;
    active = active_;
  }
  UPCONVERTER* u = g_Upconverter.load();
  if (!active || u == nullptr) return;
  const int tone = (slot == AmLow || slot == FmLow) ? kLowTone : kHighTone;
  if (slot == AmLow || slot == AmHigh)
    u->SetFgenAmMod(tone, limited);
  else
    u->SetFgenFmMod(tone, limited);
}

void DTMFENCODE::SetAmLowLevel(float percent) { SetLevel(AmLow, percent); }
void DTMFENCODE::SetFmLowLevel(float percent) { SetLevel(FmLow, percent); }
void DTMFENCODE::SetAmHighLevel(float percent) { SetLevel(AmHigh, percent); }
void DTMFENCODE::SetFmHighLevel(float percent) { SetLevel(FmHigh, percent); }

void DTMFENCODE::SetActive(int on) {
  std::lock_guard<std::mutex> hold(mutex_);
  active_ = on != 0;
}

float DTMFENCODE::AmLowLevel() {
  std::lock_guard<std::mutex> hold(mutex_);
  return levels_[AmLow];
}
float DTMFENCODE::FmLowLevel() {
  std::lock_guard<std::mutex> hold(mutex_);
  return levels_[FmLow];
}
float DTMFENCODE::AmHighLevel() {
  std::lock_guard<std::mutex> hold(mutex_);
  return levels_[AmHigh];
}
float DTMFENCODE::FmHighLevel() {
  std::lock_guard<std::mutex> hold(mutex_);
  return levels_[FmHigh];
}
