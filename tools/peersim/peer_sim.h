// The peer simulator: stands in for the peer processor (front panel, screens,
// housekeeping) on a development host and in tests.
//
// It listens where the engine's peer link connects, drives the link states
// through the simulated link channel, reads and writes framed dispatcher
// messages, logs each message it decodes, answers what a peer must answer
// (table in answers.cpp) and sends messages on request.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace peersim {

struct Message {
  std::vector<uint8_t> raw;  // the whole message as it travelled

  uint32_t Length() const { return raw.size() >= 2 ? (uint32_t(raw[0]) << 8) | raw[1] : 0; }
  uint8_t Destination() const { return raw.size() > 2 ? raw[2] : 0; }
  uint32_t CommandWord() const { return WordAt(12); }
  uint32_t Code() const { return CommandWord() >> 2; }
  uint32_t PayloadWords() const { return raw.size() >= 16 ? static_cast<uint32_t>((raw.size() - 16) / 4) : 0; }
  // Payload word i (0 when outside the message).
  uint32_t Word(uint32_t i) const { return WordAt(16 + 4 * i); }
  float Float(uint32_t i) const;
  // Text at a payload byte offset, up to its terminator or the end of the message.
  std::string Text(uint32_t byteOffset = 0) const;

 private:
  uint32_t WordAt(size_t offset) const;
};

// Builds a message as the peer sends it (destination 0: this engine's services).
Message BuildMessage(uint32_t code, const std::vector<uint32_t>& words, const std::string* text = nullptr,
                     uint8_t destination = 0);

struct Options {
  std::string bindHost = "127.0.0.1";
  int port = 0;                  // 0: pick a free port (see Port())
  std::string linkChannel;       // folder of the simulated link channel; empty: none
  uint32_t initialPeerState = 3;
  int readyAfterMs = -1;         // report state 8 this long after the connection; -1: only on request
  bool answer = true;            // answer what a peer must answer
  FILE* log = stdout;            // null: no log
  std::set<uint32_t> logFull;    // codes whose whole payload is logged (else the first 8 words)
};

class PeerSimulator {
 public:
  explicit PeerSimulator(Options options);
  ~PeerSimulator();
  PeerSimulator(const PeerSimulator&) = delete;
  PeerSimulator& operator=(const PeerSimulator&) = delete;

  bool Start();
  void Stop();
  int Port() const { return port_; }
  const std::string& LinkChannel() const { return options_.linkChannel; }

  void SetPeerState(uint32_t state);
  // Every state the engine wrote on the link channel, in order.
  std::vector<uint32_t> EngineStates() const;

  bool WaitConnected(int timeoutMs);
  bool Connected() const { return connected_.load(); }
  // True once the engine closed the link (end of stream after a connection).
  bool EngineClosed() const { return engineClosed_.load(); }
  // Closes the link from the peer's side.
  void CloseLink();

  bool Send(const Message& message);
  bool Send(uint32_t code, const std::vector<uint32_t>& words = {});
  // A text as the peer sends it: leading words, then the text with its terminator.
  bool SendText(uint32_t code, const std::vector<uint32_t>& words, const std::string& text);
  bool SendRaw(const std::vector<uint8_t>& bytes);

  std::vector<Message> Received() const;
  size_t ReceivedCount() const;
  // Forgets what was received so far (a long run keeps memory bounded);
  // indexes into Received() start again at 0.
  void ForgetReceived();
  // Waits for a message with the code at or after index `from` of Received().
  std::optional<Message> WaitFor(uint32_t code, int timeoutMs, size_t from = 0);
  // Waits until `done` holds for everything received so far (it runs under
  // the simulator's lock at each new message); false on time-out.
  bool WaitUntil(const std::function<bool(const std::vector<Message>&)>& done, int timeoutMs);

  // Answers: a function run for each received message of a code.
  using Answer = std::function<void(PeerSimulator&, const Message&)>;
  void SetAnswer(uint32_t code, Answer answer);
  // Run once each time the engine connects (what a peer reports unprompted).
  void SetOnConnect(std::function<void(PeerSimulator&)> onConnect);
  void RemoveAnswer(uint32_t code);

  // Texts of the answers to text queries, by the code of the query. A test
  // sets the text the next answers carry; AnswerText gives `fallback` for a
  // code without one.
  void SetAnswerText(uint32_t code, const std::string& text);
  std::string AnswerText(uint32_t code, const std::string& fallback) const;

  // The peer's start-up set-up (InstallPeerStartUp): not done from each
  // calibration load the engine reports until the engine has taken the
  // set-up. Done, it also shows as the file "ready" in the link channel, so
  // a script that started the simulator can tell the instrument is ready.
  void SetSetUpDone(bool done);
  bool SetUpDone() const;
  bool WaitSetUpDone(int timeoutMs);

  // Runs one script line; false with a reason for a line it cannot run.
  //   send CODE [i:N | u:N | f:X | s:TEXT]...   a message to the engine
  //   state N                                    report link state N
  //   sleep MS                                   pause
  //   wait CODE [MS]                             wait for a message from the engine
  //   close                                      close the link
  bool RunLine(const std::string& line, std::string* error);

  void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // A failure that stops the simulator: to the log, or to standard error
  // when there is no log.
  void Fail(const char* format, ...) __attribute__((format(printf, 2, 3)));

 private:
  void AcceptLoop();
  void ReadLoop(int fd);
  void LogMessage(const Message& m);
  void Handle(const Message& m);

  Options options_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<int> linkFd_{-1};
  std::atomic<bool> running_{false};
  std::atomic<bool> connected_{false};
  std::atomic<bool> engineClosed_{false};
  bool setUpDone_ = false;  // guarded by mutex_
  std::thread acceptThread_;
  std::thread readyThread_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Message> received_;
  std::map<uint32_t, Answer> answers_;
  std::function<void(PeerSimulator&)> onConnect_;
  std::map<uint32_t, std::string> answerTexts_;
  std::mutex sendMutex_;
  std::mutex logMutex_;
};

// The default answers of a peer (the rows that the engine's services need).
void InstallDefaultAnswers(PeerSimulator& sim);
// The self tests' answers (part of the defaults).
void InstallSelfTestAnswers(PeerSimulator& sim);
// What a peer sends when it comes up (not part of the defaults: tests that
// need a bare link leave it out): after each calibration load pass the
// version request and the default measurement set-up (a valid demodulation
// type, the gain control on, the modulation route and the level servo on),
// then it checks that the engine took the set-up and reports it done
// (SetUpDone).
void InstallPeerStartUp(PeerSimulator& sim);
// The file in the link channel that says the peer's set-up is done.
std::string SetUpDonePath(const std::string& linkChannel);

}  // namespace peersim
