// The digital transmitter looped into the digital receiver on the virtual
// bench, through the engine process: ":c4fsk:tx:" and ":c4fsk:rx:" commands
// over TCP, the generator and the receiver on T/R at one frequency.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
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
constexpr int kPtc = 5;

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
  // The FIFOs the digital receiver reads: 0 and 1 (frequency and
  // magnitude), FIFO 3 for PTC.
  static std::vector<int> ReceiverFifos(int protocol) {
    return protocol == kPtc ? std::vector<int>{3} : std::vector<int>{0, 1};
  }
  // What the bench itself caused, from its state: its pacing stalls (a host
  // that held the bench back, its FIFOs filling that late) at the bench times
  // it found them, and the words the receiver's FIFOs lost while it caught up
  // after one. Not the bench's doing, and never excused: the engine's own
  // duties, a transmit FIFO that runs empty (a late refill) or is written
  // full, receive words dropped while the bench kept time (a stalled reader).
  struct BenchFaults {
    double stalls = 0.0;
    std::vector<double> stallTimes;  // the bench's last few
    double droppedBehind = 0.0;      // by the receiver's FIFOs
    double dropped = 0.0;            // by the receiver's FIFOs, at any time (to tell apart only)
  };
  BenchFaults Faults(int protocol, const std::string& state) {
    BenchFaults f;
    f.stalls = BenchNumbers("pace_stalls", state).front();
    const std::vector<double> times = BenchNumbers("pace_stall_times", state);
    if (f.stalls > 0.0) f.stallTimes = times;
    const std::vector<double> behind = BenchNumbers("fifo_words_dropped_behind", state);
    const std::vector<double> dropped = BenchNumbers("fifo_words_dropped", state);
    for (int k : ReceiverFifos(protocol)) {
      const size_t i = static_cast<size_t>(k);
      if (i < behind.size()) f.droppedBehind += behind[i];
      if (i < dropped.size()) f.dropped += dropped[i];
    }
    return f;
  }
  // Every loss the bench counts, the engine's and its own, as text since
  // `earlier` (a state of the bench).
  std::string Losses(const std::string& earlier) {
    const std::string now = engine->BenchState();
    auto delta = [&](const std::string& name, size_t k = 0) {
      const std::vector<double> a = BenchNumbers(name, now), b = BenchNumbers(name, earlier);
      return std::to_string(std::llround((k < a.size() ? a[k] : 0.0) - (k < b.size() ? b[k] : 0.0)));
    };
    std::string text = "the bench stalled " + delta("pace_stalls") + " times; receive words dropped by FIFO";
    for (size_t k = 0; k < 4; ++k)
      text += " " + std::to_string(k) + ": " + delta("fifo_words_dropped", k) + " (" +
              delta("fifo_words_dropped_behind", k) + " while the bench caught up)";
    return text + "; the transmit FIFO ran empty " + delta("duc_fifo_runs_empty") + " times and lost " +
           delta("duc_fifo_words_lost") + " words written to it full";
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

// One protocol of a hold: the transmitter's and the receiver's settings and
// what the receiver must read while it holds the signal.
struct Protocol {
  const char* name;
  int protocol;
  std::vector<std::string> tx;  // after the transmitter is switched on
  std::vector<std::string> rx;  // before the receiver is configured
  std::vector<std::pair<std::string, std::string>> fields;  // query, reading
  bool measuresBer;  // the receiver's pattern is the transmitted one
};
void PrintTo(const Protocol& p, std::ostream* os) { *os << p.name; }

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
  // The bench times of the bench's own faults since the receiver started (a
  // stall while it acquired may still show in the first readings), the
  // faults last seen, and the bench's state when the receiver started.
  std::vector<double> faultTimes_;
  BenchFaults faultsSeen_;
  std::string stateAtStart_;
  void StartNoting(const Protocol& p) {
    stateAtStart_ = engine->BenchState();
    faultsSeen_ = Faults(p.protocol, stateAtStart_);
    faultTimes_.clear();
  }
  // Takes note of the bench's faults since the last look: the bench time of
  // each new stall, and words the receiver's FIFOs lost while the bench
  // caught up after its last stall. Words they dropped while the bench kept
  // time (the engine's readers fell behind) are shown with the bench time
  // they were seen at, and excuse nothing.
  void NoteFaults(const Protocol& p) {
    const std::string state = engine->BenchState();
    const BenchFaults now = Faults(p.protocol, state);
    const double fresh = now.stalls - faultsSeen_.stalls;
    const double lost = now.droppedBehind - faultsSeen_.droppedBehind;
    const double byReader = now.dropped - faultsSeen_.dropped - lost;
    if (byReader > 0.0)
      std::cout << p.name << ": at " << BenchNumbers("sim_seconds", state).front() << " s the receiver's FIFOs had dropped "
                << std::llround(byReader) << " more words while the bench kept time\n";
    if (fresh <= 0.0 && lost <= 0.0) {
      faultsSeen_ = now;
      return;
    }
    const size_t n = now.stallTimes.size();
    const size_t newer = std::min(n, fresh > 0.0 ? static_cast<size_t>(std::llround(fresh)) : size_t{1});
    for (size_t k = n - newer; k < n; ++k) {
      faultTimes_.push_back(now.stallTimes[k]);
      std::cout << p.name << ": the bench stalled at " << now.stallTimes[k] << " s of its time\n";
    }
    if (lost > 0.0)
      std::cout << p.name << ": catching up, the bench lost " << std::llround(lost) << " words of the receiver's FIFOs\n";
    faultsSeen_ = now;
  }
  // Whether a reading that ended at bench time `doneAt` came after a fault
  // of the bench, at most kRecoverySeconds after it. The bench writes its
  // state (and its time) every kStateSeconds: a reading made while the bench
  // stood still shows its time up to that much before the stall.
  bool AfterABenchFault(double doneAt) const {
    for (double t : faultTimes_)
      if (doneAt >= t - kStateSeconds && doneAt <= t + kRecoverySeconds) return true;
    return false;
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
    StartNoting(p);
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
      NoteFaults(p);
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
             << Number(Ber(p, 1)) << "); since the receiver started, " << Losses(stateAtStart_);
    }
  }
  // Checks the receiver every half second over `seconds` of bench time:
  // valid, its fields and, where the patterns match, no bit errors; `more`
  // adds the faults of further readings ("" none).
  void HoldReadings(const Protocol& p, double seconds, const std::function<std::string()>& more = nullptr) {
    // A reading covers the frames of the last half second, which reach the
    // demodulator up to half a second late, and a receiver that lost its
    // frames takes a while to acquire them again and to gather its fields. A
    // faulty reading is excused only when it came after a fault of the bench
    // itself (AfterABenchFault), and no more than a tenth of the hold's
    // readings may be excused; the count goes to the test's output and to
    // ctest's record of the test (a measurement), passed or not.
    struct Reading {
      double doneAt;  // bench time once its queries were answered
      std::string faults;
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
      NoteFaults(p);
      readings.push_back({BenchSeconds(), faults.empty() ? faults : "at " + std::to_string(at) + " s: " + faults});
      ASSERT_TRUE(WaitBenchSeconds(0.5));
    }
    NoteFaults(p);
    int failures = 0, excused = 0;
    for (const Reading& r : readings) {
      if (r.faults.empty()) continue;
      if (AfterABenchFault(r.doneAt)) {
        ++excused;
        std::cout << p.name << ": excused after a fault of the bench: " << r.faults << "\n";
      } else if (++failures <= 5) {  // enough to show a fault, not a flood of it
        ADD_FAILURE() << r.faults << "(" << Losses(stateAtStart_) << " since the receiver started)";
      }
    }
    const int most = static_cast<int>(readings.size()) / 10;
    ReportExcused(p.name, excused, static_cast<int>(readings.size()), most);
    EXPECT_LE(excused, most) << "the bench held the engine back through more than a tenth of the hold";
  }
  // The excused readings of a hold, where a passing run shows them: a line
  // of the test's output, the test's XML record, and a measurement that ctest
  // keeps with the test in Testing/Temporary/LastTest.log (and a dashboard's
  // Test.xml), which scripts/test lists at the end of each suite.
  void ReportExcused(const std::string& hold, int excused, int readings, int most) {
    std::cout << "excused readings of the hold " << hold << ": " << excused << " of " << readings << " (at most " << most
              << ")\n"
              << "<DartMeasurement name=\"excused readings: " << hold << "\" type=\"numeric/integer\">" << excused
              << "</DartMeasurement>\n";
    std::string key = "excused_readings_" + hold;
    for (char& c : key)
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    RecordProperty(key, excused);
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

  // The bench writes its state every 0.1 s of its time.
  static constexpr double kStateSeconds = 0.1;
};

