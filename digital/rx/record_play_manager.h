// RecordPlayManager: records decoded packets from the receive side into one
// volume per protocol name, stores each finished recording as a playback
// file, loads those files at start-up and hands a volume's packets to the
// transmit side for playback. Every change of its state is reported to the
// peer processor.
//
// Locks: m_mutex (the manager) is always taken before m_volumeMutex (the
// current volume and the contents of the volumes). setPacketStorage takes
// only the volume lock, because the recorder calls it from within
// startRecord while the manager lock is held. The recorder's and player's
// start/stop operations are called with the manager lock held.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "digital/demod/core/packet_interfaces.h"
#include "digital/rx/packet_fifo.h"
#include "digital/rx/packet_player_interface.h"
#include "framework/running_stats.h"

// Messages to the peer.
constexpr uint32_t C4FSK_RECPLAY_STATUS = 0x8018F;
constexpr uint32_t C4FSK_RECORD_START = 0x80193;
constexpr uint32_t C4FSK_RECORD_STOP = 0x80194;
constexpr uint32_t C4FSK_PLAYBACK_START = 0x80195;
constexpr uint32_t C4FSK_PLAYBACK_STOP = 0x80196;
constexpr uint32_t C4FSK_RECORD_CAPABLE = 0x8019F;
constexpr uint32_t C4FSK_PLAY_CAPABLE = 0x801A1;

// Folder of the playback files (under the platform's root folder).
constexpr const char* kPlaybackFolder = "/opt/kova/database/playback";

class RecordPlayManager : public PacketStorageInterface {
 public:
  enum State : int { IDLE = 0, RECORDING = 1, RECORD_FULL = 2, RECORD_DONE = 3, PLAYING = 4 };
  // Result of stopping a recording whose playback file could not be written
  // (0 done, 1 no recorder, 2 nothing to stop).
  static constexpr int kStoreFailed = 3;

  RecordPlayManager();
  ~RecordPlayManager() override = default;
  RecordPlayManager(const RecordPlayManager&) = delete;
  RecordPlayManager& operator=(const RecordPlayManager&) = delete;

  // PacketStorageInterface.
  void setPacketStorage(unsigned numPackets, unsigned maxPacketSize) override;
  int addPacket(const unsigned char* data, unsigned length) override;
  unsigned getPacket(unsigned char* buffer, unsigned size) override;
  unsigned getMaxPacketSize() override;
  unsigned getNumPackets() override;
  void inputStreamStopped() override;

  void usePacketRecorder(PacketRecorderInterface* recorder);
  void usePacketPlayer(PacketPlayerInterface* player);
  // Loads the stored volumes of the six start volumes (not ARC).
  void loadAllBuffers();

  int startRecord(double seconds);
  int stopRecord();
  int startPlayback();
  int stopPlayback();
  int reset();
  // Publishes the status; hands back the fraction (may be null) and returns the state.
  int getStatus(float* fraction);
  int isRecordCapable(int protocol);
  int isPlayCapable(int protocol);
  // Prints packets start .. end - 1 of the current volume (trace bit only).
  void displayPackets(int end, int start);
  // The text displayPackets prints.
  std::string formatPackets(int end, int start);
  int loadBuffer(const std::string& name);
  int storeBuffer(const std::string& name);  // caller holds m_mutex
  void setManualPlayback(uint32_t manual);
  std::string getProtocolName(int protocol) const;
  int loadTestBuffer(const std::string& name);

  // Observers for the services and tests.
  int state() const;
  std::string currentProtocol();
  unsigned volumeCount(const std::string& name);
  unsigned readIndex();

 private:
  struct Status {
    int state;
    float fraction;
    uint32_t recordedMs;
    int protocol;
  };
  void setCurrentVolume(const std::string& name);  // takes m_volumeMutex
  Status internalGetStatus();
  Status publishStatus();
  int internalStopRecord();
  int internalStartPlayback();
  void autoPlayback(const char* who);
  void send(uint32_t code, int32_t value);

  std::map<std::string, PacketFifo> m_volumes;
  PacketFifo* m_currentVolume = nullptr;
  std::string m_currentProtocol;
  std::atomic<PacketRecorderInterface*> m_recorder{nullptr};
  std::atomic<PacketPlayerInterface*> m_player{nullptr};
  uint32_t m_requestedPackets = 0;
  std::atomic<int> m_state{IDLE};
  uint32_t m_manualPlayback = 1;
  bool m_inputStopped = false;
  ElapsedTimer m_statusTimer;
  std::map<int, std::string> m_protocolNames;
  mutable std::mutex m_mutex;
  mutable std::mutex m_volumeMutex;
  PacketFifo m_testVolume;
};

// The manager of the process; null on a system without record/playback.
extern RecordPlayManager* g_RecordPlayManager;
