// The digital transmitter looped into the digital receiver on the virtual
// bench, through the engine process: ":c4fsk:tx:" and ":c4fsk:rx:" commands
// over TCP, the generator and the receiver on T/R at one frequency.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "scene_engine_fixture.h"

namespace {

constexpr double kMHz = 450.0;
constexpr double kDbm = -30.0;
constexpr int kP25 = 0;

class C4fskLoop : public SceneEngineTest {
 protected:
  // The generator looped into the receiver with the analog demodulator off
  // (it shares the down-converter channel the digital receiver uses), the
  // digital transmitter on `protocol`; `before` runs before the receiver is
  // switched on.
  void StartLoop(int protocol, const std::function<void()>& before = nullptr) {
    ASSERT_NO_FATAL_FAILURE(StartGeneratorLoop("", 0, kMHz, kDbm));
    Do(":demod:state 0");
    const std::string p = std::to_string(protocol);
    Do(":c4fsk:tx:state " + p + ",1");
    if (before) before();
    // The receiver loads its down-converter program when configured, as
    // the peer asks before switching it on.
    Do(":c4fsk:rx:config " + p);
    Do(":c4fsk:rx:state " + p + ",1");
    ASSERT_EQ(Until(":c4fsk:rx:valid?", "1", kWaitMs), Is("1"));
  }
  static std::string Is(const std::string& v) { return v + "\n\n# "; }
  double Number(const std::string& query) { return std::strtod(Q(query).c_str(), nullptr); }
  // Waits until the query's number satisfies `holds`; the last number.
  double UntilNumber(const std::string& query, const std::function<bool(double)>& holds, int timeoutMs = kWaitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    double v = Number(query);
    while (!holds(v) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      v = Number(query);
    }
    return v;
  }

