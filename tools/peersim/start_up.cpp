// What the simulated peer sends when it comes up: once the engine reports
// its calibration load done (0x800054), the version request and the
// measurement set-up the user left, as a peer restores it after each load
// pass.
#include <cstdint>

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

}  // namespace

void InstallPeerStartUp(PeerSimulator& sim) {
  sim.SetAnswer(cmd::GENERAL_CAL_LOAD_DONE, [](PeerSimulator& s, const Message&) {
    s.Send(kReportVersions);
    s.Send(cmd::DEMOD_CONFIG216, {static_cast<uint32_t>(kDefaultDemodType)});
    s.Send(cmd::REC_AGC_SET_AMP_MODE, {static_cast<uint32_t>(kPreampAuto)});
    s.Send(cmd::REC_AGC_STATE, {static_cast<uint32_t>(kAgcOn)});
    s.Send(cmd::MOD_ROUTE_ENABLE, {static_cast<uint32_t>(kRouteOn)});
    s.Send(cmd::GEN_DEBUG_LVL_STATE, {static_cast<uint32_t>(kLevelServoRun)});
  });
}

}  // namespace peersim
