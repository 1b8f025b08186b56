// What the simulated peer answers on its own. One row per code; later
// services add their rows here.
#include "framework/command_codes.h"
#include "tools/peersim/peer_sim.h"

namespace peersim {

namespace {

struct AnswerRow {
  uint32_t code;
  const char* what;
  PeerSimulator::Answer answer;
};

// A remote command that waits for the peer to finish this code gets the
// completion report with the finished code.
PeerSimulator::Answer Complete() {
  return [](PeerSimulator& sim, const Message& m) { sim.Send(cmd::LUA_CMD_COMPLETE, {m.Code()}); };
}

// The completion of a request that reports another code when done.
PeerSimulator::Answer CompleteAs(uint32_t code) {
  return [code](PeerSimulator& sim, const Message&) { sim.Send(cmd::LUA_CMD_COMPLETE, {code}); };
}

const AnswerRow kAnswers[] = {
    {cmd::GENERAL_SHOW_SCREEN, "screen shown: completion", Complete()},
    {cmd::SETUP_RST, "reset done: completion of 0x100FC", CompleteAs(0x100FC)},
};

}  // namespace

void InstallDefaultAnswers(PeerSimulator& sim) {
  for (const AnswerRow& row : kAnswers) sim.SetAnswer(row.code, row.answer);
}

}  // namespace peersim