  // Waits until `holds`; false on time-out.
  bool Eventually(const std::function<bool()>& holds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!holds()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // The bench's simulated time in seconds.
  double BenchSeconds() { return BenchNumbers("sim_seconds").front(); }
  // The numbers of the bench state's line `name` ({0} without one).
  std::vector<double> BenchNumbers(const std::string& name, const std::string& state = "") {
    std::istringstream lines(state.empty() ? engine->BenchState() : state);
    const std::string key = name + " =";
    for (std::string line; std::getline(lines, line);) {
      if (line.compare(0, key.size(), key) != 0) continue;
      std::istringstream values(line.substr(key.size()));
      std::vector<double> numbers;
      for (double v; values >> v;) numbers.push_back(v);
      if (!numbers.empty()) return numbers;
    }
    return {0.0};
  }
  // What the bench lost to a host that held the engine or the bench back,
  // since the window opened: receive words that found their FIFO full, times
  // the transmit FIFO ran empty, symbol words written to it while it was full,
  // and times the bench itself fell 100 ms behind real time (its receive
  // FIFOs filling that late, a reader may restart one as stopped).
  struct BenchLoss {
    double dropped = 0.0;
    double runsEmpty = 0.0;
    double txLost = 0.0;
    double stalls = 0.0;
    bool operator==(const BenchLoss&) const = default;
    std::string Since(const BenchLoss& earlier) const {
      auto n = [](double v) { return std::to_string(std::llround(v)); };
      return n(dropped - earlier.dropped) + " receive words, ran the transmit FIFO empty " +
             n(runsEmpty - earlier.runsEmpty) + " times, lost " + n(txLost - earlier.txLost) +
             " words written to it full and stalled " + n(stalls - earlier.stalls) + " times";
    }
  };
  BenchLoss Loss() {
    const std::string state = engine->BenchState();
    BenchLoss loss;
    for (double n : BenchNumbers("fifo_words_dropped", state)) loss.dropped += n;
    loss.runsEmpty = BenchNumbers("duc_fifo_runs_empty", state).front();
    loss.txLost = BenchNumbers("duc_fifo_words_lost", state).front();
    loss.stalls = BenchNumbers("pace_stalls", state).front();
    return loss;
  }
  // Waits until `seconds` of bench time have passed; false on time-out.
  bool WaitBenchSeconds(double seconds) {
    const double until = BenchSeconds() + seconds;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (BenchSeconds() < until) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  // The mean bit error rate of `protocol` over its averaging length, once it
  // satisfies `holds` (the last reading otherwise). A load spike that costs
  // the receiver a frame passes; an error in every frame does not.
  double BerOnceIt(int protocol, const std::function<bool(double)>& holds) {
    return UntilNumber(":c4fsk:rx:ber:val? " + std::to_string(protocol) + ",0", holds);
  }
  void ExpectCleanFrames(int protocol) {
    EXPECT_EQ(BerOnceIt(protocol, [](double v) { return v == 0.0; }), 0.0);
  }

  // Generous: other builds may load the machine heavily.
  static constexpr int kWaitMs = 30000;
  // How long a receiver may take to acquire its frames again after the bench
  // lost data, and how long it must then read clean to count as acquired.
  static constexpr double kRecoverySeconds = 3.0;
  static constexpr double kSettleSeconds = 1.0;
};

// Protocols differing only in the field that shows the transmitter's setting.
struct Link {
  const char* name;
  int protocol;
  const char* txSetting;  // sent before the receiver is switched on ("" none)
  const char* field;      // the receiver's reading of it
  const char* value;
  bool measuresBer;  // the default patterns are compared bit by bit
};
void PrintTo(const Link& link, std::ostream* os) { *os << link.name; }

class C4fskLoopLink : public C4fskLoop, public testing::WithParamInterface<Link> {};

TEST_P(C4fskLoopLink, ReceiverDecodesTheTransmitterWithoutBitErrors) {
  const Link& link = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartLoop(link.protocol, [&] {
    if (*link.txSetting != '\0') Do(link.txSetting);
  }));
  EXPECT_EQ(Until(link.field, link.value, kWaitMs), Is(link.value));
  if (link.measuresBer) ExpectCleanFrames(link.protocol);
  EXPECT_EQ(Q(":c4fsk:rx:valid?"), Is("1"));
}

INSTANTIATE_TEST_SUITE_P(Protocols, C4fskLoopLink,
                         testing::Values(Link{"P25", 0, "", ":c4fsk:rx:nac:val? 0", "293", true},
                                         Link{"DMR", 1, "", ":c4fsk:rx:color_code?", "14", false},
                                         Link{"NXDN", 4, ":c4fsk:tx:nxdn:ran 21", ":c4fsk:rx:ran?", "21", true}),
                         [](const testing::TestParamInfo<Link>& info) { return std::string(info.param.name); });

// One protocol of the tour below: the transmitter's and the receiver's
// settings and what the receiver must read while it holds the signal.
struct Protocol {
  const char* name;
  int protocol;
  std::vector<std::string> tx;  // after the transmitter is switched on
  std::vector<std::string> rx;  // before the receiver is configured
  std::vector<std::pair<std::string, std::string>> fields;  // query, reading
  bool measuresBer;  // the receiver's pattern is the transmitted one
};

// P25 and NXDN at both rates, with the fields that show their settings.
const Protocol kP25Hold{"P25", 0, {}, {}, {{":c4fsk:rx:nac:val? 0", "293"}}, true};
const Protocol kNxdn2400Hold{"NXDN 2400", 4, {":c4fsk:tx:nxdnrate 0", ":c4fsk:tx:nxdn:ran 21"},
                             {":c4fsk:rx:nxdnrate 0"}, {{":c4fsk:rx:ran?", "21"}}, true};
const Protocol kNxdn4800Hold{"NXDN 4800", 4, {":c4fsk:tx:nxdnrate 1", ":c4fsk:tx:nxdn:ran 9"},
                             {":c4fsk:rx:nxdnrate 1"}, {{":c4fsk:rx:ran?", "9"}}, true};

class C4fskLoopHold : public C4fskLoop {
 protected:
  // Whether the receiver reads valid and every field of `p`.
  bool Decoded(const Protocol& p) {
    if (Q(":c4fsk:rx:valid?") != Is("1")) return false;
    for (const auto& [query, value] : p.fields)
      if (Q(query) != Is(value)) return false;
    return true;
  }
  std::string Ber(const Protocol& p, int which = 0) {
    return ":c4fsk:rx:ber:val? " + std::to_string(p.protocol) + "," + std::to_string(which);
  }
  // A block was measured since the last clear (its largest reading shows
  // that) and the last one is clean.
  bool Clean(const Protocol& p) { return Number(Ber(p, 1)) >= 0.0 && Number(Ber(p)) == 0.0; }
  // The bench time of the first look of a run of looks at which `holds` read
  // true over `seconds` of bench time (0: one look); -1 when `deadline` or
  // `benchUntil` of bench time passes first (`benchUntil` may move).
  double WaitFor(const std::function<bool()>& holds, double seconds,
                 std::chrono::steady_clock::time_point deadline,
                 const std::function<double()>& benchUntil = nullptr) {
    double since = -1.0;  // bench time of the first look of the present run of true ones
    while (std::chrono::steady_clock::now() < deadline) {
      const double at = BenchSeconds();
      if (!holds()) {
        since = -1.0;
        if (benchUntil && at > benchUntil()) return -1.0;
      } else {
        if (since < 0.0) since = at;
        if (at - since >= seconds) return since;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1.0;
  }
  // The bench times at which a new loss was seen since the receiver started
  // (a loss while it acquired may still show in the first readings), and the
  // losses last seen.
  std::vector<double> lossSeen_;
  BenchLoss lossSeenUpTo_;
  void NoteLoss(const Protocol& p, double at) {
    const BenchLoss now = Loss();
    if (now == lossSeenUpTo_) return;
    std::cout << p.name << " at " << at << " s: the bench lost " << now.Since(lossSeenUpTo_) << "\n";
    lossSeen_.push_back(BenchSeconds());
    lossSeenUpTo_ = now;
  }
  // Switches the transmitter and the receiver from `previous` (-1: none) to
  // `p` and waits until the receiver decodes it.
  void Acquire(const Protocol& p, int previous) {
    const std::string n = std::to_string(p.protocol);
    if (previous >= 0) {
      Do(":c4fsk:rx:state " + std::to_string(previous) + ",0");
      Do(":c4fsk:tx:state " + std::to_string(previous) + ",0");
    }
    Do(":c4fsk:tx:state " + n + ",1");
    for (const std::string& c : p.tx) Do(c);
    for (const std::string& c : p.rx) Do(c);
    Do(":c4fsk:rx:config " + n);
    const BenchLoss before = Loss();
    lossSeen_.clear();
    lossSeenUpTo_ = before;
    Do(":c4fsk:rx:state " + n + ",1");
    // Acquired: valid and every field read at once, then, where measured, a
    // clean average of blocks measured since a clear. valid? alone may still
    // be the previous receiver's. The average is cleared only once the fields
    // show the new settings on air: switching the transmitter on queues about
    // 1.8 s of frames made with its previous settings, which the receiver may
    // count against the new pattern. A cleared average reads 0 until the first
    // block (its largest reading since the clear shows that one was measured).
    // The last condition must then read true at every look for a second of
    // bench time: the bit error rate reads the last block, and the first blocks
    // a receiver decodes are not all clean while its timing loop pulls the
    // sample phase in (about a second for DMR, whose first voice bursts carry
    // a few bit errors for some 0.6 s), so a look that found a clean block can
    // be followed by one with a bit error.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    auto decoded = [&] {
      NoteLoss(p, BenchSeconds());
      return Decoded(p);
    };
    bool acquired = WaitFor(decoded, p.measuresBer ? 0.0 : kSettleSeconds, deadline) >= 0.0;
    if (acquired && p.measuresBer) {
      Do(":c4fsk:rx:ber:clear " + n);
      acquired = WaitFor([&] { return decoded() && Clean(p); }, kSettleSeconds, deadline) >= 0.0;
    }
    if (!acquired) {
      for (const auto& [query, value] : p.fields) EXPECT_EQ(Q(query), Is(value)) << query;
      FAIL() << "not acquired for " << kSettleSeconds << " s at " << BenchSeconds()
             << " s of bench time: valid? " << Q(":c4fsk:rx:valid?") << "BER " << Number(Ber(p)) << " (largest "
             << Number(Ber(p, 1)) << "); since the receiver started the bench lost " << Loss().Since(before);
    }
  }
  // Checks the receiver every half second over `seconds` of bench time:
  // valid, its fields and, where the patterns match, no bit errors; `more`
  // adds the faults of further readings ("" none).
  void HoldReadings(const Protocol& p, double seconds, const std::function<std::string()>& more = nullptr) {
    // A reading covers the frames of the last half second, which reach the
    // demodulator up to half a second late, and a receiver that lost its
    // frames takes a while to acquire them again and to gather its fields. A
    // reading is excused when the bench was seen to lose data from
    // kRecoverySeconds of bench time before it up to the next reading (the
    // bench writes its state every 0.1 s), never otherwise.
    struct Reading {
      double at;
      std::string faults;
      double lossReadAt;  // when the bench's losses were read after it
    };
    std::vector<Reading> readings;
    const double until = BenchSeconds() + seconds;
    while (BenchSeconds() < until) {
      const double at = BenchSeconds();
      std::string faults;
      if (Q(":c4fsk:rx:valid?") != Is("1")) faults += "not valid; ";
      for (const auto& [query, value] : p.fields) {
        const std::string reply = Q(query);
        if (reply != Is(value)) faults += query + " answered " + reply.substr(0, reply.find('\n')) + "; ";
      }
      if (p.measuresBer) {
        const double v = Number(Ber(p));
        if (v != 0.0) faults += "BER " + std::to_string(v) + " %; ";
      }
      if (more) faults += more();
      NoteLoss(p, at);
      readings.push_back({at, faults, BenchSeconds()});
      ASSERT_TRUE(WaitBenchSeconds(0.5));
    }
    int failures = 0, excused = 0;
    for (size_t i = 0; i < readings.size(); ++i) {
      if (readings[i].faults.empty()) continue;
      const double from = readings[i].at - kRecoverySeconds;
      const double to = i + 1 < readings.size() ? readings[i + 1].lossReadAt : until + 1.0;
      bool lost = false;
      for (double t : lossSeen_) lost = lost || (t >= from && t <= to);
      if (lost) {
        ++excused;
        std::cout << p.name << " at " << readings[i].at << " s: excused after the loss: " << readings[i].faults << "\n";
      } else if (++failures <= 5) {  // enough to show a fault, not a flood of it
        ADD_FAILURE() << "at " << readings[i].at << " s: " << readings[i].faults;
      }
    }
    // Losses excuse a reading now and then, not the hold.
    EXPECT_LE(excused, static_cast<int>(readings.size()) / 2) << "the bench lost data through most of the hold";
  }
  void Hold(const Protocol& p, int previous, double seconds, const std::function<std::string()>& more = nullptr) {
    SCOPED_TRACE(p.name);
    ASSERT_NO_FATAL_FAILURE(Acquire(p, previous));
    HoldReadings(p, seconds, more);
  }
  // The protocols in turn on one engine, each held for 20 s of bench time.
  void HoldEach(const std::vector<Protocol>& tour) {
    ASSERT_NO_FATAL_FAILURE(StartGeneratorLoop("", 0, kMHz, kDbm));
    Do(":demod:state 0");
    int previous = -1;
    for (const Protocol& p : tour) {
      ASSERT_NO_FATAL_FAILURE(Hold(p, previous, 20.0));
      previous = p.protocol;
    }
  }
};

// Protocols in turn on one engine: each is decoded without a bit error and
// with its fields for 20 s of bench time: P25, NXDN at both rates and ARC
// (its frames with the identities, formats and channel code of its header and
// the test payload compared bit by bit).
TEST_F(C4fskLoopHold, EveryProtocolHoldsItsDecoding) {
  const std::vector<Protocol> tour = {
      kP25Hold, kNxdn2400Hold, kNxdn4800Hold,
      {"ARC",
       10,
       {":c4fsk:tx:pattern 10,1", ":c4fsk:tx:arc:callid 70000", ":c4fsk:tx:arc:ownid 12345",
        ":c4fsk:tx:arc:channelcode 37", ":c4fsk:tx:arc:commsformat 2", ":c4fsk:tx:arc:emergencypriority 1"},
       {":c4fsk:rx:pattern 10,1"},
       {{":c4fsk:rx:arc:callid?", "70000"},
        {":c4fsk:rx:arc:ownid?", "12345"},
        {":c4fsk:rx:arc:channelcode?", "37"},
        {":c4fsk:rx:arc:commsformat?", "2"},
        {":c4fsk:rx:arc:emergencypriority?", "1"},
        {":c4fsk:rx:arc:frametype?", "125"}},
       true},
  };
  HoldEach(tour);
}

// P25 with identities other than the defaults: the link control of every
// LDU1 (talk group, source, emergency and priority) and the NAC of every NID
// differ from the ones the receiver's reference pattern carries as stored.
// A clean link reads no bit error whatever the identities; the first set is
// the talk group alone, the second adds the rest (the talk group stays).
TEST_F(C4fskLoopHold, P25IdentitiesAreNotCountedAsBitErrors) {
  const std::vector<Protocol> tour = {
      {"P25 talk group 4660", kP25, {":c4fsk:tx:p25:tgid 4660"}, {},
       {{":c4fsk:rx:nac:val? 0", "293"}, {":c4fsk:rx:p25:tgid?", "4660"}, {":c4fsk:rx:p25:sourceid?", "1"}}, true},
      {"P25 unit 9999, NAC 5A1, emergency, priority 5", kP25,
       {":c4fsk:tx:p25:unitid 9999", ":c4fsk:tx:nac 0,1441", ":c4fsk:tx:p25:emergency 1",
        ":c4fsk:tx:p25:priority 5"},
       {},
       {{":c4fsk:rx:nac:val? 0", "5A1"},
        {":c4fsk:rx:p25:tgid?", "4660"},
        {":c4fsk:rx:p25:sourceid?", "9999"},
        {":c4fsk:rx:p25:serviceoptions?", "133"}},  // emergency << 7 | priority
       true},
  };
  HoldEach(tour);
}

// A host that holds the transmitter's refill thread back lets the symbol FIFO
// run empty: the up-converter sends no symbols for a while, then the frames go
// on where they stopped, the gap no whole number of frames. The refill thread
// is held at its run gate until the bench sees the FIFO run empty, and for
// 0.3 s of bench time more; once it goes on (its first refill finds the FIFO's
// error flag set and starts the FIFO again from a fresh pre-fill), the
// receiver must read valid, its fields and no bit error within
// kRecoverySeconds of bench time (counted from the last data the bench lost,
// where it lost more), and hold them.
TEST_F(C4fskLoopHold, ProtocolsRecoverFromAnEmptyTransmitFifo) {
  constexpr int kRefillGate = 66;
  constexpr double kGapSeconds = 0.3;
  const std::vector<Protocol> tour = {kP25Hold, kNxdn2400Hold, kNxdn4800Hold};
  ASSERT_NO_FATAL_FAILURE(StartGeneratorLoop("", 0, kMHz, kDbm));
  Do(":demod:state 0");
  int previous = -1;
  for (const Protocol& p : tour) {
    SCOPED_TRACE(p.name);
    ASSERT_NO_FATAL_FAILURE(Acquire(p, previous));
    previous = p.protocol;
    const double runsEmpty = Loss().runsEmpty;
    Do(":debug:thread:state " + std::to_string(kRefillGate) + ",0");
    const bool ranEmpty = Eventually([&] { return Loss().runsEmpty > runsEmpty; });
    const bool gapPassed = ranEmpty && WaitBenchSeconds(kGapSeconds);
    Do(":debug:thread:state " + std::to_string(kRefillGate) + ",1");
    ASSERT_TRUE(ranEmpty) << "the transmit FIFO did not run empty";
    ASSERT_TRUE(gapPassed);
    const double resumed = BenchSeconds();
    BenchLoss seen = Loss();
    double lastLoss = resumed;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    const double recovered = WaitFor([&] { return Clean(p) && Decoded(p); }, kSettleSeconds, deadline, [&] {
      const BenchLoss now = Loss();
      if (!(now == seen)) {
        std::cout << p.name << " at " << BenchSeconds() << " s: the bench lost " << now.Since(seen) << "\n";
        lastLoss = BenchSeconds();
        seen = now;
      }
      return lastLoss + kRecoverySeconds;
    });
    ASSERT_GE(recovered, 0.0) << "not recovered within " << kRecoverySeconds << " s of bench time after "
                              << resumed << " s: valid? " << Q(":c4fsk:rx:valid?") << "BER " << Number(Ber(p))
                              << " %, the bench lost " << Loss().Since(seen) << " since its last loss";
    std::cout << p.name << ": clean again " << recovered - resumed << " s after the refills went on\n";
    HoldReadings(p, 3.0);
  }
}

// DMR's three transmit patterns, dPMR and ARIB T98's stored frames, each held
// 20 s of bench time. DMR's burst windows repeat every 60 ms (3000 ticks of
// 1/50000 s): one tick short, they slide off the symbols within seconds; a
// gap in the symbols (a FIFO started before its pre-fill, or run empty) puts
// every later slot behind its window until the transmitter restarts them.
// Where the bursts fall in the receiver's blocks, and where its samples fall
// in the symbols, is set afresh by every pattern switch and by every run of
// receive words the bench drops: the receiver must acquire on the carrier at
// any of these places, or it reacquires on the same wrong frequency step for
// as long as the bursts keep their place.
TEST_F(C4fskLoopHold, DmrDpmrAndAribT98HoldTheirDecoding) {
  const std::vector<std::pair<std::string, std::string>> dmrIds = {{":c4fsk:rx:color_code?", "14"},
                                                                    {":c4fsk:rx:chan_id?", "61235"},
                                                                    {":c4fsk:rx:unit_id?", "16777016"}};
  const std::vector<Protocol> tour = {
      {"DMR base station idle bursts", 1, {":c4fsk:tx:pattern 1,3"}, {":c4fsk:rx:pattern 1,3"},
       {{":c4fsk:rx:color_code?", "14"}}, false},
      {"DMR voice superframes", 1, {":c4fsk:tx:pattern 1,0"}, {":c4fsk:rx:pattern 1,0"}, dmrIds, true},
      // The stored superframes carry the errored voice pattern the receiver's
      // pattern 1 counts against, and the default link control.
      {"DMR stored superframes", 1, {":c4fsk:tx:pattern 1,1"}, {":c4fsk:rx:pattern 1,1"}, dmrIds, true},
      {"dPMR", 2,
       {":c4fsk:tx:pattern 2,1", ":c4fsk:tx:dpmr:callid 1234567", ":c4fsk:tx:dpmr:unitid 7654321",
        ":c4fsk:tx:dpmr:channelcode 17"},
       {":c4fsk:rx:pattern 2,1"},
       {{":c4fsk:rx:dpmr:callid?", "1234567"},
        {":c4fsk:rx:dpmr:unitid?", "7654321"},
        {":c4fsk:rx:dpmr:channelcode?", "17"}},
       true},
      {"ARIB T98", 3, {":c4fsk:tx:pattern 3,0"}, {":c4fsk:rx:pattern 3,0"}, {}, true},
  };
  HoldEach(tour);
}

// Transmit pattern 1 carries about 5 % of its bits inverted: received against
// its own reference it is clean, against the clean pattern's it shows them.
TEST_F(C4fskLoop, ErroredP25PatternReadsAgainstEitherReference) {
  ASSERT_NO_FATAL_FAILURE(StartLoop(kP25, [&] { Do(":c4fsk:tx:pattern 0,1"); }));
  ASSERT_EQ(Until(":c4fsk:rx:nac:val? 0", "293", kWaitMs), Is("293"));
  Do(":c4fsk:rx:pattern 0,1");
  ExpectCleanFrames(kP25);
  Do(":c4fsk:rx:pattern 0,0");
  const double ber = BerOnceIt(kP25, [](double v) { return v >= 4.0 && v <= 6.0; });
  EXPECT_GE(ber, 4.0);
  EXPECT_LE(ber, 6.0);
  Do(":c4fsk:rx:pattern 0,1");
  ExpectCleanFrames(kP25);
}

// The receiver tracks a generator 300 Hz above its tuning and reports it.
TEST_F(C4fskLoop, GeneratorOffsetShowsAsFrequencyError) {
  ASSERT_NO_FATAL_FAILURE(StartLoop(kP25));
  ASSERT_EQ(Until(":c4fsk:rx:nac:val? 0", "293", kWaitMs), Is("293"));
  const std::string error = ":c4fsk:rx:freq_err:val? 0,0";
  // The tracking loop settles after the acquisition.
  EXPECT_NEAR(UntilNumber(error, [](double v) { return std::fabs(v) <= 20.0; }), 0.0, 20.0);
  Do(":gen:freq 450.0003");
  ASSERT_TRUE(engine->WaitBenchState("generator_mhz = 450.000300", kWaitMs)) << engine->BenchState();
  EXPECT_NEAR(UntilNumber(error, [](double v) { return std::fabs(v - 300.0) <= 20.0; }), 300.0, 20.0);
  ASSERT_TRUE(WaitBenchSeconds(1.0));
  EXPECT_NEAR(Number(error), 300.0, 20.0);
  EXPECT_EQ(Q(":c4fsk:rx:nac:val? 0"), Is("293"));
}

// 0.36 s of P25 are twelve packets of 36 bytes: the volume fills while the
// signal goes on, stopping stores it in its playback file, and the
// transmitter plays it back to the receiver.
TEST_F(C4fskLoop, RecordsP25AndPlaysItBack) {
  ASSERT_NO_FATAL_FAILURE(StartLoop(kP25));
  ASSERT_EQ(Until(":c4fsk:rx:nac:val? 0", "293", kWaitMs), Is("293"));
  // The run root has the instrument's database folder from the start.
  const std::string database = engine->Root() + "/opt/kova/database";
  // The loop arrives at about -50 dBm; calls are recorded from -40 dBm up unless told otherwise.
  EXPECT_EQ(Q(":c4fsk:rx:record_threshold 0,-70"), Is("0"));
  EXPECT_EQ(Q(":c4fsk:rx:start_record 0.36"), Is("0"));
  EXPECT_EQ(Until(":c4fsk:rx:recplay_status?", "2", kWaitMs), Is("2"));
  EXPECT_EQ(Q(":c4fsk:rx:stop_record"), Is("0"));
  EXPECT_EQ(Q(":c4fsk:rx:recplay_status?"), Is("3"));

  std::ifstream in(database + "/playback/P25.dat", std::ios::binary);
  ASSERT_TRUE(in.good()) << "no playback file";
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(file.size(), 8u + 12u * (4u + 36u));
  auto be32 = [&](size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<uint8_t>(file[at + i]);
    return v;
  };
  EXPECT_EQ(be32(0), 12u);
  EXPECT_EQ(be32(4), 36u);
  for (size_t k = 0; k < 12; ++k) EXPECT_EQ(be32(8 + k * 40), 36u) << "packet " << k;

  EXPECT_EQ(Q(":c4fsk:rx:start_playback"), Is("0"));
  EXPECT_EQ(Q(":c4fsk:rx:recplay_status?"), Is("4"));
  ASSERT_TRUE(WaitBenchSeconds(1.0));
  EXPECT_EQ(Q(":c4fsk:rx:valid?"), Is("1"));
  EXPECT_EQ(Q(":c4fsk:rx:nac:val? 0"), Is("293"));
  EXPECT_EQ(Q(":c4fsk:rx:dump_rec_packets 2,0"), Is("0"));
}

// PTC: the transmitter's frames (modulation type 0 of the up-converter) read
// by the receiver in its bit error rate state, held for 20 s of bench time:
// valid, on frequency and without a bit error. The transmitter sends its
// frames back to back, so the receiver finds no gaps between bursts: it cuts
// them at the frame timing its sync words show, and keeps the deep dips of
// the pi/4 DQPSK envelope (at the loop's level, about 1 dB above the burst
// threshold, they fall 12-25 dB below it several times a frame).
// The receiver gets its own level, the top of scale the receiver's gain
// control chooses at the loop's level: a FIFO 3 restart (after an overflow,
// or after the FIFO stayed empty 100 ms while a loaded host held the bench
// back) hands the gain to the PTC receiver, which would otherwise set its
// default -10 dBm with the preamplifier off and leave the bursts 20 dB below
// the threshold for good.
TEST_F(C4fskLoopHold, PtcFramesAreReceivedOnFrequencyWithoutBitErrors) {
  ASSERT_NO_FATAL_FAILURE(StartGeneratorLoop("", 0, kMHz, kDbm));
  Do(":demod:state 0");
  const Protocol ptc{
      "PTC", 5, {}, {":c4fsk:rx:ptcrate 16000", ":c4fsk:rx:berstate 1", ":c4fsk:rx:ptc:agc:tos -30"}, {}, true};
  Hold(ptc, -1, 20.0, [&] {
    std::string faults;
    const double v = Number(":c4fsk:rx:freq_err:val? 5,0");
    if (std::fabs(v) > 20.0) faults += "frequency error " + std::to_string(v) + " Hz; ";
    const double tos = Number(":agc:tos?");
    if (tos != -30.0) faults += "top of scale " + std::to_string(tos) + " dBm; ";
    return faults;
  });
}

}  // namespace
