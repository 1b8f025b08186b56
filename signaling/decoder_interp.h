// DecoderInterp: the bus service of one signaling decoder.
//
// Subscribes to the whole signaling block and applies its decoder's codes on
// the command thread: the state, the idle time, the capture announcements
// (source ids, resolved by the decoder) and the source selector. Codes of the
// other signaling services are released without a word; a decoder with codes
// of its own handles them in HandleOther.
//
// The constructor creates the worker (which starts its decode thread); the
// concrete service's constructor then starts the service (StartService) and
// its destructor stops it (StopService) before anything is taken apart. The
// destructor stops the command thread, then deletes the worker, whose
// destructor stops the decode thread before its pool goes.
#pragma once

#include <cstdint>

#include "framework/service.h"
#include "signaling/signal_decoder.h"
#include "signaling/signaling_service.h"

struct DecoderRoutes {
  struct Source {
    uint32_t code;  // 0: none
    int slot;
  };
  uint32_t state;
  uint32_t idle = 0;    // float seconds; 0: no such code
  Source sources[2] = {};
  uint32_t select = 0;  // the source selector; 0: no such code
};

template <class Derived, class Worker>
class DecoderInterp : public Service<Derived> {
 public:
  DecoderInterp(const ServiceConfig& config, const DecoderRoutes& routes)
      : Service<Derived>(config), routes_(routes), worker_(new Worker) {}
  // Stop is idempotent: the concrete destructor has stopped the service already.
  ~DecoderInterp() override {
    this->Stop();
    delete worker_;
  }

  Worker* GetWorker() const { return worker_; }

 protected:
  // The end of the concrete service's constructor: the command thread may
  // call HandleCommand from then on.
  void StartService() { this->Start({RegisterBlock(kSignalingBlock)}); }
  // The start of the concrete service's destructor: no handler runs after it.
  void StopService() { this->Stop(); }

  bool HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t* data, uint32_t length) override {
    const SignalingPayload p(this->Config().name, slot, code, data, length);
    if (code == routes_.state) {
      if (p.Need(1)) worker_->SetState(p.Int(0));
      return true;
    }
    if (routes_.idle != 0 && code == routes_.idle) {
      if (p.Need(1)) worker_->SetIdle(p.Float(0));
      return true;
    }
    if (routes_.select != 0 && code == routes_.select) {
      if (p.Need(1)) static_cast<SignalDecoder*>(worker_)->SetSource(p.Int(0));
      return true;
    }
    for (const DecoderRoutes::Source& s : routes_.sources) {
      if (s.code == 0 || code != s.code) continue;
      if (p.Need(1)) worker_->SetSourceWord(s.slot, p.Word(0));
      return true;
    }
    HandleOther(p, code);
    return true;
  }
  // A code of the block that is not one of the routes (another service's, as a rule).
  virtual void HandleOther(const SignalingPayload&, uint32_t) {}

 private:
  DecoderRoutes routes_;
  Worker* worker_;
};
