// The modulation service in the engine process: its ":upconverter:" commands
// and peer messages over TCP, and the modulated generator on the virtual
// bench (frequency, FM deviation, AM depth, port level).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "engine_client_fixture.h"
#include "framework/message.h"
#include "platform/platform.h"
#include "platform/sim/sim_bench.h"

namespace {

constexpr const char* kRevision2 = "0x29000010=0x20000000";

class UpconverterEngine : public EngineClientTest {
 protected:
  // Starts the engine on MF I/O board revision 2 with a scene of the given
  // RF board version, seeding the generator's calibration tables when asked.
  void Start(int boardVersion, bool seedGenerator = false) {
    char tmpl[] = "/tmp/kova-upconv-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    sceneDir_ = tmpl;
    const std::string scene = sceneDir_ + "/scene";
    std::ofstream(scene) << "dump_state = on\nboard_version = " << boardVersion << "\n";
    engine = std::make_unique<EngineProcess>(
        std::vector<std::string>{"--sim-preset", kRevision2, "--sim-scene", scene, "--cal-load-timeout-ms", "500"});
    if (seedGenerator) {
      const std::string& root = engine->Root();
      std::string saved = platform::GetSettings().root;
      platform::GetSettings().root = root;
      ASSERT_TRUE(platform::SeedGeneratorCalibration());
      platform::GetSettings().root = saved;
    }
    Launch();
    ASSERT_TRUE(engine->WaitLine("main 47 done rci_init"));
  }
  void TearDown() override {
    EngineClientTest::TearDown();
    if (!sceneDir_.empty()) {
      std::string cmd = "rm -rf '" + sceneDir_ + "'";
      if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << sceneDir_;
    }
  }

  std::string Do(const std::string& line) { return client->Query(line + "\n"); }

  // A number of the bench's state file, NaN when absent.
  double BenchValue(const std::string& key) {
    std::stringstream state(engine->BenchState());
    std::string line;
    const std::string prefix = key + " = ";
    while (std::getline(state, line))
      if (line.rfind(prefix, 0) == 0) return std::strtod(line.c_str() + prefix.size(), nullptr);
    return std::nan("");
  }
  // Waits until the bench's value is within `tolerance` of `want`; the last value.
  double WaitBench(const std::string& key, double want, double tolerance, int timeoutMs = 15000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    double v = BenchValue(key);
    while (!(std::fabs(v - want) <= tolerance) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      v = BenchValue(key);
    }
    return v;
  }

  // Messages of `code` the peer received since `from`.
  std::vector<peersim::Message> PeerOf(uint32_t code, size_t from) {
    std::vector<peersim::Message> out;
    auto received = engine->sim->Received();
    for (size_t i = from; i < received.size(); ++i)
      if (received[i].Code() == code) out.push_back(received[i]);
    return out;
  }

