// The peer meter mirrors: the external RF power sensors, the DMM and the SNR
// meter, driven as the peer and a user drive them: messages from the peer
// simulator, RCI statements through the engine's interpreter state.
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/log.h"
#include "framework/thread.h"
#include "meters/dmm_interp.h"
#include "meters/extrfpwr_interp.h"
#include "meters/extrnsrfpwr_interp.h"
#include "meters/snr_interp.h"
#include "tests/framework/log_capture.h"
#include "tests/rci/peer_lua_fixture.h"

namespace {

// One line of a meter's command table as the user sees it, in table order.
//   'i' integer setting, 'u' unsigned setting, 'd' double setting: the setter
//       "<prefix><command>" and the query "<prefix><command>?"
//   'r' a reading (double) the peer writes: the query only
//   'a' an action without payload, 'w' an action with one word
struct Line {
  // Picks how the walk in EveryFieldOfEveryRecord treats the line. 'i', 'u', 'd' and 'r' are
  // stored fields with a query. 'a' and 'w' only send a message and have no query.
  char kind;
  // The message code shared by the peer and the engine. All lines of one meter share the bits
  // above the low byte, which BlockMessages uses to pick out the meter's traffic.
  uint32_t code;
  const char* command;
  // What the query must answer before anything is written. It is 0.0 except for the averaging
  // lines given 1.0.
  double start = 0.0;
};

// A meter as the tests drive it: its RCI prefix, its lines in command-table order, and the table
// they are checked against.
struct Meter {
  const char* name;
  const char* prefix;
  std::vector<Line> lines;
  // Points at the global that holds the table's first row. It is dereferenced when the test walks
  // the rows, which end at a row whose command is null.
  const RciTableEntry* const* table;
  // A function rather than a pointer value. The static table from Meters() outlives each fixture,
  // so the global record pointer must be read anew in every test, after SetUp has made the
  // interpreters.
  std::function<PeerMirrorRecord*()> record;
};

// The five DMM kinds repeat the same four codes. So every kind's "aver" stores into the one field
// 0x18003, and a setting made through one kind is answered by the others.
std::vector<Line> DmmLines() {
  std::vector<Line> lines = {{'i', 0x18001, "meter:type"}};
  for (const char* kind : {"volts:dc", "volts:ac", "amps:ac", "amps:dc", "ohms"}) {
    // The Lines keep raw c_str pointers, so the strings must live as long as the static table. A
    // deque keeps earlier elements in place when it grows; a vector might reallocate and leave
    // those pointers dangling.
    static std::deque<std::string> texts;  // kept for the life of the program
    auto text = [&](const char* tail) {
      texts.push_back(std::string("meter:") + kind + ":" + tail);
      return texts.back().c_str();
    };
    lines.push_back({'i', 0x18009, text("enab:peak")});
    lines.push_back({'i', 0x18003, text("aver"), 1.0});
    lines.push_back({'i', 0x18002, text("tos")});
    lines.push_back({'r', 0x18008, text("stat")});
  }
  std::vector<Line> rest = {{'i', 0x18004, "upper:limit:state"}, {'d', 0x18005, "upper:limit:value"},
                            {'i', 0x18006, "lower:limit:state"}, {'d', 0x18007, "lower:limit:value"},
                            {'a', 0x1800a, "meter:clear:peak"},  {'r', 0x1800b, "meter:peak"},
                            {'w', 0x1800d, "shunt:msg:state"},   {'w', 0x1800c, "enable"}};
  // The settings, actions and peak reading that follow the per-kind block, in table order.
  lines.insert(lines.end(), rest.begin(), rest.end());
  return lines;
}

const std::vector<Meter>& Meters() {
  // Built once, on the first call, and reused by every test. Each meter's lines must keep the
  // order of its RCI table, since the rows are compared one to one.
  static const std::vector<Meter> meters = {
      {"EXTRFPWR",
       ":extrfpwr:",
       {{'i', 0x14001, "meas:type"},
        {'i', 0x14003, "filter"},
        {'d', 0x14004, "offset"},
        {'d', 0x14005, "CCDF:limit"},
        {'i', 0x14006, "fwd:units"},
        {'i', 0x14007, "fwd:avg"},
        {'i', 0x14028, "fwd:avg:dutycycle"},
        {'i', 0x14008, "fwd:upper:limit:state"},
        {'d', 0x14009, "fwd:upper:limit:value"},
        {'i', 0x1400a, "fwd:lower:limit:state"},
        {'d', 0x1400b, "fwd:lower:limit:value"},
        {'i', 0x1400c, "refl:units"},
        {'i', 0x1400d, "refl:avg"},
        {'i', 0x1400e, "refl:upper:limit:state"},
        {'d', 0x1400f, "refl:upper:limit:value"},
        {'i', 0x14010, "refl:lower:limit:state"},
        {'d', 0x14011, "refl:lower:limit:value"},
        {'i', 0x14012, "match:units"},
        {'i', 0x14013, "match:avg"},
        {'i', 0x14014, "match:upper:limit:state"},
        {'d', 0x14015, "match:upper:limit:value"},
        {'i', 0x14016, "match:lower:limit:state"},
        {'d', 0x14017, "match:lower:limit:value"},
        {'i', 0x14018, "dutycycle:avg"},
        {'i', 0x14019, "dutycycle:upper:limit:state"},
        {'d', 0x1401a, "dutycycle:upper:limit:value"},
        {'i', 0x1401b, "dutycycle:lower:limit:state"},
        {'d', 0x1401c, "dutycycle:lower:limit:value"},
        {'r', 0x1401d, "fwd:reading:val"},
        {'r', 0x1401e, "refl:reading:val"},
        {'r', 0x1401f, "match:reading:val"},
        {'r', 0x14020, "dutycycle:reading:val"},
        {'r', 0x1402a, "temp:reading:val"},
        {'d', 0x14021, "freqresp:100"},
        {'d', 0x14022, "freqresp:300"},
        {'d', 0x14023, "freqresp:500"},
        {'d', 0x14024, "freqresp:700"},
        {'d', 0x14025, "freqresp:900"},
        {'a', 0x14002, "zero"},
        {'a', 0x14026, "freqresp:cal:save"},
        {'a', 0x14027, "freqresp:cal:start"},
        {'w', 0x14029, "state"}},
       &g_ExtrfpwrRciTable,
       [] { return g_Extrfpwr; }},
      {"EXTRNSRFPWR",
       ":extrnsrfpwr:",
       {{'i', 0x18201, "meas:type"},
        {'a', 0x18202, "zero"},
        {'i', 0x18203, "filter"},
        {'w', 0x18214, "state"},
        {'d', 0x18204, "offset"},
        {'d', 0x18205, "CCDF:limit"},
        {'i', 0x18206, "fwd:units"},
        {'i', 0x18207, "fwd:avg"},
        {'i', 0x18208, "fwd:upper:limit:state"},
        {'d', 0x18209, "fwd:upper:limit:value"},
        {'i', 0x1820a, "fwd:lower:limit:state"},
        {'d', 0x1820b, "fwd:lower:limit:value"},
        {'i', 0x1820c, "refl:units"},
        {'i', 0x1820d, "refl:avg"},
        {'i', 0x1820e, "refl:upper:limit:state"},
        {'d', 0x1820f, "refl:upper:limit:value"},
        {'i', 0x18210, "refl:lower:limit:state"},
        {'d', 0x18211, "refl:lower:limit:value"},
        {'r', 0x18212, "fwd:reading:val"},
        {'r', 0x18213, "refl:reading:val"},
        {'u', 0x18216, "fwdabs"},
        {'u', 0x18217, "port"},
        {'u', 0x18218, "relstate"},
        {'u', 0x18219, "relunits"},
        {'d', 0x1821b, "burst:period"},
        {'d', 0x1821a, "burst:width"}},
       &g_ExtrnsrfpwrRciTable,
       [] { return g_Extrnsrfpwr; }},
      {"DMM", ":dmm:", DmmLines(), &g_DmmRciTable, [] { return g_Dmm; }},
      {"SNR",
       ":snr:",
       {{'i', 0x18401, "meter:type"},
        {'i', 0x18403, "meter:aver", 1.0},
        {'i', 0x18402, "meter:range"},
        {'r', 0x18408, "meter:stat"},
        {'i', 0x18404, "upper:limit:state"},
        {'d', 0x18405, "upper:limit:value"},
        {'i', 0x18406, "lower:limit:state"},
        {'d', 0x18407, "lower:limit:value"},
        {'i', 0x18409, "enable"}},
       &g_SnrRciTable,
       [] { return g_Snr; }},
  };
  // Every meter's lines share one code block: 0x140xx, 0x182xx, 0x180xx or 0x184xx.
  return meters;
}

// Fields have stored values; 'a' and 'w' lines only produce a message.
bool IsField(const Line& l) { return l.kind == 'i' || l.kind == 'u' || l.kind == 'd' || l.kind == 'r'; }
// Doubles travel and are stored as two 32-bit words.
bool IsDouble(const Line& l) { return l.kind == 'd' || l.kind == 'r'; }

// Splits the IEEE bits of d, high word first. For example, 3.0 is 0x4008000000000000 and becomes
// {0x40080000, 0}, which is what the offset tests expect.
std::vector<uint32_t> DoubleWords(double d) {
  uint64_t b;
  std::memcpy(&b, &d, 8);
  return {static_cast<uint32_t>(b >> 32), static_cast<uint32_t>(b)};
}

// Every field's value, as stored.
std::vector<uint64_t> Snapshot(const PeerMirrorRecord* record) {
  // Doubles are kept by bit pattern. Equal snapshots therefore also catch a change between 0.0 and
  // -0.0, and stay comparable when a value is NaN.
  std::vector<uint64_t> values;
  for (size_t i = 0; i < record->Spec().fields.size(); ++i)
    values.push_back(record->Spec().fields[i].type == MirrorType::Double
                         ? std::bit_cast<uint64_t>(record->GetDouble(i))
                         : record->GetWord(i));
  return values;
}

class PeerMirrors : public PeerLuaFixture {
 protected:
  // The base fixture must be up before the interpreters are made. The tests reach the records
  // through the globals afterwards.
  void SetUp() override {
    PeerLuaFixture::SetUp();
    extrfpwr_ = std::make_unique<EXTRFPWR_INTERP>();
    extrnsrfpwr_ = std::make_unique<EXTRNSRFPWR_INTERP>();
    dmm_ = std::make_unique<DMM_INTERP>();
    snr_ = std::make_unique<SNR_INTERP>();
  }
  // Destroys in reverse order of construction. It then expects the EXTRFPWR and SNR globals to be
  // cleared by their destructors.
  void TearDown() override {
    snr_.reset();
    dmm_.reset();
    extrnsrfpwr_.reset();
    extrfpwr_.reset();
    EXPECT_EQ(g_Extrfpwr, nullptr);
    EXPECT_EQ(g_Snr, nullptr);
    PeerLuaFixture::TearDown();
  }

