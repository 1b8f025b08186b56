// What the simulated peer sends when it comes up: once the engine reports
// its calibration load done (0x800054), the version request and the
// measurement set-up the user left, as a peer restores it after each load
// pass. Then it checks that the engine took the set-up and reports it done.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "framework/command_codes.h"
#include "tools/peersim/peer_sim.h"

namespace peersim {

namespace {

// The setup service's version report: it has the SPI service read the RF
// board's version (the generator's LO offset follows it) and the CPLD's.
constexpr uint32_t kReportVersions = 0x100E2;
// The demodulation type the receiver screens start with: a valid type loads
// the down-converter whose gain the RSSI meter reads its level through.
constexpr int32_t kDefaultDemodType = 5;
// The receiver's gain control on, so the input level sets the receive chain,
// with the pre-amplifier chosen by the gain control (the mode also selects
// the gain-control strategy that the state switches on).
constexpr int32_t kAgcOn = 1;
constexpr int32_t kPreampAuto = 0;
// The modulation chain routed to the up-converter (the generator's carrier
// reaches its port) and the generator's level servo running.
constexpr int32_t kRouteOn = 1;
constexpr int32_t kLevelServoRun = 1;

// The code under which the engine answers the peer's check line.
constexpr uint32_t kCheckReply = 0x8000F1;
// The check reads back what the set-up changed from the engine's start
// values: the demodulation type and the gain control's state (taken on the
// receiver's command thread after the pre-amplifier mode, in the order sent).
// A peer's line starts with a command, and a query stands alone on the right
// of an assignment; the helper global is removed again, so the scripts that
// share the interpreter never see it.
const char kCheckLine[] =
    ":agc:state?; PeerSetUpAgc = RciResult; RciResult = :demod:type?; "
    "RciResult = RciResult .. \" \" .. PeerSetUpAgc; PeerSetUpAgc = nil";
// The answer once the set-up is in, with its line feed.
const std::string kCheckAnswer = std::to_string(kDefaultDemodType) + " " + std::to_string(kAgcOn) + "\n";
// Check lines sent before the set-up counts as lost (a user's command that
// changed one of the values first, or an engine that refused one).
constexpr int kCheckTries = 400;
constexpr int kCheckPauseMs = 5;

// Where the check of one set-up stands.
struct SetUpCheck {
  enum Phase { kIdle, kAwaitLoad, kAwaitAnswer };
  std::mutex mutex;
  Phase phase = kIdle;
  int tries = 0;
};

}  // namespace

void InstallPeerStartUp(PeerSimulator& sim) {
  auto check = std::make_shared<SetUpCheck>();
  sim.SetAnswer(cmd::GENERAL_CAL_LOAD_DONE, [check](PeerSimulator& s, const Message&) {
    s.SetSetUpDone(false);
    {
      std::lock_guard<std::mutex> lock(check->mutex);
      check->phase = SetUpCheck::kAwaitLoad;
      check->tries = 0;
    }
    s.Send(kReportVersions);
    s.Send(cmd::MOD_ROUTE_ENABLE, {static_cast<uint32_t>(kRouteOn)});
    s.Send(cmd::GEN_DEBUG_LVL_STATE, {static_cast<uint32_t>(kLevelServoRun)});
    s.Send(cmd::REC_AGC_SET_AMP_MODE, {static_cast<uint32_t>(kPreampAuto)});
    s.Send(cmd::REC_AGC_STATE, {static_cast<uint32_t>(kAgcOn)});
    // The down-converter load is the slow one; its reply says it is done.
    s.Send(cmd::DEMOD_CONFIG216, {static_cast<uint32_t>(kDefaultDemodType)});
  });
  // The demodulator's load is done: the check line goes through the engine's
  // peer line path, behind whatever the engine still does for the set-up there.
  sim.SetAnswer(cmd::DEMOD_FPGA_REPLY, [check](PeerSimulator& s, const Message&) {
    {
      std::lock_guard<std::mutex> lock(check->mutex);
      if (check->phase != SetUpCheck::kAwaitLoad) return;
      check->phase = SetUpCheck::kAwaitAnswer;
    }
    s.SendText(cmd::GENERAL_RCI_LINE, {kCheckReply}, kCheckLine);
  });
  sim.SetAnswer(kCheckReply, [check](PeerSimulator& s, const Message& m) {
    const std::string answer = m.Text();
    {
      std::lock_guard<std::mutex> lock(check->mutex);
      if (check->phase != SetUpCheck::kAwaitAnswer) return;
      if (answer != kCheckAnswer && ++check->tries < kCheckTries) {
        // Not in yet: ask again shortly (this runs on the link's reading
        // thread, which a short pause holds up no more than a busy engine does).
        std::this_thread::sleep_for(std::chrono::milliseconds(kCheckPauseMs));
        s.SendText(cmd::GENERAL_RCI_LINE, {kCheckReply}, kCheckLine);
        return;
      }
      check->phase = SetUpCheck::kIdle;
    }
    if (answer == kCheckAnswer) {
      s.Log("peer set-up done");
      s.SetSetUpDone(true);
    } else {
      s.Fail("the engine did not take the peer's set-up: demodulation type and gain control read \"%s\", not \"%s\"",
             answer.substr(0, answer.find('\n')).c_str(), kCheckAnswer.substr(0, kCheckAnswer.size() - 1).c_str());
    }
  });
}

}  // namespace peersim
