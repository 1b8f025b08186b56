/*
 * Keeps optional callbacks in atomics. Through them the generator passes its IF frequency and
 * level to an upconverter and a modulator, and asks whether a receiver is active. Each setter
 * replaces one pointer, and storing null disables that callback.
 */
#include "rf/gen_hooks.h"

#include <atomic>

#include "rf/receiver.h"

namespace gen {
namespace {
std::atomic<IfFreqHook> g_upconverterIfFreq{nullptr};
std::atomic<IfFreqHook> g_modIfFreq{nullptr};
std::atomic<IfLevelHook> g_upconverterIfLevel{nullptr};
std::atomic<IfLevelHook> g_modIfLevel{nullptr};
std::atomic<ReceiverActiveHook> g_receiverActive{nullptr};
}  // namespace

void SetUpconverterIfFreqHook(IfFreqHook hook) { g_upconverterIfFreq.store(hook); }
void SetModIfFreqHook(IfFreqHook hook) { g_modIfFreq.store(hook); }
void SetUpconverterIfLevelHook(IfLevelHook hook) { g_upconverterIfLevel.store(hook); }
void SetModIfLevelHook(IfLevelHook hook) { g_modIfLevel.store(hook); }
void SetReceiverActiveHook(ReceiverActiveHook hook) { g_receiverActive.store(hook); }

// The upconverter hook is called before the modulator hook. Unset hooks are skipped.
void PassIfFreq(double mhz) {
  if (IfFreqHook h = g_upconverterIfFreq.load()) h(mhz);
  if (IfFreqHook h = g_modIfFreq.load()) h(mhz);
}

void PassIfLevel(float db) {
  if (IfLevelHook h = g_upconverterIfLevel.load()) h(db);
  if (IfLevelHook h = g_modIfLevel.load()) h(db);
}

// Either a registered hook or a live global receiver counts as present.
bool ReceiverPresent() { return g_receiverActive.load() != nullptr || g_Receiver.load() != nullptr; }

// The hook takes precedence over g_Receiver. With neither, the result is 0.
int ReceiverActive() {
  if (ReceiverActiveHook h = g_receiverActive.load()) return h();
  RECEIVER* receiver = g_Receiver.load();
  return receiver != nullptr ? receiver->Active() : 0;
}

}  // namespace gen
