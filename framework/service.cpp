/*
 * Implements the shared service machinery: the subscriber's bus callback only calls Deliver, which
 * captures the message into a slot and queues the slot pointer, and CmdTask on the service's own
 * thread takes one slot at a time, calls the derived HandleCommand and releases the slot. Start
 * starts that thread and registers the subscriber; Stop undoes both and deletes the subscriber,
 * once only. Setup problems are reported as "ASSERT err" lines and do not stop construction.
 */
#include "framework/service.h"

#include "framework/d_client.h"
#include "framework/log.h"
#include "framework/thread.h"

// Adapter that forwards each delivered message to its owning service; slots and words size its
// capture pool.
class ServiceBase::SlotSubscriber : public DISPATCHER_CALLBACK {
 public:
  SlotSubscriber(ServiceBase* service, uint32_t slots, uint32_t words)
      : DISPATCHER_CALLBACK(slots, words), service_(service) {}
  int callback(DispatcherMessage* message) override { return service_->Deliver(message); }

 private:
  ServiceBase* service_;
};

namespace {
// "ASSERT err" with the service's own line number when it gives one.
void ReportAssert(const char* name, int line, int ownLine) {
  // A line of 0 falls back to the __LINE__ this file passed, so a service can give its own line
  // number instead.
  LogPrint(LOG_ERROR, "ASSERT err, %s:%d\n", name, line != 0 ? line : ownLine);
}
}  // namespace

void ReportSecondInstance(const char* name, int line) { ReportAssert(name, line, __LINE__); }

ServiceBase::ServiceBase(const ServiceConfig& config)
    : config_(config),
      queue_(sizeof(DispatcherSlot*), config.queuePlaces, 0),
      subscriber_(new SlotSubscriber(this, config.slotCount, config.slotWords)) {}

ServiceBase::~ServiceBase() { Stop(); }

void ServiceBase::Start(std::initializer_list<ServiceRegistration> registrations) {
  const ServiceConfig::AssertLines& lines = config_.assertLines;
  // A missing dispatcher is only reported; every registration below then fails and is reported as
  // refused.
  if (g_Dispatcher == nullptr) ReportAssert(config_.name, lines.noBusClient, __LINE__);
  if (StartThread(&thread_, CmdTask, this, kPriorityService) == 0)
    threadStarted_ = true;
  else
    ReportAssert(config_.name, lines.threadNotStarted, __LINE__);
  for (const ServiceRegistration& r : registrations) {
    // Each registration is tried on its own, so one refusal does not stop the rest.
    DISPATCHER_CALLBACK* handle =
        g_Dispatcher != nullptr ? g_Dispatcher->RegisterCallback(r.valueWord, r.maskWord, subscriber_) : nullptr;
    if (handle == nullptr) {
      ReportAssert(config_.name, lines.subscriptionRefused, __LINE__);
      continue;
    }
    handles_.push_back(handle);
  }
}

void ServiceBase::Stop() {
  // Later calls, such as the base destructor after the derived destructor's Stop, do nothing.
  if (stopped_) return;
  stopped_ = true;
  // Unregistering first stops new deliveries before the thread and the subscriber go away.
  for (DISPATCHER_CALLBACK* handle : handles_)
    if (g_Dispatcher != nullptr) g_Dispatcher->UnregisterCallback(handle);
  handles_.clear();
  // The thread stops before the subscriber goes: a handler may still be
  // reading its slot.
  if (threadStarted_) StopThread(&thread_);
  threadStarted_ = false;
  delete subscriber_;
  subscriber_ = nullptr;
}

int ServiceBase::Deliver(DispatcherMessage* message) {
  // With the gate not running the message is never captured and the bus sees success.
  if (!IsThreadRunning(config_.gate)) return 0;  // parked: dropped silently
  DispatcherSlot* slot = subscriber_->CaptureDispatcherMessage(message);
  if (slot == nullptr) {
    LogPrint(config_.errorBits, "%s::callback err\n", config_.callbackName);
    return -1;
  }
  if (queue_.PutQueue(&slot) != 0) {
    // The slot goes back to the pool, or a full queue would leak capture slots.
    subscriber_->ReleaseDispatcherMessage(slot);
    LogPrint(config_.errorBits, "%s::callback err\n", config_.callbackName);
    return config_.queueFullReturnsUid ? queue_.GetUid() : config_.queueFullResult;
  }
  return 0;
}

void* ServiceBase::CmdTask(void* service) {
  auto* self = static_cast<ServiceBase*>(service);
  // Runs on the command thread before any message is handled.
  self->OnThreadStart();
  self->Loop();
  return nullptr;
}

void ServiceBase::Loop() {
  while (WaitWhileStopped(config_.gate)) {
    DispatcherSlot* slot = nullptr;
    if (queue_.GetQueue(&slot) != 0) {
      LogPrint(config_.errorBits, "%s::CmdTask GetQueue err\n", config_.name);
      continue;
    }
    if (slot == nullptr) {
      LogPrint(config_.errorBits, "%s::CmdTask ptr err %p\n", config_.name, static_cast<void*>(slot));
      continue;
    }
    uint32_t code = DISPATCHER_CALLBACK::GetMessageCmd(slot);
    if (!HandleCommand(slot, code, DISPATCHER_CALLBACK::GetMessageData(slot),
                       DISPATCHER_CALLBACK::GetMessageLength(slot)))
      ERR_PRINT("%s::CmdTask err: no such command %X \n", config_.name, code);
    // Every slot taken is released, whether or not HandleCommand knew its code.
    subscriber_->ReleaseDispatcherMessage(slot);
  }
}

// For example a message with 2 payload words asked for 3 prints the code and both counts and gives
// false.
bool CommandPayload::Need(uint32_t n) const {
  if (count_ >= n) return true;
  ERR_PRINT("%s::CmdTask %X with %u payload words, %u needed; ignored\n", service_, code_,
            static_cast<unsigned>(count_), static_cast<unsigned>(n));
  return false;
}
