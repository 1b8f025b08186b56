// Source ids: one-word names of capture handles and source blocks that
// services pass by message, withdrawn with the object they name.
#include "hardware/source_ids.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "hardware/parametric_master.h"
#include "hardware/tdm_audio_blocks.h"
#include "hardware/tdm_dwn_cnvtr.h"
#include "hardware/tdm_fifo_read.h"
#include "hardware/tdm_filter.h"
#include "hardware/tdm_route.h"
#include "hw_fixture.h"
#include "platform/sim/sim_spi.h"
#include "tests/framework/log_capture.h"

namespace {

// Each object gets a nonzero id that a lookup finds only under the kind it was registered with.
// Registering the same object again returns its existing id, null gets 0, and id 0 finds nothing.
TEST(SourceIds, IdsAreNonZeroDistinctAndTyped) {
  SourceIdRegistry r;
  int objects[8];
  std::set<uint32_t> ids;
  for (int& o : objects) {
    uint32_t id = r.Register(SourceKind::CAPTURE, &o);
    EXPECT_NE(id, 0u);
    ids.insert(id);
    EXPECT_EQ(r.Lookup(id, SourceKind::CAPTURE), &o);
    EXPECT_EQ(r.Lookup(id, SourceKind::TDM_NODE), nullptr) << "another kind";
    EXPECT_EQ(r.Register(SourceKind::CAPTURE, &o), id) << "one id per object";
  }
  EXPECT_EQ(ids.size(), 8u);
  EXPECT_EQ(r.Lookup(0, SourceKind::CAPTURE), nullptr);
  EXPECT_EQ(r.Register(SourceKind::CAPTURE, nullptr), 0u);
  EXPECT_EQ(r.Count(), 8u);
}

// A withdrawn id stays dead even after a million register-and-withdraw cycles of the same object.
// Each new id differs from 0 and from the first, and the other registered object keeps its id.
// Count ends at 2: `b` and the last registration of `a`.
TEST(SourceIds, WithdrawnIdFailsAlsoAfterAMillionCycles) {
  SourceIdRegistry r;
  int a = 0, b = 0;
  const uint32_t first = r.Register(SourceKind::TDM_NODE, &a);
  const uint32_t other = r.Register(SourceKind::TDM_NODE, &b);
  ASSERT_TRUE(r.WithdrawObject(&a));
  EXPECT_EQ(r.Lookup(first, SourceKind::TDM_NODE), nullptr);
  EXPECT_FALSE(r.Withdraw(first)) << "already withdrawn";

  std::vector<uint32_t> early;
  uint32_t id = 0;
  for (int i = 0; i < 1000000; ++i) {
    id = r.Register(SourceKind::TDM_NODE, &a);
    ASSERT_NE(id, 0u);
    ASSERT_NE(id, first);
    if (i < 1000) early.push_back(id);
    ASSERT_TRUE(r.Withdraw(id));
  }
  id = r.Register(SourceKind::TDM_NODE, &a);
  EXPECT_EQ(r.Lookup(id, SourceKind::TDM_NODE), &a);
  EXPECT_EQ(r.Lookup(first, SourceKind::TDM_NODE), nullptr);
  for (uint32_t old : early) ASSERT_EQ(r.Lookup(old, SourceKind::TDM_NODE), nullptr) << std::hex << old;
  EXPECT_EQ(r.Lookup(other, SourceKind::TDM_NODE), &b) << "other ids unaffected";
  EXPECT_EQ(r.Count(), 2u);
}

// Words near a real id find nothing: the next number, a flipped bit, its low ten bits, and two
// arbitrary words.
TEST(SourceIds, MadeUpIdsFindNothing) {
  SourceIdRegistry r;
  int a = 0;
  uint32_t id = r.Register(SourceKind::CAPTURE, &a);
  for (uint32_t word : {id + 1, id ^ 0x400u, id & 0x3FFu, 0xFFFFFFFFu, 0xDEADBEEFu})
    EXPECT_EQ(r.Lookup(word, SourceKind::CAPTURE), nullptr) << std::hex << word;
}

// Registering one object past kCapacity gives 0 and logs an error. Withdrawing any object frees a
// place again.
TEST(SourceIds, FullRegistryRefusesWithAPrint) {
  SourceIdRegistry r;
  std::vector<int> objects(SourceIdRegistry::kCapacity + 1);
  for (uint32_t i = 0; i < SourceIdRegistry::kCapacity; ++i)
    ASSERT_NE(r.Register(SourceKind::CAPTURE, &objects[i]), 0u);
  LogCapture log(LOG_ERROR);
  EXPECT_EQ(r.Register(SourceKind::CAPTURE, &objects.back()), 0u);
  EXPECT_NE(log.Take().find("SourceIdRegistry::Register err"), std::string::npos);
  r.WithdrawObject(&objects[0]);
  EXPECT_NE(r.Register(SourceKind::CAPTURE, &objects.back()), 0u);
}

// --- the objects that carry ids ---------------------------------------------------

class SourceObjects : public hwtest::HwTest {
 protected:
  void SetUp() override {
    HwTest::SetUp();
    platform::ResetSimSpi();
    master = std::make_unique<PARAMETRIC_MASTER>();
  }
  void TearDown() override {
    // The master is destroyed before the route's FIFO nodes are disabled.
    master.reset();
    route.Disable();
    platform::ResetSimSpi();
    HwTest::TearDown();
  }
  TDM_FIFO_READ_DEF* Fifo() {
    auto* ddc = route.ManageSet<TDM_DWN_CNVTR_DEF>(0u, 28u);
    auto* fifo = route.ManageSet<TDM_FIFO_READ_DEF>();
    route.Connect(ddc, fifo);
    route.Enable();
    return fifo;
  }
  std::unique_ptr<PARAMETRIC_MASTER> master;
  TDM_ROUTE route;
};

// The id is created by Grabe and withdrawn by Release. A second Grabe of the same FIFO keeps it,
// and the word 0 resolves to no handle without an error.
TEST_F(SourceObjects, CaptureHandleIdLivesFromGrabeToRelease) {
  TDM_FIFO_READ_DEF* fifo = Fifo();
  PARAMETRIC_THREAD* handle = master->Grabe(fifo);
  ASSERT_NE(handle, nullptr);
  const uint32_t id = CaptureSourceId(handle);
  ASSERT_NE(id, 0u);
  EXPECT_EQ(master->Grabe(fifo), handle);
  EXPECT_EQ(CaptureSourceId(handle), id) << "a second Grabe of the FIFO keeps the id";

  PARAMETRIC_THREAD* found = nullptr;
  EXPECT_EQ(CaptureFromWord(id, "TEST", &found), 0);
  EXPECT_EQ(found, handle);
  EXPECT_EQ(CaptureFromWord(0, "TEST", &found), 0) << "0 detaches";
  EXPECT_EQ(found, nullptr);

  ASSERT_EQ(master->Release(handle), 0);
  {
    LogCapture log(LOG_ERROR);
    found = handle;
    // After Release the old id fails: the handle is set to null, and the log names the caller tag
    // passed in.
    EXPECT_EQ(CaptureFromWord(id, "SIGSTRENGTH_INTERP::CmdTask", &found), -1);
    EXPECT_EQ(found, nullptr);
    EXPECT_NE(log.Take().find("SIGSTRENGTH_INTERP::CmdTask err: unknown capture id"), std::string::npos);
  }
  // The same slot bound again gets a new id; the old one stays dead.
  PARAMETRIC_THREAD* again = master->Grabe(fifo);
  ASSERT_EQ(again, handle);
  EXPECT_NE(CaptureSourceId(again), 0u);
  EXPECT_NE(CaptureSourceId(again), id);
  EXPECT_EQ(SourceIds().Lookup(id, SourceKind::CAPTURE), nullptr);

  // The master going away withdraws what is still bound.
  const uint32_t live = CaptureSourceId(again);
  // Destroying the master withdraws the id of every slot still bound.
  master.reset();
  EXPECT_EQ(SourceIds().Lookup(live, SourceKind::CAPTURE), nullptr);
}

TEST_F(SourceObjects, MessageWithAMadeUpIdIsRefused) {
  LogCapture log(LOG_ERROR);
  // An arbitrary non-null value shows that a failed lookup writes null into the handle.
  PARAMETRIC_THREAD* handle = reinterpret_cast<PARAMETRIC_THREAD*>(0x1);
  EXPECT_EQ(CaptureFromWord(0xDEADBEEFu, "DEV_MOD_INTERP", &handle), -1);
  EXPECT_EQ(handle, nullptr);
  TDM_RESOURCES_DEF* node = nullptr;
  EXPECT_EQ(TdmSourceFromWord(0x12345678u, "AFCOUNTER_INTERP", &node), -1);
  EXPECT_EQ(node, nullptr);
  std::string text = log.Take();
  EXPECT_NE(text.find("DEV_MOD_INTERP err: unknown capture id 0xdeadbeef refused"), std::string::npos);
  EXPECT_NE(text.find("AFCOUNTER_INTERP err: unknown source block id 0x12345678 refused"), std::string::npos);
}

// Announcing a node twice returns the same id. The id finds the node only as a TDM node, and
// another route can connect to it by id until the node is deleted.
TEST_F(SourceObjects, SourceBlockIdLivesUntilTheNodeIsDeleted) {
  auto* fgen = route.ManageSet<TDM_FGEN_DEF>();
  const uint32_t id = AnnounceTdmSource(fgen);
  ASSERT_NE(id, 0u);
  EXPECT_EQ(AnnounceTdmSource(fgen), id);
  TDM_RESOURCES_DEF* found = nullptr;
  EXPECT_EQ(TdmSourceFromWord(id, "TEST", &found), 0);
  EXPECT_EQ(found, fgen);
  EXPECT_EQ(SourceIds().Lookup(id, SourceKind::CAPTURE), nullptr) << "a block is no capture";

  // A consumer in another route connects it by id.
  TDM_ROUTE consumer;
  auto* filter = consumer.ManageSet<TDM_FILTER_DEF>();
  EXPECT_EQ(consumer.ConnectSource(id, filter), 0);
  EXPECT_EQ(filter->Input(), fgen);

  route.RemoveAndDelete(fgen);
  {
    LogCapture log(LOG_ERROR);
    EXPECT_EQ(TdmSourceFromWord(id, "TEST", &found), -1);
    EXPECT_EQ(consumer.ConnectSource(id, filter), -1);
    EXPECT_NE(log.Take().find("TDM_ROUTE::ConnectSource err: unknown source id"), std::string::npos);
  }
  // Disconnects the filter so the consumer route is destroyed without a link to the deleted node.
  consumer.Disconnect(nullptr, filter);
}

TEST_F(SourceObjects, RouteGoingAwayWithdrawsItsNodes) {
  uint32_t fgenId, adcId;
  {
    // Destroying a route withdraws the ids of the nodes it holds.
    TDM_ROUTE audio;
    fgenId = AnnounceTdmSource(audio.ManageSet<TDM_FGEN_DEF>());
    adcId = AnnounceTdmSource(audio.ManageSet<TDM_AUD_ADC_DEF, TDM_EXT_AUDIO_IN>());
    ASSERT_NE(SourceIds().Lookup(adcId, SourceKind::TDM_NODE), nullptr);
  }
  EXPECT_EQ(SourceIds().Lookup(fgenId, SourceKind::TDM_NODE), nullptr);
  EXPECT_EQ(SourceIds().Lookup(adcId, SourceKind::TDM_NODE), nullptr);

  // A node taken out of its route and deleted by its owner.
  auto* filter = route.ManageSet<TDM_FILTER_DEF>();
  uint32_t id = AnnounceTdmSource(filter);
  // Remove alone keeps the id; only deleting the node withdraws it.
  route.Remove(filter);
  EXPECT_EQ(SourceIds().Lookup(id, SourceKind::TDM_NODE), filter);
  delete filter;
  EXPECT_EQ(SourceIds().Lookup(id, SourceKind::TDM_NODE), nullptr);
}

// Registrars register and withdraw their own objects while readers look up
// whatever id was published last: a lookup gives the published object or
// null, never another one.
TEST(SourceIdsTsan, ConcurrentRegisterLookupAndRelease) {
  SourceIdRegistry r;
  constexpr int kRegistrars = 3, kObjects = 16, kRounds = 20000;
  struct Published {
    std::atomic<uint32_t> id{0};
    std::atomic<const void*> object{nullptr};
  };
  std::array<std::array<int, kObjects>, kRegistrars> objects{};
  std::array<Published, kRegistrars * kObjects> published;
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};

