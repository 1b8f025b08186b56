// The database service on the bus: requests from the peer and from local
// senders, replies under the requester's code, strict order, the completion
// of every save, and run gate 11.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "cal_fixture.h"
#include "framework/command_codes.h"
#include "framework/dispatcher_tool.h"
#include "framework/thread.h"
#include "rci/completion.h"
#include "setup/database_interp.h"
#include "tests/framework/log_capture.h"

namespace {

using namespace std::chrono_literals;

class DatabaseService : public CalStoreFixture {
 protected:
  // Connects the peer simulator before the service exists, so the service's traffic has a link to
  // go out on.
  void SetUp() override {
    CalStoreFixture::SetUp();
    Connect();
    service_ = std::make_unique<DATABASE_INTERP>();
  }
  // Reopens gate 11 in case a test closed it, then resets the need-semaphore globals and the
  // need-semaphore timeout before the fixture tears down.
  void TearDown() override {
    thread_control_state(GATE_DATABASE_INTERP, 1);
    service_.reset();
    g_NeedSemArmed = false;
    g_NeedSemId = 0;
    InitNeedSemSem();
    SetNeedSemTimeoutMs(kDefaultNeedSemTimeoutMs);
    CalStoreFixture::TearDown();
  }
  // Waits until the service has handled everything sent before: a recall of
  // table 4 answers under a code of its own.
  void Sync() {
    // The static counter gives every Sync in the process a fresh reply code, so an earlier sync
    // reply can never satisfy a later wait.
    static uint32_t marker = 0x2100;
    Spit(CalTableDataPath(4), "1\n");
    uint32_t code = ++marker;
    size_t from = sim_->ReceivedCount();
    ASSERT_TRUE(sim_->Send(cmd::DATABASE_RECALL, {4, code}));
    // The service handles requests in order, so this reply arrives only after every earlier
    // request has been handled.
    ASSERT_TRUE(sim_->WaitFor(code, 5000, from).has_value());
  }
  std::unique_ptr<DATABASE_INTERP> service_;
};

// Within one batch, a recall queued after a save must see the records that save just wrote, in
// both rounds.
TEST_F(DatabaseService, RecallQueuedBehindASaveReturnsTheNewRecords) {
  EXPECT_EQ(g_Database != nullptr, true);
  for (float v : {1.25f, -7.5f}) {
    SCOPED_TRACE(v);
    size_t from = sim_->ReceivedCount();
    ASSERT_TRUE(sim_->Send(cmd::DATABASE_BATCH_BEGIN));
    ASSERT_TRUE(sim_->Send(cmd::DATABASE_SAVE, {12, 2, Bits(v), Bits(2 * v), Bits(3 * v), Bits(4 * v)}));
    ASSERT_TRUE(sim_->Send(cmd::DATABASE_RECALL, {12, 0x400015}));
    ASSERT_TRUE(sim_->Send(cmd::DATABASE_BATCH_END));
    auto reply = sim_->WaitFor(0x400015, 5000, from);
    ASSERT_TRUE(reply.has_value());
    // Two records of two words plus the count make 5 payload words, and 4 header words give 9.
    EXPECT_EQ(reply->Length(), 9u);
    std::vector<uint32_t> words{2, Bits(v), Bits(2 * v), Bits(3 * v), Bits(4 * v)};
    for (uint32_t i = 0; i < words.size(); ++i) EXPECT_EQ(reply->Word(i), words[i]) << i;
  }
}

TEST_F(DatabaseService, LocalRequesterGetsItsReplyLocallyAndThePeerTheSaveDate) {
  // Catches the two codes sent to local receivers, so the local reply can be observed without the
  // peer.
  Catcher local({0x800D, 0x2013});
  DISPATCHERTOOL tool(DEST_LOCAL);
  const float records[2][3] = {{1.5f, -20.0f, 3.0f}, {2.0f, 0.25f, -1.0f}};
  ASSERT_EQ(tool.SendMsg_1int_2uint_1vptr(cmd::DATABASE_SAVE, 8, 2, 12, records), 0);
  ASSERT_EQ(tool.SendMsg_2uint(cmd::DATABASE_RECALL, 8, 0x800D), 0);
  // The due date as the setup service sends it: the day as the count word.
  ASSERT_EQ(tool.SendMsg_4uint(cmd::DATABASE_SAVE, 15, 5, 9, 2007), 0);
  ASSERT_EQ(tool.SendMsg_2int(cmd::DATABASE_RECALL, 15, 0x10030), 0);

  // The table-8 reply goes only to the local requester. The peer gets the save date and the due
  // text, and the loop below confirms that 0x800D never reached it.
  auto reply = local.WaitFor(0x800D, 5000);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->Length(), 11u);
  EXPECT_EQ(reply->Destination(), DEST_LOCAL);
  EXPECT_EQ(reply->Word(0), 2u);
  EXPECT_EQ(reply->Word(2), Bits(-20.0f));
  EXPECT_EQ(reply->Word(6), Bits(-1.0f));
  EXPECT_EQ(Slurp(CalTableDataPath(8)), Golden("table_08.txt"));