  std::string sceneDir_;
};

TEST_F(UpconverterEngine, CommandsAndMessagesOverTcp) {
  ASSERT_NO_FATAL_FAILURE(Start(1));
  // All 62 rows, in order, right after the audio table's.
  const std::string rows = Do(
      "local t = {} for i, v in ipairs(RciTable) do if string.find(v[1], '^:upconverter:') then t[#t + 1] = v[1] end "
      "end RciResult = #t .. ' ' .. t[1] .. ' ' .. t[10] .. ' ' .. t[40] .. ' ' .. t[62]");
  EXPECT_EQ(rows,
            "62 :upconverter:type :upconverter:mod:type? :upconverter:debug:filterreset "
            ":upconverter:afgenmod:units\n\n# ");

  size_t from = engine->sim->ReceivedCount();
  EXPECT_EQ(Do(":upconverter:mod:group 1, 3"), "\n# ");
  EXPECT_EQ(Q(":upconverter:mod:group?"), "1\n\n# ");
  EXPECT_EQ(Q(":upconverter:mod:type?"), "3\n\n# ");
  auto group = engine->sim->WaitFor(0x40031, 5000, from);
  auto type = engine->sim->WaitFor(0x40033, 5000, from);
  ASSERT_TRUE(group.has_value() && type.has_value());
  EXPECT_EQ(group->Word(0), 1u);
  EXPECT_EQ(type->Word(0), 1u);
  EXPECT_EQ(Do(":upconverter:mod:group 0, 3"), "\n# ");
  EXPECT_EQ(Q(":upconverter:mod:type?"), "3\n\n# ");

  from = engine->sim->ReceivedCount();
  EXPECT_EQ(Do(":upconverter:afgenmod:units 3"), "\n# ");
  EXPECT_EQ(Do(":upconverter:afgenmod:units 2"), "\n# ");
  auto units = engine->sim->WaitFor(0x40036, 5000, from);
  ASSERT_TRUE(units.has_value());
  EXPECT_EQ(units->Word(0), 2u);
  EXPECT_EQ(PeerOf(0x40036, from).size(), 1u);

  from = engine->sim->ReceivedCount();
  EXPECT_EQ(Do(":upconverter:afgenmod:enable 1"), "\n# ");
  ASSERT_TRUE(engine->sim->WaitFor(0x40035, 5000, from).has_value());
  std::vector<uint32_t> order;
  auto received = engine->sim->Received();
  for (size_t i = from; i < received.size(); ++i)
    if (received[i].Code() == 0x40013 || received[i].Code() == 0x40035) order.push_back(received[i].Code());
  EXPECT_EQ(order, (std::vector<uint32_t>{0x40013, 0x40013, 0x40035}));
  EXPECT_EQ(PeerOf(0x40035, from).at(0).Word(0), 1u);

  const std::string coeff = Q(":upconverter:debug:cic:filtercoeff? 5");
  EXPECT_TRUE(std::regex_match(coeff, std::regex("0x[0-9a-f]{8}\n\n# "))) << coeff;

  // A peer message outside the table is released; the service goes on serving.
  ASSERT_TRUE(engine->sim->Send(0x40003, {1}));
  ASSERT_TRUE(engine->sim->Send(0x40002, {0}));
  EXPECT_EQ(Until(":upconverter:type?", "0"), "0\n\n# ");
  // The scale tables refuse an index outside 0..3.
  EXPECT_EQ(Do(":upconverter:debug:micamscalem 4, 1.0"), "\n# ");
  EXPECT_TRUE(engine->WaitLine("UPCONVERTER microphone scale index 4 refused (0..3)"));
}

// The up-converter's CIC settings (2 stages, rate 1600, output select 18)
// live in the node until its route takes the block: the readbacks read the
// registers, so they answer 0 before the route is on and the settings after.
TEST_F(UpconverterEngine, CicReadbacksReadTheRegistersOnceTheRouteHoldsTheBlock) {
  ASSERT_NO_FATAL_FAILURE(Start(1));
  EXPECT_EQ(Q(":upconverter:debug:cic:stages?"), "0\n\n# ") << "no block is held yet";
  EXPECT_EQ(Do(":upconverter:route:enable 1"), "\n# ");
  EXPECT_EQ(Q(":upconverter:debug:cic:stages?"), "2\n\n# ");
  EXPECT_EQ(Q(":upconverter:debug:cic:rate?"), "1600\n\n# ");
  EXPECT_EQ(Q(":upconverter:debug:cic:outsel?"), "18\n\n# ");
}

// The generator at 146.53 MHz through the up-converter's carrier, on both RF
// board versions, then FM and AM from tone generator 1.
class UpconverterBench : public UpconverterEngine, public testing::WithParamInterface<int> {};

TEST_P(UpconverterBench, CarrierDeviationAndDepth) {
  ASSERT_NO_FATAL_FAILURE(Start(GetParam()));
  // The SPI service reads the RF board's version once (as asked at start-up)
  // and the generator tunes by it from then on.
  ASSERT_TRUE(engine->sim->Send(0x10003F, {1, 1000}));
  EXPECT_EQ(Do(":gen:dcpwr 1"), "\n# ");
  EXPECT_EQ(Do(":upconverter:route:enable 1"), "\n# ");
  // The first tuning after start-up tunes.
  EXPECT_EQ(Do(":gen:freq 146.53"), "\n# ");
  EXPECT_TRUE(engine->WaitBenchState("generator_mhz = 146.530000")) << engine->BenchState();
  EXPECT_TRUE(engine->WaitBenchState("generator_on = 1")) << engine->BenchState();

  EXPECT_EQ(Do(":upconverter:type 1"), "\n# ");
  EXPECT_EQ(Do(":upconverter:fgen1:freq 1000"), "\n# ");
  EXPECT_EQ(Do(":upconverter:fgen1:state 1"), "\n# ");
  EXPECT_EQ(Do(":upconverter:fgen1:fm 5"), "\n# ");
  const double deviation = WaitBench("generator_fm_deviation_hz", 5000.0, 100.0);
  EXPECT_NEAR(deviation, 5000.0, 100.0) << engine->BenchState();

  EXPECT_EQ(Do(":upconverter:type 0"), "\n# ");
  EXPECT_EQ(Do(":upconverter:fgen1:am 50"), "\n# ");
  const double depth = WaitBench("generator_am_depth", 50.0, 1.0);
  EXPECT_NEAR(depth, 50.0, 1.0) << engine->BenchState();
  EXPECT_TRUE(engine->WaitBenchState("generator_mhz = 146.530000")) << engine->BenchState();
}

INSTANTIATE_TEST_SUITE_P(BoardVersions, UpconverterBench, testing::Values(0, 1));

}  // namespace

namespace {

// With the up-converter path on, the bench reports the generator's level at
// its T/R port: the servo holds the level ahead of the attenuator at the
// seeded table's target, the attenuator and the digital trim do the rest.
TEST_F(UpconverterEngine, GeneratorPortLevelWithTheChainOn) {
  ASSERT_NO_FATAL_FAILURE(Start(0, true));
  ASSERT_TRUE(engine->sim->Send(0x2016));
  for (int i = 0; i < 500 && Q(":gen:debug:cal:freq? 0") == "0\n\n# "; ++i) {
  }
  ASSERT_NE(Q(":gen:debug:cal:freq? 0"), "0\n\n# ") << "the T/R table did not load";
  EXPECT_EQ(Do(":upconverter:type 0"), "\n# ");
  EXPECT_EQ(Do(":upconverter:route:enable 1"), "\n# ");
  ASSERT_TRUE(engine->sim->Send(0x2002, {0}));
  ASSERT_TRUE(engine->sim->Send(0x2007, {1}));
  EXPECT_EQ(Do(":gen:freq 146.53"), "\n# ");
  ASSERT_TRUE(engine->sim->Send(0x2025, {1}));
  size_t from = engine->sim->ReceivedCount();
  EXPECT_EQ(Do(":gen:lvl:dbm -50"), "\n# ");
  EXPECT_EQ(Do(":gen:debug:lvl:state 1"), "\n# ");
  ASSERT_TRUE(engine->sim->WaitFor(0x2026, 20000, from).has_value()) << "the servo did not lock";
  for (double dbm : {-50.0, -80.0, -110.0}) {
    SCOPED_TRACE(dbm);
    EXPECT_EQ(Do(":gen:lvl:dbm " + std::to_string(dbm)), "\n# ");
    const double level = WaitBench("generator_dbm", dbm, 0.2);
    EXPECT_NEAR(level, dbm, 0.2) << engine->BenchState();
  }
}

}  // namespace
