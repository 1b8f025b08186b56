// The two interfaces of packet recording.
//
// PacketStorageInterface is the store (the record/playback manager) as the
// recorders and players see it. PacketRecorderInterface is what a recording
// demodulator offers: the receive front end forwards its own recorder
// operations to the current demodulator through it.
#pragma once

#include <string>

class PacketStorageInterface {
 public:
  virtual ~PacketStorageInterface() = default;
  // Sizes the store for a recording of at most numPackets packets of at most
  // maxPacketSize bytes each.
  virtual void setPacketStorage(unsigned numPackets, unsigned maxPacketSize) = 0;
  // Stores one recorded packet.
  virtual int addPacket(const unsigned char* data, unsigned length) = 0;
  // Copies the next packet to play into buffer (at most size bytes); its
  // length, 0 when there is none.
  virtual unsigned getPacket(unsigned char* buffer, unsigned size) = 0;
  virtual unsigned getMaxPacketSize() = 0;
  virtual unsigned getNumPackets() = 0;
  // The recorder's received stream has ended.
  virtual void inputStreamStopped() = 0;
};

class PacketRecorderInterface {
 public:
  virtual ~PacketRecorderInterface() = default;
  virtual void usePacketStorageInterface(PacketStorageInterface* storage) = 0;
  // Protocol number (0 P25, 1 DMR, 2 dPMR, 3 ARIB T98, 4 NXDN, 10 ARC).
  virtual int getProtocol() = 0;
  virtual std::string getProtocolName() = 0;
  // Air time of one recorded packet, seconds.
  virtual double getPacketDuration() = 0;
  // Level in dBm below which nothing is recorded; 0, or -1 when refused.
  virtual int setRecordThreshold(float dbm) = 0;
  virtual float getRecordThreshold() = 0;
  virtual int isRecordCapable(int /*protocol*/) { return 1; }
  virtual int startRecord(double seconds) = 0;
  virtual int stopRecord() = 0;
};
