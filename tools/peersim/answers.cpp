// What the simulated peer answers on its own. One row per code; later
// services add their rows here.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/command_codes.h"
#include "platform/sim/sim_meter_channel.h"
#include "tools/peersim/analyzer_peer.h"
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

// ---- the setup service's housekeeping values ----

// A text answer: a leading word, then the text a test set for the request's
// code (else `fallback`).
PeerSimulator::Answer TextAnswer(uint32_t answerCode, const char* fallback) {
  return [answerCode, fallback](PeerSimulator& sim, const Message& m) {
    sim.SendText(answerCode, {0}, sim.AnswerText(m.Code(), fallback));
  };
}

// A word answer: the number a test set as the request's answer text (decimal
// or 0x hexadecimal, negative allowed), else `fallback`.
PeerSimulator::Answer WordAnswer(uint32_t answerCode, const char* fallback) {
  return [answerCode, fallback](PeerSimulator& sim, const Message& m) {
    std::string text = sim.AnswerText(m.Code(), fallback);
    sim.Send(answerCode, {static_cast<uint32_t>(std::strtoll(text.c_str(), nullptr, 0))});
  };
}

// A float answer, as its IEEE bits.
PeerSimulator::Answer FloatAnswer(uint32_t answerCode, const char* fallback) {
  return [answerCode, fallback](PeerSimulator& sim, const Message& m) {
    float f = std::strtof(sim.AnswerText(m.Code(), fallback).c_str(), nullptr);
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    sim.Send(answerCode, {bits});
  };
}

// A query whose answer comes as a value, then the completion of the query.
PeerSimulator::Answer WordThenComplete(uint32_t answerCode, const char* fallback) {
  PeerSimulator::Answer value = WordAnswer(answerCode, fallback);
  return [value](PeerSimulator& sim, const Message& m) {
    value(sim, m);
    sim.Send(cmd::LUA_CMD_COMPLETE, {m.Code()});
  };
}

