// The scripting commands: every row through an RCI statement to the peer, the
// payload layouts, the hand-off, the answered queries and their bounded wait,
// argument conversion and bounds, the writes to the last client, the pause.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "peer_lua_fixture.h"
#include "rci/rci_client.h"
#include "rci/scripting_commands.h"
#include "tests/framework/log_capture.h"

namespace {

using Words = std::vector<uint32_t>;

// Answers a query with its text only (the completion is left out, so the
// armed code can be seen after the statement).
peersim::PeerSimulator::Answer ReplyOnly(uint32_t replyCode) {
  // Sends the simulator's answer text for the query's code on replyCode, with one leading word of
  // 0. It does not send LUA_CMD_COMPLETE, so g_NeedSemArmed and g_NeedSemId still hold the query's
  // code when the statement returns.
  return [replyCode](peersim::PeerSimulator& sim, const peersim::Message& m) {
    sim.SendText(replyCode, {0}, sim.AnswerText(m.Code(), ""));
  };
}

// Checks the text at payload byte `at` and the NUL right after it. The payload starts at raw byte
// 16, so 'Go' at byte 4 has its NUL at raw byte 22.
void ExpectText(const peersim::Message& m, int at, const std::string& text, const std::string& what) {
  EXPECT_EQ(m.Text(static_cast<uint32_t>(at)), text) << what;
  size_t nul = 16 + static_cast<size_t>(at) + text.size();
  // Stops the test before the raw index below would go past the message.
  ASSERT_LT(nul, m.raw.size()) << what;
  EXPECT_EQ(m.raw[nul], 0) << what << ": the text ends with its NUL";
}

// ---- every row, without the peer's completions ----

class ScriptingRows : public PeerLuaFixture {
 protected:
  ScriptingRows() { installAnswers_ = false; }
  void SetUp() override {
    PeerLuaFixture::SetUp();
    // These four queries are answered on reply channel A.
    for (uint32_t code : {cmd::GENERAL_SCRIPT_EVENT_IDLE, cmd::GENERAL_SCRIPT_GETKEY, cmd::GENERAL_SCRIPT_CHECKKEY,
                          cmd::GENERAL_SCRIPT_ENTRY_IDLE})
      sim_->SetAnswer(code, ReplyOnly(cmd::LUA_STRING_REPLY_A));
    // The RS232 queries are answered on reply channel B.
    for (uint32_t code : {cmd::GENERAL_SCRIPT_RS232_READSIZE, cmd::GENERAL_SCRIPT_RS232_READ,
                          cmd::GENERAL_SCRIPT_RS232_WAIT})
      sim_->SetAnswer(code, ReplyOnly(cmd::LUA_STRING_REPLY_B));
  }
};

// One scripting row: the statement to run and what the peer must receive from it. result is the
// value of r as Global reports it, for example "n:12" for a number or "s:data" for a string.
struct RowCase {
  std::string statement;  // the command, then its arguments
  uint32_t code;          // the message to the peer; 0: none
  uint32_t armed;         // the code the hand-off waits for; 0: none
  Words words;            // leading payload words
  int textAt = -1;        // payload byte of the text; -1: no text
  std::string text = {};
  std::string answer = {};  // what the peer answers a query
  std::string result = "nil";
};

TEST_F(ScriptingRows, EveryRowIsRegisteredInOrderAndReachesThePeer) {
  using namespace cmd;
  const std::vector<RowCase> rows = {
      {":scripting:dialog:create", GENERAL_SCRIPT_DIALOG_CREATE, GENERAL_SCRIPT_DIALOG_CREATE, {}},
      {":scripting:dialog:close", GENERAL_SCRIPT_DIALOG_CLOSE, GENERAL_SCRIPT_DIALOG_CLOSE, {}},
      {":scripting:softkey:label 2, 'Go'", GENERAL_SCRIPT_SOFTKEY_LABEL, GENERAL_SCRIPT_SOFTKEY_LABEL, {2}, 4, "Go"},
      {":scripting:softkey:clear", GENERAL_SCRIPT_SOFTKEY_CLEAR, GENERAL_SCRIPT_SOFTKEY_CLEAR, {}},
      {":scripting:event:enable 7, 'ev'", GENERAL_SCRIPT_EVENT_ENABLE, GENERAL_SCRIPT_EVENT_ENABLE, {7}, 4, "ev"},
      {":scripting:event:idle", GENERAL_SCRIPT_EVENT_IDLE, GENERAL_SCRIPT_EVENT_IDLE, {0}, -1, "", "idled = 0"},
      {":scripting:event:idle:dcib", GENERAL_SCRIPT_EVENT_IDLE, GENERAL_SCRIPT_EVENT_IDLE, {1}, -1, "", "idled = 1"},
      {":scripting:getkey?", GENERAL_SCRIPT_GETKEY, GENERAL_SCRIPT_GETKEY, {}, -1, "", "12", "n:12"},
      {":scripting:checkkey?", GENERAL_SCRIPT_CHECKKEY, GENERAL_SCRIPT_CHECKKEY, {}, -1, "", "x1", "n:0"},
      {":scripting:log:print 'x'", 0, 0, {}},
      {":scripting:rci:cmd", 0, 0, {}},
      {":scripting:rci:resp", 0, 0, {}},
      {":scripting:sleep 1", 0, 0, {}},
      {":scripting:alarm 3", GENERAL_SCRIPT_ALARM, GENERAL_SCRIPT_ALARM, {3}},
      {":scripting:meter:clear 'ab'", GENERAL_SCRIPT_METER_CLEAR, GENERAL_SCRIPT_METER_CLEAR, {}, 0, "\"ab\""},
      {":scripting:meter:place 4, 'm'", GENERAL_SCRIPT_METER_PLACE, GENERAL_SCRIPT_METER_PLACE, {4}, 4, "\"m\""},
      {":scripting:meter:enable", GENERAL_SCRIPT_METER_ENABLE, GENERAL_SCRIPT_METER_ENABLE, {}},
      {":scripting:exit", GENERAL_SCRIPT_EXIT, GENERAL_SCRIPT_EXIT, {}},
      {":scripting:screen", GENERAL_SCRIPT_SCREEN, GENERAL_SHOW_SCREEN, {}},
      {":scripting:screen:print 3, 5, 'Hi'", GENERAL_SCRIPT_PRINT, 0, {3, 5}, 8, "Hi"},
      {":scripting:screen:print:invert 3, 5, 'Hi'", GENERAL_SCRIPT_PRINT_INVERT, 0, {3, 5}, 8, "Hi"},
      {":scripting:screen:rectangle 1, 2, 3", GENERAL_SCRIPT_RECTANGLE, GENERAL_SCRIPT_RECTANGLE,
       {1, 2, 3, 0, 0, 0, 0, 0}},
      {":scripting:screen:box 1, 2, 3, 4, 5", GENERAL_SCRIPT_BOX, GENERAL_SCRIPT_BOX, {1, 2, 3, 4, 5, 0, 0, 0}},
      {":scripting:rs232:config 1, 2, 3, 4, 5, 6, 7, 8", GENERAL_SCRIPT_RS232_CONFIG, GENERAL_SCRIPT_RS232_CONFIG,
       {1, 2, 3, 4, 5, 6, 7, 8}},
      {":scripting:rs232:write 'ab'", GENERAL_SCRIPT_RS232_WRITE, GENERAL_SCRIPT_RS232_WRITE, {}, 0, "\"ab\""},
      {":scripting:rs232:stringwrite 'ab'", GENERAL_SCRIPT_RS232_STRINGWRITE, GENERAL_SCRIPT_RS232_STRINGWRITE, {}, 0,
       "ab"},
      {":scripting:rs232:pacewrite 'ab', 7", GENERAL_SCRIPT_RS232_PACEWRITE, GENERAL_SCRIPT_RS232_PACEWRITE, {7}, 4,
       "\"ab\""},
      {":scripting:rs232:readsize?", GENERAL_SCRIPT_RS232_READSIZE, GENERAL_SCRIPT_RS232_READSIZE, {0}, -1, "", "5",
       "s:5"},
      {":scripting:rs232:read? 9", GENERAL_SCRIPT_RS232_READ, GENERAL_SCRIPT_RS232_READ, {9}, -1, "", "data",
       "s:data"},
      {":scripting:rs232:wait? 'ok', 2, 3", GENERAL_SCRIPT_RS232_WAIT, GENERAL_SCRIPT_RS232_WAIT, {2, 3}, 8, "ok",
       "ok seen", "s:ok seen"},
      {":scripting:rs232:open", GENERAL_SCRIPT_RS232_OPEN, GENERAL_SCRIPT_RS232_OPEN, {}},
      {":scripting:rs232:close", GENERAL_SCRIPT_RS232_CLOSE, GENERAL_SCRIPT_RS232_CLOSE, {}},
      {":scripting:entry:idle 1, 2, 3", GENERAL_SCRIPT_ENTRY_IDLE, GENERAL_SCRIPT_ENTRY_IDLE, {1, 2, 3}, -1, "", "42",
       "s:42"},
      {":scripting:screen:image 1, 2, 'img'", GENERAL_SCRIPT_IMAGE, 0, {1, 2}, 8, "img"},
      {":scripting:screen:image:noinvert 1, 2, 'img'", GENERAL_SCRIPT_IMAGE_NOINVERT, 0, {1, 2}, 8, "img"},
      {":scripting:screen:image:fast 1, 2, 'img'", GENERAL_SCRIPT_IMAGE_FAST, 0, {1, 2}, 8, "img"},
      {":scripting:screen:image:fast:noinvert 1, 2, 'img'", GENERAL_SCRIPT_IMAGE_FAST_NOINVERT, 0, {1, 2}, 8, "img"},
      {":scripting:screen:image:buffer 1, 2, 3, 'buf'", GENERAL_SCRIPT_IMAGE_BUFFER, 0, {1, 2, 3}, 12, "buf"},
      {":scripting:screen:image:prerender", GENERAL_SCRIPT_IMAGE_PRERENDER, 0, {}},
      {":scripting:screen:image:render", GENERAL_SCRIPT_IMAGE_RENDER, 0, {}},
      {":scripting:screen:save 'file'", GENERAL_SCRIPT_SCREEN_SAVE, GENERAL_SCRIPT_SCREEN_SAVE, {}, 0, "file"},
  };
  // Forty-one rows: one for each entry of ScriptingRciTable before its null terminator.
  ASSERT_EQ(rows.size(), 41u);

  // The table in this order, registered right before the two screen tables.
  lua_getglobal(L, "RciTable");
  int count = static_cast<int>(lua_objlen(L, -1));
  // The 28 screen rows (25 main and 3 system) follow the scripting rows. With count 100, the
  // scripting rows are 32 to 72.
  int first = count - 28 - 41 + 1;
  ASSERT_GE(first, 5) << "after the common table";
  for (size_t i = 0; i < rows.size(); ++i) {
    // The command is the statement up to its first space, for example ":scripting:softkey:label".
    std::string command = rows[i].statement.substr(0, rows[i].statement.find(' '));
    EXPECT_STREQ(ScriptingRciTable[i].command, command.c_str()) << i;
    lua_rawgeti(L, -1, first + static_cast<int>(i));
    lua_rawgeti(L, -1, 1);
    EXPECT_STREQ(lua_tostring(L, -1), command.c_str()) << i;
    lua_pop(L, 2);
  }
  // Entry 41 holds a null command, which ends the table.
  EXPECT_EQ(ScriptingRciTable[41].command, nullptr);
  lua_pop(L, 1);

  for (const RowCase& row : rows) {
    // Only the query rows have an answer, set before they run.
    if (!row.answer.empty()) sim_->SetAnswerText(row.code, row.answer);
    size_t from = sim_->ReceivedCount();
    // The "r = " prefix captures the statement's value. Rows that return nothing leave r as nil.
    ASSERT_EQ(Run("r = " + row.statement), "") << row.statement;
    EXPECT_EQ(Global("r"), row.result) << row.statement;
    // Rows with armed 0 (print, image, log, sleep, rci) leave the hand-off disarmed.
    // ":scripting:screen" arms GENERAL_SHOW_SCREEN rather than its own code.
    EXPECT_EQ(g_NeedSemArmed.load(), row.armed != 0) << row.statement;
    EXPECT_EQ(g_NeedSemId.load(), row.armed) << row.statement;
    if (row.code != 0) {
      auto m = Next(row.code, from);
      ASSERT_TRUE(m.has_value()) << row.statement;
      EXPECT_EQ(m->Destination(), 1u) << row.statement;
      for (size_t w = 0; w < row.words.size(); ++w) EXPECT_EQ(m->Word(static_cast<uint32_t>(w)), row.words[w]) << row.statement << " word " << w;
      if (row.textAt >= 0) ExpectText(*m, row.textAt, row.text, row.statement);
    }
    ResetHandOff();
  }
  // The two idle rows ran their answers "idled = 0" and then "idled = 1", so the last one run is
  // the one seen.
  EXPECT_EQ(Global("idled"), "n:1") << "the idle answers ran as chunks";
}

// ---- with the simulator's answers ----

class Scripting : public PeerLuaFixture {
 protected:
  void SetUp() override {
    PeerLuaFixture::SetUp();
    // The timeout is long enough for the simulator to answer and complete every query.
    SetNeedSemTimeoutMs(5000);
  }
  // The message of `code` that the next chunk sends.
  std::optional<peersim::Message> Sent(const std::string& chunk, uint32_t code) {
    // Messages of `code` received before this mark are not matched.
    size_t from = sim_->ReceivedCount();
    EXPECT_EQ(Run(chunk), "") << chunk;
    return Next(code, from);
  }
};

TEST_F(Scripting, EveryArmedCodeIsCompletedByTheSimulator) {
  LogCapture log;
  // Every armed command in one chain, ended by ":lua:header", so that each hand-off is completed
  // by the simulator's default answers.
  ASSERT_EQ(Run(":scripting:dialog:create; :scripting:dialog:close; :scripting:softkey:label 1, 'a';"
                ":scripting:softkey:clear; :scripting:event:enable 1, 'e'; :scripting:event:idle;"
                ":scripting:event:idle:dcib; k = :scripting:getkey?; c = :scripting:checkkey?;"
                ":scripting:alarm 1; :scripting:meter:clear 'm'; :scripting:meter:place 1, 'm';"
                ":scripting:meter:enable; :scripting:exit; :scripting:screen; :scripting:screen:rectangle 1;"
                ":scripting:screen:box 1; :scripting:rs232:config 1; :scripting:rs232:open;"
                ":scripting:rs232:write 'w'; :scripting:rs232:stringwrite 'w'; :scripting:rs232:pacewrite 'w', 1;"
                "n = :scripting:rs232:readsize?; t = :scripting:rs232:read? 1; w = :scripting:rs232:wait? 'w', 1, 1;"
                ":scripting:rs232:close; e = :scripting:entry:idle 1, 2, 3; :scripting:screen:save 'f';"
                ":lua:header"),
            "");
  // The last armed code is completed too, so the wait returns 0 at once.
  EXPECT_EQ(WaitNeedSem(), 0);
  std::string out = log.Take();
  EXPECT_EQ(out.find("no completion"), std::string::npos) << out;
  EXPECT_EQ(out.find("no answer"), std::string::npos) << out;
  // These values come from the simulator's default answer texts.
  EXPECT_EQ(Global("k"), "n:0");
  EXPECT_EQ(Global("n"), "s:0");
  EXPECT_EQ(Global("e"), "s:");
}

TEST_F(Scripting, QueriesReturnTheTextTheSimulatorIsGiven) {
  struct Case {
    const char* answer;
    const char* result;
  } keys[] = {{"12", "n:12"}, {"x1", "n:0"}, {"7abc", "n:7"}, {"-3", "n:-3"}, {"", "n:0"}};
  for (const auto& c : keys) {
    sim_->SetAnswerText(cmd::GENERAL_SCRIPT_GETKEY, c.answer);
    ASSERT_EQ(Run("k = :scripting:getkey?"), "");
    EXPECT_EQ(Global("k"), c.result) << c.answer;
  }
  sim_->SetAnswerText(cmd::GENERAL_SCRIPT_RS232_READ, "serial text");
  ASSERT_EQ(Run(":scripting:rs232:open; t = :scripting:rs232:read? 4; :scripting:rs232:close"), "");
  EXPECT_EQ(Global("t"), "s:serial text");
  // Outside an open-close span the query still works (the semaphore always exists).
  ASSERT_EQ(Run("t = :scripting:rs232:read? 4"), "");
  EXPECT_EQ(Global("t"), "s:serial text");
}

TEST_F(Scripting, IdleRunsTheAnswerAsAChunkAndIgnoresABadOne) {
  sim_->SetAnswerText(cmd::GENERAL_SCRIPT_EVENT_IDLE, "idle_ran = 40 + 2");
  ASSERT_EQ(Run(":scripting:event:idle"), "");
  EXPECT_EQ(Global("idle_ran"), "n:42");
  sim_->SetAnswerText(cmd::GENERAL_SCRIPT_EVENT_IDLE, "this is ( not lua");
  // The answer is not valid Lua, yet the statement after it in the chain still runs.
  ASSERT_EQ(Run(":scripting:event:idle:dcib; after = 1"), "");
  EXPECT_EQ(Global("after"), "n:1");
  sim_->SetAnswerText(cmd::GENERAL_SCRIPT_EVENT_IDLE, "error('raised')");
  // An answer that raises an error does not stop the rest of the chain either.
  ASSERT_EQ(Run(":scripting:event:idle; after = 2"), "");
  EXPECT_EQ(Global("after"), "n:2");
}

TEST_F(Scripting, AnUnansweredQueryGivesUpAndItsLateAnswerIsNotTakenLater) {
  // A 200 ms bound with no answer installed for getkey.
  SetNeedSemTimeoutMs(200);
  sim_->RemoveAnswer(cmd::GENERAL_SCRIPT_GETKEY);
  {
    LogCapture log;
    ASSERT_EQ(Run("k = :scripting:getkey?"), "");
    // The query gives up and returns 0.
    EXPECT_EQ(Global("k"), "n:0");
    std::string out = log.Take();
    // The log line names the command code in hex and the bound in milliseconds.
    EXPECT_NE(out.find("RCI: no answer to command 0x800099 within 200 ms; going on without it"), std::string::npos)
        << out;
  }
  // The late answer arrives; the next query must take its own.
  ASSERT_TRUE(sim_->SendText(cmd::LUA_STRING_REPLY_A, {0}, "5"));
  int posted = 0;
  // Polls up to 500 times, 10 ms apart, until the late reply has posted semaphore A.
  for (int i = 0; i < 500 && posted == 0; ++i) {
    sem_getvalue(&g_LuaReplySemA, &posted);
    if (posted == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The stale post is still pending; the query below must return its own answer of 7, not the late
  // 5.
  ASSERT_EQ(posted, 1);
  ResetHandOff();
  SetNeedSemTimeoutMs(5000);
  // Puts the completions back so the next query's hand-off is released.
  peersim::InstallDefaultAnswers(*sim_);
  sim_->SetAnswerText(cmd::GENERAL_SCRIPT_GETKEY, "7");
  ASSERT_EQ(Run("k = :scripting:getkey?"), "");
  EXPECT_EQ(Global("k"), "n:7");
}

TEST_F(Scripting, SerialAnswerWaitIsBoundedToo) {
  SetNeedSemTimeoutMs(200);
  sim_->RemoveAnswer(cmd::GENERAL_SCRIPT_RS232_READSIZE);
  LogCapture log;
  ASSERT_EQ(Run("n = :scripting:rs232:readsize?"), "");
  // An unanswered serial query returns an empty string.
  EXPECT_EQ(Global("n"), "s:");
  EXPECT_NE(log.Take().find("no answer to command 0x800090"), std::string::npos);
}

TEST_F(Scripting, IntegerArgumentsTruncateConvertOrGiveZero) {
  struct Case {
    const char* argument;
    uint32_t word;
  } cases[] = {
      {"3.9", 3u},  {"-3.9", static_cast<uint32_t>(-3)}, {"'12'", 12u}, {"' 0x10 '", 16u}, {"'abc'", 0u},
      {"no_such_global", 0u},  {"t", 0u}, {"1e12", 0x7FFFFFFFu}, {"-1e12", 0x80000000u}, {"'nan'", 0u},
  };
  ASSERT_EQ(Run("t = {}"), "");  // a table argument
  for (const auto& c : cases) {
    auto m = Sent(std::string(":scripting:alarm ") + c.argument, cmd::GENERAL_SCRIPT_ALARM);
    ASSERT_TRUE(m.has_value()) << c.argument;
    EXPECT_EQ(m->Word(0), c.word) << c.argument;
  }
  // With no arguments, all eight rectangle words are 0.
  auto m = Sent(":scripting:screen:rectangle", cmd::GENERAL_SCRIPT_RECTANGLE);
  ASSERT_TRUE(m.has_value());
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(m->Word(i), 0u) << "missing arguments are 0";
  // A statement with a NaN or an infinity is not run at all.
  m = Sent(":scripting:alarm 0/0; :scripting:alarm -1/0; :scripting:alarm 7", cmd::GENERAL_SCRIPT_ALARM);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->Word(0), 7u);
}

TEST_F(Scripting, TextArgumentsAreBoundedAndAMissingOneIsEmpty) {
  // 300 characters, more than any field holds.
  std::string longText(300, 'q');
  struct Case {
    std::string chunk;
    uint32_t code;
    uint32_t at;
    std::string text;
  } cases[] = {
      {":scripting:softkey:label 1, '" + longText + "'", cmd::GENERAL_SCRIPT_SOFTKEY_LABEL, 4,
       std::string(255, 'q')},
      {":scripting:meter:clear '" + longText + "'", cmd::GENERAL_SCRIPT_METER_CLEAR, 0,
       "\"" + std::string(253, 'q') + "\""},
      {":scripting:meter:clear", cmd::GENERAL_SCRIPT_METER_CLEAR, 0, "\"\""},
      {":scripting:screen:print 1", cmd::GENERAL_SCRIPT_PRINT, 8, ""},
      {":scripting:screen:save", cmd::GENERAL_SCRIPT_SCREEN_SAVE, 0, ""},
      {"t = {}; :scripting:screen:save t", cmd::GENERAL_SCRIPT_SCREEN_SAVE, 0, ""},
      {":scripting:screen:save 2.5", cmd::GENERAL_SCRIPT_SCREEN_SAVE, 0, "2.5"},
      {":scripting:rs232:pacewrite no_such_global, 9", cmd::GENERAL_SCRIPT_RS232_PACEWRITE, 4, "\"\""},
  };
  for (const auto& c : cases) {
    auto m = Sent(c.chunk, c.code);
    ASSERT_TRUE(m.has_value()) << c.chunk;
    // The label is cut to 40 characters so the long chunks do not flood the failure messages.
    ExpectText(*m, static_cast<int>(c.at), c.text, c.chunk.substr(0, 40));
  }
}

// ---- writes to the last accepted client ----

class ClientWrites : public Scripting {
 protected:
  void SetUp() override {
    Scripting::SetUp();
    // fds_[0] is the client end the code writes to; the test reads what was written from fds_[1].
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
    // A non-blocking read side lets Written return as soon as nothing is left to read.
    fcntl(fds_[1], F_SETFL, O_NONBLOCK);
  }
  void TearDown() override {
    // Reports the client closed before both ends are closed.
    ClientClosed(fds_[0]);
    close(fds_[0]);
    close(fds_[1]);
    Scripting::TearDown();
  }
  std::string Written() {
    std::string out;
    char buffer[512];
    ssize_t n;
    while ((n = read(fds_[1], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
    return out;
  }
  int fds_[2] = {-1, -1};
};

TEST_F(ClientWrites, TextsGoToTheLastAcceptedClientUntilItCloses) {
  // Registers fds_[0] as the last accepted client, which receives the writes below.
  ClientAccepted(fds_[0]);
  struct Case {
    const char* chunk;
    std::string written;
  } cases[] = {
      {":scripting:rci:resp", "RCI_RESP no longer needed.\n"},
      {":scripting:rci:cmd", "RCI_CMD no longer needed.\n"},
      {":scripting:log:print 'hello'", "hello"},
      {":scripting:log:print 12", "12"},
      {":scripting:log:print", ""},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(Run(c.chunk), "") << c.chunk;
    EXPECT_EQ(Written(), c.written) << c.chunk;
  }
  // The response text is 27 characters, its newline included.
  EXPECT_EQ(std::string(kRciRespText).size(), 27u);

  ClientClosed(fds_[0]);
  // Once the client has closed, both statements still run, but they write nothing.
  ASSERT_EQ(Run(":scripting:rci:resp; :scripting:log:print 'late'"), "");
  EXPECT_EQ(Written(), "") << "nothing is written once that client closed";
}

// ---- the pause ----

TEST(ScriptingSleep, PauseForTheArgument) {
  // Milliseconds and the microseconds slept. Negative values give 0, 1 ms gives 1000, 1001 to 1999
  // give one whole second, 59999 gives 59 s, and anything from 60000 up is capped at 60 s.
  struct Case {
    int32_t ms;
    int64_t us;
  } cases[] = {
      {-5, 0},           {0, 0},          {1, 1000},          {1000, 1000000},    {1001, 1000000},
      {1999, 1000000},   {2000, 2000000}, {59999, 59000000},  {60000, 60000000},  {60001, 60000000},
      {120000, 60000000}, {INT32_MIN, 0}, {INT32_MAX, 60000000},
  };
  for (const auto& c : cases) EXPECT_EQ(ScriptingSleepMicroseconds(c.ms), c.us) << c.ms;
}

TEST_F(Scripting, SleepPausesTheCallingThread) {
  // Steady clock, so changes to the wall clock cannot affect the measured time.
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Run(":scripting:sleep 40"), "");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));
  // A negative pause returns at once without an error.
  ASSERT_EQ(Run(":scripting:sleep -5"), "");
}

TEST(ScriptingKey, LeadingBaseTenInteger) {
  struct Case {
    const char* text;
    int32_t value;
  } cases[] = {{"12", 12}, {"x1", 0}, {"", 0}, {"7abc", 7}, {"-3", -3}, {"010", 10}, {"99999999999", INT32_MAX}};
  for (const auto& c : cases) EXPECT_EQ(ScriptingKeyValue(c.text), c.value) << c.text;
}

}  // namespace
