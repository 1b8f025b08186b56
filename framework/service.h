// The service pattern, written once.
//
// A service is a QUEUE of captured-message slots, a subscriber whose callback
// (on the bus threads) only copies a delivered message into a slot and queues
// it, and a command thread (CmdTask) that takes one slot at a time, switches
// on the command code and calls the worker. A concrete service supplies its
// names, its run gate, its registrations and HandleCommand; everything else is
// here.
//
// Construction order: the derived constructor builds its worker and then
// calls Start(registrations), which starts CmdTask and registers the
// subscriber (messages may arrive before the constructor returns). The derived
// destructor calls Stop() first, so no handler runs on a half-destroyed object.
#pragma once

#include <pthread.h>

#include <atomic>
#include <initializer_list>
#include <string>
#include <vector>

#include "framework/callback.h"
#include "framework/log.h"
#include "framework/queue.h"

struct ServiceConfig {
  const char* name;          // service class name, used in texts ("AUDIO_INTERP")
  const char* callbackName;  // subscriber class name ("AUDIO_INTERP_CALLBACK")
  int gate;                  // run gate of the command thread
  uint32_t queuePlaces = 64;
  uint32_t slotCount = 64;
  uint32_t slotWords = 64;
  // Result of callback when the queue refuses a slot: the queue's Uid unless set.
  bool queueFullReturnsUid = true;
  int queueFullResult = -2;
  // Line numbers the "ASSERT err" texts give for a second object, no bus
  // client, the thread not started and a refused subscription (0: this file's).
  struct AssertLines {
    int secondInstance = 0;
    int noBusClient = 0;
    int threadNotStarted = 0;
    int subscriptionRefused = 0;
  } assertLines{};
  // Debug-mask bits of the callback and queue error texts.
  uint32_t errorBits = LOG_ERROR;
};

// One (value, mask) registration in command-word form (code << 2).
struct ServiceRegistration {
  uint32_t valueWord;
  uint32_t maskWord;
};
// Helpers: a whole block of 256 codes, and one exact code.
constexpr ServiceRegistration RegisterBlock(uint32_t code) { return {code << 2, 0xFFFFFC03u}; }
constexpr ServiceRegistration RegisterCode(uint32_t code) { return {code << 2, 0xFFFFFFFFu}; }
// A code with a code mask (system field 0, system mask 3).
constexpr ServiceRegistration RegisterMasked(uint32_t code, uint32_t codeMask) {
  return {code << 2, (codeMask << 2) | 3u};
}

class ServiceBase {
 public:
  explicit ServiceBase(const ServiceConfig& config);
  virtual ~ServiceBase();
  ServiceBase(const ServiceBase&) = delete;
  ServiceBase& operator=(const ServiceBase&) = delete;

  const ServiceConfig& Config() const { return config_; }
  QUEUE& Queue() { return queue_; }
  DISPATCHER_CALLBACK* GetSubscriber() { return subscriber_; }

  static void* CmdTask(void* service);

 protected:
  // Starts the command thread and registers the subscriber.
  void Start(std::initializer_list<ServiceRegistration> registrations);
  // Unregisters, deletes the subscriber and stops the command thread. Idempotent.
  void Stop();

  // Handles one message on the command thread. Returns false for a code the
  // service does not handle (reported as unknown). The slot is released after.
  virtual bool HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t* data, uint32_t length) = 0;
  // Called once on the command thread before the loop (for example to build a reply tool).
  virtual void OnThreadStart() {}

 private:
  class SlotSubscriber;
  void Loop();
  int Deliver(DispatcherMessage* message);

  ServiceConfig config_;
  QUEUE queue_;
  DISPATCHER_CALLBACK* subscriber_;
  std::vector<DISPATCHER_CALLBACK*> handles_;
  pthread_t thread_{};
  bool threadStarted_ = false;
  bool stopped_ = false;
};

// Reports a second object of a service class (built all the same), with the
// given line number (0: this file's).
void ReportSecondInstance(const char* name, int line = 0);

// Adds the one-object-per-class check to a service.
template <class Derived>
class Service : public ServiceBase {
 public:
  explicit Service(const ServiceConfig& config) : ServiceBase(config) {
    CheckSingleInstance(config.name, config.assertLines.secondInstance);
  }

  static int ConstructionCount() { return constructions_.load(); }

 private:
  void CheckSingleInstance(const char* name, int line) {
    if (constructions_.fetch_add(1) + 1 > 1) ReportSecondInstance(name, line);
  }
  static inline std::atomic<int> constructions_{0};
};

// The payload words of a message on a service's command thread, counted from
// its length word (every word after the header).
class CommandPayload {
 public:
  CommandPayload(const char* service, DispatcherSlot* slot, uint32_t code, uint32_t length)
      : service_(service), slot_(slot), code_(code), count_(length > kMsgHeaderWords ? length - kMsgHeaderWords : 0) {}

  // True when the message carries `n` words; otherwise prints and gives false.
  bool Need(uint32_t n) const;
  uint32_t Word(uint32_t i) const { return DISPATCHER_CALLBACK::GetMessageWord(slot_, i); }
  int32_t Int(uint32_t i) const { return static_cast<int32_t>(Word(i)); }

 private:
  const char* service_;
  DispatcherSlot* slot_;
  uint32_t code_;
  uint32_t count_;
};
