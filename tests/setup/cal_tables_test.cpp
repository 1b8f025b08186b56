// The table files of the calibration store: what each kind writes (golden
// files), what its recall sends, and how missing, malformed and oversized
// files and failing writes are handled. DATABASE is called directly; its
// replies wait in the send queue of a bus client whose link is not up.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include "cal_fixture.h"
#include "framework/command_codes.h"
#include "tests/framework/log_capture.h"

namespace {

struct Expect {
  uint32_t code;
  uint8_t destination;
  uint32_t length;               // header length field, in words
  std::vector<uint32_t> payload;  // empty: not compared
  std::string text = "";          // a text payload, when not empty
};

class CalTables : public CalStoreFixture {
 protected:
  void SetUp() override {
    CalStoreFixture::SetUp();
    db_ = std::make_unique<DATABASE>();
  }
  void TearDown() override {
    Taken();
    db_.reset();
    CalStoreFixture::TearDown();
  }

  // Converts the records to big-endian bytes, as they travel on the bus, and passes the byte
  // count. A count larger than the carried records is left for DATABASE to detect.
  void Save(int table, int count, const std::vector<uint32_t>& records) {
    std::vector<uint8_t> bytes = BigEndian(records);
    db_->Save(table, count, bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  // Calls DATABASE directly, so the replies only land in the send queue; they are drained and
  // returned in the order they were queued.
  std::vector<peersim::Message> Recall(int table, uint32_t replyCode) {
    db_->Recall(table, replyCode);
    return Taken();
  }
  // Every message queued so far, in order; the buffers go back to the pool.
  std::vector<peersim::Message> Taken() {
    std::vector<peersim::Message> out;
    while (DispatcherMessage* m = g_Dispatcher->TakeQueuedForTest()) {
      peersim::Message copy;
      copy.raw.assign(MsgBytes(m), MsgBytes(m) + 4 * MsgLength(m));
      out.push_back(copy);
      g_Dispatcher->dispatcher_client_free(m);
    }
    return out;
  }
  // Compares count, code, destination and the length field against the raw size. It then compares
  // payload words only as far as the expected payload goes, and the text only when one is
  // expected.
  static void ExpectMessages(const std::vector<peersim::Message>& got, const std::vector<Expect>& want,
                             const std::string& what) {
    // ASSERT stops here on a count mismatch, so the loop below never indexes past the shorter
    // list.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < want.size(); ++i) {
      SCOPED_TRACE(what + " message " + std::to_string(i));
      EXPECT_EQ(got[i].Code(), want[i].code);
      EXPECT_EQ(got[i].Destination(), want[i].destination);
      EXPECT_EQ(got[i].Length(), want[i].length);
      EXPECT_EQ(got[i].raw.size(), 4u * want[i].length);
      for (size_t w = 0; w < want[i].payload.size(); ++w)
        EXPECT_EQ(got[i].Word(static_cast<uint32_t>(w)), want[i].payload[w]) << "payload word " << w;
      if (!want[i].text.empty()) {
        EXPECT_EQ(got[i].Text(0), want[i].text);
      }
    }
  }
  // The statistics file must be exactly three lines: a date, a time and the count. Any extra text
  // makes regex_match fail.
  static void ExpectStatistics(int table, int count) {
    std::string text = Slurp(CalTableStatisticsPath(table));
    std::regex form("Date \\d{4}/\\d{2}/\\d{2}\nTime \\d{2}:\\d{2}:\\d{2}\nCount " + std::to_string(count) + "\n");
    EXPECT_TRUE(std::regex_match(text, form)) << "table " << table << " statistics:\n" << text;
  }

  std::unique_ptr<DATABASE> db_;
};

constexpr uint32_t U(int v) { return static_cast<uint32_t>(v); }

// One case per content kind: the save, the file it leaves, the statistics
// count, and what a recall sends.
struct KindCase {
  int table;
  int count;
  std::vector<uint32_t> records;
  const char* golden;
  int statisticsCount;
  uint32_t replyCode;
  std::vector<Expect> replies;
};

// Each case saves, compares the file with its golden copy, checks the statistics count, checks
// that nothing is queued, and checks the recall. Tables share one fixture, so the cases run in
// sequence on one store.
TEST_F(CalTables, EveryKindWritesItsFileByteExactAndRecallsUnderItsCode) {
  const KindCase cases[] = {
      {1, 2, {Bits(1.5f), 10, U(-3), Bits(-2.25f), 0, 7}, "table_01.txt", 2, 0x2010,
       {{0x2010, DEST_BOTH, 11, {2, Bits(1.5f), 10, U(-3), Bits(-2.25f), 0, 7}}}},
      {4, 1, {2048}, "table_04.txt", 1, 0x2013, {{0x2013, DEST_BOTH, 5, {2048}}}},
      // The statistics of table 5 count the backlight value last read.
      {5, 1, {700}, "table_05.txt", kInitialBacklight, 0x100E1, {{0x100E1, DEST_BOTH, 6, {700, 0}}}},
      // Table 7 always answers with its own code.
      {7, 1, {42}, "table_07.txt", 1, 0x12345, {{kCalVolumeReplyCode, DEST_BOTH, 6, {42, 0}}}},
      {8, 2, {Bits(1.5f), Bits(-20.0f), Bits(3.0f), Bits(2.0f), Bits(0.25f), Bits(-1.0f)}, "table_08.txt", 2, 0x800D,
       {{0x800D, DEST_LOCAL, 11, {2, Bits(1.5f), Bits(-20.0f), Bits(3.0f), Bits(2.0f), Bits(0.25f), Bits(-1.0f)}},
        {kCalSaveDateCode, DEST_PEER, 11, {}}}},
      {12, 1, {Bits(0.5f), Bits(-1.75f)}, "table_12.txt", 1, 0x400015,
       {{0x400015, DEST_BOTH, 7, {1, Bits(0.5f), Bits(-1.75f)}}}},
      {13, 2, {Bits(3.25f), 12, Bits(4.0f), U(-1)}, "table_13.txt", 2, 0x400012,
       {{0x400012, DEST_BOTH, 9, {2, Bits(3.25f), 12, Bits(4.0f), U(-1)}}}},
      // The day travels as the count word; the recall sends the token to the peer only.
      {15, 5, {9, 2007}, "table_15.txt", 5, 0x10030, {{0x10030, DEST_PEER, 8, {}, "05-Sept-2007"}}},
      // Bits 31-21 of the word; bits 20-0 are not stored.
      {20, 1, {(9u << 28) | (2u << 26) | (1u << 24) | (1u << 23) | (1u << 21) | 0x1FFFFFu}, "table_20.txt", 1, 0x999,
       {{kCalRs232ReplyCode, DEST_BOTH, 11, {9, 2, 1, 1, 0, 1, 0}}}},
      // Twelve bytes in the order they travel: 10, 20, ..., 120.
      {21, 12, {0x0A141E28, 0x323C4650, 0x5A646E78}, "table_21.txt", 12, 0x999,
       {{kCalEthernetReplyCode0, DEST_BOTH, 11, {10, 20, 30, 40, 0, 0, 0}},
        {kCalEthernetReplyCode0 + 1, DEST_BOTH, 11, {50, 60, 70, 80, 0, 0, 0}},
        {kCalEthernetReplyCode0 + 2, DEST_BOTH, 11, {90, 100, 110, 120, 0, 0, 0}}}},
      // No count line; the recall sends the first line only.
      {22, 2, {Bits(1.5f), Bits(2.5f), Bits(3.0f), Bits(4.0f)}, "table_22.txt", 2, 0x101A,
       {{0x101A, DEST_BOTH, 6, {Bits(1.5f), Bits(2.5f)}}}},
      {23, 2, {1234, Bits(-1.5f), Bits(2.25f), 0, Bits(0.5f), Bits(-0.75f)}, "table_23.txt", 2, 0x101F,
       {{0x101F, DEST_BOTH, 10, {1234, Bits(-1.5f), Bits(2.25f), 0, Bits(0.5f), Bits(-0.75f)}}}},
      // The folder of table 26 does not exist yet: the save creates it.
      {26, 3, {Bits(100.0f), Bits(-0.125f), Bits(200.0f), Bits(0.0f), Bits(1e6f), Bits(-3.5f)}, "table_26.txt", 3,
       0x8050,
       {{0x8050, DEST_LOCAL, 11, {3, Bits(100.0f), Bits(-0.125f), Bits(200.0f), Bits(0.0f), Bits(1e6f), Bits(-3.5f)}},
        {kCalSaveDateCode, DEST_PEER, 11, {}}}},
      {28, 4, {Bits(1.0f), Bits(-2.5f), Bits(3.125f), Bits(400.0f)}, "table_28.txt", 4, 0x8014,
       {{0x8014, DEST_LOCAL, 9, {Bits(1.0f), Bits(-2.5f), Bits(3.125f), Bits(400.0f), 0}}}},
      {30, 5, {Bits(1.0f), Bits(0.95f), Bits(1.05f), Bits(2.0f), Bits(0.5f)}, "table_30.txt", 5, 0x8000046,
       {{0x8000046, DEST_LOCAL, 10, {Bits(1.0f), Bits(0.95f), Bits(1.05f), Bits(2.0f), Bits(0.5f), 0}}}},
  };
  // SCOPED_TRACE names the table in any failure inside this iteration, including those in the
  // helpers.
  for (const KindCase& c : cases) {
    std::string what = "table " + std::to_string(c.table);
    SCOPED_TRACE(what);
    Save(c.table, c.count, c.records);
    EXPECT_EQ(Slurp(CalTableDataPath(c.table)), Golden(c.golden));
    ExpectStatistics(c.table, c.statisticsCount);
    EXPECT_TRUE(Taken().empty()) << "a save sends nothing";
    ExpectMessages(Recall(c.table, c.replyCode), c.replies, what);
  }
}

// The save date words are checked against the date and time that the save wrote into the
// statistics file, field by field.
TEST_F(CalTables, SaveDateMessageCarriesTheStatisticsOfTheLastSave) {
  Save(9, 1, {Bits(1.0f), Bits(2.0f), Bits(3.0f)});
  std::string stats = Slurp(CalTableStatisticsPath(9));
  int y, mo, d, h, mi, s, n;
  // All seven fields must parse, or the words compared below would be uninitialized.
  ASSERT_EQ(std::sscanf(stats.c_str(), "Date %d/%d/%d\nTime %d:%d:%d\nCount %d\n", &y, &mo, &d, &h, &mi, &s, &n), 7);
  auto sent = Recall(9, 0x800E);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].Code(), kCalSaveDateCode);
  std::vector<uint32_t> values{U(y), U(mo), U(d), U(h), U(mi), U(s)};
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(sent[1].Word(i), values[i]) << i;

