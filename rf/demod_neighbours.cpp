/*
 * Holds the hooks that the demodulator calls in its neighbour services, each in an atomic slot
 * that the neighbour fills and clears. Each call loads its slot once into a local, tests it and
 * the needed member for null, and calls only what is present.
 */
#include "rf/demod_neighbours.h"

#include <atomic>

namespace demod {

namespace {
std::atomic<const RssiOps*> g_rssi{nullptr};
std::atomic<ScaleHook> g_devMod{nullptr};
std::atomic<ScaleHook> g_digitizer{nullptr};
std::atomic<const SpeakerOps*> g_speaker{nullptr};
}  // namespace

void SetRssiOps(const RssiOps* ops) { g_rssi.store(ops); }
const RssiOps* GetRssiOps() { return g_rssi.load(); }
void SetDevModScaleHook(ScaleHook hook) { g_devMod.store(hook); }
void SetDigitizerScaleHook(ScaleHook hook) { g_digitizer.store(hook); }
void SetSpeakerOps(const SpeakerOps* ops) { g_speaker.store(ops); }

// The DEMOD constructor checks these two; the digitizer and speaker slots have no presence test.
bool RssiPresent() { return g_rssi.load() != nullptr; }
bool DevModPresent() { return g_devMod.load() != nullptr; }

void RssiSetDownConverter(TDM_DWN_CNVTR_DEF* channel0) {
  if (const RssiOps* ops = g_rssi.load())
    if (ops->setDownConverter != nullptr) ops->setDownConverter(channel0);
}
void RssiSetConfig216(int type) {
  if (const RssiOps* ops = g_rssi.load())
    if (ops->setConfig216 != nullptr) ops->setConfig216(type);
}
void DevModSetDemodScale(float scale) {
  if (ScaleHook hook = g_devMod.load()) hook(scale);
}
void DigitizerSetDemodScale(float scale) {
  if (ScaleHook hook = g_digitizer.load()) hook(scale);
}
void SpeakerSetDemodScale(float scale) {
  if (const SpeakerOps* ops = g_speaker.load())
    if (ops->setDemodScale != nullptr) ops->setDemodScale(scale);
}
void SpeakerVolume(int volume) {
  if (const SpeakerOps* ops = g_speaker.load())
    if (ops->volume != nullptr) ops->volume(volume);
}

}  // namespace demod
