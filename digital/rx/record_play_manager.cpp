/*
 * Records demodulated packets into per-protocol PacketFifo volumes and plays them back, acting as
 * the packet storage of both the recorder and the player it is given. m_state moves through IDLE,
 * RECORDING, RECORD_FULL, RECORD_DONE and PLAYING on client calls, on the recorder's addPacket, on
 * the player's getPacket and on inputStreamStopped. m_mutex serialises these, while m_volumeMutex
 * guards the volumes and the current-volume pointer; whenever both are held, m_mutex is taken
 * first. A finished recording is written to its playback file, which loadAllBuffers reads back,
 * and each outcome and status is sent to the peer.
 */
#include "digital/rx/record_play_manager.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include "framework/d_client.h"
#include "framework/dispatcher_tool.h"
#include "framework/log.h"
#include "framework/message.h"
#include "platform/file_io.h"
#include "platform/platform.h"
#include "platform/time_of_day.h"

RecordPlayManager* g_RecordPlayManager = nullptr;

namespace {

constexpr double kMaxRecordSeconds = 10.0;
constexpr double kProgressSeconds = 0.5;
// A playback file is never larger than its packet store plus its headers.
constexpr size_t kMaxPlaybackFileBytes = 2 * PacketFifo::kMaxFileStorage + 8;

void TraceTime() {
  platform::TimeOfDay t = platform::NowTimeOfDay();
  TRACE_PRINT("Time: %d / %d\n", static_cast<int>(t.seconds), static_cast<int>(t.micros));
}

}  // namespace

// Volumes exist up front for these six names; setCurrentVolume with any other name creates an
// empty one through operator[].
RecordPlayManager::RecordPlayManager()
    : m_protocolNames{{0, "P25"}, {1, "DMR"}, {2, "DPMR"}, {3, "ARIBT98"}, {4, "NXDN"}, {5, "PTC"}} {
  for (const char* name : {"P25", "DMR", "DPMR", "NXDN_4800", "NXDN_9600", "ARIBT98"}) m_volumes[name] = PacketFifo();
}

// With no dispatcher nothing is sent, but the callers still return their result.
void RecordPlayManager::send(uint32_t code, int32_t value) {
  if (g_Dispatcher == nullptr) return;
  DISPATCHERTOOL(DEST_PEER).SendMsg_1int(code, value);
}

void RecordPlayManager::usePacketRecorder(PacketRecorderInterface* recorder) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_recorder = recorder;
  }
  TRACE_PRINT("RecordPlayManager::usePacketRecorder %0lX\n", reinterpret_cast<unsigned long>(recorder));
  // The storage is handed over after m_mutex is released, so a recorder calling back into a method
  // that takes it does not block on this call.
  if (recorder != nullptr) recorder->usePacketStorageInterface(this);
}

void RecordPlayManager::usePacketPlayer(PacketPlayerInterface* player) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_player = player;
  }
  TRACE_PRINT("RecordPlayManager::usePacketPlayer %0lX\n", reinterpret_cast<unsigned long>(player));
  if (player != nullptr) player->usePacketStorageInterface(this);
}

void RecordPlayManager::loadAllBuffers() {
  // A file that cannot be read leaves its volume as it was.
  for (const char* name : {"P25", "DMR", "DPMR", "ARIBT98", "NXDN_4800", "NXDN_9600"}) loadBuffer(name);
}

// Callers must not hold m_volumeMutex. An empty name clears the current volume, and a chosen
// volume is rewound to its first packet.
void RecordPlayManager::setCurrentVolume(const std::string& name) {
  std::lock_guard<std::mutex> lock(m_volumeMutex);
  if (name.empty()) {
    m_currentVolume = nullptr;
  } else {
    m_currentVolume = &m_volumes[name];
    m_currentVolume->rewind();
  }
  m_currentProtocol = name;
  TRACE_PRINT("RecordPlayManager::setCurrentVolume current protocol %s\n", name.c_str());
}