  auto due = sim_->WaitFor(0x10030, 5000);
  ASSERT_TRUE(due.has_value());
  EXPECT_EQ(due->Text(0), "05-Sept-2007");
  EXPECT_EQ(CalDueText(), "05-Sept-2007\n");
  ASSERT_TRUE(sim_->WaitFor(kCalSaveDateCode, 5000).has_value());
  for (const auto& m : sim_->Received()) EXPECT_NE(m.Code(), 0x800Du) << "a local-only reply reached the peer";
}

// The two batch markers produce no error, while both unknown codes are logged. Each request too
// short to name its table is logged and answered with nothing.
TEST_F(DatabaseService, BatchMarkersDoNothingOtherCodesAndShortRequestsAreReported) {
  LogCapture log(LOG_ERROR);
  size_t from = sim_->ReceivedCount();
  ASSERT_TRUE(sim_->Send(cmd::DATABASE_BATCH_BEGIN));
  ASSERT_TRUE(sim_->Send(cmd::DATABASE_BATCH_END));
  ASSERT_TRUE(sim_->Send(0x20000005, {1, 2}));
  ASSERT_TRUE(sim_->Send(0x200000FF));
  ASSERT_TRUE(sim_->Send(cmd::DATABASE_RECALL, {4}));  // no reply code
  ASSERT_TRUE(sim_->Send(cmd::DATABASE_SAVE));          // no table number
  Sync();
  std::string out = log.Take();
  EXPECT_NE(out.find("DATABASE_INTERP_CALLBACK::CmdTask err: no such command 20000005 \n"), std::string::npos);
  EXPECT_NE(out.find("DATABASE_INTERP_CALLBACK::CmdTask err: no such command 200000FF \n"), std::string::npos);
  EXPECT_NE(out.find("recall without table and reply code"), std::string::npos);
  EXPECT_NE(out.find("save without a table number"), std::string::npos);
  EXPECT_EQ(out.find("no such command 20000003"), std::string::npos);
  EXPECT_EQ(out.find("no such command 20000004"), std::string::npos);
  // One message arrived in all: the reply to the sync recall.
  EXPECT_EQ(sim_->ReceivedCount(), from + 1) << "only the reply of the sync recall";
}

