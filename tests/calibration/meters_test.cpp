// The reference meters: the external SCPI meter through the peer and the
// internal meter on a service's reading.
#include <future>
#include <limits>
#include <string>

#include "cal_fixture.h"
#include "calibration/ext_power_meter.h"

namespace caltest {
namespace {

TEST(ExtPowerMeterParse, FirstLineOfUsableMagnitude) {
  const std::string longReply = std::string(250, '0') + "\n-12.3456789";  // the number starts at 251
  const struct {
    std::string reply;
    bool found;
    double value;
  } cases[] = {
      {"0.0005\n-12.34", true, -12.34},
      {"0.000", false, 0},
      {"\n\nabc\n+1.500000E+01\n7", true, 15.0},
      {"-0.001\n5", true, -0.001},
      {"nan\ninf\n-3.5", true, -3.5},
      {longReply, true, -12.0},  // cut after 255 characters: "-12."
  };
  for (const auto& c : cases) {
    EXTPOWERMETER meter;
    EXPECT_EQ(meter.ParseReply(c.reply.data(), c.reply.size()), c.found) << c.reply;
    if (c.found) {
      EXPECT_DOUBLE_EQ(meter.LastReading(), c.value) << c.reply;
    }
  }
}

class ExtPowerMeter : public CalFixture {
 protected:
  std::vector<std::string> ScpiLines(size_t from) {
    EXPECT_TRUE(bustest::PeerSync(*sim_, kMarker));
    std::vector<std::string> out;
    auto received = sim_->Received();
    for (size_t i = from; i < received.size(); ++i)
      if (received[i].Code() == 0x800042) out.push_back(received[i].Text());
    return out;
  }
  std::vector<uint32_t> Codes(size_t from, const std::set<uint32_t>& codes) {
    std::vector<uint32_t> out;
    for (const Call& c : Peer(from, codes)) out.push_back(c.code);
    return out;
  }
};

TEST_F(ExtPowerMeter, OpenSetsTheMeterUpAndReadsReplies) {
  EXTPOWERMETER meter;
  // The peer's meter answers each read with two lines.
  sim_->SetAnswer(0x800042, [](peersim::PeerSimulator& s, const peersim::Message& m) {
    if (m.Text() == "read1?\r\n") s.SendText(0x800043, {0}, "0.0005\n-12.34\n");
  });
  size_t from = sim_->ReceivedCount();
  bustest::ClearRecordedWaits();
  meter.Open();
  EXPECT_EQ(meter.PortState(), EXTPOWERMETER::kOpen);
  const std::vector<std::string> setup = {"*rst\r\n",          "*cls\r\n",
                                          "*ese 1\r\n",        "*sre 32\r\n",
                                          "unit1:pow dBm\r\n", "sens1:aver on\r\n",
                                          "sens1:aver:coun:auto on\r\n", "conf1:scal:pow:ac DEF\r\n"};
  EXPECT_EQ(ScpiLines(from), setup);
  EXPECT_EQ(Codes(from, {0x800040, 0x800042}).front(), 0x800040u);
  EXPECT_EQ(bustest::RecordedWaits(),
            (std::vector<uint64_t>{1000000, 2000000, 100000, 100000, 100000, 100000, 100000, 2000000}));

  EXPECT_DOUBLE_EQ(meter.Read(), -12.34);

  // Open again: no claim of the port, straight to the set-up.
  from = sim_->ReceivedCount();
  meter.Open();
  EXPECT_EQ(Codes(from, {0x800040}), std::vector<uint32_t>{});
  EXPECT_EQ(ScpiLines(from), setup);

  from = sim_->ReceivedCount();
  meter.SetFreq(146.5);
  meter.SetAverage(50);
  EXPECT_EQ(ScpiLines(from), (std::vector<std::string>{"sens1:freq 146.500000MHz\r\n", "sens1:aver on\r\n",
                                                        "sens1:aver:coun:auto off\r\n", "sens1:aver:coun  50\r\n"}));

  // The reply text is read within the message, terminated or not.
  sim_->SetAnswer(0x800042, [](peersim::PeerSimulator& s, const peersim::Message& m) {
    if (m.Text() != "read1?\r\n") return;
    s.Send(0x800043, {});                               // no leading word: ignored
    s.Send(0x800043, {0, 0x2D31322Eu, 0x35303030u});    // "-12.5000" without a terminator
  });
  EXPECT_DOUBLE_EQ(meter.Read(), -12.5);

  from = sim_->ReceivedCount();
  meter.Close();
  EXPECT_EQ(meter.PortState(), EXTPOWERMETER::kClosed);
  EXPECT_EQ(Codes(from, {0x800041}), std::vector<uint32_t>{0x800041u});
}

TEST_F(ExtPowerMeter, ASilentOrClosedMeterGivesNoReadingAfterTheBound) {
  SetReferenceReadingTimeoutMs(100);
  EXTPOWERMETER meter;
  sim_->SetAnswer(0x800042, [](peersim::PeerSimulator& s, const peersim::Message& m) {
    if (m.Text() == "read1?\r\n") s.SendText(0x800043, {0}, "0.000\n");
  });
  meter.Open();
  EXPECT_TRUE(std::isnan(meter.Read())) << "a reply without a usable number";
  meter.Close();
  sim_->SetAnswer(0x800042, [](peersim::PeerSimulator& s, const peersim::Message& m) {
    if (m.Text() == "read1?\r\n") s.SendText(0x800043, {0}, "-20.0\n");
  });
  EXPECT_TRUE(std::isnan(meter.Read())) << "closed: replies are not taken";
}

class InternalMeter : public CalFixture {};

TEST_F(InternalMeter, WaitNewReadingTakesOnlyAReadingPublishedAfterTheCall) {
  INTERNAL_METER meter(0x202, 0, 0x3FFFFFFF, 3, 0x202);
  ASSERT_TRUE(sim_->Send(0x202, {Bits(-50.0f)}));
  ASSERT_TRUE(sim_->Send(0x202, {Bits(-51.0f)}));
  ASSERT_TRUE(Eventually([&] { return meter.LastReading() == -51.0f; }));
  float r = 0.0f;
  EXPECT_EQ(meter.WaitNewReadingFor(50, &r), -1) << "both earlier readings are discarded";

  auto third = std::async(std::launch::async, [&] { return meter.WaitNewReading(); });
  // The waiter drains before it waits: the third reading is published until it is taken.
  while (third.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
    ASSERT_TRUE(sim_->Send(0x202, {Bits(-52.0f)}));
  EXPECT_EQ(third.get(), -52.0f);
  // The copies the loop sent after the one taken are still arriving: take them all.
  for (int i = 0; i < 100 && meter.WaitNewReadingFor(200, &r) == 0; ++i) {
  }

  // Not a number: dropped, nothing to wait for.
  ASSERT_TRUE(sim_->Send(0x202, {Bits(std::numeric_limits<float>::quiet_NaN())}));
  SetReferenceReadingTimeoutMs(200);
  EXPECT_TRUE(std::isnan(meter.WaitReading()));
  EXPECT_EQ(meter.LastReading(), -52.0f);
}

}  // namespace
}  // namespace caltest
