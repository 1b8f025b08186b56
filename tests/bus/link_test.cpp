// The bus client against the peer simulator over loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "bus_fixture.h"
#include "framework/command_codes.h"
#include "framework/dispatcher_tool.h"
#include "framework/service.h"
#include "tests/framework/log_capture.h"

namespace {

// A local subscriber that counts what it is given.
class Counter : public DISPATCHER_CALLBACK {
 public:
  // Runs the bus client against the peer simulator over loopback. It covers the connect handshake
  // and its engine states, retries after refused connects, delivery of messages queued before the
  // link is up, the destination byte, framing checks on bytes the peer sends, ending the receive
  // thread, and a small Service that answers the peer. Counter is the local subscriber most tests
  // register; its callback may run on another thread, so the test thread reads its atomics through
  // WaitUntil. EchoService shows the order a service goes through: Start registers its command
  // block, OnThreadStart builds its tool, HandleCommand answers, and the destructor stops it.
  Counter() : DISPATCHER_CALLBACK(4, 16) {}
  int callback(DispatcherMessage* m) override {
    last = MsgCommandCode(m);
    // A length of 4 is a header with no payload, and only then is lastWord set to 0.
    lastWord = MsgLength(m) > 4 ? MsgPayloadWord(m, 0) : 0;
    // count is bumped last, so a test that sees the new count also sees the last and lastWord just
    // stored.
    count.fetch_add(1);
    return 0;
  }
  std::atomic<int> count{0};
  std::atomic<uint32_t> last{0};
  std::atomic<uint32_t> lastWord{0};
};

// Polls the condition about once a millisecond, ms times, then checks once more; the sleeps make
// the real wait somewhat longer than ms.
bool WaitUntil(const std::function<bool()>& condition, int ms = 5000) {
  for (int i = 0; i < ms; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return condition();
}

using Link = BusFixture;

TEST_F(Link, HandshakeStatesInOrder) {
  // Before Connect, the engine has reported only state 2.
  EXPECT_EQ(sim_->EngineStates(), std::vector<uint32_t>{2});
  Connect();
  // A full handshake reports 3 and then 5 after the initial 2.
  EXPECT_EQ(sim_->EngineStates(), (std::vector<uint32_t>{2, 3, 5}));
  EXPECT_TRUE(g_Dispatcher->Connected());
}

TEST_F(Link, ConnectWaitsForPeerState3) {
  // With the peer in state 0, socket_connect blocks, so it runs on its own thread while the test
  // checks that the link is still down.
  sim_->SetPeerState(0);
  std::thread connector([] { g_Dispatcher->socket_connect(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(g_Dispatcher->Connected());
  // State 3 lets the connect finish, so the join returns.
  sim_->SetPeerState(3);
  connector.join();
  EXPECT_TRUE(g_Dispatcher->Connected());
  auto states = sim_->EngineStates();
  ASSERT_GE(states.size(), 3u);
  EXPECT_EQ(states.front(), 2u);
  EXPECT_EQ(states.back(), 5u);
}

TEST_F(Link, RefusedConnectionsAreRetriedWithAFreshSocket) {
  // Nothing listens on the port at first: the engine retries (state 4) until it does.
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding to port 0 on loopback without listening reserves a port on which connects are refused.
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len);
  // The client is pointed at the reserved port instead of the simulator's.
  platform::GetSettings().peerPort = ntohs(addr.sin_port);
  std::thread connector([] { g_Dispatcher->socket_connect(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  EXPECT_FALSE(g_Dispatcher->Connected());
  int one = 1;
  setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Once the socket listens, the next retry gets through.
  ASSERT_EQ(listen(probe, 1), 0);
  connector.join();
  EXPECT_TRUE(g_Dispatcher->Connected());
  auto states = sim_->EngineStates();
  ASSERT_GE(states.size(), 5u);
  // The third state reported is 4, the retry after the refused connect.
  EXPECT_EQ(states[2], 4u);
  EXPECT_EQ(states.back(), 5u);
  close(probe);
}

TEST_F(Link, MessagesQueuedBeforeTheLinkAreDeliveredAfterIt) {
  Counter local;
  // Command codes are registered shifted left by two, and mask 0xFFFFFFFF matches 0x101 alone.
  g_Dispatcher->RegisterCallback(0x101u << 2, 0xFFFFFFFF, &local);
  DISPATCHERTOOL toLocal(0), toPeer(1);
  ASSERT_EQ(toLocal.SendMsg_1int(0x101, 11), 0);
  ASSERT_EQ(toPeer.SendMsg_1int(cmd::GENERAL_PRINT, 22), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Even messages for the local destination are held until the link is up.
  EXPECT_EQ(local.count.load(), 0) << "nothing is delivered before the link is up";
  EXPECT_EQ(sim_->ReceivedCount(), 0u);
  Connect();
  EXPECT_TRUE(WaitUntil([&] { return local.count.load() == 1; }));
  auto peerMsg = sim_->WaitFor(cmd::GENERAL_PRINT, 5000);
  ASSERT_TRUE(peerMsg.has_value());
  EXPECT_EQ(peerMsg->Word(0), 22u);
  EXPECT_EQ(local.lastWord.load(), 11u);
  g_Dispatcher->UnregisterCallback(&local);
}

TEST_F(Link, DestinationBothGoesLocalAndToThePeer_OtherDestinationsNowhere) {
  Connect();
  Counter local;
  g_Dispatcher->RegisterCallback(0x205u << 2, 0xFFFFFFFF, &local);
  // Destination 2 sends both locally and to the peer; destination 3 is not a known destination.
  DISPATCHERTOOL both(2), bogus(3);
  {
    LogCapture log(LOG_ERROR);  // destination 3 is reported by the tool, sent all the same
    ASSERT_EQ(bogus.SendMsg_1int(0x205, 1), 0);
  }
  ASSERT_EQ(both.SendMsg_1int(0x205, 2), 0);
  auto m = sim_->WaitFor(0x205, 5000);
  ASSERT_TRUE(m.has_value());
  // Only the destination-2 message arrives, so its first word is 2.
  EXPECT_EQ(m->Word(0), 2u) << "destination 3 never reached the peer";
  EXPECT_EQ(m->Destination(), 2);
  EXPECT_EQ(m->raw[6] & MSG_FLAG_SPARE_WORD, 0) << "the spare-word mark stays on this processor";
  EXPECT_TRUE(WaitUntil([&] { return local.count.load() == 1; }));
  EXPECT_EQ(local.lastWord.load(), 2u);
  // Each message's buffer goes back to the pool after delivery, so the in-use count drops to 0.
  EXPECT_TRUE(WaitUntil([] { return g_DispatcherMemory->InUse() == 0; })) << "both buffers back in the pool";
  g_Dispatcher->UnregisterCallback(&local);
}

TEST_F(Link, PeerMessagesAreDeliveredLocally_OverlongLengthsRejected) {
  Connect();
  Counter local;
  // Mask 0xFFFFFC03 clears bits 2 to 9 of the shifted code, which are the low eight bits of the
  // code, so every code from 0x10000 to 0x100FF matches, including 0x10009 and 0x10008.
  g_Dispatcher->RegisterCallback(0x10000u << 2, 0xFFFFFC03, &local);
  LogCapture log(LOG_ERROR);
  // A header claiming 8192 words: rejected, and the next 16 bytes are the next header.
  std::vector<uint8_t> bad(16, 0);
  // The first two bytes are the big-endian length in words, and 0x2000 is 8192.
  bad[0] = 0x20;  // 8192
  ASSERT_TRUE(sim_->SendRaw(bad));
  // A well-formed message right after the bad header shows the receiver is back in step.
  ASSERT_TRUE(sim_->Send(0x10009, {0x100FC}));
  ASSERT_TRUE(WaitUntil([&] { return local.count.load() == 1; }));
  EXPECT_EQ(local.last.load(), 0x10009u);
  EXPECT_EQ(local.lastWord.load(), 0x100FCu);
  // A header shorter than itself is skipped too.
  std::vector<uint8_t> tiny(16, 0);
  // A length of 3 is below the four header words.
  tiny[1] = 3;
  ASSERT_TRUE(sim_->SendRaw(tiny));
  ASSERT_TRUE(sim_->Send(0x10008, {7}));
  ASSERT_TRUE(WaitUntil([&] { return local.count.load() == 2; }));
  std::string printed = log.Take();
  EXPECT_NE(printed.find("D_CLIENT::dispatcher_client_receive length err 8192\n"), std::string::npos);
  EXPECT_NE(printed.find("Invalid payload size, message skipped"), std::string::npos);
  g_Dispatcher->UnregisterCallback(&local);
}

TEST_F(Link, PeerCloseEndsTheReceiveThread) {
  Connect();
  // A close from the peer side must end the receive thread, which the helper thread joins.
  sim_->CloseLink();
  std::atomic<bool> joined{false};
  std::thread waiter([&] {
    g_Dispatcher->JoinReceiveThread();
    joined = true;
  });
  EXPECT_TRUE(WaitUntil([&] { return joined.load(); }));
  waiter.join();
}

// The stop's end of the receive thread while it is held at its gate and the
// peer's messages wait on the link: it leaves, and delivers none of them.
using LinkTsan = BusFixture;
TEST_F(LinkTsan, EndReceiveEndsAThreadHeldAtItsGateWithMessagesWaiting) {
  Connect();
  Counter local;
  g_Dispatcher->RegisterCallback(0x10000u << 2, 0xFFFFFC03, &local);
  // A first message delivered: the thread is past its gate, in its read.
  ASSERT_TRUE(sim_->Send(0x10009, {1}));
  ASSERT_TRUE(WaitUntil([&] { return local.count.load() == 1; }));
  // The receive gate is closed only after the first delivery.
  thread_control_state(GATE_BUS_RECEIVE, 0);
  // The next one takes it to the closed gate; two more wait on the link.
  ASSERT_TRUE(sim_->Send(0x10009, {2}));
  ASSERT_TRUE(WaitUntil([&] { return local.count.load() == 2; }));
  ASSERT_TRUE(sim_->Send(0x10009, {3}));
  ASSERT_TRUE(sim_->Send(0x10009, {4}));
  std::atomic<bool> ended{false};
  std::thread stopper([&] {
    g_Dispatcher->EndReceive();
    ended = true;
  });
  // EndReceive gets a long bound, since a thread that parked again at the gate would hold it.
  EXPECT_TRUE(WaitUntil([&] { return ended.load(); }, 30000)) << "the receive thread parked again";
  // Reopening the gate lets a thread still parked leave, so the stopper can be joined even when
  // the check above fails.
  thread_control_state(GATE_BUS_RECEIVE, 1);  // frees a thread that did park again
  stopper.join();
  EXPECT_EQ(local.count.load(), 2) << "nothing is delivered once the receive side is ended";
  g_Dispatcher->UnregisterCallback(&local);
}

TEST_F(Link, WaitPeerReadyReturnsOnState8AndNfsStartWritesState7) {
  Connect();
  std::atomic<bool> ready{false};
  std::thread waiter([&] {
    // WaitPeerReady blocks until the peer reports state 8.
    WaitPeerReady();
    ready = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  // After 250 ms the waiter is still blocked, because the peer is not yet in state 8.
  EXPECT_FALSE(ready.load());
  sim_->SetPeerState(8);
  waiter.join();
  EXPECT_EQ(StartNfsServer(), 0);
  // StartNfsServer reports engine state 7 to the peer.
  EXPECT_EQ(sim_->EngineStates().back(), 7u);
}

// A tiny service: echoes a setting back to the peer with its value doubled.
class EchoService : public Service<EchoService> {
 public:
  static constexpr uint32_t kSetting = 0x18401;
  // The 96 here is the gate number that ServiceDropsMessagesWhileItsGateIsClosed closes and opens.
  EchoService() : Service(ServiceConfig{"ECHO_INTERP", "ECHO_INTERP_CALLBACK", 96}) {
    // Start registers the whole 0x18400 block, so codes such as 0x18402 also reach HandleCommand.
    Start({RegisterBlock(0x18400)});
  }
  ~EchoService() override { Stop(); }
  std::atomic<int> handled{0};

 protected:
  void OnThreadStart() override { tool_ = std::make_unique<DISPATCHERTOOL>(1); }
  bool HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t*, uint32_t) override {
    // Returning false marks the code as unhandled, and the service then logs no such command.
    if (code != kSetting) return false;
    // The first payload word is taken as signed and doubled, so 21 becomes 42.
    tool_->SendMsg_1int(kSetting, static_cast<int32_t>(DISPATCHER_CALLBACK::GetMessageWord(slot, 0)) * 2);
    handled++;
    return true;
  }

 private:
  std::unique_ptr<DISPATCHERTOOL> tool_;
};

TEST_F(Link, ServiceEchoesASettingOverTheLink) {
  Connect();
  EchoService service;
  ASSERT_TRUE(sim_->Send(EchoService::kSetting, {21}));
  auto echo = sim_->WaitFor(EchoService::kSetting, 5000);
  ASSERT_TRUE(echo.has_value());
  EXPECT_EQ(echo->Word(0), 42u);

  // An unhandled code of its block is reported and its slot given back; the
  // setting sent after it shows the first one was taken.
  LogCapture log(LOG_ERROR);
  ASSERT_TRUE(sim_->Send(0x18402, {1}));
  ASSERT_TRUE(sim_->Send(EchoService::kSetting, {5}));
  ASSERT_TRUE(WaitUntil([&] { return service.handled.load() == 2; }));
  // Every slot is given back, the one for the unhandled code included.
  EXPECT_TRUE(WaitUntil([&] { return service.GetSubscriber()->SlotsInUse() == 0; }));
  EXPECT_NE(log.Take().find("ECHO_INTERP::CmdTask err: no such command 18402 \n"), std::string::npos);
}

TEST_F(Link, ServiceDropsMessagesWhileItsGateIsClosed) {
  Connect();
  EchoService service;
  // With gate 96 closed, the message sent now is dropped rather than held.
  thread_control_state(96, 0);
  ASSERT_TRUE(sim_->Send(EchoService::kSetting, {1}));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  thread_control_state(96, 1);
  ASSERT_TRUE(sim_->Send(EchoService::kSetting, {2}));
  auto echo = sim_->WaitFor(EchoService::kSetting, 5000);
  ASSERT_TRUE(echo.has_value());
  // Only the message carrying 2 is answered: 2 × 2 = 4.
  EXPECT_EQ(echo->Word(0), 4u) << "the message sent while parked was dropped";
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(service.handled.load(), 1);
}

TEST_F(Link, SecondServiceObjectIsReported) {
  EchoService first;
  LogCapture log(LOG_ERROR);
  // A second object of the same service is reported through the ASSERT err log line.
  EchoService second;
  EXPECT_NE(log.Take().find("ASSERT err, ECHO_INTERP:"), std::string::npos);
}

}  // namespace