// Reports the recorder while recording or full, otherwise the player, otherwise the recorder; with
// neither, the defaults of 1 ms and protocol 99 with no name match no volume, so all counts are 0.
// Callers hold m_mutex.
RecordPlayManager::Status RecordPlayManager::internalGetStatus() {
  const int state = m_state;
  PacketRecorderInterface* recorder = m_recorder;
  PacketPlayerInterface* player = m_player;
  double durationMs = 1.0;
  int protocol = 99;
  std::string name;
  if ((state == RECORDING || state == RECORD_FULL) && recorder != nullptr) {
    durationMs = recorder->getPacketDuration() * 1000.0;
    protocol = recorder->getProtocol();
    name = recorder->getProtocolName();
  } else if (player != nullptr) {
    durationMs = player->getPacketDuration() * 1000.0;
    protocol = player->getProtocol();
    name = player->getProtocolName();
  } else if (recorder != nullptr) {
    durationMs = recorder->getPacketDuration() * 1000.0;
    protocol = recorder->getProtocol();
    name = recorder->getProtocolName();
  }
  unsigned stored = 0, capacity = 0, position = 0;
  {
    std::lock_guard<std::mutex> lock(m_volumeMutex);
    auto it = m_volumes.find(name);
    if (it != m_volumes.end()) {
      stored = it->second.getNumPackets();
      capacity = it->second.getCapacity();
      position = it->second.getReadIndex();
    }
  }
  // recordedMs is stored packets times packet duration, rounded: 250 packets of 0.03 s give 7500
  // ms.
  Status s{state, 0.0f, static_cast<uint32_t>(stored * durationMs + 0.5), protocol};
  switch (state) {
    case IDLE:
      TRACE_PRINT("RecordPlayManager::getStatus() = IDLE");
      break;
    case RECORDING:
      // A capacity of 0 reports as full.
      s.fraction = capacity == 0 ? 1.0f : static_cast<float>(stored) / static_cast<float>(capacity);
      TRACE_PRINT("RecordPlayManager::getStatus() = RECORDING %.1f %%, numPackets(%d) of %d for protocol %d\n",
                  s.fraction * 100.0, stored, capacity, protocol);
      break;
    case RECORD_FULL:
      s.fraction = 1.0f;
      TRACE_PRINT("RecordPlayManager::getStatus() = RECORD_FULL, waiting for stream stop");
      break;
    case RECORD_DONE:
      s.fraction = 1.0f;
      TRACE_PRINT("RecordPlayManager::getStatus() = RECORD_DONE");
      break;
    case PLAYING:
      if (stored == 0) {
        TRACE_PRINT("RecordPlayManager::internal_getStatus volume not set");
      } else {
        // Playing progress is read position over stored packets: 50 of 200 gives 0.25, sent below
        // as 25.
        s.fraction = static_cast<float>(position) / static_cast<float>(stored);
        TRACE_PRINT("RecordPlayManager::getStatus() = PLAYING %.1f %%, numPackets(%d) of %d for protocol %d\n",
                    s.fraction * 100.0, position, stored, protocol);
      }
      break;
    default:
      break;
  }
  return s;
}

RecordPlayManager::Status RecordPlayManager::publishStatus() {
  Status s = internalGetStatus();
  TRACE_PRINT("RecordPlayManager::getStatus: \nstate = %d  frac = %.2f rec len %d msecs, proto = %d\n", s.state,
              s.fraction, s.recordedMs, s.protocol);
  if (g_Dispatcher != nullptr) {
    // The fraction is sent as a whole percent, truncated.
    DISPATCHERTOOL(DEST_PEER).SendMsg_3uint(C4FSK_RECPLAY_STATUS, static_cast<uint32_t>(s.state),
                                            static_cast<uint32_t>(s.fraction * 100.0f), s.recordedMs);
  }
  // Restarting the timer here means progress from addPacket and getPacket goes out at most every
  // half second after any status.
  m_statusTimer.Start();
  return s;
}

int RecordPlayManager::getStatus(float* fraction) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Status s = publishStatus();
  if (fraction != nullptr) *fraction = s.fraction;
  return s.state;
}

