// The frequency list and the frequency finder: their messages with the peer,
// their commands, the raster and the search with a scripted analyzer.
#include <cmath>
#include <condition_variable>
#include <optional>
#include <thread>

#include "rec_fixture.h"
#include "rf/analyzer_access.h"
#include "rf/freq_finder.h"
#include "rf/freq_list.h"

namespace rectest {
namespace {

// Words of a text packed as the peer sends it (big-endian bytes, NUL-padded).
std::vector<uint32_t> TextWords(const std::string& text, bool terminate) {
  std::string bytes = text;
  if (terminate) bytes.push_back('\0');
  while (bytes.size() % 4 != 0) bytes.push_back('\0');
  std::vector<uint32_t> words;
  for (size_t i = 0; i < bytes.size(); i += 4) words.push_back(LoadBe32(reinterpret_cast<const uint8_t*>(&bytes[i])));
  return words;
}

// Peak searches answer from a script; each call is recorded with the state
// the finder left around it.
class ScriptedAnalyzer : public AnalyzerAccess {
 public:
  struct Seen {
    int spanHz;
    int agcState;
    int hold;
    int running;
  };
  std::vector<std::pair<int, double>> script;  // result and new frequency, per call
  std::vector<Seen> seen;
  std::vector<int> stateCalls;
  // When set, the first call waits (bounded) for a second concurrent call.
  bool waitForOverlap = false;
  int maxInside = 0;

  int find_peak_frequency(double* mhz, int spanHz) override {
    std::unique_lock<std::mutex> hold(lock_);
    ++inside_;
    maxInside = std::max(maxInside, inside_);
    changed_.notify_all();
    AGC* agc = g_Agc.load();
    seen.push_back({spanHz, agc->get_state(), this->hold.load(), running.load()});
    if (waitForOverlap && seen.size() == 1) changed_.wait_for(hold, std::chrono::milliseconds(300), [&] { return inside_ > 1; });
    --inside_;
    const size_t i = seen.size() - 1;
    if (i >= script.size()) return -1;
    if (script[i].first == 0) *mhz = script[i].second;
    return script[i].first;
  }
  void set_analyzer_state(int on) override {
    stateCalls.push_back(on);
    running.store(on != 0 ? 1 : 0);
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int inside_ = 0;
};

class FreqTest : public RecTest {
 protected:
  void SetUp() override {
    RecTest::SetUp();
    if (HasFatalFailure()) return;
    agc->SetScanTiming(0, 0, 0, 1);
    SetAnalyzer(&analyzer);
    freqlist = std::make_unique<FREQLIST_INTERP>();
    freqfind = std::make_unique<FREQFIND_INTERP>();
    list = g_Freqlist.load();
    finder = g_Freqfind.load();
  }
  void TearDown() override {
    freqfind.reset();
    freqlist.reset();
    SetAnalyzer(nullptr);
    RecTest::TearDown();
  }

  // Runs a command of `table` with one argument (number or text, or none);
  // the query's reply as text ("" when it gave none).
  std::string Run(const RciTableEntry* table, const std::string& command, std::optional<double> number = {},
                  std::optional<std::string> text = {}) {
    lua_newtable(L);
    if (number) lua_pushnumber(L, *number);
    if (text) lua_pushlstring(L, text->data(), text->size());
    if (number || text) lua_rawseti(L, -2, 1);
    lua_setglobal(L, "RciArgs");
    for (const RciTableEntry* e = table; e->command != nullptr; ++e) {
      if (command != e->command) continue;
      const int top = lua_gettop(L);
      std::string reply;
      if (e->handler(L) == 1) {
        size_t n = 0;
        const char* s = lua_tolstring(L, -1, &n);
        if (s != nullptr) reply.assign(s, n);
      }
      lua_settop(L, top);
      return reply;
    }
    ADD_FAILURE() << "no command " << command;
    return "";
  }