const AnswerRow kSetupAnswers[] = {
    {0x10011, "peer software version: text 0x10010", TextAnswer(0x10010, "CF 1.0.0")},
    {0x10078, "FTP server: text 0x10077", TextAnswer(0x10077, "192.168.0.10")},
    {0x2000001F, "FTP user: text 0x2000001C", TextAnswer(0x2000001C, "user")},
    {0x20000020, "FTP password: text 0x2000001D", TextAnswer(0x2000001D, "")},
    {0x2000001E, "FTP file path: text 0x2000001B", TextAnswer(0x2000001B, "/cal")},
    {0x80006F, "store/recall list: text 0x800070", TextAnswer(cmd::GENERAL_STRRCL_LIST_RESP, "")},
    {cmd::SETUP_TEMP_QRY, "temperature: float 0x10044", FloatAnswer(cmd::SETUP_TEMP_RTN, "25")},
    {cmd::SETUP_BATTERY_TEMP_QRY, "battery temperature: float 0x10046",
     FloatAnswer(cmd::SETUP_BATTERY_TEMP_RTN, "30")},
    {0x10049, "battery status: word 0x10048", WordAnswer(0x10048, "0")},
    {0x1004B, "remaining charge: word 0x1004A", WordAnswer(0x1004A, "100")},
    {0x10061, "LED read: word 0x10062", WordAnswer(0x10062, "0")},
    {0x10064, "RTC read: word 0x10065", WordAnswer(0x10065, "0")},
    {0x10067, "EEPROM read: word 0x10068", WordAnswer(0x10068, "0")},
    {0x1006D, "sensor temperature: integer 0x1006E", WordAnswer(0x1006E, "25")},
    {0x10070, "battery register: word 0x10071", WordAnswer(0x10071, "0")},
    {0x10073, "clock read: word 0x10074", WordAnswer(0x10074, "0")},
    {0x800057, "light level: word 0x100F0", WordAnswer(cmd::SETUP_LSENSOR_LUX_RTN, "0")},
    {0x800059, "light-sensor mode: word 0x100F1", WordAnswer(cmd::SETUP_LSENSOR_MODE_RTN, "0")},
    {0x80005B, "light-sensor maximum: word 0x100F2", WordAnswer(cmd::SETUP_LSENSOR_MAX_RTN, "0")},
    {0x80005D, "light-sensor minimum: word 0x100F3", WordAnswer(cmd::SETUP_LSENSOR_MIN_RTN, "0")},
    {0x80005F, "backlight: word 0x100F4", WordAnswer(cmd::SETUP_LSENSOR_BKLT_RTN, "0")},
    {0x800061, "light-sensor counters: word 0x100F5", WordAnswer(cmd::SETUP_LSENSOR_CTRS_RTN, "0")},
    {0x10094, "power-down time: word 0x10095, completion", WordThenComplete(0x10095, "0")},
    {0x10091, "sleep time: word 0x10092, completion", WordThenComplete(0x10092, "0")},

    // Settings whose next RCI statement waits for the peer.
    {0x10090, "sleep time set: completion", Complete()},
    {0x10093, "power-down time set: completion", Complete()},
    {0x100A0, "piezo alarm: completion", Complete()},
    {0x100A1, "piezo alarm state: completion", Complete()},
    {0x100A2, "piezo alarm mute: completion", Complete()},
    {0x100A3, "piezo tone: completion", Complete()},
    {0x100A4, "piezo tone state: completion", Complete()},
    {0x100A5, "piezo tone mute: completion", Complete()},
    {0x800063, "screen saved: completion", Complete()},
    {0x800071, "screen defaults: completion", Complete()},
    {0x800072, "all screen defaults: completion", Complete()},
    {0x1026, "receiver screen more: completion", Complete()},
    {0x4002D, "modulation source more: completion", Complete()},
    {0x800053, "report cleared: completion", Complete()},
    {0x80004E, "art folder made: completion", Complete()},
    {0x80004F, "art cleared: completion", Complete()},
    {0x800050, "art updated: completion", Complete()},
    {0x20000012, "scripts saved: completion", Complete()},
    {0x20000013, "scripts recalled: completion", Complete()},
    {0x20000014, "screen dumped: completion", Complete()},
    {0x800055, "battery written: completion", Complete()},
    {0x800056, "battery read: completion", Complete()},
    {0x80001B, "link debug: completion", Complete()},
    {0x80004D, "key pressed: completion", Complete()},
    {cmd::DATABASE_FTP_RECALL, "FTP recall: completion", Complete()},
    {0x80009C, "drive-by PTT on: completion", Complete()},
    {0x80009D, "drive-by PTT off: completion", Complete()},
};

// ---- the stored-data archives ----

// What the peer keeps of the archives the engine exported, by index: the
// data words of the chunks between SETUP_DB_BEGIN and SETUP_DB_END. An import
// request sends them back, 240 words a chunk, and then asks for the unpack.
struct ArchiveStore {
  std::mutex lock;
  std::map<uint32_t, std::vector<uint32_t>> archives;
  int current = -1;
};

constexpr uint32_t kPeerChunkWords = 240;

void InstallArchiveAnswers(PeerSimulator& sim) {
  auto store = std::make_shared<ArchiveStore>();
  sim.SetAnswer(cmd::SETUP_DB_BEGIN, [store](PeerSimulator&, const Message& m) {
    std::lock_guard<std::mutex> hold(store->lock);
    store->current = static_cast<int>(m.Word(0));
    store->archives[m.Word(0)].clear();
  });
  // The engine's chunks carry the builder's spare word after the data: the
  // data words are the length less the header and that word.
  sim.SetAnswer(cmd::SETUP_DB_CHUNK, [store](PeerSimulator&, const Message& m) {
    std::lock_guard<std::mutex> hold(store->lock);
    if (store->current < 0) return;
    uint32_t words = m.Length() > 5 ? m.Length() - 5 : 0;
    auto& archive = store->archives[static_cast<uint32_t>(store->current)];
    for (uint32_t i = 0; i < words; ++i) archive.push_back(m.Word(i));
  });
  sim.SetAnswer(cmd::SETUP_DB_END, [store](PeerSimulator&, const Message&) {
    std::lock_guard<std::mutex> hold(store->lock);
    store->current = -1;
  });
  sim.SetAnswer(cmd::SETUP_DB_IMPORT_REQ, [store](PeerSimulator& s, const Message&) {
    std::map<uint32_t, std::vector<uint32_t>> archives;
    {
      std::lock_guard<std::mutex> hold(store->lock);
      archives = store->archives;
    }
    for (const auto& [index, words] : archives) {
      s.Send(cmd::SETUP_DB_BEGIN, {index});
      for (size_t at = 0; at < words.size(); at += kPeerChunkWords) {
        size_t n = words.size() - at < kPeerChunkWords ? words.size() - at : kPeerChunkWords;
        s.Send(cmd::SETUP_DB_CHUNK, std::vector<uint32_t>(words.begin() + at, words.begin() + at + n));
      }
      s.Send(cmd::SETUP_DB_END, {index});
    }
    s.Send(cmd::SETUP_DB_UNPACK);
  });
}