int RecordPlayManager::startRecord(double seconds) {
  std::lock_guard<std::mutex> lock(m_mutex);
  PacketRecorderInterface* recorder = m_recorder;
  PacketPlayerInterface* player = m_player;
  TRACE_PRINT("RecordPlayManager::startRecord(%lf), current protocol %s;\n", seconds, m_currentProtocol.c_str());
  TRACE_PRINT("using PacketRecorder %0lX, PacketPlayer %0lX\n", reinterpret_cast<unsigned long>(recorder),
              reinterpret_cast<unsigned long>(player));
  int result = 0;
  // Requests over 10 s are cut before the checks. NaN fails the >= 0 test, since every comparison
  // with NaN is false. Codes: 1 no recorder, 4 bad length, 0 while already recording (nothing
  // restarts), 2 while full or playing; from IDLE or RECORD_DONE a new recording starts.
  if (seconds > kMaxRecordSeconds) seconds = kMaxRecordSeconds;
  if (recorder == nullptr) {
    result = 1;
  } else if (!(seconds >= 0.0) || !std::isfinite(seconds)) {
    result = 4;  // negative or not a number
  } else if (m_state == RECORDING) {
    result = 0;
  } else if (m_state == RECORD_FULL || m_state == PLAYING) {
    result = 2;
  } else {
    // The volume is chosen by the recorder's protocol and emptied before the recorder starts, so
    // the new recording replaces that protocol's packets in memory; the file is rewritten only
    // when recording stops.
    setCurrentVolume(recorder->getProtocolName());
    {
      std::lock_guard<std::mutex> vlock(m_volumeMutex);
      if (m_currentVolume != nullptr) m_currentVolume->reset();
    }
    // Clearing the flag lets a later input stop decide between RECORD_FULL and RECORD_DONE.
    m_inputStopped = false;
    TRACE_PRINT("RecordPlayManager sending to recorder");
    result = recorder->startRecord(seconds);
    if (result == 0) {
      m_state = RECORDING;
      publishStatus();
    }
  }
  TRACE_PRINT("RecordPlayManager::startRecord sending C4FSK_RECORD_START(%d) to coldfire\n", result);
  // The result reaches the peer in every case, including the early refusals.
  send(C4FSK_RECORD_START, result);
  return result;
}

void RecordPlayManager::setPacketStorage(unsigned numPackets, unsigned maxPacketSize) {
  // The record length comes from a client: a recording holds at most what a
  // playback file may hold, so the store never grows beyond that.
  const uint64_t most = maxPacketSize > 0 ? PacketFifo::kMaxFileStorage / maxPacketSize : numPackets;
  if (numPackets > most) {
    ERR_PRINT("RecordPlayManager::setPacketStorage %u packets of %u bytes cut to %u (at most %u bytes)\n", numPackets,
              maxPacketSize, static_cast<unsigned>(most), static_cast<unsigned>(PacketFifo::kMaxFileStorage));
    numPackets = static_cast<unsigned>(most);
  }
  std::lock_guard<std::mutex> lock(m_volumeMutex);
  // Only the current volume is sized; without one only the requested count is kept, and that count
  // is what ends a recording in addPacket.
  if (m_currentVolume != nullptr) m_currentVolume->setSize(numPackets, maxPacketSize);
  m_requestedPackets = numPackets;
  TRACE_PRINT("RecordPlayManager::setPacketStorage(%d, %d) for protocol %s\n", numPackets, maxPacketSize,
              m_currentProtocol.c_str());
}

