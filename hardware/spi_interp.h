// SPI_INTERP: the service of the command block 0x100000..0x1000FF.
//
// Each message becomes one call of the SPI object (a register operation) or
// one change of the SPI function list (a poll added or removed). No command
// replies. The constructor creates the SPI object and publishes it in g_Spi;
// the destructor stops the service and deletes the object.
//
// Messages that schedule a function of a service's own (0x10004E, 0x10004F)
// carry its identity from the registry of hardware/spi_fctn_ids.h, never an
// address; an identity that names no function is refused.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "framework/service.h"
#include "framework/thread.h"

class SPI;

constexpr uint32_t kSpiInterpQueuePlaces = 150;
constexpr uint32_t kSpiInterpSlots = 150;
constexpr uint32_t kSpiInterpSlotWords = 64;
constexpr uint32_t kSpiInterpFirstCode = 0x100001;
constexpr uint32_t kSpiInterpLastCode = 0x100064;
constexpr uint32_t kRfStatusCheckMinPeriod = 200000;

class SPI_INTERP : public Service<SPI_INTERP> {
 public:
  SPI_INTERP();
  ~SPI_INTERP() override;

 protected:
  bool HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t* data, uint32_t length) override;

 private:
  static void SpiPreInit() {}
  SPI* spi_ = nullptr;
};

// Runs one command of the table on `spi`; `words` holds `count` payload words.
// Codes outside the table trace "no such command"; a message shorter than its
// command needs is refused. Used by the command thread.
void SpiInterpExecute(SPI& spi, uint32_t code, const uint32_t* words, uint32_t count);

// The late set-up of the SPI devices at start-up ("main 41 SPI config").
void SpiStartupConfig(SPI& spi);

// SpiStartupConfig on a thread of its own. Most of its time is six relay
// pulses of 15 ms each, which only wait; started as soon as the SPI object
// exists, they overlap the creation of the other services, and start-up waits
// for the end where it would have run the set-up itself. The calls and the
// pulses are the same, in the same order, on the one thread.
class SpiStartupConfigThread {
 public:
  SpiStartupConfigThread() = default;
  SpiStartupConfigThread(const SpiStartupConfigThread&) = delete;
  SpiStartupConfigThread& operator=(const SpiStartupConfigThread&) = delete;
  ~SpiStartupConfigThread() { Wait(); }

  // Starts the set-up of `spi`. When no thread can be created, the set-up
  // runs in Wait instead, on the caller's thread.
  void Start(SPI& spi);
  // Returns once the set-up has ended; does nothing when nothing was started.
  void Wait();

 private:
  static void* Run(void* spi);

  SPI* spi_ = nullptr;
  pthread_t thread_{};
  bool threadRunning_ = false;
};

extern SPI_INTERP* g_SpiInterp;
