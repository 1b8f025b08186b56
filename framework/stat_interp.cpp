/*
 * Implements the status service of the general command block and the thread that runs the peer's
 * RCI lines. HandleCommand answers pings, passes calibration messages to the TRIG_CALS object the
 * service owns, and puts RCI lines and reset orders on a bounded queue. One worker thread takes
 * entries from that queue only while handlers are installed and runs them outside the lock.
 * SetRciLineHandlers installs the handlers and starts that thread; RemoveRciLineHandlers ends it
 * and empties the queue. One mutex and condition variable guard all of that state.
 */
#include "framework/stat_interp.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include "framework/command_codes.h"
#include "framework/log.h"
#include "framework/thread.h"
#include "framework/trig_cals.h"

stat_interp* g_StatInterp = nullptr;

namespace {

// One entry for the thread of the peer's lines: a line (code, reply code,
// text) or a reset order.
struct PeerLine {
  uint32_t code;
  uint32_t replyCode;
  std::string text;
};

// Everything from here to the thread handle is read and written only under g_linesLock.
std::mutex g_linesLock;
std::condition_variable g_linesChanged;
std::deque<PeerLine> g_lines;
RciLineHandlers g_handlers;
bool g_installed = false;
bool g_threadRunning = false;
bool g_threadStop = false;
pthread_t g_lineThread{};

void RunPeerLine(const RciLineHandlers& handlers, const PeerLine& line) {
  // A null handler consumes the entry without running anything.
  switch (line.code) {
    case cmd::GENERAL_RCI_LINE:
      if (handlers.runSilent != nullptr) handlers.runSilent(line.replyCode, line.text.c_str());
      break;
    case cmd::GENERAL_RCI_LINE_DEV:
      if (handlers.runDevelopment != nullptr) handlers.runDevelopment(line.replyCode, line.text.c_str());
      break;
    case cmd::GENERAL_RCI_LINE_DEV_EXIT:
      if (handlers.runDevelopmentExit != nullptr) handlers.runDevelopmentExit(line.replyCode, line.text.c_str());
      break;
    case cmd::GENERAL_LUA_RESET:
      if (handlers.resetLuaState != nullptr) handlers.resetLuaState();
      break;
    default:
      break;
  }
}

void* PeerLineTask(void*) {
  std::unique_lock<std::mutex> hold(g_linesLock);
  for (;;) {
    // Lines wait while no handlers are installed and run once they are.
    g_linesChanged.wait(hold, [] { return g_threadStop || (g_installed && !g_lines.empty()); });
    if (g_threadStop) return nullptr;
    PeerLine line = std::move(g_lines.front());
    g_lines.pop_front();
    // Handlers are copied and the lock dropped while a line runs, so new lines can queue and
    // handlers change meanwhile.
    RciLineHandlers handlers = g_handlers;
    hold.unlock();
    RunPeerLine(handlers, line);
    hold.lock();
  }
}

// Keeps a line for the thread of the peer's lines; false when the queue is full.
bool KeepPeerLine(PeerLine line) {
  {
    std::lock_guard<std::mutex> hold(g_linesLock);
    // The 257th waiting entry is refused; the caller reports it.
    if (g_lines.size() >= kPeerLineQueueMax) return false;
    g_lines.push_back(std::move(line));
  }
  // Notified after the lock is released, so the woken thread can take the lock at once.
  g_linesChanged.notify_one();
  return true;
}

}  // namespace

void SetRciLineHandlers(const RciLineHandlers& handlers) {
  std::lock_guard<std::mutex> hold(g_linesLock);
  g_handlers = handlers;
  g_installed = true;
  // Only the first install starts the thread; later ones swap handlers. A failed start leaves
  // g_threadRunning false, so the next call tries again.
  if (!g_threadRunning) {
    g_threadStop = false;
    if (StartThread(&g_lineThread, PeerLineTask, nullptr, kPriorityService) == 0)
      g_threadRunning = true;
    else
      ERR_PRINT("ASSERT err, %s:%d\n", "SetRciLineHandlers", __LINE__);
  }
  // Wakes the thread for lines kept before the install.
  g_linesChanged.notify_all();
}

