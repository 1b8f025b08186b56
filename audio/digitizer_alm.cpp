// The digitizer's side of the audio level meter: the meter pool follows the
// capture of the DVM source in use.
#include "audio/digitizer.h"
#include "framework/spool_data.h"

uint32_t DIGITIZER::AlmCaptureId(int dvmSource) const {
  return dvmSource == 0 ? sources_[SCOPE_EXT_AUDIO].TDM_id : sources_[SCOPE_DVM].TDM_id;
}

int DIGITIZER::SetAlmState(int on) {
  const int want = on > 0 ? 1 : 0;
  if (almState_.load() == want) return 0;
  const int source = alm_->DvmSource();
  if (want == 0) {
    alm_->SetOn(false);
    alm_->SendOffReport();
    QueuePool(AlmCaptureId(0), meterPool_.get(), false);
    QueuePool(AlmCaptureId(1), meterPool_.get(), false);
  } else {
    QueuePool(AlmCaptureId(source == 0 ? 1 : 0), meterPool_.get(), false);
    QueuePool(AlmCaptureId(source), meterPool_.get(), true);
    alm_->SetOn(true);
  }
  almState_.store(want);
  return 0;
}

int DIGITIZER::SetDvmSource(int source) {
  SetAlmState(0);
  alm_->StoreDvmSource(source);
  SetAlmState(1);
  return 0;
}