int RecordPlayManager::addPacket(const unsigned char* data, unsigned length) {
  std::lock_guard<std::mutex> lock(m_mutex);
  unsigned stored = 0;
  unsigned requested = 0;
  {
    std::lock_guard<std::mutex> vlock(m_volumeMutex);
    if (m_currentVolume == nullptr) {
      TRACE_PRINT("RecordPlayManager::addPacket volume not set");
      return 0;
    }
    // Packets arriving outside RECORDING, or beyond the volume's capacity, are dropped. The answer
    // is always 0.
    if (m_state != RECORDING || m_currentVolume->getNumPackets() >= m_currentVolume->getCapacity()) return 0;
    m_currentVolume->addPacket(data, length);
    stored = m_currentVolume->getNumPackets();
    requested = m_requestedPackets;
  }
  if (stored >= requested) {
    TRACE_PRINT("RecordPlayManager::addPacket(%d) buffer full.  Total Pakcets = %d\n", length, stored);
    // Reaching the requested count stops the recording from inside this call, with m_mutex still
    // held as internalStopRecord expects.
    internalStopRecord();
  } else if (m_statusTimer.Elapsed() > kProgressSeconds) {
    publishStatus();
  }
  return 0;
}

void RecordPlayManager::autoPlayback(const char* who) {
  // Playback starts on its own only when manual playback is off and the input has stopped; the
  // caller holds m_mutex.
  if (m_manualPlayback == 0 && m_inputStopped) {
    TRACE_PRINT("RecordPlayManager::%s Playback starting;", who);
    internalStartPlayback();
  }
}

// Returns 1 with no recorder, 2 from IDLE or PLAYING, kStoreFailed when the file was not written,
// and 0 otherwise.
int RecordPlayManager::internalStopRecord() {
  TRACE_PRINT("RecordPlayManager::internal_stopRecord();");
  PacketRecorderInterface* recorder = m_recorder;
  if (recorder == nullptr) return 1;
  switch (m_state) {
    // From RECORD_FULL the recorder is already stopped and the file already stored, so finishing
    // only moves to RECORD_DONE and rewinds.
    case RECORD_FULL: {
      m_state = RECORD_DONE;
      {
        std::lock_guard<std::mutex> vlock(m_volumeMutex);
        if (m_currentVolume != nullptr) m_currentVolume->rewind();
      }
      publishStatus();
      autoPlayback("internal_stopRecord()");
      return 0;
    }
    case RECORD_DONE:
      return 0;
    case RECORDING: {
      recorder->stopRecord();
      bool havePackets = false;
      {
        std::lock_guard<std::mutex> vlock(m_volumeMutex);
        if (m_currentVolume != nullptr && m_currentVolume->getNumPackets() > 0) {
          havePackets = true;
          m_currentVolume->rewind();
        }
      }
      // With packets the state is RECORD_DONE if the input has already stopped, else RECORD_FULL
      // until inputStreamStopped; with none it is IDLE. The file is written in every case.
      m_state = havePackets ? (m_inputStopped ? RECORD_DONE : RECORD_FULL) : IDLE;
      if (storeBuffer(m_currentProtocol) < 0) {
        // The playback file was not written: the recording is not stored, and
        // neither the state nor the answer may say it is. The packets stay
        // in memory.
        ERR_PRINT("RecordPlayManager: the record file of %s could not be written\n", m_currentProtocol.c_str());
        m_state = IDLE;
        publishStatus();
        return kStoreFailed;
      }
      publishStatus();
      if (havePackets) autoPlayback("internal_stopRecord()");
      return 0;
    }
    default:
      return 2;
  }
}

// Input stopped: RECORD_FULL becomes RECORD_DONE, RECORD_DONE may start playback, and RECORDING is
// stopped; because the flag is set first, that stop ends in RECORD_DONE.
void RecordPlayManager::inputStreamStopped() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_inputStopped = true;
  switch (m_state) {
    case RECORD_FULL:
      m_state = RECORD_DONE;
      publishStatus();
      autoPlayback("inputStreamStopped()");
      break;
    case RECORD_DONE:
      autoPlayback("inputStreamStopped()");
      break;
    case RECORDING:
      TRACE_PRINT("RecordPlayManager::inputStreamStopped() stopping record;");
      internalStopRecord();
      break;
    default:
      break;
  }
}

