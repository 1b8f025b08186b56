#include "spectrum/vswr/vswr.h"

#include "framework/log.h"

std::atomic<VSWR*> g_Vswr{nullptr};

VSWR::VSWR()
    : coarse_(std::make_unique<CAPTURE_POINTS>(vswr::kCaptureCapacity, &pdCal_)),
      fine_(std::make_unique<CAPTURE_POINTS>(vswr::kCaptureCapacity, &pdCal_)),
      user_(std::make_unique<CAPTURE_POINTS>(vswr::kCaptureCapacity, &pdCal_)) {
  InstallVswrCaptureSinks();
  g_Vswr.store(this);
}

VSWR::~VSWR() {
  VSWR* self = this;
  g_Vswr.compare_exchange_strong(self, nullptr);
  RemoveVswrCaptureSinks();
}

float VSWR::Dac2volts(float counts) {
  const float v = counts * 0.001220703125f;
  if (v > 5.0f || v < 0.0f) {
    TRACE_PRINT("VSWR::Dac2volts clip %f\n", static_cast<double>(v));
    return v > 5.0f ? 5.0f : 0.0f;
  }
  return v;
}
