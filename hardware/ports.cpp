/*
 * Keeps the generator and receiver port selection in one atomic packed word. Each port change
 * becomes a sequence of dispatcher messages: the protection relay steps first, then the switch
 * codes or the port bit.
 */
#include "hardware/ports.h"

#include <algorithm>

#include "framework/log.h"

PORTS* g_Ports = nullptr;

namespace {
std::atomic<bool> g_receiverPresent{false};
}  // namespace

void SetReceiverPresent(bool present) { g_receiverPresent.store(present); }
bool ReceiverPresent() { return g_receiverPresent.load(); }

PORTS::PORTS() : DISPATCHERTOOL(0), state_(kStateInitial) {
  // The receiver must already have called SetReceiverPresent(true), otherwise construction
  // asserts.
  if (!ReceiverPresent()) ASSERT_ERR("PORTS");
}

void PORTS::Store(uint32_t genPort, uint32_t recPort) {
  // Bits 21-0 are kept. Generator port 2 with receiver port 1 sets the upper bits to 0x46800000.
  uint32_t word = state_.load() & ~kStateMask;
  word |= (genPort & 7u) << 29;
  word |= (recPort & 7u) << 26;
  word |= SwitchCodeB(genPort & 7u) << 24;
  word |= SwitchCodeA(genPort & 7u) << 22;
  state_.store(word);
}

void PORTS::RecProtection(int position) {
  // Positions outside 0..2 are clamped.
  DISPATCHERTOOL(0).SendMsg_1int(PORTS_MSG_REC_PROTECTION, std::clamp(position, 0, 2));
}

void PORTS::GenProtection(int position) {
  DISPATCHERTOOL(0).SendMsg_1int(PORTS_MSG_GEN_PROTECTION, std::clamp(position, 0, 2));
}

void PORTS::SetANTSwitch() {
  // With the generator on port 1 and the receiver on T/R, no message is sent.
  if (RecPort() == 1) {
    TRACE_PRINT("SetANTSwitch used to check gen_port too.  Look here if problems are occurring.\n");
    RecProtection(1);
    RecProtection(2);
  } else if (GenPort() != 1) {
    RecProtection(0);
  }
}

void PORTS::GenPortRelays() {
  uint32_t g = GenPort();
  // Receiver protection is pulsed only while the receiver is on T/R (0).
  bool tr = RecPort() == 0;
  if (g == 2) {
    GenProtection(1);
    GenProtection(2);
    if (tr) RecProtection(0);
  } else if (g == 1) {
    if (tr) {
      RecProtection(1);
      RecProtection(2);
    }
    GenProtection(0);
  } else {
    if (tr) RecProtection(0);
    GenProtection(0);
  }
}

int PORTS::SetGenPort(uint32_t port) {
  // The relay messages are queued before the switch-code message, so they go out in that order.
  Store(port & 7u, RecPort());
  GenPortRelays();
  SetANTSwitch();
  return SendMsg_2uint(PORTS_MSG_GEN_SWITCHES, CodeA(), CodeB());
}

int PORTS::SetRecPort(int port) {
  // Any positive port selects ANT (1), and any other value selects T/R (0).
  Store(GenPort(), port > 0 ? 1u : 0u);
  SetANTSwitch();
  return SendMsg_1int(PORTS_MSG_REC_PORT, static_cast<int32_t>(RecPort()));
}

void PORTS::PostGenPort(uint32_t port) {
  DISPATCHERTOOL(2).SendMsg_1int(PORTS_MSG_SET_GEN_PORT, static_cast<int32_t>(port));
  SendMsg_1int(PORTS_MSG_SET_GEN_PORT, static_cast<int32_t>(port));
}

void PORTS::PostRecPort(uint32_t port) {
  DISPATCHERTOOL(2).SendMsg_1int(PORTS_MSG_SET_REC_PORT, static_cast<int32_t>(port));
  SendMsg_1int(PORTS_MSG_SET_REC_PORT, static_cast<int32_t>(port));
}