int RecordPlayManager::stopRecord() {
  std::lock_guard<std::mutex> lock(m_mutex);
  TRACE_PRINT("RecordPlayManager::stopRecord();");
  // Setting the flag before stopping makes a client stop skip RECORD_FULL and allows automatic
  // playback at once.
  m_inputStopped = true;
  int result = internalStopRecord();
  TRACE_PRINT("RecordPlayManager::stopRecord sending C4FSK_RECORD_STOP(%d) to coldfire\n", result);
  send(C4FSK_RECORD_STOP, result);
  return result;
}

// Returns 1 with no player (the state falls to IDLE), 2 with no volume or while recording, 0 when
// already playing, 3 for an empty volume, else the player's answer. The current volume switches to
// the player's protocol even when the start is refused.
int RecordPlayManager::internalStartPlayback() {
  PacketPlayerInterface* player = m_player;
  if (player == nullptr) {
    TRACE_PRINT("RecordPlayManager no player available");
    if (m_state != IDLE) {
      m_state = IDLE;
      publishStatus();
    }
    return 1;
  }
  setCurrentVolume(player->getProtocolName());
  if (m_currentVolume == nullptr) {
    TRACE_PRINT("RecordPlayManager::internal_startPlayback volume not set");
    return 2;
  }
  if (m_state == PLAYING) return 0;
  if (m_state == RECORDING || m_state == RECORD_FULL) return 2;
  bool empty;
  {
    std::lock_guard<std::mutex> vlock(m_volumeMutex);
    empty = m_currentVolume->getNumPackets() == 0;
    if (!empty) m_currentVolume->rewind();
  }
  if (empty) {
    m_state = IDLE;
    publishStatus();
    return 3;
  }
  m_state = PLAYING;
  TRACE_PRINT("RecordPlayManager sending to player");
  int result = player->startPlayback();
  // A refusal from the player puts the state back to IDLE.
  if (result != 0) m_state = IDLE;
  publishStatus();
  return result;
}

int RecordPlayManager::startPlayback() {
  std::lock_guard<std::mutex> lock(m_mutex);
  int result = internalStartPlayback();
  TRACE_PRINT("RecordPlayManager::startPlayback sending C4FSK_PLAYBACK_START(%d) to coldfire\n", result);
  send(C4FSK_PLAYBACK_START, result);
  return result;
}

// Serves packets only in PLAYING. After the last one the state is RECORD_DONE and the player is
// stopped, so the volume stays for another playback, and the last packet's count is still
// returned.
unsigned RecordPlayManager::getPacket(unsigned char* buffer, unsigned size) {
  std::lock_guard<std::mutex> lock(m_mutex);
  unsigned copied = 0;
  unsigned remaining = 0;
  {
    std::lock_guard<std::mutex> vlock(m_volumeMutex);
    if (m_state != PLAYING || m_currentVolume == nullptr) return 0;
    copied = m_currentVolume->getPacket(buffer, size);
    remaining = m_currentVolume->getRemaining();
  }
  if (remaining == 0) {
    m_state = RECORD_DONE;
    if (PacketPlayerInterface* player = m_player) player->stopPlayback();
    publishStatus();
  } else if (m_statusTimer.Elapsed() > kProgressSeconds) {
    publishStatus();
  }
  return copied;
}

// The answer is always 0, and the stop is sent even when nothing was playing.
int RecordPlayManager::stopPlayback() {
  std::lock_guard<std::mutex> lock(m_mutex);
  TRACE_PRINT("RecordPlayManager::stopPlayback()");
  if (m_state == PLAYING) {
    m_state = RECORD_DONE;
    if (PacketPlayerInterface* player = m_player) player->stopPlayback();
    publishStatus();
  }
  TRACE_PRINT("RecordPlayManager::startPlayback sending C4FSK_PLAYBACK_STOP(%d) to coldfire\n", 0);
  send(C4FSK_PLAYBACK_STOP, 0);
  return 0;
}

