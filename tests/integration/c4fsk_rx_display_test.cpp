// The digital receiver's displays as the peer receives them from the engine
// process: a P25, DMR or PTC transmitter of the scene at the receiver's T/R
// port, the receiver switched on over RCI.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "scene_engine_fixture.h"

namespace {

using peersim::Message;

constexpr uint32_t kStatus = 0x80101;
constexpr uint32_t kConstellation = 0x80188;
constexpr uint32_t kRamp = 0x80189;
constexpr uint32_t kHistogram = 0x8018A;
constexpr uint32_t kEye = 0x8018B;

// Status block words.
constexpr uint32_t kPowerWord = 6, kValidWord = 18, kSlotHighWord = 23, kSlotLowWord = 25;

// The sources sit 20 dB under the receive chain's top of scale (T/R port,
// 30 dB attenuation).
constexpr double kSourceDbm = 30.0;
constexpr int kWaitMs = 60000;
// Switch-ons of the receiver a test makes before a bench that keeps losing
// words counts as a failure.
constexpr int kLossRestarts = 4;

// The words a display carries (the dispatcher closes each array with one more).
uint32_t Words(const Message& m) { return m.PayloadWords() > 0 ? m.PayloadWords() - 1 : 0; }

std::vector<Message> Of(const std::vector<Message>& all, uint32_t code, size_t from) {
  std::vector<Message> out;
  for (size_t i = from; i < all.size(); ++i)
    if (all[i].Code() == code) out.push_back(all[i]);
  return out;
}
size_t Count(const std::vector<Message>& all, uint32_t code, size_t from) {
  size_t n = 0;
  for (size_t i = from; i < all.size(); ++i) n += all[i].Code() == code ? 1 : 0;
  return n;
}

class C4fskRxDisplays : public SceneEngineTest {
 protected:
  // Starts the engine on `scene` and the receiver for `protocol` on T/R at
  // 450 MHz; `before` runs ahead of the switch-on. The index of the first
  // message received after it.
  size_t Receive(const std::string& scene, int protocol, const std::vector<std::string>& before = {}) {
    Start(scene);
    if (HasFatalFailure()) return 0;
    Do(":demod:state 0");
    Do(":rec:port 0");
    Do(":rec:freq 450.0");
    for (const std::string& line : before) Do(line);
    // No down-converter program is loaded at switch-on: the configuration
    // request selects it first, as the peer does.
    Do(":c4fsk:rx:config " + std::to_string(protocol));
    const size_t mark = engine->sim->ReceivedCount();
    droppedAtSwitchOn = DroppedWords();
    Do(":c4fsk:rx:state " + std::to_string(protocol) + ",1");
    EXPECT_EQ(Q(":c4fsk:rx:state? " + std::to_string(protocol)), "1\n\n# ");
    return mark;
  }
  // The words the bench dropped so far from FIFO 0 (the frequency stream)
  // and FIFO 1 (the envelope stream), when the scene says "dump_state = on".
  std::string DroppedWords() {
    std::istringstream lines(engine->BenchState());
    const std::string key = "fifo_words_dropped =";
    for (std::string line; std::getline(lines, line);)
      if (line.compare(0, key.size(), key) == 0) {
        std::istringstream words(line.substr(key.size()));
        uint64_t frequency = 0, envelope = 0;
        words >> frequency >> envelope;
        return std::to_string(frequency) + " and " + std::to_string(envelope);
      }
    return "unknown";
  }
  // DroppedWords() just before the last switch-on of Receive.
  std::string droppedAtSwitchOn;
  // Waits until `done` holds for what the peer received; all of it.
  std::vector<Message> WaitPeer(const std::function<bool(const std::vector<Message>&)>& done,
                                const char* what) {
    EXPECT_TRUE(engine->sim->WaitUntil(done, kWaitMs)) << what;
    return engine->sim->Received();
  }
};

// With the default interval of 40 the frequency thread sends, per 40 blocks,
// a constellation with its histogram (block 10), an eye (block 20) and a
// status block every 10th block; the magnitude thread a ramp every 40 blocks.
TEST_F(C4fskRxDisplays, P25DisplaysFollowTheirCadence) {
  const size_t mark = Receive("kind = p25 tr 450.0 30 0\n", 0);
  ASSERT_FALSE(HasFatalFailure());
  const auto all = WaitPeer(
      [&](const std::vector<Message>& r) { return Count(r, kConstellation, mark) >= 4 && Count(r, kRamp, mark) >= 3; },
      "four constellations and three ramps");

  // The frequency thread's displays in order: C H E, C H E, ...
  std::string order;
  for (size_t i = mark; i < all.size(); ++i) {
    const uint32_t c = all[i].Code();
    if (c == kConstellation) order += 'C';
    if (c == kHistogram) order += 'H';
    if (c == kEye) order += 'E';
  }
  ASSERT_GE(order.size(), 10u);
  for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], "CHE"[i % 3]) << order;

  for (const Message& m : Of(all, kConstellation, mark)) {
    ASSERT_EQ(Words(m), 145u);
    EXPECT_EQ(m.Word(0), 2u);
  }
  for (const Message& m : Of(all, kHistogram, mark)) {
    ASSERT_EQ(Words(m), 600u);
    uint32_t largest = 0;
    for (uint32_t i = 0; i < 600; ++i) largest = std::max(largest, m.Word(i));
    EXPECT_EQ(largest, 100u);
  }
  for (const Message& m : Of(all, kEye, mark)) EXPECT_EQ(Words(m), 576u);
  const auto ramps = Of(all, kRamp, mark);
  for (const Message& m : ramps) EXPECT_EQ(Words(m), 290u);
  // Ramps come on the magnitude blocks' own count of 40.
  const size_t constellations = Count(all, kConstellation, mark);
  EXPECT_LE(ramps.size(), constellations + 2);
  EXPECT_GE(ramps.size() + 1, constellations);
  EXPECT_NEAR(static_cast<int32_t>(ramps.back().Word(1)), kSourceDbm, 1.5);

  // Four status blocks per constellation while the signal stays decoded.
  size_t last = all.size();
  for (size_t i = all.size(); i-- > mark;)
    if (all[i].Code() == kConstellation) {
      if (last == all.size()) {
        last = i;
        continue;
      }
      size_t status = 0;
      for (size_t k = i; k < last; ++k) status += all[k].Code() == kStatus ? 1 : 0;
      EXPECT_EQ(status, 4u);
      break;
    }
  const auto status = Of(all, kStatus, mark);
  ASSERT_FALSE(status.empty());
  const Message& s = status.back();
  ASSERT_EQ(Words(s), 73u);
  EXPECT_EQ(s.Word(kValidWord), 1u);
  EXPECT_NEAR(s.Float(kPowerWord), kSourceDbm, 1.0);
}

