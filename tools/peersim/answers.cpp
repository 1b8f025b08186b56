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

// A query of the script user interface: its answer text under `replyCode`
// (the text a test set for the query's code, else `fallback`), then the
// completion of the query.
PeerSimulator::Answer ReplyThenComplete(uint32_t replyCode, const char* fallback) {
  return [replyCode, fallback](PeerSimulator& sim, const Message& m) {
    sim.SendText(replyCode, {0}, sim.AnswerText(m.Code(), fallback));
    sim.Send(cmd::LUA_CMD_COMPLETE, {m.Code()});
  };
}

const AnswerRow kAnswers[] = {
    {cmd::GENERAL_SHOW_SCREEN, "screen shown: completion", Complete()},
    {cmd::SETUP_RST, "reset done: completion of 0x100FC", CompleteAs(0x100FC)},

    // Script user interface: the commands whose next statement waits.
    {cmd::GENERAL_SCRIPT_DIALOG_CREATE, "dialog created: completion", Complete()},
    {cmd::GENERAL_SCRIPT_DIALOG_CLOSE, "dialog closed: completion", Complete()},
    {cmd::GENERAL_SCRIPT_SOFTKEY_LABEL, "soft key labelled: completion", Complete()},
    {cmd::GENERAL_SCRIPT_SOFTKEY_CLEAR, "soft keys cleared: completion", Complete()},
    {cmd::GENERAL_SCRIPT_EVENT_ENABLE, "event enabled: completion", Complete()},
    {cmd::GENERAL_SCRIPT_ALARM, "alarm: completion", Complete()},
    {cmd::GENERAL_SCRIPT_METER_CLEAR, "meter cleared: completion", Complete()},
    {cmd::GENERAL_SCRIPT_METER_PLACE, "meter placed: completion", Complete()},
    {cmd::GENERAL_SCRIPT_METER_ENABLE, "meters enabled: completion", Complete()},
    {cmd::GENERAL_SCRIPT_EXIT, "script ended: completion", Complete()},
    {cmd::GENERAL_SCRIPT_SCREEN, "script screen shown: completion of 0x800014",
     CompleteAs(cmd::GENERAL_SHOW_SCREEN)},
    {cmd::GENERAL_SCRIPT_RECTANGLE, "rectangle drawn: completion", Complete()},
    {cmd::GENERAL_SCRIPT_BOX, "box drawn: completion", Complete()},
    {cmd::GENERAL_SCRIPT_RS232_CONFIG, "serial port set: completion", Complete()},
    {cmd::GENERAL_SCRIPT_RS232_WRITE, "serial text written: completion", Complete()},
    {cmd::GENERAL_SCRIPT_RS232_STRINGWRITE, "serial text written: completion", Complete()},
    {cmd::GENERAL_SCRIPT_RS232_PACEWRITE, "serial text written: completion", Complete()},
    {cmd::GENERAL_SCRIPT_RS232_OPEN, "serial port opened: completion", Complete()},
    {cmd::GENERAL_SCRIPT_RS232_CLOSE, "serial port closed: completion", Complete()},
    {cmd::GENERAL_SCRIPT_SCREEN_SAVE, "screen saved: completion", Complete()},

    // Its queries: an answer text, then the completion.
    {cmd::GENERAL_SCRIPT_EVENT_IDLE, "event: a chunk (empty) as reply A", ReplyThenComplete(cmd::LUA_STRING_REPLY_A, "")},
    {cmd::GENERAL_SCRIPT_GETKEY, "key: reply A", ReplyThenComplete(cmd::LUA_STRING_REPLY_A, "0")},
    {cmd::GENERAL_SCRIPT_CHECKKEY, "key: reply A", ReplyThenComplete(cmd::LUA_STRING_REPLY_A, "0")},
    {cmd::GENERAL_SCRIPT_ENTRY_IDLE, "entry: reply A", ReplyThenComplete(cmd::LUA_STRING_REPLY_A, "")},
    {cmd::GENERAL_SCRIPT_RS232_READSIZE, "serial bytes waiting: reply B",
     ReplyThenComplete(cmd::LUA_STRING_REPLY_B, "0")},
    {cmd::GENERAL_SCRIPT_RS232_READ, "serial text read: reply B", ReplyThenComplete(cmd::LUA_STRING_REPLY_B, "")},
    {cmd::GENERAL_SCRIPT_RS232_WAIT, "serial text awaited: reply B", ReplyThenComplete(cmd::LUA_STRING_REPLY_B, "")},
};

}  // namespace

void InstallDefaultAnswers(PeerSimulator& sim) {
  for (const AnswerRow& row : kAnswers) sim.SetAnswer(row.code, row.answer);
}

}  // namespace peersim