  // Without a statistics file the reply still goes, the save date does not.
  std::remove(CalTableStatisticsPath(9).c_str());
  LogCapture log(LOG_TRACE);
  sent = Recall(9, 0x800E);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Code(), 0x800Eu);
  EXPECT_NE(log.Take().find(" Stat file failed to open " + CalTableStatisticsPath(9) + "\n"), std::string::npos);
}

// Table 15 stores the day from the count word, then month and year. Month 13 has no name, so it is
// written as a number.
TEST_F(CalTables, CalDueDateText) {
  Save(15, 5, {13, 2007});
  EXPECT_EQ(Slurp(CalTableDataPath(15)), Golden("table_15_month13.txt"));
  EXPECT_EQ(CalDueText(), "05-13-2007\n");

  // A save that cannot be written keeps both the file and the text in memory.
  platform::SetReplaceFaultHookForTest([](const char* step, const std::string&) { return std::strcmp(step, "write") == 0; });
  Save(15, 1, {1, 2030});
  platform::SetReplaceFaultHookForTest(nullptr);
  EXPECT_EQ(Slurp(CalTableDataPath(15)), Golden("table_15_month13.txt"));
  EXPECT_EQ(CalDueText(), "05-13-2007\n");

  // A recall takes one token of at most 31 characters and stores it with a line end.
  Spit(CalTableDataPath(15), "  " + std::string(40, 'x') + " tail\n");
  auto sent = Recall(15, 0x10030);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Text(0), std::string(31, 'x'));
  EXPECT_EQ(CalDueText(), std::string(31, 'x') + "\n");
}

