// SequenceEncoderInterp: the bus service of one tone-sequence encoder.
//
// Subscribes to the whole signaling block and applies its encoder's codes
// with the quiet setters on the command thread. The three levels the
// sequence's steps share and the two run toggles are handled here for every
// encoder; the concrete service handles its own codes in HandleOther, where
// the codes of the other signaling services are released without a word.
//
// The constructor creates the worker and publishes it in the encoder's global;
// the concrete service's constructor then starts the service (StartService)
// and its destructor stops it (StopService) before anything is taken apart.
// The destructor stops the command thread, then deletes the worker (ending a
// running sequence).
#pragma once

#include <atomic>
#include <cstdint>

#include "framework/service.h"
#include "signaling/signaling_service.h"

struct SequenceEncoderRoutes {
  uint32_t amLevel;
  uint32_t fmLevel;
  uint32_t afLevel;
  uint32_t modRun;  // toggles the run on the modulation path
  uint32_t afRun;   // toggles the run on the audio path
};

template <class Derived, class Worker>
class SequenceEncoderInterp : public Service<Derived> {
 public:
  SequenceEncoderInterp(const char* name, const char* callbackName, int gate, std::atomic<Worker*>& worker,
                        const SequenceEncoderRoutes& routes)
      : Service<Derived>(SequenceServiceConfig(name, callbackName, gate)), worker_(worker), routes_(routes) {
    worker_.store(new Worker);
  }
  // Stop is idempotent: the concrete destructor has stopped the service already.
  ~SequenceEncoderInterp() override {
    this->Stop();
    delete worker_.exchange(nullptr);
  }

 protected:
  // The end of the concrete service's constructor: the command thread may
  // call HandleCommand from then on.
  void StartService() { this->Start({RegisterBlock(kSignalingBlock)}); }
  // The start of the concrete service's destructor: no handler runs after it.
  void StopService() { this->Stop(); }

  bool HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t* data, uint32_t length) override {
    Worker* w = worker_.load();
    if (w == nullptr) return true;
    const SignalingPayload p(this->Config().name, slot, code, data, length);
    if (code == routes_.amLevel) {
      if (p.Need(1)) w->SetAmLevelQuiet(p.Float(0));
    } else if (code == routes_.fmLevel) {
      if (p.Need(1)) w->SetFmLevelQuiet(p.Float(0));
    } else if (code == routes_.afLevel) {
      if (p.Need(1)) w->SetAfLevelQuiet(p.Float(0));
    } else if (code == routes_.modRun) {
      w->Toggle(1);
    } else if (code == routes_.afRun) {
      w->Toggle(0);
    } else {
      HandleOther(*w, p, code);
    }
    return true;
  }
  // A code of the block that is not one of the shared routes.
  virtual void HandleOther(Worker& w, const SignalingPayload& p, uint32_t code) = 0;

 private:
  std::atomic<Worker*>& worker_;
  SequenceEncoderRoutes routes_;
};