// The transmitter looped into a receiver switched on afresh: its field that
// shows the transmitter's setting and, where the patterns are compared bit by
// bit, no bit error, at every reading over 10 s of bench time.
class C4fskLoopLink : public C4fskLoopHold, public testing::WithParamInterface<Protocol> {};

TEST_P(C4fskLoopLink, ReceiverDecodesTheTransmitterWithoutBitErrors) {
  ASSERT_NO_FATAL_FAILURE(StartGeneratorLoop("", 0, kMHz, kDbm));
  Do(":demod:state 0");
  Hold(GetParam(), -1, 10.0);
}

INSTANTIATE_TEST_SUITE_P(
    Protocols, C4fskLoopLink,
    testing::Values(kP25Hold,
                    Protocol{"DMR", 1, {}, {}, {{":c4fsk:rx:color_code?", "14"}}, false},
                    Protocol{"NXDN", 4, {":c4fsk:tx:nxdn:ran 21"}, {}, {{":c4fsk:rx:ran?", "21"}}, true}),
    [](const testing::TestParamInfo<Protocol>& info) { return std::string(info.param.name); });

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
// kRecoverySeconds of bench time (counted from the bench's own last stall,
// where it stalled later), and hold them for 5 s.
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
    auto runsEmpty = [&] { return BenchNumbers("duc_fifo_runs_empty").front(); };
    const double emptyBefore = runsEmpty();
    Do(":debug:thread:state " + std::to_string(kRefillGate) + ",0");
    const bool ranEmpty = Eventually([&] { return runsEmpty() > emptyBefore; });
    const bool gapPassed = ranEmpty && WaitBenchSeconds(kGapSeconds);
    Do(":debug:thread:state " + std::to_string(kRefillGate) + ",1");
    ASSERT_TRUE(ranEmpty) << "the transmit FIFO did not run empty";
    ASSERT_TRUE(gapPassed);
    const double resumed = BenchSeconds();
    const std::string stateResumed = engine->BenchState();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    // Recovered within kRecoverySeconds of the refills going on, or of the
    // last fault of the bench itself after that.
    auto recoverBy = [&] {
      NoteFaults(p);
      double from = resumed;
      for (double t : faultTimes_) from = std::max(from, t);
      return from + kRecoverySeconds;
    };
    const double recovered = WaitFor([&] { return Clean(p) && Decoded(p); }, kSettleSeconds, deadline, recoverBy);
    ASSERT_GE(recovered, 0.0) << "not recovered within " << kRecoverySeconds << " s of bench time after "
                              << resumed << " s: valid? " << Q(":c4fsk:rx:valid?") << "BER " << Number(Ber(p))
                              << " %; since the refills went on, " << Losses(stateResumed);
    std::cout << p.name << ": clean again " << recovered - resumed << " s after the refills went on\n";
    HoldReadings(p, 5.0);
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