// A completion is posted for every save request: a valid one, an unknown table, a failed write,
// and a request too short. A missed post would make WaitNeedSem time out.
TEST_F(DatabaseService, EverySaveRequestPostsItsCompletion) {
  SetNeedSemTimeoutMs(5000);
  Spit(CalTableDataPath(4), "77\n");
  struct Case {
    const char* what;
    std::vector<uint32_t> words;
    bool failWrite;
  } cases[] = {
      {"a table that exists", {4, 1, 99}, false},
      {"no such table", {0, 1, 99}, false},
      {"a write that fails", {4, 1, 55}, true},
      {"a request too short for its table", {4, 1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::SetReplaceFaultHookForTest(
        [fail = c.failWrite](const char* step, const std::string&) { return fail && std::strcmp(step, "write") == 0; });
    // Arms the wait for this save's completion before sending, so a completion that arrives at
    // once is not missed.
    needSem(cmd::DATABASE_SAVE);
    ASSERT_TRUE(sim_->Send(cmd::DATABASE_SAVE, c.words));
    EXPECT_EQ(WaitNeedSem(), 0) << "completion of 0x20000001 posted";
    platform::SetReplaceFaultHookForTest(nullptr);
  }
  // Only the first save, of 99, changed the file: the 55 write failed and the short request was
  // refused.
  EXPECT_EQ(Slurp(CalTableDataPath(4)), "99\n") << "the failed and refused saves left the table";
}

// Local senders' requests end with the builders' spare word: a save of only
// (table, count) carries no value, as the same save from the peer does not.
TEST_F(DatabaseService, ShortSavesAreRefusedFromLocalAndPeerSenders) {
  SetNeedSemTimeoutMs(5000);
  Spit(CalTableDataPath(4), "77\n");
  LogCapture log(LOG_ERROR);
  DISPATCHERTOOL tool(DEST_LOCAL);
  // A local two-word save arrives with the builder's spare word, three words in all, and is still
  // refused. Table 4 needs 4 record bytes.
  needSem(cmd::DATABASE_SAVE);
  ASSERT_EQ(tool.SendMsg_2uint(cmd::DATABASE_SAVE, 4, 1), 0);
  EXPECT_EQ(WaitNeedSem(), 0);
  needSem(cmd::DATABASE_SAVE);
  ASSERT_TRUE(sim_->Send(cmd::DATABASE_SAVE, {4, 1}));
  EXPECT_EQ(WaitNeedSem(), 0);
  EXPECT_EQ(Slurp(CalTableDataPath(4)), "77\n");
  std::string out = log.Take();
  size_t first = out.find("wr_tcxo: the save request carries 0 record bytes, 4 needed; nothing written");
  ASSERT_NE(first, std::string::npos) << out;
  // The second refusal, this time from the peer, logs the same text after the first.
  EXPECT_NE(out.find("carries 0 record bytes", first + 1), std::string::npos) << out;

  needSem(cmd::DATABASE_SAVE);
  ASSERT_EQ(tool.SendMsg_3uint(cmd::DATABASE_SAVE, 4, 1, 99), 0);
  EXPECT_EQ(WaitNeedSem(), 0);
  EXPECT_EQ(Slurp(CalTableDataPath(4)), "99\n");
}

// While gate 11 is closed, both the save and the recall are dropped outright rather than held and
// run once the gate reopens.
TEST_F(DatabaseService, ClosedGateElevenDropsRequests) {
  Spit(CalTableDataPath(4), "5\n");
  thread_control_state(GATE_DATABASE_INTERP, 0);
  size_t from = sim_->ReceivedCount();
  ASSERT_TRUE(sim_->Send(cmd::DATABASE_SAVE, {4, 1, 6}));
  ASSERT_TRUE(sim_->Send(cmd::DATABASE_RECALL, {4, 0x2013}));
  EXPECT_FALSE(sim_->WaitFor(0x2013, 300, from).has_value());
  EXPECT_EQ(Slurp(CalTableDataPath(4)), "5\n");

  thread_control_state(GATE_DATABASE_INTERP, 1);
  ASSERT_TRUE(sim_->Send(cmd::DATABASE_RECALL, {4, 0x2013}));
  auto reply = sim_->WaitFor(0x2013, 5000, from);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->Word(0), 5u) << "the save sent while the gate was closed was dropped";
  // The short wait lets any held reply arrive late. The count stays at one, so the dropped recall
  // never gets answered.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(sim_->ReceivedCount(), from + 1);
}

TEST_F(DatabaseService, TableFileThatIsNoRegularFileIsReportedAndNeverWaitedOn) {
  // A FIFO in the place of a table's file: opening it to read would wait for
  // a writer that never comes, and shutdown would wait on the thread.
  const std::string volume = CalTableDataPath(7);
  ::unlink(volume.c_str());
  // Replaces table 7's file with a FIFO. The service must detect that it is not a regular file and
  // skip the read.
  ASSERT_EQ(::mkfifo(volume.c_str(), 0644), 0);
  // Should the service block anyway, a writer opened here releases it so the
  // test ends with its failures instead of hanging.
  struct ReleaseReader {
    std::string path;
    // An O_RDWR|O_NONBLOCK open of a FIFO does not block on Linux and counts as a writer, which
    // releases a blocked reader.
    ~ReleaseReader() {
      int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
  } release{volume};

  LogCapture log(LOG_ERROR);
  size_t from = sim_->ReceivedCount();
  ASSERT_TRUE(sim_->Send(cmd::DATABASE_RECALL, {7, 0x2202}));
  Sync();
  std::string out = log.Take();
  EXPECT_NE(out.find("DATABASE: " + volume + " is not a regular file; not read"), std::string::npos) << out;
  EXPECT_EQ(sim_->ReceivedCount(), from + 1) << "only the reply of the sync recall";
  struct stat st;
  ASSERT_EQ(::lstat(volume.c_str(), &st), 0);
  // The file still exists as a FIFO, so the missing-table path never replaced it.
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "a missing panel table is recreated, a FIFO is left alone";
}

}  // namespace