void RemoveRciLineHandlers() {
  bool join;
  {
    std::lock_guard<std::mutex> hold(g_linesLock);
    g_installed = false;
    g_handlers = RciLineHandlers{};
    g_threadStop = true;
    // The join happens outside the lock, because the thread needs the lock to see the stop flag.
    join = g_threadRunning;
    g_threadRunning = false;
  }
  g_linesChanged.notify_all();
  if (join) pthread_join(g_lineThread, nullptr);
  std::lock_guard<std::mutex> hold(g_linesLock);
  // Cleared only after the thread has ended, so no line runs on a departing host.
  g_lines.clear();
}

stat_interp::stat_interp()
    : Service(ServiceConfig{"stat_interp", "stat_interp_callback", GATE_STAT_INTERP, 64, 64, 64, false, -2}) {
  // Created before the registrations, so a calibration message that arrives during Start finds it.
  g_TrigCals = new TRIG_CALS;
  Start({RegisterBlock(0x800000)});
}

stat_interp::~stat_interp() {
  // Stopped before the delete, so the command thread no longer touches g_TrigCals.
  Stop();
  delete g_TrigCals;
  g_TrigCals = nullptr;
}

// Built on the command thread before the loop, so every HandleCommand call has it.
void stat_interp::OnThreadStart() { peer_ = std::make_unique<DISPATCHERTOOL>(1); }

bool stat_interp::HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t* data, uint32_t length) {
  auto word = [&](uint32_t i) { return DISPATCHER_CALLBACK::GetMessageWord(slot, i); };
  switch (code) {
    case cmd::GENERAL_PING:
      // A length under 5 carries no value word to answer with.
      if (length < 5) {
        ERR_PRINT("stat_interp::CmdTask ping without its value word; not answered\n");
        return true;
      }
      // The sum wraps at 32 bits.
      peer_->SendMsg_1int(cmd::GENERAL_PING, static_cast<int32_t>(word(0) + 1u));
      return true;
    case cmd::GENERAL_RCI_LINE:
    case cmd::GENERAL_RCI_LINE_DEV:
    case cmd::GENERAL_RCI_LINE_DEV_EXIT:
      if (length < 5) return true;  // no reply code: nothing to run
      // The first payload word is the reply code the line's handler gets.
      if (!KeepPeerLine({code, word(0), MsgPeerText(data, length)}))
        ERR_PRINT("stat_interp::CmdTask %zu peer lines waiting; line 0x%X dropped\n", kPeerLineQueueMax, code);
      return true;
    case cmd::GENERAL_LUA_RESET:
      if (!KeepPeerLine({code, 0, std::string()}))
        ERR_PRINT("stat_interp::CmdTask %zu peer lines waiting; reset dropped\n", kPeerLineQueueMax);
      return true;
    case cmd::GENERAL_TRIG_RESPONSE_2F:
    case cmd::GENERAL_TRIG_RESPONSE_30:
    case cmd::GENERAL_TRIG_RESPONSE_31:
    case cmd::GENERAL_TRIG_RESPONSE_32:
    case cmd::GENERAL_TRIG_RESPONSE_33:
    case cmd::GENERAL_TRIG_RESPONSE_34:
    case cmd::GENERAL_TRIG_RESPONSE_35:
    case cmd::GENERAL_TRIG_RESPONSE_36:
    case cmd::GENERAL_TRIG_RESPONSE_4B:
      if (g_TrigCals != nullptr) g_TrigCals->TrigResponse();
      return true;
    case cmd::GENERAL_TRIG_CALS_STATE:
      // The state is set only when the message carries its value word.
      if (g_TrigCals != nullptr && length >= 5) g_TrigCals->SetRunState(static_cast<int32_t>(word(0)));
      return true;
    default:
      // The rest of the block belongs to other services of the block.
      return true;
  }
}
