// What the analog demodulator calls in the services around it.
//
// The RSSI meter, the modulation meter, the digitizer and the speaker install
// their operations here when they are created and clear them (null) before
// they go; the modulation meter and the digitizer are created after the
// demodulator at start-up. A place that holds nothing is skipped.
#pragma once

class TDM_DWN_CNVTR_DEF;

namespace demod {

struct RssiOps {
  void (*setDownConverter)(TDM_DWN_CNVTR_DEF* channel0);  // null detaches (and stops the AGC)
  void (*setConfig216)(int type);
};
void SetRssiOps(const RssiOps* ops);
const RssiOps* GetRssiOps();

using ScaleHook = void (*)(float scale);
void SetDevModScaleHook(ScaleHook hook);     // DEV_MOD::SetDemodScale
void SetDigitizerScaleHook(ScaleHook hook);  // DIGITIZER::SetDemodScale

struct SpeakerOps {
  void (*setDemodScale)(float scale);
  void (*volume)(int volume);  // 5000 keeps the volume and re-applies the gain
};
void SetSpeakerOps(const SpeakerOps* ops);

// The calls, skipped while nothing is installed.
bool RssiPresent();
bool DevModPresent();
void RssiSetDownConverter(TDM_DWN_CNVTR_DEF* channel0);
void RssiSetConfig216(int type);
void DevModSetDemodScale(float scale);
void DigitizerSetDemodScale(float scale);
void SpeakerSetDemodScale(float scale);
void SpeakerVolume(int volume);

}  // namespace demod
