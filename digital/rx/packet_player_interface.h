// What a packet player offers: the transmit front end forwards its player
// operations to the current modulator through it. The store it plays from is
// a PacketStorageInterface.
#pragma once

#include <string>

#include "digital/demod/core/packet_interfaces.h"

class PacketPlayerInterface {
 public:
  virtual ~PacketPlayerInterface() = default;
  virtual void usePacketStorageInterface(PacketStorageInterface* storage) = 0;
  virtual int getProtocol() = 0;
  // Name of the volume this player plays ("" when it cannot play).
  virtual std::string getProtocolName() = 0;
  // Air time of one packet, seconds.
  virtual double getPacketDuration() = 0;
  virtual int isPlayCapable(int /*protocol*/) { return 1; }
  // 0 when accepted.
  virtual int startPlayback() = 0;
  virtual int stopPlayback() = 0;
};