// A recording in progress is stopped and its file written before the current volume is emptied, so
// the file keeps the packets while memory does not.
int RecordPlayManager::reset() {
  std::lock_guard<std::mutex> lock(m_mutex);
  TRACE_PRINT("RecordPlayManager::reset();");
  internalStopRecord();
  if (m_state == PLAYING) {
    m_state = RECORD_DONE;
    if (PacketPlayerInterface* player = m_player) player->stopPlayback();
    publishStatus();
  }
  {
    std::lock_guard<std::mutex> vlock(m_volumeMutex);
    if (m_currentVolume != nullptr) m_currentVolume->reset();
  }
  m_state = IDLE;
  publishStatus();
  return 0;
}

unsigned RecordPlayManager::getMaxPacketSize() {
  std::lock_guard<std::mutex> vlock(m_volumeMutex);
  return m_currentVolume != nullptr ? m_currentVolume->getMaxPacketSize() : 0;
}

unsigned RecordPlayManager::getNumPackets() {
  std::lock_guard<std::mutex> vlock(m_volumeMutex);
  return m_currentVolume != nullptr ? m_currentVolume->getNumPackets() : 0;
}

int RecordPlayManager::isRecordCapable(int protocol) {
  PacketRecorderInterface* recorder = m_recorder;
  int result = recorder != nullptr ? recorder->isRecordCapable(protocol) : 0;
  send(C4FSK_RECORD_CAPABLE, result != 0 ? 1 : 0);
  return result;
}

int RecordPlayManager::isPlayCapable(int protocol) {
  PacketPlayerInterface* player = m_player;
  int result = player != nullptr ? player->isPlayCapable(protocol) : 0;
  send(C4FSK_PLAY_CAPABLE, result != 0 ? 1 : 0);
  return result;
}

std::string RecordPlayManager::formatPackets(int end, int start) {
  std::string out;
  std::lock_guard<std::mutex> vlock(m_volumeMutex);
  if (m_currentVolume == nullptr) {
    out += "RecordPlayManager::displayPackets volume not set";
    return out;
  }
  const PacketFifo& v = *m_currentVolume;
  const int total = static_cast<int>(v.getNumPackets());
  // An end of 0 or less, or past the stored count, means all packets, and a negative start means
  // 0.
  if (end <= 0 || end > total) end = total;
  if (start < 0) start = 0;
  if (start >= total) {
    char line[96];
    std::snprintf(line, sizeof line, "Start Packet %d exceeds stored packets %d\n", start, total);
    return out + line;
  }
  const unsigned max = v.getMaxPacketSize();
  // Bytes past a packet's end in its last word show what an earlier packet
  // left in the buffer (zero at first), as the words were always printed.
  std::vector<uint8_t> buffer(static_cast<size_t>((max + 3) / 4) * 4, 0);
  char text[16];
  for (int i = start; i < end; ++i) {
    unsigned length = v.peekPacket(static_cast<unsigned>(i), buffer.data(), max);
    // A zero-length packet ends the listing.
    if (length == 0) break;
    std::snprintf(text, sizeof text, "%03d:", i);
    std::string line = text;
    // A 10-byte packet prints 3 words; after every 8 words the line is closed and continued with a
    // four-space indent.
    const unsigned words = (length + 3) / 4;
    for (unsigned w = 0; w < words; ++w) {
      std::snprintf(text, sizeof text, " %08X", LoadBe32(buffer.data() + 4 * w));
      line += text;
      if ((w + 1) % 8 == 0) {
        out += line + "\n";
        line = "    ";
      }
    }
    // Skips a line holding only the indent, as left after exactly 8, 16 and so on words.
    if (line != "    ") out += line + "\n";
  }
  return out;
}

void RecordPlayManager::displayPackets(int end, int start) {
  // The text is built only when trace logging is on.
  if ((g_LogLevel.load() & LOG_TRACE) == 0) return;
  TRACE_PRINT("RecordPlayManager::displayPackets");
  TRACE_PRINT("%s", formatPackets(end, start).c_str());
}