// ---- the external power meter on the instrument port ----

// The meter reads the generator's level as the virtual bench publishes it in
// the link channel's folder. Without a published level it stays silent.
constexpr uint32_t kMeterScpi = 0x800042;
constexpr uint32_t kMeterReply = 0x800043;
// The peer's own level measurement for the generator calibration: asked with
// 0x202A, answered with 0x2028 {step 0, dBm}.
constexpr uint32_t kGenReadingRequest = 0x202A;
constexpr uint32_t kGenReading = 0x2028;
// The same for the receiver calibration: 0x1034 asks, 0x1032 {step 1, dBm}.
constexpr uint32_t kRecReadingRequest = 0x1034;
constexpr uint32_t kRecReading = 0x1032;
// What the peer takes to measure; the bench publishes a new level within one
// of its 10 ms steps.
constexpr auto kPeerMeasuringTime = std::chrono::milliseconds(30);
constexpr auto kPeerSettleTime = std::chrono::milliseconds(200);
constexpr auto kPeerSettleLimit = std::chrono::seconds(3);

void InstallMeterAnswers(PeerSimulator& sim) {
  sim.SetAnswer(kMeterScpi, [](PeerSimulator& s, const Message& m) {
    // Every other line is only logged.
    if (m.Text(0).rfind("read1?", 0) != 0) return;
    double dbm = 0.0;
    if (!platform::ReadGeneratorLevel(s.LinkChannel(), &dbm)) return;
    char reply[32];
    std::snprintf(reply, sizeof reply, "%e\n", dbm);
    s.SendText(kMeterReply, {0}, reply);
  });
  // The peer's own measurements for the generator step (0x202A) and for the
  // receiver step (0x1034): the generator's level, naming the step.
  // The receiver step retunes and relevels just before it asks: its meter
  // reads once the level has held still for a settling time, so that a
  // change the engine is still applying is not read as the reference.
  const struct {
    uint32_t request, reply, step;
    bool settle;
  } measurements[] = {{kGenReadingRequest, kGenReading, 0, false}, {kRecReadingRequest, kRecReading, 1, true}};
  for (const auto& m : measurements) {
    sim.SetAnswer(m.request, [reply = m.reply, step = m.step, settle = m.settle](PeerSimulator& s, const Message&) {
      std::this_thread::sleep_for(kPeerMeasuringTime);
      double dbm = 0.0;
      if (!platform::ReadGeneratorLevel(s.LinkChannel(), &dbm)) return;
      if (settle) {
        auto still = std::chrono::steady_clock::now();
        const auto limit = still + kPeerSettleLimit;
        while (std::chrono::steady_clock::now() < limit &&
               std::chrono::steady_clock::now() - still < kPeerSettleTime) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
          double now = dbm;
          if (!platform::ReadGeneratorLevel(s.LinkChannel(), &now)) return;
          if (now != dbm) {
            dbm = now;
            still = std::chrono::steady_clock::now();
          }
        }
      }
      float f = static_cast<float>(dbm);
      uint32_t bits;
      std::memcpy(&bits, &f, 4);
      s.Send(reply, {step, bits});
    });
  }
}

}  // namespace

void InstallDefaultAnswers(PeerSimulator& sim) {
  for (const AnswerRow& row : kAnswers) sim.SetAnswer(row.code, row.answer);
  for (const AnswerRow& row : kSetupAnswers) sim.SetAnswer(row.code, row.answer);
  InstallArchiveAnswers(sim);
  InstallMeterAnswers(sim);
  InstallSelfTestAnswers(sim);
  InstallAnalyzerAnswers(sim);
}

}  // namespace peersim
