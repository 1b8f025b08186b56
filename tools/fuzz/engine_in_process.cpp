#include "tools/fuzz/engine_in_process.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "framework/command_codes.h"
#include "framework/log.h"
#include "framework/stop_request.h"
#include "rci/chunk_stop.h"
#include "rci/lua_state.h"
#include "rci/rci_registry.h"
#include "rci/rci_server.h"
#include "tools/peersim/peer_sim.h"

// The engine's main (engine/main.cpp, compiled under this name for the harnesses).
int KovaEngineMain(int argc, char** argv);

// The engine stops its threads by cancelling them. A cancelled thread ends
// without its frames' redzones being cleared, and the address sanitizer's own
// teardown of the thread then writes on that stack to remove its alternate
// signal stack and reports an overflow that is not there (a known false
// report of the sanitizer with pthread_cancel). Without the alternate signal
// stack that step does not happen; nothing else changes.
extern "C" const char* __asan_default_options() { return "use_sigaltstack=0"; }

namespace {

std::unique_ptr<peersim::PeerSimulator> g_peer;
std::thread g_engine;
std::string g_root;

std::mutex g_pongLock;
std::condition_variable g_pong;
uint32_t g_lastPong = 0;
uint32_t g_nextPing = 1;

void StopEngine() {
  RequestStop();
  if (g_engine.joinable()) g_engine.join();
  if (g_peer) g_peer->Stop();
  if (!g_root.empty()) {
    std::string command = "rm -rf '" + g_root + "'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", g_root.c_str());
  }
}

bool EngineReady() {
  if (RciServerPort() <= 0) return false;
  std::lock_guard<std::recursive_mutex> lock(LuaLock());
  return g_LuaState != nullptr;
}

bool Start() {
  char folder[] = "/tmp/kova-fuzz-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    std::perror("kova fuzz: temporary root");
    return false;
  }
  g_root = folder;
  peersim::Options options;
  options.linkChannel = g_root + "/var/run/peerlink";
  options.log = nullptr;
  g_peer = std::make_unique<peersim::PeerSimulator>(options);
  peersim::InstallDefaultAnswers(*g_peer);
  g_peer->SetAnswer(cmd::GENERAL_PING, [](peersim::PeerSimulator&, const peersim::Message& m) {
    {
      std::lock_guard<std::mutex> lock(g_pongLock);
      g_lastPong = m.Word(0);
    }
    g_pong.notify_all();
  });
  if (!g_peer->Start()) return false;
  std::vector<std::string> args = {"kova-engine", "--side",   "sim", "--root",
                                   g_root,        "--peer",   "127.0.0.1:" + std::to_string(g_peer->Port()),
                                   "--rci-port",  "0"};
  g_engine = std::thread([args]() mutable {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    KovaEngineMain(static_cast<int>(args.size()), argv.data());
  });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while (!(EngineReady() && g_peer->Connected())) {
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "kova fuzz: the engine did not get ready\n");
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // At exit the engine stops before the objects that its start-up made
  // (registered for destruction before this) go away.
  std::atexit(StopEngine);
  // The fuzzer's log stays readable: a refused input is reported by the
  // engine's error prints, which nobody reads here.
  g_LogLevel = 0;
  return true;
}

// Ends the chunk of RunClientChunk after its budget: the write end of the
// pipe that stands for its client is closed, which the chunk's stop hook and
// its waits see as the client gone.
class ChunkBudget {
 public:
  ChunkBudget() : thread_([this] { Loop(); }) { thread_.detach(); }

  // A new client: returns the read end to watch.
  int Arm(int budgetMs) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    std::lock_guard<std::mutex> lock(mutex_);
    readFd_ = fds[0];
    writeFd_ = fds[1];
    deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(budgetMs);
    changed_.notify_all();
    return readFd_;
  }

  void Disarm() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (writeFd_ >= 0) close(writeFd_);
    if (readFd_ >= 0) close(readFd_);
    writeFd_ = readFd_ = -1;
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (writeFd_ < 0) {
        changed_.wait(lock);
        continue;
      }
      if (changed_.wait_until(lock, deadline_) == std::cv_status::timeout && writeFd_ >= 0 &&
          std::chrono::steady_clock::now() >= deadline_) {
        close(writeFd_);
        writeFd_ = -1;
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  int readFd_ = -1;
  int writeFd_ = -1;
  std::chrono::steady_clock::time_point deadline_;
  std::thread thread_;
};

}  // namespace

bool StartEngineInProcess() {
  static const bool started = Start();
  return started;
}

std::string RunClientChunk(const std::string& chunk, int budgetMs) {
  static ChunkBudget* budget = new ChunkBudget;
  std::string reply;
  int fd = budget->Arm(budgetMs);
  {
    std::lock_guard<std::recursive_mutex> lock(LuaLock());
    RunLuaChunk(g_LuaState, "main_interp = main_interp_silent");
    ClientChunks owner(fd);
    ExecuteRciLine(chunk.c_str(), &reply, g_LuaState);
  }
  budget->Disarm();
  return reply;
}

bool SendAsPeer(const std::vector<uint8_t>& bytes) { return g_peer->SendRaw(bytes); }

bool PingFromPeer(int timeoutMs) {
  uint32_t value = g_nextPing;
  g_nextPing += 2;
  if (!g_peer->Send(cmd::GENERAL_PING, {value})) return false;
  std::unique_lock<std::mutex> lock(g_pongLock);
  return g_pong.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return g_lastPong == value + 1; });
}

void ForgetPeerMessages() { g_peer->ForgetReceived(); }
