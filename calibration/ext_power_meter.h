// EXTPOWERMETER: an external RF power meter that speaks SCPI text, wired to
// the peer processor's instrument port.
//
// Every command line goes to the peer as message 0x800042; the peer sends the
// meter's reply text back as 0x800043 {word, text}. The object keeps a query
// thread (run gate 24) that parses each reply and wakes the reader. It
// subscribes to the 0x800000 block only while open (Open .. Close).
//
// `Read` is bounded by the reference-reading time limit
// (framework/internal_meter.h): a meter that does not answer gives NaN.
#pragma once

#include <semaphore.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "framework/service.h"

constexpr int GATE_EXTPOWERMETER = 24;

class EXTPOWERMETER : public ServiceBase {
 public:
  static constexpr int kClosed = -1;
  static constexpr int kOpen = 1;
  static constexpr size_t kReplyBytes = 256;

  EXTPOWERMETER();
  ~EXTPOWERMETER() override;

  // Claims the meter (0x800040 from the closed state only), sends the set-up
  // lines with their settling waits and subscribes to the reply block.
  void Open();
  // Drops the subscription, releases the meter (0x800041) and marks it closed.
  void Close();
  int SendScpi(const char* text);
  void SetFreq(double mhz);
  // 0: automatic averaging; otherwise a fixed count.
  void SetAverage(int count);
  // Asks for one reading and waits for it; NaN when none came in time.
  double Read();
  // The debug lines no step sends.
  void Measure();
  void Identify();
  void ZeroOnce();

  // Parses one reply (at most `length` bytes, cut to 255 characters): the
  // first line whose leading number is finite with a magnitude of 0.001 or
  // more becomes the reading and wakes the reader. True when one did.
  bool ParseReply(const char* text, size_t length);

  int PortState() const { return state_.load(); }
  double LastReading() const { return last_.load(); }

 protected:
  bool HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t* data, uint32_t length) override;

 private:
  void Register_MsgBus();

  std::atomic<DISPATCHER_CALLBACK*> handle_{nullptr};
  std::atomic<int> state_{kClosed};
  std::atomic<double> last_{0.0};
  sem_t ready_;
};