// Returns the item count read, or -1 for an unknown name, an unreadable file, or a file that
// yielded no packets and an error; m_mutex and m_volumeMutex stay held across the read.
int RecordPlayManager::loadBuffer(const std::string& name) {
  std::lock_guard<std::mutex> lock(m_mutex);
  TRACE_PRINT("RecordPlayManager::loadBuffer(%s)\n", name.c_str());
  TraceTime();
  int result = -1;
  const std::string path = platform::RootPath(PlaybackFilePath(kPlaybackFolder, name));
  std::string contents;
  std::lock_guard<std::mutex> vlock(m_volumeMutex);
  auto it = m_volumes.find(name);
  if (it == m_volumes.end()) {
    result = -1;
  } else if (platform::ReadRegularFile(path, &contents, kMaxPlaybackFileBytes) != platform::kReadDone) {
    TRACE_PRINT("could not open %s for playback\n", path.c_str());
    result = -1;
  } else {
    std::string error;
    result = static_cast<int>(it->second.load(contents, &error));
    if (!error.empty()) ERR_PRINT("RecordPlayManager::loadBuffer %s: %s\n", path.c_str(), error.c_str());
    // A file whose later record is bad still counts as loaded with the packets before it; the
    // error is only logged.
    if (it->second.getNumPackets() == 0 && !error.empty()) result = -1;
    else TRACE_PRINT("Loaded playback file from %s\n", path.c_str());
  }
  TraceTime();
  TRACE_PRINT("buffer size(%d)\n", result);
  return result;
}

// Called with m_mutex held. The volume is serialised under m_volumeMutex and the file is written
// after that lock is released; returns the item count or -1.
int RecordPlayManager::storeBuffer(const std::string& name) {
  TRACE_PRINT("RecordPlayManager::storeBuffer(%s)\n", name.c_str());
  TraceTime();
  std::string contents;
  unsigned items = 0;
  {
    std::lock_guard<std::mutex> vlock(m_volumeMutex);
    auto it = m_volumes.find(name);
    if (name.empty() || it == m_volumes.end()) return -1;
    items = it->second.save(&contents);
  }
  const std::string folder = platform::RootPath(kPlaybackFolder);
  // An existing folder is accepted; any other mkdir failure ends the store.
  if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
    const int e = errno;
    TRACE_PRINT("RecordPlayManager::storeBuffer mkdir for %s failed.\nError (%d): %s\n", folder.c_str(), e,
                std::strerror(e));
    return -1;
  }
  const std::string path = PlaybackFilePath(folder, name);
  int r = platform::ReplaceFileAtomically(path, contents);
  if (r == platform::kReplaceOpenFailed) {
    TRACE_PRINT("could not open %s for record\n", path.c_str());
    return -1;
  }
  if (r != platform::kReplaceDone) {
    ERR_PRINT("RecordPlayManager::storeBuffer could not write %s (%d)\n", path.c_str(), r);
    return -1;
  }
  TRACE_PRINT("Stored record file @ %s\n", path.c_str());
  return static_cast<int>(items);
}

void RecordPlayManager::setManualPlayback(uint32_t manual) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_manualPlayback = manual;
}

std::string RecordPlayManager::getProtocolName(int protocol) const {
  auto it = m_protocolNames.find(protocol);
  return it != m_protocolNames.end() ? it->second : std::string();
}

// Sizes m_testVolume for 168 packets of 36 bytes, fills in none and returns -1; the name is not
// used.
int RecordPlayManager::loadTestBuffer(const std::string& /*name*/) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_testVolume.loadFixedData(168, 36);
  return -1;
}

int RecordPlayManager::state() const { return m_state; }

std::string RecordPlayManager::currentProtocol() {
  std::lock_guard<std::mutex> vlock(m_volumeMutex);
  return m_currentProtocol;
}

unsigned RecordPlayManager::volumeCount(const std::string& name) {
  std::lock_guard<std::mutex> vlock(m_volumeMutex);
  auto it = m_volumes.find(name);
  return it != m_volumes.end() ? it->second.getNumPackets() : 0;
}

unsigned RecordPlayManager::readIndex() {
  std::lock_guard<std::mutex> vlock(m_volumeMutex);
  return m_currentVolume != nullptr ? m_currentVolume->getReadIndex() : 0;
}