// A base station with both slots active, the second 6 dB under the first;
// then, the scene rewritten, with no active slot: the records keep coming
// with code 3 and their histograms, and both slot powers read -70.
TEST_F(C4fskRxDisplays, DmrSlotCodesAndSlotPowers) {
  size_t mark = Receive("dump_state = on\nkind = dmr tr 450.0 30 both -6\n", 1);
  ASSERT_FALSE(HasFatalFailure());
  auto slotPowers = [](const Message& s) { return std::pair(s.Float(kSlotHighWord), s.Float(kSlotLowWord)); };
  // A block the bench's loss left without both slots (a loaded host) gives a
  // record of code 3 between ones of code 2: wait for a record of both slots
  // with the status that follows it.
  auto settled = [&](const std::vector<Message>& r) {
    const auto status = Of(r, kStatus, mark);
    const auto records = Of(r, kConstellation, mark);
    if (status.empty() || records.size() < 2 || Count(r, kHistogram, mark) != records.size()) return false;
    const auto [high, low] = slotPowers(status.back());
    return records.back().Word(0) == 2u && status.back().Word(kValidWord) == 1 &&
           std::fabs(high - kSourceDbm) < 1.5 && std::fabs(low - (kSourceDbm - 6.0)) < 1.5;
  };
  // The slot timing comes from the frequency stream (FIFO 0) and the slot
  // powers from the envelope stream (FIFO 1), which start together at the
  // switch-on. Words one FIFO loses and the other does not (a loaded host
  // holding the capture back until one of them overflows) leave the envelope
  // that many samples off the slot timing until the next switch-on: each
  // slot's window then takes part of the other slot (26.8 dBm for the 24 dBm
  // slot). After such a loss the receiver is switched on again; a reading
  // that stays wrong while the bench loses nothing fails.
  std::string losses;
  bool ok = false;
  for (int start = 0; start < kLossRestarts && !ok; ++start) {
    std::string before = droppedAtSwitchOn;
    if (start > 0) {
      Do(":c4fsk:rx:state 1,0");
      mark = engine->sim->ReceivedCount();
      before = DroppedWords();
      Do(":c4fsk:rx:state 1,1");
    }
    std::string now = before;
    engine->sim->WaitUntil(
        [&](const std::vector<Message>& r) {
          ok = settled(r);
          if (!ok) now = DroppedWords();
          return ok || now != before;
        },
        kWaitMs);
    losses += " " + before + (now != before ? " -> " + now + ";" : " (held);");
    if (!ok && now == before) break;  // nothing lost, and still not right
  }
  auto all = engine->sim->Received();
  const auto read = Of(all, kStatus, mark);
  const auto [lastHigh, lastLow] = read.empty() ? std::pair(0.0f, 0.0f) : slotPowers(read.back());
  ASSERT_TRUE(ok) << "both slots decoded at their powers (last read " << lastHigh << " and " << lastLow
                  << " dBm); words dropped from FIFOs 0 and 1 per switch-on:" << losses;
  const auto [high, low] = slotPowers(Of(all, kStatus, mark).back());
  EXPECT_NEAR(high, kSourceDbm, 1.5);
  EXPECT_NEAR(low, kSourceDbm - 6.0, 1.5);
  const auto records = Of(all, kConstellation, mark);
  for (const Message& m : records) EXPECT_EQ(Words(m), 289u);
  EXPECT_EQ(records.back().Word(0), 2u);
  EXPECT_EQ(Count(all, kHistogram, mark), records.size());

  SetScene("kind = dmr tr 450.0 30 none\n");
  const size_t none = engine->sim->ReceivedCount();
  auto idle = [&](const std::vector<Message>& r) {
    const auto later = Of(r, kConstellation, none);
    const auto status = Of(r, kStatus, none);
    return !later.empty() && later.back().Word(0) == 3u && !status.empty() &&
           slotPowers(status.back()) == std::pair(-70.0f, -70.0f) && Count(r, kHistogram, none) >= later.size();
  };
  all = WaitPeer(idle, "no active slot");
  const auto later = Of(all, kConstellation, none);
  ASSERT_FALSE(later.empty());
  EXPECT_EQ(later.back().Word(0), 3u);
  EXPECT_EQ(Words(later.back()), 289u);
  const auto status = Of(all, kStatus, none);
  ASSERT_FALSE(status.empty());
  EXPECT_EQ(status.back().Float(kSlotHighWord), -70.0f);
  EXPECT_EQ(status.back().Float(kSlotLowWord), -70.0f);
  EXPECT_EQ(status.back().Word(kValidWord), 0u);
}