  std::vector<std::thread> threads;
  for (int t = 0; t < kRegistrars; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        int k = round % kObjects;
        Published& p = published[t * kObjects + k];
        const void* o = &objects[t][k];
        // Even-numbered registrars register captures and odd ones TDM nodes, so both kinds change
        // at once.
        uint32_t id = r.Register(t % 2 == 0 ? SourceKind::CAPTURE : SourceKind::TDM_NODE, o);
        if (id == 0) wrong.fetch_add(1);
        p.object.store(o);
        p.id.store(id);
        // One round in three withdraws by id and the others by object, so both paths run against
        // the readers.
        if (round % 3 == 0) {
          r.Withdraw(id);
        } else {
          r.WithdrawObject(o);
        }
      }
    });
  }
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      unsigned i = static_cast<unsigned>(t);
      while (!done.load()) {
        Published& p = published[i++ % published.size()];
        uint32_t id = p.id.load();
        const void* expected = p.object.load();
        for (SourceKind kind : {SourceKind::CAPTURE, SourceKind::TDM_NODE}) {
          void* o = r.Lookup(id, kind);
          if (o != nullptr && o != expected) wrong.fetch_add(1);
        }
        (void)r.IdOf(expected);
      }
    });
  }
  for (int t = 0; t < kRegistrars; ++t) threads[t].join();
  // Readers are stopped only after every registrar has joined.
  done.store(true);
  for (size_t t = kRegistrars; t < threads.size(); ++t) threads[t].join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(r.Count(), 0u);
}

}  // namespace