  // The peer's record of the finder's display codes since `from`, in order.
  std::vector<Call> SearchCalls(size_t from) {
    PeerSync();
    std::vector<Call> out;
    auto received = sim_->Received();
    for (size_t i = from; i < received.size(); ++i) {
      const uint32_t code = received[i].Code();
      if (code != rec::REC_SCAN_FREQ && code != freqfind::REC_PORT_TO_PEER && code != freqfind::REC_TUNED_TO_PEER)
        continue;
      Call c{code, {}};
      for (uint32_t w = 0; w < received[i].PayloadWords(); ++w) c.words.push_back(received[i].Word(w));
      out.push_back(c);
    }
    return out;
  }
  // How many scans began (each reports its first step, start + 0.5 MHz,
  // first), up to the final tuning.
  size_t ScansFrom(size_t from, double start) {
    size_t n = 0;
    for (const Call& c : SearchCalls(from)) {
      if (c.code == freqfind::REC_PORT_TO_PEER) break;
      n += c == D(rec::REC_SCAN_FREQ, start + 0.5) ? 1 : 0;
    }
    return n;
  }

  ScriptedAnalyzer analyzer;
  std::unique_ptr<FREQLIST_INTERP> freqlist;
  std::unique_ptr<FREQFIND_INTERP> freqfind;
  FREQLIST* list = nullptr;
  FREQFIND* finder = nullptr;
};

// ---- Frequency list ----

TEST_F(FreqTest, ListSelectionAndNamesFollowThePeer) {
  EXPECT_EQ(Run(g_FreqlistRciTable, ":freqlist:list?"), "");
  EXPECT_EQ(Run(g_FreqlistRciTable, ":freqlist:indexname?"), "Index0");
  Run(g_FreqlistRciTable, ":freqlist:index", 7);
  EXPECT_EQ(Run(g_FreqlistRciTable, ":freqlist:index?"), "7");

  size_t mark = PeerMark();
  Run(g_FreqlistRciTable, ":freqlist:list", {}, std::string("Marine"));
  EXPECT_EQ(PeerCalls(freqlist::FREQLIST_SELECT, mark), (std::vector<Call>{{freqlist::FREQLIST_SELECT, TextWords("Marine", true)}}));
  EXPECT_EQ(PeerCalls(freqlist::FREQLIST_INDEX, mark), (std::vector<Call>{C(freqlist::FREQLIST_INDEX, {0})}));
  EXPECT_EQ(Run(g_FreqlistRciTable, ":freqlist:index?"), "0");

  // The entry name stays until the peer reports one, a request included.
  ASSERT_TRUE(sim_->Send(freqlist::FREQLIST_INDEX_NAME, [] {
    auto w = TextWords("Ch 16", true);
    w.insert(w.begin(), 0);
    return w;
  }()));
  ASSERT_TRUE(Eventually([&] { return list->GetIndexName() == "Ch 16"; }));
  mark = PeerMark();
  Run(g_FreqlistRciTable, ":freqlist:indexname", {}, std::string("Ch 9"));
  EXPECT_EQ(PeerCalls(freqlist::FREQLIST_INDEX_NAME_REQUEST, mark),
            (std::vector<Call>{{freqlist::FREQLIST_INDEX_NAME_REQUEST, TextWords("Ch 9", true)}}));
  EXPECT_EQ(Run(g_FreqlistRciTable, ":freqlist:indexname?"), "Ch 16");
  // Selecting a list resets the entry name at once.
  Run(g_FreqlistRciTable, ":freqlist:list", {}, std::string("Air"));
  EXPECT_EQ(Run(g_FreqlistRciTable, ":freqlist:indexname?"), "Index0");

  // A request text is cut to 128 characters.
  Run(g_FreqlistRciTable, ":freqlist:list", {}, std::string(300, 'x'));
  EXPECT_EQ(list->GetRequestText(), std::string(128, 'x'));
}

TEST_F(FreqTest, PeerReportsAreStoredWithoutEcho) {
  const size_t mark = PeerMark();
  ASSERT_TRUE(sim_->Send(freqlist::FREQLIST_INDEX, {5}));
  ASSERT_TRUE(Eventually([&] { return list->GetIndex() == 5; }));
  // A list name with no NUL in the message: the bytes present, terminated.
  auto words = TextWords("ABCDEFGH", false);
  words.insert(words.begin(), 0);
  ASSERT_TRUE(sim_->Send(freqlist::FREQLIST_LIST_NAME, words));
  ASSERT_TRUE(Eventually([&] { return !list->GetListName().empty(); }));
  EXPECT_EQ(Run(g_FreqlistRciTable, ":freqlist:list?"), "ABCDEFGH");
  // A name longer than the field keeps 255 characters.
  words = TextWords(std::string(400, 'n'), true);
  words.insert(words.begin(), 0);
  ASSERT_TRUE(sim_->Send(freqlist::FREQLIST_INDEX_NAME, words));
  ASSERT_TRUE(Eventually([&] { return list->GetIndexName().size() == 255; }));
  // A short message changes nothing, and the service goes on.
  ASSERT_TRUE(sim_->Send(freqlist::FREQLIST_INDEX, {}));
  ASSERT_TRUE(sim_->Send(freqlist::FREQLIST_INDEX, {6}));
  ASSERT_TRUE(Eventually([&] { return list->GetIndex() == 6; }));
  EXPECT_TRUE(PeerCalls(freqlist::FREQLIST_INDEX, mark).empty());
}

// ---- Frequency finder: settings and raster ----

TEST(FreqfindRaster, SnapsInSinglePrecision) {
  struct Case {
    double c;
    float boundary;
    double expect;
  };
  const Case cases[] = {{146.5237, 0.005f, 146.525}, {146.5237, 0.0125f, 146.525}, {146.5237, 0.001f, 146.524},
                        {146.5237, 5.0f, 145.0}, {2.0, 0.005f, 2.0}};
  for (const Case& k : cases) EXPECT_DOUBLE_EQ(FREQFIND::SnapToRaster(k.c, k.boundary), k.expect) << k.c << " " << k.boundary;
  // With the raster in double precision, 0.005 would give 499 and a wrong frequency.
  EXPECT_NE(29305.0 * std::trunc(static_cast<double>(0.005f) * 100000.0) / 100000.0, 146.525);
}

TEST_F(FreqTest, SettingsClampAndEcho) {
  struct Case {
    const char* command;
    double given;
    double stored;
    uint32_t code;
    bool isDouble;
    double echoed;
  };
  const Case cases[] = {
      {":freqfind:start", 0.5, 2.0, freqfind::FREQFIND_START, true, 0.5},
      {":freqfind:stop", 1200.0, 1000.0, freqfind::FREQFIND_STOP, true, 1200.0},
      {":freqfind:threshold", -120.0, -110.0, freqfind::FREQFIND_THRESHOLD, false, -120.0},
      {":freqfind:channel_boundary", 0.0005, 0.001f, freqfind::FREQFIND_CHANNEL_BOUNDARY, false, 0.001f},
      {":freqfind:channel_boundary", 7.0, 5.0, freqfind::FREQFIND_CHANNEL_BOUNDARY, false, 5.0},
  };
  for (const Case& k : cases) {
    const size_t mark = PeerMark();
    Run(g_FreqfindRciTable, k.command, k.given);
    EXPECT_FLOAT_EQ(static_cast<float>(std::stod(Run(g_FreqfindRciTable, std::string(k.command) + "?"))),
                    static_cast<float>(k.stored))
        << k.command;
    const Call echo = k.isDouble ? D(k.code, k.echoed) : Call{k.code, {Bits(static_cast<float>(k.echoed))}};
    EXPECT_EQ(PeerCalls(k.code, mark), std::vector<Call>{echo}) << k.command;
  }
  // From the peer: applied (clamped) without an echo.
  const size_t mark = PeerMark();
  ASSERT_TRUE(sim_->Send(freqfind::FREQFIND_STOP, DoubleWords(0.5)));
  ASSERT_TRUE(Eventually([&] { return finder->Stop() == 2.0; }));
  // The service's own echo of the value as given, sent once the value is applied.
  Eventually([&] { return !PeerCalls(freqfind::FREQFIND_STOP, mark).empty(); });
  EXPECT_EQ(PeerCalls(freqfind::FREQFIND_STOP, mark).size(), 1u);
}

// ---- Frequency finder: the search ----

TEST_F(FreqTest, NothingAt20dBScansOnceMoreAt50) {
  finder->SetStart(140.0);
  finder->SetStop(150.0);
  detector->SetSteady(0);
  const size_t mark = PeerMark();
  rec->SetFreq(146.5237, 0);
  // Nothing found: the candidate is the receiver's frequency from before, snapped.
  EXPECT_DOUBLE_EQ(finder->get_tune_scan_peak(), 146.525);
  EXPECT_EQ(ScansFrom(mark, 140.0), 2u);
  EXPECT_TRUE(analyzer.seen.empty());
  EXPECT_EQ(rec->IfAmp(), 50);  // the gain of the last attempt
}

TEST_F(FreqTest, FailedWidePeakSearchIsNotRetried) {
  finder->SetStart(140.0);
  finder->SetStop(150.0);
  detector->SetSteady(500);
  analyzer.script = {{-1, 0.0}};
  const size_t mark = PeerMark();
  const double result = finder->get_tune_scan_peak();
  ASSERT_EQ(analyzer.seen.size(), 1u);
  EXPECT_EQ(analyzer.seen[0].spanHz, 5000000);
  EXPECT_EQ(ScansFrom(mark, 140.0), 1u);
  EXPECT_DOUBLE_EQ(result, 140.5);  // the first step holds the (flat) maximum
  EXPECT_EQ(rec->IfAmp(), 20);
}

TEST_F(FreqTest, SearchReportsInOrderAndRestoresState) {
  for (int agcBefore : {0, 1}) {
    SCOPED_TRACE(agcBefore);
    agc->set_state(agcBefore);
    analyzer.seen.clear();
    analyzer.stateCalls.clear();
    finder->SetStart(140.0);
    finder->SetStop(150.0);
    rec->SetPort(0);
    detector->SetSteady(500);
    analyzer.script = {{0, 146.9}, {0, 146.5237}};
    const size_t mark = PeerMark();
    EXPECT_DOUBLE_EQ(finder->get_tune_scan_peak(), 146.525);
    EXPECT_EQ(agc->get_state(), agcBefore);
    // During the peak searches: the gain control off, the analyzer held and running.
    ASSERT_EQ(analyzer.seen.size(), 2u);
    EXPECT_EQ(analyzer.seen[1].spanHz, 1000000);
    for (const auto& s : analyzer.seen) {
      EXPECT_EQ(s.agcState, 0);
      EXPECT_EQ(s.hold, 1);
      EXPECT_EQ(s.running, 1);
    }
    EXPECT_EQ(analyzer.stateCalls, (std::vector<int>{1, 0}));
    EXPECT_EQ(analyzer.hold.load(), 0);

    const std::vector<Call> calls = SearchCalls(mark);
    ASSERT_GE(calls.size(), 6u);
    EXPECT_EQ(calls.front(), D(rec::REC_SCAN_FREQ, 140.5));  // the scan's progress comes first
    const std::vector<Call> tail(calls.end() - 5, calls.end());
    EXPECT_EQ(tail, (std::vector<Call>{D(rec::REC_SCAN_FREQ, 146.5237), C(freqfind::REC_PORT_TO_PEER, {0}),
                                       C(freqfind::REC_TUNED_TO_PEER), D(rec::REC_SCAN_FREQ, 146.525),
                                       C(rec::REC_SCAN_FREQ, {-1})}));
  }
}

TEST_F(FreqTest, StartAboveStopSearchesNothing) {
  finder->SetStart(150.0);
  finder->SetStop(140.0);
  rec->SetFreq(146.5237, 0);
  const size_t mark = PeerMark();
  EXPECT_DOUBLE_EQ(finder->get_tune_scan_peak(), 146.525);
  EXPECT_EQ(SearchCalls(mark), (std::vector<Call>{C(freqfind::REC_PORT_TO_PEER, {0}), C(freqfind::REC_TUNED_TO_PEER),
                                                  D(rec::REC_SCAN_FREQ, 146.525), C(rec::REC_SCAN_FREQ, {-1})}));
}

TEST_F(FreqTest, SearchesFromTwoThreadsRunOneAfterTheOther) {
  finder->SetStart(140.0);
  finder->SetStop(142.0);
  detector->SetSteady(500);
  analyzer.waitForOverlap = true;
  analyzer.script = {{-1, 0}, {-1, 0}};
  const size_t mark = PeerMark();
  ASSERT_TRUE(sim_->Send(freqfind::FREQFIND_SEARCH, {}));  // on the command thread
  ASSERT_TRUE(Eventually([&] { return ScansFrom(mark, 140.0) >= 1; }));
  Run(g_FreqfindRciTable, ":freqfind:peak?");  // on this thread
  ASSERT_TRUE(Eventually([&] {
    size_t ends = 0;
    for (const Call& c : SearchCalls(mark)) ends += c == C(rec::REC_SCAN_FREQ, {-1}) ? 1 : 0;
    return ends == 2;
  }));
  EXPECT_EQ(analyzer.maxInside, 1);
}

}  // namespace
}  // namespace rectest