  // Runs an RCI statement; fails the test when it does not run.
  void Rci(const std::string& statement) { ASSERT_EQ(Run(statement), "") << statement; }
  // The answer of a query; NaN when it answered no number.
  double Query(const std::string& query) {
    // Resetting answer to nil keeps an earlier query's number from being reported when this query
    // yields none.
    EXPECT_EQ(Run("answer = nil answer = " + query), "") << query;
    lua_getglobal(L, "answer");
    // NaN equals nothing, so an EXPECT_EQ against a missing answer always fails.
    double v = lua_type(L, -1) == LUA_TNUMBER ? lua_tonumber(L, -1) : std::nan("");
    lua_pop(L, 1);
    return v;
  }
  // Waits until the query answers `expected`.
  bool QueryBecomes(const std::string& query, double expected) {
    // Polls at most 500 queries, with no sleep. It returns as soon as the service thread has
    // applied the peer's message.
    for (int i = 0; i < 500; ++i)
      if (Query(query) == expected) return true;
    return false;
  }
  // The peer's messages of a code block received at or after `from`, once
  // there are at least n (or after 5 s).
  std::vector<peersim::Message> BlockMessages(uint32_t block, size_t from, size_t n) {
    std::vector<peersim::Message> out;
    // Up to 5000 passes of 1 ms, about 5 s. Each pass rebuilds the list from a fresh copy of what
    // the peer received, so late arrivals are counted. On timeout the result may be shorter than
    // n.
    for (int wait = 0; wait < 5000; ++wait) {
      out.clear();
      auto all = sim_->Received();
      for (size_t i = from; i < all.size(); ++i)
        if ((all[i].Code() & ~0xFFu) == block) out.push_back(all[i]);
      if (out.size() >= n) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return out;
  }
  // The code and first payload word of each of those messages ("14028:64";
  // "14002" without payload).
  std::vector<std::string> BlockTexts(uint32_t block, size_t from, size_t n) {
    std::vector<std::string> out;
    for (const peersim::Message& m : BlockMessages(block, from, n)) {
      // "%X:%X" of two 32-bit values takes at most 17 characters plus the terminator.
      char text[32];
      if (m.PayloadWords() == 0)
        std::snprintf(text, sizeof text, "%X", m.Code());
      else
        std::snprintf(text, sizeof text, "%X:%X", m.Code(), m.Word(0));
      out.push_back(text);
    }
    return out;
  }

  std::unique_ptr<EXTRFPWR_INTERP> extrfpwr_;
  std::unique_ptr<EXTRNSRFPWR_INTERP> extrnsrfpwr_;
  std::unique_ptr<DMM_INTERP> dmm_;
  std::unique_ptr<SNR_INTERP> snr_;
};

// A message the peer should receive: code and payload words.
struct Sent {
  uint32_t code;
  std::vector<uint32_t> words;
};

// For each meter, the test checks the table rows, then the start values. It then writes every
// field from the peer and by RCI, fires every action, and compares what reached the peer.
TEST_F(PeerMirrors, EveryFieldOfEveryRecord) {
  for (const Meter& meter : Meters()) {
    SCOPED_TRACE(meter.name);
    const std::string prefix = meter.prefix;
    PeerMirrorRecord* record = meter.record();
    ASSERT_NE(record, nullptr);

    // The command table, row by row.
    std::vector<std::string> expectedRows, rows;
    for (const Line& l : meter.lines) {
      // A setting has a setter row and a query row. A reading has only the query row. An action
      // has only its own row, without "?". For example, "fwd:units" gives ":extrfpwr:fwd:units"
      // and ":extrfpwr:fwd:units?".
      if (l.kind != 'r' && l.kind != 'a' && l.kind != 'w') expectedRows.push_back(prefix + l.command);
      expectedRows.push_back(prefix + l.command + (IsField(l) ? "?" : ""));
    }
    for (const RciTableEntry* row = *meter.table; row->command != nullptr; ++row) rows.push_back(row->command);
    EXPECT_EQ(rows, expectedRows);

    // Right after start every query answers its start value.
    for (const Line& l : meter.lines) {
      if (!IsField(l)) continue;
      EXPECT_EQ(Query(prefix + l.command + "?"), l.start) << l.command;
    }

    const uint32_t block = meter.lines.front().code & ~0xFFu;
    // Later messages are counted from here on, so traffic from earlier meters in this loop is not
    // mixed in.
    const size_t from = sim_->ReceivedCount();
    std::vector<Sent> expectedSent;
    for (size_t k = 0; k < meter.lines.size(); ++k) {
      const Line& l = meter.lines[k];
      SCOPED_TRACE(l.command);
      const std::string query = prefix + l.command + "?";
      if (!IsField(l)) {
        // An action sends its code and changes no field.
        auto before = Snapshot(record);
        // 'w' actions take the word 7; 'a' actions take no argument.
        Rci(prefix + l.command + (l.kind == 'w' ? " 7" : ""));
        expectedSent.push_back({l.code, l.kind == 'w' ? std::vector<uint32_t>{7} : std::vector<uint32_t>{}});
        EXPECT_EQ(Snapshot(record), before);
        continue;
      }
      // From the peer: stored whole, answered by the query, nothing sent back.
      double peerValue;
      std::vector<uint32_t> peerWords;
      if (IsDouble(l)) {
        // Quarter steps are exact in binary, so the query can be compared with ==. Using k gives
        // each field its own value, so a write landing in the wrong field shows.
        peerValue = -1500.0 - 0.125 * static_cast<double>(k);
        peerWords = DoubleWords(peerValue);
      } else if (l.kind == 'u') {
        // Lies above INT32_MAX, so a field read back as signed would answer a negative number.
        peerValue = 4026531840.0 + static_cast<double>(k);  // 0xF0000000 + k
        peerWords = {0xF0000000u + static_cast<uint32_t>(k)};
      } else {
        peerValue = -1000.0 - static_cast<double>(k);
        // Sent as two's complement; k = 0 gives -1000, which is 0xFFFFFC18.
        peerWords = {static_cast<uint32_t>(static_cast<int32_t>(peerValue))};
      }
      ASSERT_TRUE(sim_->Send(l.code, peerWords));
      EXPECT_TRUE(QueryBecomes(query, peerValue));
      // Readings have no setter; only the peer writes them.
      if (l.kind == 'r') continue;

      // By RCI: stored, sent to the peer under the field's code, answered at once.
      double rciValue;
      std::string argument;
      std::vector<uint32_t> sentWords;
      if (l.kind == 'd') {
        rciValue = 3.0 + 0.25 * static_cast<double>(k);
        // std::to_string prints six decimals, which is exact for quarters. For example, k = 5
        // gives "4.250000".
        argument = std::to_string(rciValue);
        sentWords = DoubleWords(rciValue);
      } else if (l.kind == 'u') {
        // k = 0 sends "-1", stored as 0xFFFFFFFF. k = 2 sends "-3", stored as 0xFFFFFFFD. That is
        // 0xFFFFFFFF - k, which the query answers as an unsigned number.
        argument = "-" + std::to_string(k + 1);  // kept as its 32-bit pattern
        sentWords = {0xFFFFFFFFu - static_cast<uint32_t>(k)};
        rciValue = static_cast<double>(sentWords[0]);
      } else {
        // k stays below 29 across these meters, so k + 1 never leaves 1..100.
        rciValue = 1.0 + static_cast<double>(k);  // 1..100 suits the ranged field too
        argument = std::to_string(k + 1);
        sentWords = {static_cast<uint32_t>(k + 1)};
      }
      Rci(prefix + l.command + " " + argument);
      // No polling here: an RCI setting must be answered by the very next query.
      EXPECT_EQ(Query(query), rciValue);
      expectedSent.push_back({l.code, sentWords});
    }
    // One more setting closes the walk: everything before it has been sent.
    const Line& first = meter.lines.front();
    Rci(prefix + first.command + " 5");
    expectedSent.push_back({first.code, {5}});
    // The peer's own writes are not in expectedSent. An echo of one would appear as an extra or
    // shifted message in the block.
    auto sent = BlockMessages(block, from, expectedSent.size());
    ASSERT_EQ(sent.size(), expectedSent.size()) << "only settings and actions reach the peer";
    for (size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(sent[i].Code(), expectedSent[i].code) << "message " << i;
      EXPECT_EQ(sent[i].Destination(), DEST_PEER);
      // Only the expected words are compared. An action without words has its payload left
      // unchecked.
      for (size_t w = 0; w < expectedSent[i].words.size(); ++w) {
        EXPECT_EQ(sent[i].Word(static_cast<uint32_t>(w)), expectedSent[i].words[w])
            << "message " << i << " word " << w;
      }
    }
  }
}

TEST_F(PeerMirrors, ExternalSensorSettingsReadingsAndTheDutyCycleRule) {
  const size_t from = sim_->ReceivedCount();
  Rci(":extrfpwr:offset 3");
  // The query returns the RCI value before any reply from the peer.
  EXPECT_EQ(Query(":extrfpwr:offset?"), 3.0) << "answered before the peer acts";
  Rci(":extrfpwr:fwd:avg:dutycycle 0");
  // RCI refuses 0 and 101. Neither is stored, and neither is sent: the expected messages hold only
  // 100 (0x64) and 1 for 0x14028.
  Rci(":extrfpwr:fwd:avg:dutycycle 101");
  EXPECT_EQ(Query(":extrfpwr:fwd:avg:dutycycle?"), 0.0);
  Rci(":extrfpwr:fwd:avg:dutycycle 100");
  EXPECT_EQ(Query(":extrfpwr:fwd:avg:dutycycle?"), 100.0);
  Rci(":extrfpwr:fwd:avg:dutycycle 1");
  auto before = Snapshot(g_Extrfpwr);
  Rci(":extrfpwr:state 1");
  // 'state' is an action: it is sent as 0x14029:1 but leaves every field unchanged.
  EXPECT_EQ(Snapshot(g_Extrfpwr), before) << "the state is sent, not stored";
  EXPECT_EQ(BlockTexts(0x14000, from, 4),
            (std::vector<std::string>{"14004:40080000", "14028:64", "14028:1", "14029:1"}));
  // The offset message taken from `from` on. Word(1) is the low half of the double.
  auto offset = sim_->WaitFor(0x14004, 0, from);
  ASSERT_TRUE(offset.has_value());
  EXPECT_EQ(offset->Word(1), 0u) << "3.0, low word";

  // The peer's reading changes that reading only; nothing goes back.
  before = Snapshot(g_Extrfpwr);
  const size_t fromPeer = sim_->ReceivedCount();
  ASSERT_TRUE(sim_->Send(0x1401d, DoubleWords(-17.25)));
  ASSERT_TRUE(QueryBecomes(":extrfpwr:fwd:reading:val?", -17.25));
  auto after = Snapshot(g_Extrfpwr);
  // FieldOfCode gives the index into Spec().fields, which is Snapshot's order. It is negative when
  // the code has no field.
  const int reading = g_Extrfpwr->FieldOfCode(0x1401d);
  ASSERT_GE(reading, 0);
  EXPECT_NE(after[reading], before[reading]);
  // Once the reading's entry is aligned, any other difference would be a side effect of the peer's
  // message.
  before[reading] = after[reading];
  EXPECT_EQ(after, before);
  // The peer may set any averaging; only RCI is held to 1..100.
  ASSERT_TRUE(sim_->Send(0x14028, {0}));
  EXPECT_TRUE(QueryBecomes(":extrfpwr:fwd:avg:dutycycle?", 0.0));
  Rci(":extrfpwr:filter 2");
  // Counted from before the peer's messages, the filter setting is the only thing sent. Neither
  // peer write was echoed.
  EXPECT_EQ(BlockTexts(0x14000, fromPeer, 1), std::vector<std::string>{"14003:2"});
}

TEST_F(PeerMirrors, BurstSensorUnsignedFieldsAndCodesWithoutAField) {
  const size_t from = sim_->ReceivedCount();
  // "-1" is kept as its 32-bit pattern, 0xFFFFFFFF, and answered as 4294967295.
  Rci(":extrnsrfpwr:port -1");
  EXPECT_EQ(Query(":extrnsrfpwr:port?"), 4294967295.0);
  Rci(":extrnsrfpwr:relunits 4294967295");
  EXPECT_EQ(Query(":extrnsrfpwr:relunits?"), 4294967295.0);
  Rci(":extrnsrfpwr:burst:width 0.5");
  Rci(":extrnsrfpwr:burst:period 2");
  // Burst width 0.5 has the high word 0x3FE00000 and period 2 has 0x40000000. They arrive in the
  // order the statements ran, not in code order.
  EXPECT_EQ(BlockTexts(0x18200, from, 4),
            (std::vector<std::string>{"18217:FFFFFFFF", "18219:FFFFFFFF", "1821A:3FE00000", "1821B:40000000"}));

  auto before = Snapshot(g_Extrnsrfpwr);
  {
    LogCapture log(LOG_ERROR | LOG_TRACE);
    // 0x18214 is this meter's 'state' action, which is a command only from RCI. From the peer it
    // is traced and reported as no such command.
    ASSERT_TRUE(sim_->Send(0x18214, {1}));
    // The zero action, 0x18202, from the peer is traced without an error.
    ASSERT_TRUE(sim_->Send(0x18202));
    ASSERT_TRUE(sim_->Send(0x18201, {9}));  // a field after them: both were taken by then
    ASSERT_TRUE(QueryBecomes(":extrnsrfpwr:meas:type?", 9.0));
    std::string out = log.Take();
    EXPECT_NE(out.find("EXTRNSRFPWR_INTERP::CmdTask 18214\n"), std::string::npos) << out;
    EXPECT_NE(out.find("EXTRNSRFPWR_INTERP::CmdTask err: no such command 18214 \n"), std::string::npos) << out;
    EXPECT_NE(out.find("EXTRNSRFPWR_INTERP::CmdTask 18202\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("no such command 18202"), std::string::npos) << "the zeroing is taken silently";
  }
  // Only meas:type differs from the snapshot. Neither peer action touched a field.
  before[g_Extrnsrfpwr->FieldOfCode(0x18201)] = 9;
  EXPECT_EQ(Snapshot(g_Extrnsrfpwr), before);
}

TEST_F(PeerMirrors, DmmKindsShareTheirFieldsAndTheEnables) {
  const size_t from = sim_->ReceivedCount();
  Rci(":dmm:meter:ohms:aver 8");
  // ohms and volts:ac share the averaging code 0x18003, so the ohms setting is what volts:ac
  // reports.
  EXPECT_EQ(Query(":dmm:meter:volts:ac:aver?"), 8.0);
  auto before = Snapshot(g_Dmm);
  {
    LogCapture log(LOG_ERROR | LOG_TRACE);
    Rci(":dmm:enable 1");
    // The DMM enable is an action that logs; its text ends in a blank line.
    EXPECT_NE(log.Take().find("DMM::Enable : 1\n\n"), std::string::npos);
  }
  EXPECT_EQ(Snapshot(g_Dmm), before);
  // Unlike the DMM enable, the SNR enable is an integer field that is stored and queried.
  Rci(":snr:enable 1");
  EXPECT_EQ(Query(":snr:enable?"), 1.0);
  // The SNR message falls in its own block, 0x18400, so it does not appear among the DMM messages.
  EXPECT_EQ(BlockTexts(0x18000, from, 2), (std::vector<std::string>{"18003:8", "1800C:1"}));
  EXPECT_EQ(BlockTexts(0x18400, from, 1), (std::vector<std::string>{"18409:1"}));

  // The peer's actions are released without effect or report.
  {
    LogCapture log(LOG_ERROR | LOG_TRACE);
    ASSERT_TRUE(sim_->Send(0x1800c, {0}));
    ASSERT_TRUE(sim_->Send(0x1800a));
    ASSERT_TRUE(sim_->Send(0x18001, {4}));
    ASSERT_TRUE(QueryBecomes(":dmm:meter:type?", 4.0));
    std::string out = log.Take();
    // Trace is captured as well, so no DMM line at all was written for these two actions. This
    // differs from EXTRNSRFPWR, which traces and reports its actions.
    EXPECT_EQ(out.find("DMM"), std::string::npos) << out;
  }
  before[g_Dmm->FieldOfCode(0x18001)] = 4;
  EXPECT_EQ(Snapshot(g_Dmm), before);
  // The peer can turn the SNR enable back off.
  ASSERT_TRUE(sim_->Send(0x18409, {0}));
  EXPECT_TRUE(QueryBecomes(":snr:enable?", 0.0));
}

TEST_F(PeerMirrors, ShortFieldMessagesAreRefusedAndServingGoesOn) {
  LogCapture log(LOG_ERROR);
  ASSERT_TRUE(sim_->Send(0x14004, {0x40080000}));  // a double needs two words
  ASSERT_TRUE(sim_->Send(0x18001));                // an integer needs one
  // Valid messages follow the short ones. Their values being answered shows the service kept
  // taking messages.
  ASSERT_TRUE(sim_->Send(0x14001, {6}));
  ASSERT_TRUE(sim_->Send(0x18001, {3}));
  ASSERT_TRUE(QueryBecomes(":extrfpwr:meas:type?", 6.0));
  ASSERT_TRUE(QueryBecomes(":dmm:meter:type?", 3.0));
  // The offset keeps its start value: the one-word message stored nothing.
  EXPECT_EQ(Query(":extrfpwr:offset?"), 0.0);
  std::string out = log.Take();
  EXPECT_NE(out.find("EXTRFPWR_INTERP::CmdTask offset (14004) with 1 payload words, 2 needed; ignored"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("DMM_INTERP::CmdTask meter_type (18001) with 0 payload words, 1 needed; ignored"),
            std::string::npos)
      << out;
}

class PeerMirrorsTsan : public PeerMirrors {};

// The command thread stores a double from the peer while another thread reads
// it: every read is one whole value (both words of one message).
TEST_F(PeerMirrorsTsan, DoublesAreReadWholeWhileThePeerWritesThem) {
  // a and b differ in both 32-bit halves, and both high words are nonzero. Mixing one value's high
  // word with the other's low word therefore gives neither a, b nor 0.0.
  const double a = std::bit_cast<double>(0x3FF0000000000001ull);
  const double b = std::bit_cast<double>(0xC1E0000080000000ull);
  const double last = 7.5;
  const int field = g_Extrfpwr->FieldOfCode(0x14004);
  ASSERT_GE(field, 0);
  std::atomic<bool> seenLast{false};
  std::thread peer([&] {
    // Send results are ignored here, since a burst may be dropped in part.
    for (int i = 0; i < 400; ++i) sim_->Send(0x14004, DoubleWords(i % 2 == 0 ? a : b));
    // A burst may overflow the service's queue: the last value goes until it is seen.
    for (int i = 0; i < 5000 && !seenLast.load(); ++i) {
      sim_->Send(0x14004, DoubleWords(last));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  int torn = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Reads the record directly, not through RCI, so reads overlap the command thread's stores as
  // closely as possible.
  while (std::chrono::steady_clock::now() < deadline) {
    double v = g_Extrfpwr->GetDouble(field);
    if (v == last) {
      seenLast = true;
      break;
    }
    // 0.0 is allowed because the field holds its start value until the first message is applied.
    if (v != a && v != b && v != 0.0) ++torn;
  }
  peer.join();
  EXPECT_TRUE(seenLast.load());
  EXPECT_EQ(torn, 0);
  // The value seen directly must also be what RCI answers.
  EXPECT_TRUE(QueryBecomes(":extrfpwr:offset?", last));
}

// Without a bus client: the checks report the lines of their member.
TEST(PeerMirrorConstruction, ChecksReportTheMembersLines) {
  // This test has no fixture, so it sets up thread control itself.
  InitThreadControl();
  D_CLIENT* saved = g_Dispatcher;
  // With no dispatcher, construction runs its checks without a bus client, and their reports go to
  // the error log.
  g_Dispatcher = nullptr;
  LogCapture log(LOG_ERROR);
  {
    SNR_INTERP first;
    SNR_INTERP second;
    // The global is set while either object is alive.
    EXPECT_NE(g_Snr, nullptr);
  }
  // Once both are destroyed, the global is cleared.
  EXPECT_EQ(g_Snr, nullptr);
  std::string out = log.Take();
  // The dispatcher is put back right after the log is taken, whatever the checks below find.
  g_Dispatcher = saved;
  for (const char* line : {"ASSERT err, SNR_INTERP:42\n", "ASSERT err, SNR_INTERP:47\n", "ASSERT err, SNR_INTERP:60\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << out;
  // A 46 report would mean the record was not made.
  EXPECT_EQ(out.find("SNR_INTERP:46"), std::string::npos) << "the record was made";
}

}  // namespace
