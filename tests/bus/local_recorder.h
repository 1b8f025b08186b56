// Recording the messages that reach this processor, for tests of services
// that talk to their neighbours by bus message.
//
// A LocalRecorder subscribes to whole blocks of codes and keeps every message
// of them in arrival order as a Call (code and payload words). Barrier()
// returns once everything sent before it has been delivered, so a test reads
// the record without racing the bus.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

#include "framework/callback.h"
#include "framework/d_client.h"
#include "framework/dispatcher_tool.h"
#include "framework/message.h"
#include "tools/peersim/peer_sim.h"

namespace bustest {

// One message: its code and payload words. The engine's builders send one
// spare word after the payload; two calls are equal when one of them has that
// word more.
struct Call {
  uint32_t code;
  std::vector<uint32_t> words;
  bool operator==(const Call& o) const {
    if (code != o.code) return false;
    const std::vector<uint32_t>& shorter = words.size() <= o.words.size() ? words : o.words;
    const std::vector<uint32_t>& longer = words.size() <= o.words.size() ? o.words : words;
    return longer.size() - shorter.size() <= 1 && std::equal(shorter.begin(), shorter.end(), longer.begin());
  }
};

inline void PrintTo(const Call& c, std::ostream* os) {
  *os << std::hex << "0x" << c.code << "{";
  for (uint32_t w : c.words) *os << w << ",";
  *os << "}" << std::dec;
}

inline Call CallOf(const DispatcherMessage* m) {
  Call call{MsgCommandCode(m), {}};
  for (uint32_t i = kMsgHeaderWords; i < MsgLength(m); ++i) call.words.push_back(MsgPayloadWord(m, i - kMsgHeaderWords));
  return call;
}

inline std::vector<uint32_t> DoubleWords(double d) {
  uint64_t b;
  std::memcpy(&b, &d, 8);
  return {static_cast<uint32_t>(b >> 32), static_cast<uint32_t>(b)};
}

template <class Condition>
bool Eventually(Condition condition, int timeoutMs = 10000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// The messages of one code that the peer received, from its `from`-th on.
inline std::vector<Call> PeerCallsOf(peersim::PeerSimulator& sim, uint32_t code, size_t from = 0) {
  std::vector<Call> out;
  auto received = sim.Received();
  for (size_t i = from; i < received.size(); ++i) {
    if (received[i].Code() != code) continue;
    Call c{code, {}};
    for (uint32_t w = 0; w < received[i].PayloadWords(); ++w) c.words.push_back(received[i].Word(w));
    out.push_back(c);
  }
  return out;
}

// Returns once the peer has read everything sent to it before (`marker`: a
// code the peer does not act on).
inline bool PeerSync(peersim::PeerSimulator& sim, uint32_t marker) {
  size_t from = sim.ReceivedCount();
  DISPATCHERTOOL(DEST_PEER).SendMsg(marker);
  return sim.WaitFor(marker, 5000, from).has_value();
}

class LocalRecorder : public DISPATCHER_CALLBACK {
 public:
  // `marker`: a code no service owns, used by Barrier.
  LocalRecorder(const std::vector<uint32_t>& blocks, uint32_t marker) : DISPATCHER_CALLBACK(1, 64), marker_(marker) {
    for (uint32_t block : blocks) g_Dispatcher->RegisterCallback(block << 2, 0xFFFFFC03u, this);
    g_Dispatcher->RegisterCallback(marker << 2, 0xFFFFFFFFu, this);
  }
  // A class derived from this one calls Detach in its own destructor: no
  // message may reach the object while it is being taken apart.
  ~LocalRecorder() override { Detach(); }

  // Ends every subscription; waits for a delivery in progress.
  void Detach() {
    while (g_Dispatcher->UnregisterCallback(this) == 0) {
    }
  }

  int callback(DispatcherMessage* m) override {
    if (MsgCommandCode(m) == marker_) {
      markers_.fetch_add(1);
      return 0;
    }
    Call call = CallOf(m);
    if (Keep(call)) Record(call);
    return 0;
  }

  // Returns once everything sent before has been delivered.
  bool Barrier() {
    uint64_t target = sent_.fetch_add(1) + 1;
    DISPATCHERTOOL(DEST_LOCAL).SendMsg(marker_);
    return Eventually([&] { return markers_.load() >= target; });
  }

  void Record(const Call& call) {
    std::lock_guard<std::mutex> hold(lock_);
    calls_.push_back(call);
  }
  std::vector<Call> Calls() {
    std::lock_guard<std::mutex> hold(lock_);
    return calls_;
  }
  std::vector<Call> CallsOf(uint32_t code) {
    std::vector<Call> out;
    for (const Call& c : Calls())
      if (c.code == code) out.push_back(c);
    return out;
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(lock_);
    calls_.clear();
  }
  // Everything delivered so far, and an empty record.
  std::vector<Call> Take() {
    Barrier();
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<Call> out;
    out.swap(calls_);
    return out;
  }
  std::vector<Call> TakeOf(uint32_t code) {
    std::vector<Call> out;
    for (const Call& c : Take())
      if (c.code == code) out.push_back(c);
    return out;
  }

 protected:
  // Whether a delivered message goes into the record (it may also act on it).
  virtual bool Keep(const Call&) { return true; }

 private:
  uint32_t marker_;
  std::mutex lock_;
  std::vector<Call> calls_;
  std::atomic<uint64_t> sent_{0};
  std::atomic<uint64_t> markers_{0};
};

}  // namespace bustest
