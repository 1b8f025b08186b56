// The example scenes of scenes/: each runs in the engine with the RCI lines it
// lists ("# rci:" lines, each answered by an empty reply) and reads what it
// says over TCP ("# expect: QUERY = VALUE +- TOLERANCE" lines; "# expect peak:
// QUERY FIRST..LAST = INDEX +- TOLERANCE" for the index of the largest of
// "QUERY i" over i = FIRST..LAST, as on a trace; "# expect packets: PATH =
// COUNT +- TOLERANCE" for the packets a playback file under the run root
// holds), and the files it says a run writes ("# writes: PATH" under the run
// root) are there; README lists every
// one of them. Each starts on a factory-calibrated root with the peer
// simulator playing the peer's start-up, as scripts/run starts a run, and
// runs twice: its lines sent as soon as the instrument is ready, and 3 s
// later. A reading must reach the scene's truth and stay there.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "build_paths.h"
#include "platform/sim/sim_scene.h"
#include "run_start_fixture.h"

namespace {

const char* const kScenes[] = {"fm-transmitter.txt", "generator-loop.txt", "p25-transmitter.txt",
                               "dmr-base-station.txt", "ptc-transmitter.txt", "vswr-cable.txt",
                               "audio-loop.txt", "dvm.txt"};

std::string ReadSource(const std::string& relative) {
  std::ifstream in(std::string(build_paths::kSourceDir) + "/" + relative);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Expectation {
  std::string query;
  double value = 0, tolerance = 0;
  bool peak = false;  // the index of the largest "query i" over first..last
  bool packets = false;  // the packets of the playback file at the path `query`
  int first = 0, last = -1;
};

struct Example {
  std::string text;
  std::vector<std::string> lines;
  std::vector<Expectation> expectations;
  std::vector<std::string> writes;
};

Example Load(const std::string& name) {
  Example e;
  e.text = ReadSource("scenes/" + name);
  std::istringstream in(e.text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("# rci: ", 0) == 0) e.lines.push_back(line.substr(7));
    if (line.rfind("# writes: ", 0) == 0) e.writes.push_back(line.substr(10));
    const bool peak = line.rfind("# expect peak: ", 0) == 0;
    const bool packets = line.rfind("# expect packets: ", 0) == 0;
    if (peak || packets || line.rfind("# expect: ", 0) == 0) {
      std::string rest = line.substr(peak ? 15 : packets ? 18 : 10);
      const size_t eq = rest.rfind(" = "), pm = rest.rfind(" +- ");
      if (eq == std::string::npos || pm == std::string::npos || pm < eq) {
        ADD_FAILURE() << name << ": malformed expectation " << line;
        continue;
      }
      Expectation x;
      x.query = rest.substr(0, eq);
      x.value = std::strtod(rest.c_str() + eq + 3, nullptr);
      x.tolerance = std::strtod(rest.c_str() + pm + 4, nullptr);
      x.packets = packets;
      if (peak) {
        const size_t space = x.query.rfind(' '), dots = x.query.find("..", space == std::string::npos ? 0 : space);
        if (space == std::string::npos || dots == std::string::npos) {
          ADD_FAILURE() << name << ": a peak expectation without its index range: " << line;
          continue;
        }
        x.peak = true;
        x.first = std::atoi(x.query.c_str() + space + 1);
        x.last = std::atoi(x.query.c_str() + dots + 2);
        x.query.resize(space);
      }
      e.expectations.push_back(x);
    }
  }
  return e;
}

// Every scene in the folder is listed here and in README, and reads clean.
TEST(ExampleScenes, FolderReadmeAndKeysAgree) {
  std::set<std::string> listed(std::begin(kScenes), std::end(kScenes)), found;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(build_paths::kSourceDir) + "/scenes"))
    if (entry.path().extension() == ".txt") found.insert(entry.path().filename().string());
  EXPECT_EQ(found, listed);
  const std::string readme = ReadSource("README.md");
  for (const char* name : kScenes) {
    EXPECT_NE(readme.find(std::string("scenes/") + name), std::string::npos) << name << " is not in README";
    std::vector<std::string> problems;
    platform::ParseSimScene(Load(name).text, &problems);
    EXPECT_TRUE(problems.empty()) << name << ": " << ::testing::PrintToString(problems);
  }
}

