// PORTS: which RF connector the generator drives and which one the receiver
// listens on.
//
// The object keeps one packed state word, derives the generator switch codes
// from the generator port and drives the two port-protection relays in the
// order the hardware needs. It only sends messages to the SPI service, one
// message per relay step, so the SPI command thread performs the pulses in
// order (15 ms each) before it changes the switch codes or the port bit.
#pragma once

#include <atomic>
#include <cstdint>

#include "framework/dispatcher_tool.h"

constexpr uint32_t PORTS_MSG_REC_PORT = 0x100002;
constexpr uint32_t PORTS_MSG_GEN_SWITCHES = 0x100003;
constexpr uint32_t PORTS_MSG_GEN_PROTECTION = 0x100052;
constexpr uint32_t PORTS_MSG_REC_PROTECTION = 0x100054;
constexpr uint32_t PORTS_MSG_SET_GEN_PORT = 0x2002;
constexpr uint32_t PORTS_MSG_SET_REC_PORT = 0x1003;

class PORTS : public DISPATCHERTOOL {
 public:
  // State bits: 31-29 generator port, 28-26 receiver port (0 T/R, 1 ANT),
  // 25-24 switch code B, 23-22 switch code A; 21-0 unused.
  static constexpr uint32_t kStateMask = 0xFFC00000u;
  static constexpr uint32_t kStateInitial = 0x01400000u;

  PORTS();

  int SetGenPort(uint32_t port);
  int SetRecPort(int port);
  // The port message to the local services twice and to the peer once.
  void PostGenPort(uint32_t port);
  void PostRecPort(uint32_t port);
  void RecProtection(int position);
  void GenProtection(int position);
  void SetANTSwitch();
  void GenPortRelays();

  uint32_t State() const { return state_.load(); }
  uint32_t GenPort() const { return State() >> 29; }
  uint32_t RecPort() const { return (State() >> 26) & 7u; }
  uint32_t CodeA() const { return (State() >> 22) & 3u; }
  uint32_t CodeB() const { return (State() >> 24) & 3u; }

  // Switch codes of a generator port: 0 -> (1, 1), 1 -> (2, 1), else (2, 2).
  static uint32_t SwitchCodeA(uint32_t port) { return port == 0 ? 1u : 2u; }
  static uint32_t SwitchCodeB(uint32_t port) { return port <= 1 ? 1u : 2u; }

 private:
  void Store(uint32_t genPort, uint32_t recPort);

  std::atomic<uint32_t> state_;
};

extern PORTS* g_Ports;

// Whether the receiver worker exists: its constructor and destructor say so,
// and PORTS, which the receiver's port commands drive, checks it when built.
void SetReceiverPresent(bool present);
bool ReceiverPresent();
