// A bus client linked to an in-process peer simulator over loopback, in a
// temporary root folder.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <thread>

#include "framework/d_client.h"
#include "framework/dispatcher_memory.h"
#include "framework/dispatcher_tool.h"
#include "framework/thread.h"
#include "platform/peer_link.h"
#include "platform/platform.h"
#include "tools/peersim/peer_sim.h"

class BusFixture : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kova-bus-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    auto& settings = platform::GetSettings();
    settings.side = platform::Side::Sim;
    settings.root = root_;
    settings.peerHost = "127.0.0.1";
    InitThreadControl();

    peersim::Options options;
    options.port = 0;
    options.linkChannel = platform::LinkChannelPath();
    options.log = nullptr;
    sim_ = std::make_unique<peersim::PeerSimulator>(options);
    ASSERT_TRUE(sim_->Start());
    settings.peerPort = sim_->Port();

    g_DispatcherMemory = new DISPATCHER_MEMORY;
    g_Dispatcher = new D_CLIENT;
  }

  void Connect() {
    g_Dispatcher->socket_connect();
    ASSERT_TRUE(sim_->WaitConnected(5000));
  }

  // Returns once the peer has read everything sent to it before: one send
  // queue carries every message to the peer, in order.
  void PeerSync() {
    constexpr uint32_t kPeerSyncCode = 0x2FFFF0;  // no service owns it
    size_t from = sim_->ReceivedCount();
    ASSERT_EQ(DISPATCHERTOOL(DEST_PEER).SendMsg(kPeerSyncCode), 0);
    ASSERT_TRUE(sim_->WaitFor(kPeerSyncCode, 5000, from).has_value());
  }

  void TearDown() override {
    delete g_Dispatcher;
    g_Dispatcher = nullptr;
    sim_.reset();
    delete g_DispatcherMemory;
    g_DispatcherMemory = nullptr;
    std::string cmd = "rm -rf '" + root_ + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << root_;
  }

  std::string root_;
  std::unique_ptr<peersim::PeerSimulator> sim_;
};