// PTC bursts at 16000 symbols/s, 3 dB under the top of scale (where the
// receive level control keeps them), read from FIFO 3 by the reader thread:
// the status block reports the signal decoded at its level, and the record
// carries the burst's symbols.
TEST_F(C4fskRxDisplays, PtcBurstsAreDecodedIntoTheirRecord) {
  // The receive level for the 47 dBm source, applied at the switch-on.
  const size_t mark = Receive("kind = ptc tr 450.0 47 16000\n", 5, {":c4fsk:rx:ptcrate 16000", ":c4fsk:rx:ptc:agc:tos 50"});
  ASSERT_FALSE(HasFatalFailure());
  // A record of a whole burst: I/Q pairs of its symbols (1344 samples at
  // four samples per symbol: at most 336, some taken by the timing pick).
  auto whole = [](const Message& c) {
    bool any = false;
    for (uint32_t i = 0; i < Words(c) && !any; ++i) any = c.Word(i) != 0;
    return any && Words(c) > 2u * 200u;
  };
  auto decoded = [&](const std::vector<Message>& r) {
    bool valid = false;
    for (const Message& s : Of(r, kStatus, mark)) valid = valid || s.Word(kValidWord) == 1u;
    const auto records = Of(r, kConstellation, mark);
    return valid && std::any_of(records.begin(), records.end(), whole);
  };
  const auto all = WaitPeer(decoded, "a decoded burst");
  EXPECT_EQ(Until(":c4fsk:rx:valid?", "1", kWaitMs), "1\n\n# ");
  Message last;
  for (const Message& s : Of(all, kStatus, mark))
    if (s.Word(kValidWord) == 1u) last = s;
  EXPECT_NEAR(last.Float(kPowerWord), 47.0, 1.0);
}

}  // namespace