// Recalling a missing backlight, contrast or volume table writes a default file and sends nothing.
// The next recall then answers from that file.
TEST_F(CalTables, MissingPanelTablesAreRecreatedWithoutReply) {
  struct Case {
    int table;
    std::string file;
    int statisticsCount;
    std::vector<Expect> nextRecall;
  } cases[] = {
      {5, "1000\n", 1000, {{0x100E1, DEST_BOTH, 6, {1000, 0}}}},
      {6, "1000\n", 1000, {{0x100E2, DEST_BOTH, 6, {1000, 0}}}},
      {7, "100\n", 1, {{kCalVolumeReplyCode, DEST_BOTH, 6, {100, 0}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    EXPECT_TRUE(Recall(c.table, 0x100E0 + c.table - 4).empty());
    EXPECT_EQ(Slurp(CalTableDataPath(c.table)), c.file);
    ExpectStatistics(c.table, c.statisticsCount);
    ExpectMessages(Recall(c.table, 0x100E0 + c.table - 4), c.nextRecall, "next recall");
  }
  // The recreated tables also set the values held in memory.
  EXPECT_EQ(db_->BacklightValue(), 1000);
  EXPECT_EQ(db_->ContrastValue(), 1000);
}

// Only table 30 answers from defaults: five 1.0 words and a 0. Tables 28 and 29 log that the phase
// scale needs calibration, and table 30 logs the audio-in message.
TEST_F(CalTables, MissingFilesSendNothingExceptTheAudioInputTable) {
  LogCapture log(LOG_TRACE);
  for (int table : {1, 4, 8, 13, 15, 20, 21, 22, 23, 24, 26, 28, 29})
    EXPECT_TRUE(Recall(table, 0x8014).empty()) << table;
  ExpectMessages(Recall(30, 0x8000046),
                 {{0x8000046, DEST_LOCAL, 10, {Bits(1.0f), Bits(1.0f), Bits(1.0f), Bits(1.0f), Bits(1.0f), 0}}},
                 "table 30");
  std::string out = log.Take();
  EXPECT_NE(out.find("RD_swr_phase_detector err swr_pd_data, (Need to cal SWR Phase Scale)\n"), std::string::npos);
  EXPECT_NE(out.find("RD_swr_pd_freq err swr_pd_freq_data, (Need to cal SWR Phase Scale)\n"), std::string::npos);
  EXPECT_NE(out.find("RD_audio_in err audio_in_data, (Need to cal audio in port)\n"), std::string::npos);
}

// Table 24 adds value >> 3 to the count in the active-time file, and table 25 resets it to 0.
// Neither writes a statistics file.
TEST_F(CalTables, ActiveTime) {
  // Add without a file: nothing is created.
  Save(24, 1, {80});
  EXPECT_FALSE(FileExists(ActiveTimePath()));

  Spit(ActiveTimePath(), "7\n");
  Save(24, 1, {80});  // 80 >> 3 = 10
  EXPECT_EQ(Slurp(ActiveTimePath()), "17\n");
  Save(24, 1, {0xFFFFFFF8u});  // shifted as unsigned
  // 0xFFFFFFF8 >> 3 = 0x1FFFFFFF, plus 17 gives 536870928, which still fits an int32.
  EXPECT_EQ(Slurp(ActiveTimePath()), std::to_string(static_cast<int32_t>(17u + 0x1FFFFFFFu)) + "\n");
  ExpectMessages(Recall(24, 0x1003B), {{0x1003B, DEST_LOCAL, 6, {17u + 0x1FFFFFFFu, 0}}}, "active time");

  // Table 25 carries no records and still rewrites the file as 0.
  Save(25, 0, {});
  EXPECT_EQ(Slurp(ActiveTimePath()), "0\n");
  Spit(ActiveTimePath(), "not a number\n");
  Save(24, 1, {16});
  // The unreadable text counts as 0, and 16 >> 3 = 2 is added to it.
  EXPECT_EQ(Slurp(ActiveTimePath()), "2\n") << "an unreadable value counts as 0";
  EXPECT_FALSE(FileExists(CalTableStatisticsPath(24)));
}

// Save accepts neither 0, 31 nor -1. Recall refuses 0 and 31, and also 25, a table that can only
// be saved. Each refusal logs and sends or writes nothing.
TEST_F(CalTables, NumbersThatNameNoTableOnlyPrint) {
  LogCapture log(LOG_TRACE);
  for (int table : {0, 31, -1}) Save(table, 1, {1, 2, 3});
  for (int table : {0, 25, 31}) db_->Recall(table, 0x2010);
  std::string out = log.Take();
  for (const char* text : {"DATABASE::Save table err 0\n", "DATABASE::Save table err 31\n",
                           "DATABASE::Save table err -1\n", "DATABASE::Recall table err 0\n",
                           "DATABASE::Recall table err 25\n", "DATABASE::Recall table err 31\n"})
    EXPECT_NE(out.find(text), std::string::npos) << text;
  EXPECT_TRUE(Taken().empty());
  // No statistics file is written for a refused table number.
  EXPECT_TRUE(FolderEntries(root_ + "/opt/kova/statistics").empty());
}

// A count of 0 is saved and counted in the statistics, but recall refuses a zero-length table
// rather than sending a reply with no records.
TEST_F(CalTables, EmptyCountedTableIsSavedButNotRecalled) {
  Save(1, 0, {});
  EXPECT_EQ(Slurp(CalTableDataPath(1)), "0\n");
  ExpectStatistics(1, 0);
  {
    LogCapture log(LOG_TRACE);
    EXPECT_TRUE(Recall(1, 0x2010).empty());
    EXPECT_NE(log.Take().find("rd_rfgen len err  0\n"), std::string::npos);
  }
  // An empty file for table 16 is refused the same way, with its own log text.
  Spit(CalTableDataPath(16), "");
  LogCapture log(LOG_TRACE);
  EXPECT_TRUE(Recall(16, 0x100B).empty());
  EXPECT_NE(log.Take().find("rd_rfrec len err  0\n"), std::string::npos);
}

TEST_F(CalTables, SaveNeverReadsBeyondTheRequest) {
  LogCapture log(LOG_ERROR);
  // Five records counted, two carried: the two are written and counted.
  Save(12, 5, {Bits(1.0f), Bits(2.0f), Bits(3.0f), Bits(4.0f), 0xDEAD});
  EXPECT_EQ(Slurp(CalTableDataPath(12)), "2\n1.000000\t2.000000\n3.000000\t4.000000\n");
  ExpectStatistics(12, 2);
  EXPECT_NE(log.Take().find("wr_pt_response: the save request counts 5 records of pt_response but carries 2"),
            std::string::npos);
  // A negative count writes no records.
  Save(13, -4, {Bits(1.0f), 2});
  EXPECT_EQ(Slurp(CalTableDataPath(13)), "0\n");

  // Single-value and single-line tables need their whole record: a shorter
  // request leaves the table as it was.
  struct Case {
    int table;
    std::vector<uint32_t> records;
  } shorts[] = {{4, {}}, {15, {9}}, {20, {}}, {21, {1, 2}}, {28, {1, 2, 3}}, {30, {1, 2, 3, 4}}, {24, {}}};
  Spit(ActiveTimePath(), "5\n");
  for (const Case& c : shorts) {
    SCOPED_TRACE(c.table);
    std::string path = CalTableDataPath(c.table);
    if (c.table != 24) {
      ::mkdir(path.substr(0, path.rfind('/')).c_str(), 0755);
      Spit(path, "old\n");
    }
    LogCapture shortLog(LOG_ERROR);
    Save(c.table, 9, c.records);
    EXPECT_EQ(Slurp(path), c.table == 24 ? "5\n" : "old\n");
    EXPECT_NE(shortLog.Take().find("record bytes"), std::string::npos);
  }
}

// A reply may reach a length field of 3749 words. Table 8 has 3 words per record: 1248*3 + 1 count
// word + 4 header words = 3749, and 1249 records would need 3752. Table 12 has 2 words per record,
// so its limit is 1872.
TEST_F(CalTables, RecallCountMustFitOneReply) {
  auto counted = [](int count, int records, const char* record) {
    std::string text = std::to_string(count) + "\n";
    for (int i = 0; i < records; ++i) text += record;
    return text;
  };
  struct Case {
    int table;
    std::string file;
    uint32_t replyLength;  // 0: refused
  } cases[] = {
      {8, counted(1248, 1248, "1.0\t2.0\t3.0\n"), 3749},
      {8, counted(1249, 1249, "1.0\t2.0\t3.0\n"), 0},
      {12, counted(1872, 1872, "1.0\t2.0\n"), 3749},
      {12, counted(1873, 1873, "1.0\t2.0\n"), 0},
      {1, counted(-2, 2, "1.0\t2\t3\n"), 0},
      {1, counted(2000000000, 2, "1.0\t2\t3\n"), 0},
      {13, "99999999999\n1.0\t2\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    Spit(CalTableDataPath(c.table), c.file);
    LogCapture log(LOG_ERROR);
    auto sent = Recall(c.table, 0x800D);
    std::string out = log.Take();
    if (c.replyLength == 0) {
      EXPECT_TRUE(sent.empty());
      EXPECT_TRUE(out.find("count err") != std::string::npos || out.find("format err") != std::string::npos) << out;
    } else {
      ASSERT_GE(sent.size(), 1u);
      EXPECT_EQ(sent[0].Length(), c.replyLength);
      // Index length-5 is the last payload word: the 4 header words plus index 0 account for the
      // 5.
      EXPECT_EQ(sent[0].Word(c.replyLength - 5), Bits(c.table == 8 ? 3.0f : 2.0f)) << "last word";
    }
  }
}

// Each file is refused as a whole with a format error naming its path, and it is left untouched on
// disk.
TEST_F(CalTables, MalformedFilesAreReportedAndNothingIsSent) {
  struct Case {
    int table;
    std::string file;
  } cases[] = {
      {1, "2\n1.0\t2\t3\n"},                 // fewer records than the count line
      {12, "2\n1.0 abc\n2.0 3.0\n"},          // text in place of a number
      {13, "1\n1.5\t2.5\n"},                  // a fraction where an integer belongs
      {16, "two\n1.0\t2.0\n"},                // text as the count line
      {20, "1\t2\t3"},                        // short line
      {21, "1\t2\t3\t4\n5\t6\t7\t8\n"},       // two groups of three
      {22, "1.5\n"},                          // half a line
      {23, "1\t2.0\t3.0\n"},                  // one of two lines
      {28, "1.0 2.0 3.0 x\n"},
      {30, "1.0 2.0\n"},
      {4, "0x10\n"},
      {5, "abc\n"},
      {15, " \n\t\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    std::string path = CalTableDataPath(c.table);
    ::mkdir(path.substr(0, path.rfind('/')).c_str(), 0755);
    Spit(path, c.file);
    LogCapture log(LOG_ERROR);
    EXPECT_TRUE(Recall(c.table, 0x2010).empty());
    EXPECT_NE(log.Take().find("format err " + path), std::string::npos);
    EXPECT_EQ(Slurp(path), c.file) << "the file is left for inspection";
  }
  // Table 5's bad file leaves the backlight value at its initial value, not a partial parse.
  EXPECT_EQ(db_->BacklightValue(), kInitialBacklight) << "nothing half-loaded";
}

// Readers pull whitespace-separated numbers in sequence, so records may break across lines, and
// anything after the needed numbers is never read.
TEST_F(CalTables, ReadersTakeTheFileAsAStreamOfNumbers) {
  // Line ends carry no meaning, and what follows the last number read is ignored.
  Spit(CalTableDataPath(12), "2 0.5\n1.0 2.0\n3.0 tail text\n");
  // Count 2 and four values fill the reply: 5 payload words plus 4 header words give the length 9.
  ExpectMessages(Recall(12, 0x400015), {{0x400015, DEST_BOTH, 9, {2, Bits(0.5f), Bits(1.0f), Bits(2.0f), Bits(3.0f)}}},
                 "table 12");
  // Table 23 reads two lines of three values each, and the third line is ignored.
  Spit(CalTableDataPath(23), "1\t2.0\t3.0\n4\t5.0\t6.0\n7\t8.0\t9.0\n");
  ExpectMessages(Recall(23, 0x101F),
                 {{0x101F, DEST_BOTH, 10, {1, Bits(2.0f), Bits(3.0f), 4, Bits(5.0f), Bits(6.0f)}}}, "table 23");
}

// Saves go through a temporary file that replaces data.txt. Failing at open, write or rename must
// keep the old data and statistics and leave no temporary file in the folder.
TEST_F(CalTables, InterruptedSaveLeavesThePreviousTableIntact) {
  const std::vector<uint32_t> first{Bits(1.5f), Bits(-20.0f), Bits(3.0f), Bits(2.0f), Bits(0.25f), Bits(-1.0f)};
  Save(8, 2, first);
  const std::string statistics = Slurp(CalTableStatisticsPath(8));
  const std::string folder = root_ + "/opt/kova/database/vswr_open_data";
  const std::vector<std::string> files = FolderEntries(folder);
  ASSERT_EQ(files, (std::vector<std::string>{"data.txt", "statistics.txt"}));
  Taken();

  for (const char* failingStep : {"open", "write", "rename"}) {
    SCOPED_TRACE(failingStep);
    std::string step = failingStep;
    platform::SetReplaceFaultHookForTest(
        [step](const char* s, const std::string& path) { return step == s && path.find("data.txt") != std::string::npos; });
    LogCapture log(LOG_TRACE | LOG_ERROR);
    Save(8, 1, {Bits(9.0f), Bits(9.0f), Bits(9.0f)});
    platform::SetReplaceFaultHookForTest(nullptr);
    EXPECT_NE(log.Take().find("wr_vswr err vswr_open_data\n"), std::string::npos);
    EXPECT_EQ(Slurp(CalTableDataPath(8)), Golden("table_08.txt"));
    EXPECT_EQ(Slurp(CalTableStatisticsPath(8)), statistics) << "no statistics for a failed save";
    EXPECT_EQ(FolderEntries(folder), files) << "no temporary file is left";
    auto sent = Recall(8, 0x800D);
    ASSERT_FALSE(sent.empty());
    // The recall still sees the first save: a count of 2 and its first value, 1.5.
    EXPECT_EQ(sent[0].Word(0), 2u);
    EXPECT_EQ(sent[0].Word(1), Bits(1.5f));
  }

  // A failing statistics write keeps the new table and the old statistics.
  platform::SetReplaceFaultHookForTest(
      [](const char* s, const std::string& path) { return std::strcmp(s, "write") == 0 && path.find("statistics") != std::string::npos; });
  Save(8, 1, {Bits(9.0f), Bits(9.0f), Bits(9.0f)});
  platform::SetReplaceFaultHookForTest(nullptr);
  EXPECT_EQ(Slurp(CalTableDataPath(8)), "1\n9.000000\t9.000000\t9.000000\n");
  EXPECT_EQ(Slurp(CalTableStatisticsPath(8)), statistics);

  // The active time keeps its value too.
  Spit(ActiveTimePath(), "40\n");
  // Every rename fails, so neither the add nor the reset can replace the active-time file.
  platform::SetReplaceFaultHookForTest([](const char* s, const std::string&) { return std::strcmp(s, "rename") == 0; });
  Save(24, 1, {800});
  Save(25, 0, {});
  platform::SetReplaceFaultHookForTest(nullptr);
  EXPECT_EQ(Slurp(ActiveTimePath()), "40\n");
  EXPECT_EQ(FolderEntries(root_ + "/opt/kova/statistics"), (std::vector<std::string>{"active_time.txt"}));
}

// Tables 1 and 21 log and write nothing when their folder is missing. A plain file standing in the
// folder's place stops table 28. Table 29 makes its own folder.
TEST_F(CalTables, MissingFoldersAndTheFolderCreatingTables) {
  LogCapture log(LOG_TRACE);
  ::rmdir((root_ + "/opt/kova/database/rfgen_ant_data").c_str());
  Save(1, 1, {Bits(1.0f), 2, 3});
  ::rmdir((root_ + "/opt/kova/database/ethernet_data").c_str());
  Save(21, 12, {1, 2, 3});
  // Something that is not a folder stands where table 28's folder belongs.
  Spit(root_ + "/opt/kova/database/swr_pd_data", "");
  Save(28, 4, {1, 2, 3, 4});
  // Table 29 creates its folder and writes.
  Save(29, 4, {Bits(1.0f), Bits(2.0f), Bits(3.0f), Bits(4.0f)});
  std::string out = log.Take();
  EXPECT_NE(out.find("wr_rfgen err rfgen_ant_data\n"), std::string::npos);
  EXPECT_NE(out.find("WR_ethernet_config err " + root_ + "/opt/kova/database ethernet_data\n"), std::string::npos);
  EXPECT_NE(out.find("WR_swr_phase_detector: fail to create swr_pd_data\n"), std::string::npos);
  EXPECT_NE(out.find("phase_detector freq 4 1.000000 2.000000 3.000000 4.000000\n"), std::string::npos);
  // The failed save of table 1 did not recreate its folder.
  EXPECT_FALSE(FileExists(root_ + "/opt/kova/database/rfgen_ant_data"));
  EXPECT_EQ(Slurp(CalTableDataPath(29)), "1.000000\t2.000000\t3.000000\t4.000000\n");
  ExpectStatistics(29, 4);
}

}  // namespace
