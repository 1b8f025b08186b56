/*
 * Builds and tears down the cable-test worker. The constructor gives all three captures the same
 * PD_CAL and fills a 1024-entry cos/sin table. It then installs the capture sinks, registers the
 * echo function once, publishes the worker in g_Vswr, and waits until the sweep thread has taken
 * its first turn. The destructor undoes these in reverse order, waking every wait the thread may
 * be in before stopping it.
 */
#include "spectrum/vswr/vswr.h"

#include <cmath>
#include <mutex>

#include "framework/log.h"
#include "framework/thread.h"
#include "hardware/spi.h"
#include "hardware/spi_fctn_ids.h"

std::atomic<VSWR*> g_Vswr{nullptr};

// The delayed settings echo (vswr_settings.cpp).
extern std::mutex g_VswrEchoMutex;
void VswrEchoTrampoline(uint32_t);

namespace {

const float kDefaultGeometry[8] = {100, 35, 50, 50, 0, 175, 0, 50};

void RegisterEcho() {
  static std::once_flag once;
  // call_once keeps a second worker from registering the echo again.
  std::call_once(once, [] { RegisterSpiFctn(vswr::kEchoFctnLow, VswrEchoTrampoline, "VSWR::EchoSettings"); });
}

}  // namespace

VSWR::VSWR()
    : coarse_(std::make_unique<CAPTURE_POINTS>(vswr::kCaptureCapacity, &pdCal_)),
      fine_(std::make_unique<CAPTURE_POINTS>(vswr::kCaptureCapacity, &pdCal_)),
      user_(std::make_unique<CAPTURE_POINTS>(vswr::kCaptureCapacity, &pdCal_)),
      twiddles_(2048),
      work_(2048) {
  // The entries are interleaved: cos at 2m, sin at 2m + 1; m = 256 gives 0 and 1.
  for (int m = 0; m < 1024; ++m) {
    const double a = 2.0 * M_PI * m / 1024.0;
    twiddles_[static_cast<size_t>(2 * m)] = static_cast<float>(std::cos(a));
    twiddles_[static_cast<size_t>(2 * m + 1)] = static_cast<float>(std::sin(a));
  }
  std::copy(kDefaultGeometry, kDefaultGeometry + 8, geometry_.begin());
  dtfCoeff_.fill(1.0f);
  InstallVswrCaptureSinks();
  RegisterEcho();
  g_Vswr.store(this);
  sem_init(&sweepSem_, 0, 0);
  sem_init(&readySem_, 0, 0);
  if (StartThread(&sweepThread_, &VSWR::SweepThread, this, kPriorityService) != 0) {
    ERR_PRINT("ASSERT err, %s:%d\n", "VSWR", 109);
  } else {
    threadStarted_ = true;
    // The thread's first turn sets the idle state; wait for it so that a
    // caller's first state change is not overwritten.
    while (sem_wait(&readySem_) != 0) {
    }
  }
}

VSWR::~VSWR() {
  {
    // A pending delayed echo finds no worker from here on.
    std::lock_guard<std::mutex> lock(g_VswrEchoMutex);
    VSWR* self = this;
    // The global is cleared only if it still points at this worker.
    g_Vswr.compare_exchange_strong(self, nullptr);
  }
  if (SPI* spi = g_Spi.load(); spi != nullptr && g_Vswr.load() == nullptr) {
    FctnEntry pending;
    if (spi->QueryFctn(VswrEchoTrampoline, &pending)) spi->DelFctn(VswrEchoTrampoline, 1);
  }
  // A dummy point releases a capture waiting for readings, and the post releases the loop waiting
  // on sweepSem_.
  if (threadStarted_) {
    quit_.store(true);
    sweepState_.store(vswr::kSweepStopping);
    SetStopFlags(true);
    VswrDetectorReading dummy{};
    CAPTURE_POINTS::PostPoint(&dummy);
    sem_post(&sweepSem_);
    StopThread(&sweepThread_);
  }
  sem_destroy(&readySem_);
  sem_destroy(&sweepSem_);
  RemoveVswrCaptureSinks();
}

float VSWR::Dac2volts(float counts) {
  // 5 / 4096 volts per count: 4096 counts give 5 V, 5000 counts clip to 5 V.
  const float v = counts * 0.001220703125f;
  if (v > 5.0f || v < 0.0f) {
    TRACE_PRINT("VSWR::Dac2volts clip %f\n", static_cast<double>(v));
    return v > 5.0f ? 5.0f : 0.0f;
  }
  return v;
}
