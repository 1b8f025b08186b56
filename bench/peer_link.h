// The peer simulator on loopback with this process's message bus connected
// to it, for benchmark programs whose commands send to the peer. It sets the
// process's settings to the simulated side under `root`.
#pragma once

#include <memory>
#include <string>

#include "framework/d_client.h"
#include "framework/dispatcher_memory.h"
#include "framework/thread.h"
#include "platform/peer_link.h"
#include "platform/platform.h"
#include "tools/peersim/peer_sim.h"

class BenchPeerLink {
 public:
  explicit BenchPeerLink(const std::string& root) {
    auto& s = platform::GetSettings();
    s.side = platform::Side::Sim;
    s.root = root;
    InitThreadControl();
    peersim::Options o;
    o.linkChannel = platform::LinkChannelPath();
    o.log = nullptr;
    sim_ = std::make_unique<peersim::PeerSimulator>(o);
    sim_->Start();
    s.peerPort = sim_->Port();
    // Kept to the end of the process, as the engine keeps its own.
    g_DispatcherMemory = new DISPATCHER_MEMORY;
    g_Dispatcher = new D_CLIENT;
    g_Dispatcher->socket_connect();
  }
  peersim::PeerSimulator& sim() { return *sim_; }

 private:
  std::unique_ptr<peersim::PeerSimulator> sim_;
};
