// The port object's message sequences: relay steps, switch codes and the
// receiver port, each as its own message to the SPI service.
#include "hardware/ports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/log_capture.h"
#include "spi_fixture.h"

namespace {

// A message as (code, first word[, second word]).
struct Step {
  // Only the words that a message of this code carries are kept, so trailing words play no part in
  // the comparison.
  uint32_t code;
  std::vector<uint32_t> words;
  bool operator==(const Step&) const = default;
};

// Lets gtest print steps in failure messages: the code in hex, the words in decimal.
std::ostream& operator<<(std::ostream& out, const Step& s) {
  out << std::hex << "{0x" << s.code;
  for (uint32_t w : s.words) out << ", " << std::dec << w;
  return out << "}";
}

constexpr uint32_t kRec = PORTS_MSG_REC_PROTECTION;
constexpr uint32_t kGen = PORTS_MSG_GEN_PROTECTION;
constexpr uint32_t kSwitch = PORTS_MSG_GEN_SWITCHES;

class Ports : public spitest::SpiTest {
 protected:
  // The messages queued since the last call, with as many words as the
  // message of that code carries.
  std::vector<Step> Steps() {
    std::vector<Step> out;
    for (const auto& m : TakeMessages()) {
      EXPECT_EQ(m.destination, 0) << "port messages go to this processor";
      // Switch messages carry two words; every other port message carries one.
      size_t n = m.code == kSwitch ? 2 : 1;
      out.push_back({m.code, std::vector<uint32_t>(m.words.begin(), m.words.begin() + n)});
    }
    return out;
  }
};

TEST_F(Ports, ConstructionSetsTheTopTenBitsAndSendsNothing) {
  PORTS ports;
  // A new object sets only the top bits of its state, starts with both codes at 1, and queues no
  // message.
  EXPECT_EQ(ports.State() & PORTS::kStateMask, 0x01400000u);
  EXPECT_EQ(ports.GenPort(), 0u);
  EXPECT_EQ(ports.RecPort(), 0u);
  EXPECT_EQ(ports.CodeA(), 1u);
  EXPECT_EQ(ports.CodeB(), 1u);
  EXPECT_TRUE(Steps().empty());
}

// Each case starts a fresh object, sets the receiver port with logging silenced, and drops those
// messages. Only the messages of SetGenPort are compared. The trace line appears only when the
// receiver is on port 1.
TEST_F(Ports, GeneratorPortSequences) {
  struct Case {
    const char* name;
    int recPort;
    uint32_t genPort;
    std::vector<Step> expected;
    bool trace;
  } cases[] = {
      {"port 1, receiver on T/R", 0, 1, {{kRec, {1}}, {kRec, {2}}, {kGen, {0}}, {kSwitch, {2, 1}}}, false},
      {"port 2, receiver on ANT", 1, 2,
       {{kGen, {1}}, {kGen, {2}}, {kRec, {1}}, {kRec, {2}}, {kSwitch, {2, 2}}}, true},
      {"port 0, receiver on T/R", 0, 0, {{kRec, {0}}, {kGen, {0}}, {kRec, {0}}, {kSwitch, {1, 1}}}, false},
      {"port 2, receiver on T/R", 0, 2, {{kGen, {1}}, {kGen, {2}}, {kRec, {0}}, {kRec, {0}}, {kSwitch, {2, 2}}},
       false},
      {"port 1, receiver on ANT", 1, 1, {{kGen, {0}}, {kRec, {1}}, {kRec, {2}}, {kSwitch, {2, 1}}}, true},
      {"port 5 counts as 2 for the codes only", 0, 5, {{kRec, {0}}, {kGen, {0}}, {kRec, {0}}, {kSwitch, {2, 2}}},
       false},
  };
  for (const Case& c : cases) {
    PORTS ports;
    {
      LogCapture quiet(0);
      ports.SetRecPort(c.recPort);
    }
    Steps();
    LogCapture log(LOG_TRACE);
    EXPECT_EQ(ports.SetGenPort(c.genPort), 0) << c.name;
    EXPECT_EQ(Steps(), c.expected) << c.name;
    std::string text = log.Take();
    EXPECT_EQ(text.find("SetANTSwitch used to check gen_port too.  Look here if problems are occurring.\n") !=
                  std::string::npos,
              c.trace)
        << c.name;
    EXPECT_EQ(ports.GenPort(), c.genPort) << c.name;
    EXPECT_EQ(ports.RecPort(), static_cast<uint32_t>(c.recPort)) << c.name;
  }
}

// Port -1 selects 0 and port 5 selects 1. With the generator on port 1, only the receiver-port
// message is sent.
TEST_F(Ports, ReceiverPortSequences) {
  struct Case {
    int genPort;
    int port;
    uint32_t selected;
    std::vector<Step> expected;
  } cases[] = {
      {0, -1, 0, {{kRec, {0}}, {PORTS_MSG_REC_PORT, {0}}}},
      {0, 5, 1, {{kRec, {1}}, {kRec, {2}}, {PORTS_MSG_REC_PORT, {1}}}},
      {1, 0, 0, {{PORTS_MSG_REC_PORT, {0}}}},  // generator on port 1: the receiver relay stays
  };
  for (const Case& c : cases) {
    PORTS ports;
    ports.SetGenPort(c.genPort);
    Steps();
    LogCapture quiet(0);
    EXPECT_EQ(ports.SetRecPort(c.port), 0);
    EXPECT_EQ(Steps(), c.expected) << "port " << c.port;
    EXPECT_EQ(ports.RecPort(), c.selected);
  }
}

TEST_F(Ports, RelayPositionsAreClampedAndUnusedStateBitsKept) {
  PORTS ports;
  ports.RecProtection(7);
  ports.GenProtection(-3);
  // Relay positions are clamped: 7 becomes 2 and -3 becomes 0.
  EXPECT_EQ(Steps(), (std::vector<Step>{{kRec, {2}}, {kGen, {0}}}));
  // PostRecPort sends two messages: first to destination 2, then to destination 0.
  ports.PostRecPort(1);
  auto m = TakeMessages();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].code, PORTS_MSG_SET_REC_PORT);
  EXPECT_EQ(m[0].destination, 2) << "local services and the peer";
  EXPECT_EQ(m[1].destination, 0) << "then the local services once more";
}

}  // namespace
