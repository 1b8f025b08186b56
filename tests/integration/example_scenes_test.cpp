// The example scenes of scenes/: each runs in the engine with the RCI lines it
// lists ("# rci:" lines, each answered by an empty reply) and reads what it
// says ("# expect: QUERY = VALUE +- TOLERANCE" lines) over TCP, and the files
// it says a run writes ("# writes: PATH" under the run root) are there;
// README lists every one of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/sim/sim_scene.h"
#include "scene_engine_fixture.h"

namespace {

const char* const kScenes[] = {"fm-transmitter.txt", "generator-loop.txt", "p25-transmitter.txt",
                               "dmr-base-station.txt", "ptc-transmitter.txt", "vswr-cable.txt",
                               "audio-loop.txt", "dvm.txt"};

std::string ReadSource(const std::string& relative) {
  std::ifstream in(std::string(KOVA_SOURCE_DIR) + "/" + relative);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Expectation {
  std::string query;
  double value = 0, tolerance = 0;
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
    if (line.rfind("# expect: ", 0) == 0) {
      const std::string rest = line.substr(10);
      const size_t eq = rest.rfind(" = "), pm = rest.rfind(" +- ");
      if (eq == std::string::npos || pm == std::string::npos || pm < eq) {
        ADD_FAILURE() << name << ": malformed expectation " << line;
        continue;
      }
      e.expectations.push_back({rest.substr(0, eq), std::strtod(rest.c_str() + eq + 3, nullptr),
                                std::strtod(rest.c_str() + pm + 4, nullptr)});
    }
  }
  return e;
}

// Every scene in the folder is listed here and in README, and reads clean.
TEST(ExampleScenes, FolderReadmeAndKeysAgree) {
  std::set<std::string> listed(std::begin(kScenes), std::end(kScenes)), found;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(KOVA_SOURCE_DIR) + "/scenes"))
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

class ExampleScene : public SceneEngineTest, public testing::WithParamInterface<const char*> {
 protected:
  // Starts the engine on the scene as a run starts it: the generator's tables
  // in the root, and the peer's start-up requests (the RF board's version,
  // the generator's table load).
  void StartOn(const Example& e) {
    ASSERT_NO_FATAL_FAILURE(Start(e.text, {}, &SeedGeneratorTables));
    ASSERT_TRUE(engine->sim->Send(0x10003F, {1, 1000}));
    ASSERT_TRUE(engine->sim->Send(0x2016));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Q(":gen:debug:cal:freq? 0") == "0\n\n# " && std::chrono::steady_clock::now() < deadline) {
    }
    ASSERT_NE(Q(":gen:debug:cal:freq? 0"), "0\n\n# ") << "the generator's tables did not load";
  }
  // The query's number once it is within the tolerance, else the last one.
  double Settled(const Expectation& x) {
    double v = NAN;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    do {
      const std::string answer = Q(x.query);
      v = answer.size() > 4 ? std::strtod(answer.c_str(), nullptr) : NAN;
      if (std::fabs(v - x.value) <= x.tolerance) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return v;
  }
};

TEST_P(ExampleScene, ItsLinesReadWhatItSays) {
  const Example e = Load(GetParam());
  ASSERT_FALSE(e.lines.empty());
  ASSERT_NO_FATAL_FAILURE(StartOn(e));
  for (const std::string& line : e.lines) Do(line);
  for (const Expectation& x : e.expectations)
    EXPECT_NEAR(Settled(x), x.value, x.tolerance) << x.query << "\n" << engine->BenchState();
  for (const std::string& path : e.writes)
    EXPECT_TRUE(std::filesystem::is_regular_file(engine->Root() + path)) << path << " was not written";
}

INSTANTIATE_TEST_SUITE_P(Scenes, ExampleScene, testing::ValuesIn(kScenes),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           name = name.substr(0, name.find('.'));
                           name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                           return name;
                         });

}  // namespace