struct ExampleRun {
  const char* scene;
  int delaySeconds;  // between the instrument's ready and the scene's lines
};
void PrintTo(const ExampleRun& run, std::ostream* out) { *out << run.scene << " after " << run.delaySeconds << " s"; }

class ExampleScene : public RunStartTest, public testing::WithParamInterface<ExampleRun> {
 protected:
  double Number(const std::string& query) {
    const std::string answer = Q(query);
    return answer.size() > 4 ? std::strtod(answer.c_str(), nullptr) : NAN;
  }
  // The index of the largest "query i" over the expectation's range.
  double PeakIndex(const Expectation& x) {
    int best = -1;
    double largest = -INFINITY;
    for (int i = x.first; i <= x.last; ++i) {
      const double v = Number(x.query + " " + std::to_string(i));
      if (v > largest) largest = v, best = i;
    }
    return best;
  }
  // The packet count of a playback file under the run root (big-endian: the
  // count, the largest packet size, then each packet's length and bytes);
  // NAN when the file is missing or its records are not all there.
  double StoredPackets(const std::string& path) {
    std::ifstream in(engine->Root() + path, std::ios::binary);
    auto word = [&in](uint32_t* v) {
      unsigned char b[4];
      if (!in.read(reinterpret_cast<char*>(b), 4)) return false;
      *v = static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 | b[3];
      return true;
    };
    uint32_t count = 0, largest = 0;
    if (!word(&count) || !word(&largest)) return NAN;
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t length = 0;
      if (!word(&length) || length > largest || !in.ignore(length) || in.gcount() != static_cast<std::streamsize>(length))
        return NAN;
    }
    return in.peek() == std::ifstream::traits_type::eof() ? count : NAN;
  }
  // The query's number (or peak index, or packet count) once it is within the tolerance, else the last one.
  double Settled(const Expectation& x) {
    double v = NAN;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    do {
      v = x.peak ? PeakIndex(x) : x.packets ? StoredPackets(x.query) : Number(x.query);
      if (std::fabs(v - x.value) <= x.tolerance) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return v;
  }
};

TEST_P(ExampleScene, ItsLinesReadWhatItSays) {
  const Example e = Load(GetParam().scene);
  ASSERT_FALSE(e.lines.empty());
  // The bench's state (printed with a failure) says what it sent and whether it stalled.
  ASSERT_NO_FATAL_FAILURE(StartAsRun(e.text + "\ndump_state = on\n"));
  std::this_thread::sleep_for(std::chrono::seconds(GetParam().delaySeconds));
  for (const std::string& line : e.lines) Do(line);
  for (const Expectation& x : e.expectations) {
    EXPECT_NEAR(Settled(x), x.value, x.tolerance) << x.query << "\n" << engine->BenchState();
    // Once there a reading stays: one that only passes by is no measurement.
    // It is read again 1 s and 2 s later, past the receiver's acquisition
    // (a digital receiver's validity follows a 10-block fidelity average that
    // may cross its threshold twice while the first blocks leave it).
    // A command that acts, such as a record's start, runs once.
    const bool query = x.query.substr(0, x.query.find(' ')).back() == '?';
    for (int again = 0; query && again < 2; ++again) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      EXPECT_NEAR(x.peak ? PeakIndex(x) : Number(x.query), x.value, x.tolerance)
          << x.query << " again (" << again + 1 << ")\n" << engine->BenchState();
    }
  }
  for (const std::string& path : e.writes)
    EXPECT_TRUE(std::filesystem::is_regular_file(engine->Root() + path)) << path << " was not written";
}

std::vector<ExampleRun> Runs() {
  std::vector<ExampleRun> runs;
  for (const char* scene : kScenes)
    for (int delay : {0, 3}) runs.push_back({scene, delay});
  return runs;
}

INSTANTIATE_TEST_SUITE_P(Scenes, ExampleScene, testing::ValuesIn(Runs()),
                         [](const testing::TestParamInfo<ExampleRun>& info) {
                           std::string name = info.param.scene;
                           name = name.substr(0, name.find('.'));
                           name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                           return name + (info.param.delaySeconds == 0 ? "AtReady" : "ThreeSecondsLater");
                         });

}  // namespace
