// Export and import of the stored data through the peer simulator with the
// real tar in a temporary root: the chunking, the round trip, hostile
// archives, an export cut short by a stop, and the import state.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "framework/command_codes.h"
#include "platform/process_runner.h"
#include "setup/setup_archive.h"
#include "setup/setup_codes.h"
#include "setup_fixture.h"
#include "tests/framework/log_capture.h"

namespace {

using namespace setup_code;

// A tar archive written by hand, so that a test can put in any name and type.
class TarWriter {
 public:
  void Add(const std::string& name, char type, const std::string& data = "", const std::string& link = "",
           unsigned mode = 0) {
    AddHeader(name, type, data.size(), link, mode);
    bytes_ += data;
    bytes_.append((512 - data.size() % 512) % 512, '\0');
  }
  // A header alone: the caller appends the member's data.
  void AddHeader(const std::string& name, char type, uint64_t size, const std::string& link = "", unsigned mode = 0) {
    uint8_t h[512] = {};
    std::memcpy(h, name.data(), std::min<size_t>(name.size(), 100));
    std::snprintf(reinterpret_cast<char*>(h + 100), 8, "%07o", mode != 0 ? mode : type == '5' ? 0755 : 0644);
    std::snprintf(reinterpret_cast<char*>(h + 108), 8, "%07o", 0);
    std::snprintf(reinterpret_cast<char*>(h + 116), 8, "%07o", 0);
    std::snprintf(reinterpret_cast<char*>(h + 124), 12, "%011llo", static_cast<unsigned long long>(size));
    std::snprintf(reinterpret_cast<char*>(h + 136), 12, "%011o", 0);
    h[156] = static_cast<uint8_t>(type);
    std::memcpy(h + 157, link.data(), std::min<size_t>(link.size(), 100));
    std::memcpy(h + 257, "ustar\0" "00", 8);
    std::memset(h + 148, ' ', 8);
    unsigned sum = 0;
    for (uint8_t b : h) sum += b;
    std::snprintf(reinterpret_cast<char*>(h + 148), 8, "%06o", sum);
    bytes_.append(reinterpret_cast<char*>(h), 512);
  }
  std::string Finish() {
    std::string out = bytes_;
    out.append(1024, '\0');
    return out;
  }

 private:
  std::string bytes_;
};

// A file that reads as a harmless tar archive (one member, `shownName`) and
// at the same time as a gzip stream of `inner`: the gzip header's extra field
// covers the tar headers, and the compressed data sits inside the member.
std::string TarGzipPolyglot(const std::string& folder, const std::string& inner, const std::string& shownName) {
  std::string plain = folder + "/inner.tar";
  Spit(plain, inner);
  EXPECT_EQ(platform::RunProgram({"/bin/gzip", "-n", "-f", plain}), 0);
  std::string gz = Slurp(plain + ".gz");
  EXPECT_GT(gz.size(), 18u);
  EXPECT_EQ(gz[3], 0) << "gzip -n writes no optional field";
  std::string deflate = gz.substr(10);  // compressed data, CRC and size

  uint8_t longHeader[512] = {};
  const uint8_t gzipStart[10] = {0x1f, 0x8b, 8, 4 /* FEXTRA */, 0, 0, 0, 0, 0, 255};
  std::memcpy(longHeader, gzipStart, sizeof gzipStart);
  const unsigned extraEnd = 3 * 512 + 16;  // 16 bytes into the member's data
  longHeader[10] = static_cast<uint8_t>((extraEnd - 12) & 0xFF);
  longHeader[11] = static_cast<uint8_t>((extraEnd - 12) >> 8);
  std::snprintf(reinterpret_cast<char*>(longHeader + 100), 8, "%07o", 0644);
  std::snprintf(reinterpret_cast<char*>(longHeader + 124), 12, "%011o", static_cast<unsigned>(shownName.size() + 1));
  longHeader[156] = 'L';
  std::memset(longHeader + 148, ' ', 8);
  unsigned sum = 0;
  for (uint8_t b : longHeader) sum += b;
  std::snprintf(reinterpret_cast<char*>(longHeader + 148), 8, "%06o", sum);
  std::string out(reinterpret_cast<char*>(longHeader), 512);
  std::string nameBlock(512, '\0');
  nameBlock.replace(0, shownName.size(), shownName);
  out += nameBlock;
  TarWriter member;
  member.Add("x", '0', std::string(16, '\0') + deflate);
  return out + member.Finish();
}

// Sets the import size bound for one test.
class ImportLimitScope {
 public:
  explicit ImportLimitScope(uint64_t bytes) : saved_(ImportSizeLimit()) { SetImportSizeLimit(bytes); }
  ~ImportLimitScope() { SetImportSizeLimit(saved_); }

 private:
  uint64_t saved_;
};

// The archive bytes as the peer's chunk words (file order, big-endian words).
std::vector<uint32_t> Words(const std::string& bytes) {
  std::vector<uint32_t> words(bytes.size() / 4);
  for (size_t i = 0; i < words.size(); ++i) words[i] = LoadBe32(reinterpret_cast<const uint8_t*>(bytes.data()) + 4 * i);
  return words;
}

class Archives : public SetupFixture {
 protected:
  void SetUp() override {
    SetupFixture::SetUp();
    // A small database: its archive is one record of tar's default blocking.
    ASSERT_EQ(system(("rm -rf '" + root_ + "/opt/kova/database/'*").c_str()), 0);
    for (const char* dir : {"/opt/kova/database/table_a", "/opt/kova/normalize/factory"})
      ::mkdir((root_ + dir).c_str(), 0755);
    Spit(root_ + "/opt/kova/database/table_a/data.txt", "2\n1.5\n-3.25\n");
    Spit(root_ + "/opt/kova/database/table_a/statistics.txt", "01-Jan-2020 10:00:00 1\n");
    Spit(root_ + "/opt/kova/normalize/factory/data.txt", "0.5\n0.25\n");
  }
  // Waits until the command thread has handled everything sent before.
  void Sync() {
    static int n = 0;
    std::string mark = "sync-" + std::to_string(++n);
    ASSERT_TRUE(sim_->SendText(kSerialNumber, {0}, mark));
    ASSERT_TRUE(Eventually([&] { return g_Setup->get_serial_number() == mark; }));
  }
  // The peer sends an archive as the import does, then asks for the unpack;
  // returns when this processor reports the unpack done.
  void Import(uint32_t index, const std::string& archive) {
    size_t from = sim_->ReceivedCount();
    std::vector<uint32_t> words = Words(archive);
    ASSERT_TRUE(sim_->Send(cmd::SETUP_DB_BEGIN, {index}));
    for (size_t at = 0; at < words.size(); at += kChunkWords) {
      size_t n = std::min<size_t>(kChunkWords, words.size() - at);
      ASSERT_TRUE(sim_->Send(cmd::SETUP_DB_CHUNK, std::vector<uint32_t>(words.begin() + at, words.begin() + at + n)));
    }
    ASSERT_TRUE(sim_->Send(cmd::SETUP_DB_END, {index}));
    ASSERT_TRUE(sim_->Send(cmd::SETUP_DB_UNPACK));
    auto status = Next(cmd::DATABASE_TRANSFER_STATUS, from, 20000);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->Word(0), 8u);
  }
  std::vector<peersim::Message> Since(size_t from, std::initializer_list<uint32_t> codes) {
    std::vector<peersim::Message> out;
    auto all = sim_->Received();
    for (size_t i = from; i < all.size(); ++i)
      for (uint32_t c : codes)
        if (all[i].Code() == c) out.push_back(all[i]);
    return out;
  }
  std::string Refusals(size_t from) {
    std::string texts;
    for (const auto& m : Since(from, {cmd::GENERAL_PRINT})) texts += m.Text(0);
    return texts;
  }
};

TEST_F(Archives, UsbSaveStreamsBothArchivesAndTheRecallPutsThemBack) {
  size_t from = sim_->ReceivedCount();
  ASSERT_TRUE(sim_->Send(cmd::DATABASE_USB_SAVE));
  auto done = Next(cmd::DATABASE_USB_SAVE, from, 20000);
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->Word(0), 0u);

  std::string archive = Slurp(root_ + "/var/database.tar");
  ASSERT_EQ(archive.size(), 10240u) << "one record of tar's default blocking";
  auto messages = Since(from, {cmd::DATABASE_TRANSFER_STATUS, cmd::DATABASE_EXPORT_BEGIN, cmd::SETUP_DB_BEGIN,
                               cmd::SETUP_DB_CHUNK, cmd::SETUP_DB_END, cmd::DATABASE_USB_SAVE});
  ASSERT_GE(messages.size(), 17u);
  EXPECT_EQ(messages[0].Code(), cmd::DATABASE_TRANSFER_STATUS);
  EXPECT_EQ(messages[0].Word(0), 5u);
  EXPECT_EQ(messages[1].Code(), cmd::DATABASE_EXPORT_BEGIN);
  EXPECT_EQ(messages[2].Code(), cmd::SETUP_DB_BEGIN);
  EXPECT_EQ(messages[2].Word(0), 0u);
  std::string streamed;
  for (size_t i = 3; i < 14; ++i) {
    ASSERT_EQ(messages[i].Code(), cmd::SETUP_DB_CHUNK) << i;
    uint32_t words = i < 13 ? 240 : 160;
    EXPECT_EQ(messages[i].Length(), words + 5) << "chunk " << i - 2;
    for (uint32_t w = 0; w < words; ++w) {
      uint8_t b[4];
      StoreBe32(b, messages[i].Word(w));
      streamed.append(reinterpret_cast<char*>(b), 4);
    }
  }
  EXPECT_TRUE(streamed == archive) << "the archive bytes in file order";
  EXPECT_EQ(messages[14].Code(), cmd::SETUP_DB_END);
  EXPECT_EQ(messages[14].Word(0), 0u);
  EXPECT_EQ(messages[15].Code(), cmd::SETUP_DB_BEGIN);
  EXPECT_EQ(messages[15].Word(0), 1u);
  EXPECT_EQ(messages.back().Code(), cmd::DATABASE_USB_SAVE);
  EXPECT_EQ(messages[messages.size() - 2].Code(), cmd::SETUP_DB_END);
  EXPECT_EQ(messages[messages.size() - 2].Word(0), 1u);

  // The tables change here; the recall brings back what was exported.
  Spit(root_ + "/opt/kova/database/table_a/data.txt", "1\n9\n");
  ASSERT_EQ(::unlink((root_ + "/opt/kova/database/table_a/statistics.txt").c_str()), 0);
  Spit(root_ + "/opt/kova/normalize/factory/data.txt", "7\n");
  ::unlink((root_ + "/var/database.tar").c_str());
  ::unlink((root_ + "/var/normalize.tar").c_str());
  from = sim_->ReceivedCount();
  ASSERT_TRUE(sim_->Send(cmd::DATABASE_USB_RECALL));
  ASSERT_TRUE(Next(cmd::SETUP_DB_IMPORT_REQ, from).has_value());
  auto status = Next(cmd::DATABASE_TRANSFER_STATUS, from, 20000);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->Word(0), 8u);
  EXPECT_EQ(Slurp(root_ + "/opt/kova/database/table_a/data.txt"), "2\n1.5\n-3.25\n");
  EXPECT_EQ(Slurp(root_ + "/opt/kova/database/table_a/statistics.txt"), "01-Jan-2020 10:00:00 1\n");
  EXPECT_EQ(Slurp(root_ + "/opt/kova/normalize/factory/data.txt"), "0.5\n0.25\n");
  EXPECT_EQ(Slurp(root_ + "/var/database.tar"), archive) << "the archive came back whole";
  EXPECT_EQ(Refusals(from), "");
  for (const std::string& name : FolderEntries(root_ + "/var"))
    EXPECT_EQ(name.rfind(".import-", 0), std::string::npos) << "staging folder left: " << name;
}

TEST_F(Archives, FailedTarStreamsNothingForThatArchive) {
  std::string cmd = "rm -rf '" + root_ + "/opt/kova/normalize'";
  ASSERT_EQ(system(cmd.c_str()), 0);
  LogCapture log(LOG_ERROR);
  size_t from = sim_->ReceivedCount();
  g_Setup->export_for_ftp(7);
  ASSERT_TRUE(Next(cmd::DATABASE_FTP_SAVE_DONE, from).has_value());
  auto messages = Since(from, {cmd::DATABASE_EXPORT_BEGIN, cmd::SETUP_DB_BEGIN, cmd::SETUP_DB_END,
                          cmd::DATABASE_FTP_SAVE_DONE});
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[1].Word(0), 0u);
  EXPECT_EQ(messages[2].Code(), cmd::SETUP_DB_END);
  EXPECT_EQ(messages[2].Word(0), 0u);
  EXPECT_EQ(messages[3].Word(0), 7u);
  EXPECT_NE(log.Take().find("SETUP::export_db tar err 2 [/opt/kova/normalize/]"), std::string::npos);
}

TEST_F(Archives, ExportsRunOneAtATime) {
  size_t from = sim_->ReceivedCount();
  std::thread other([] { g_Setup->export_db(1); });
  g_Setup->export_db(0);
  other.join();
  PeerSync();
  auto messages = Since(from, {cmd::SETUP_DB_BEGIN, cmd::SETUP_DB_CHUNK, cmd::SETUP_DB_END});
  int open = -1, begins = 0;
  for (const auto& m : messages) {
    if (m.Code() == cmd::SETUP_DB_BEGIN) {
      EXPECT_EQ(open, -1) << "a begin inside another archive";
      open = static_cast<int>(m.Word(0));
      ++begins;
    } else if (m.Code() == cmd::SETUP_DB_END) {
      EXPECT_EQ(static_cast<int>(m.Word(0)), open);
      open = -1;
    } else {
      EXPECT_NE(open, -1) << "a chunk outside its archive";
    }
  }
  EXPECT_EQ(begins, 2);
}

TEST_F(Archives, HostileArchivesAreRefusedWholeAndChangeNothing) {
  std::string outside = root_ + "/../kova-escape-" + std::to_string(::getpid()) + ".txt";
  const std::string existing = Slurp(root_ + "/opt/kova/database/table_a/data.txt");

  struct Case {
    const char* what;
    std::string archive;
  };
  std::vector<Case> cases;
  {
    TarWriter t;
    t.Add("opt/kova/database/ok.txt", '0', "fine\n");
    t.Add(root_ + "/abs-escape.txt", '0', "absolute\n");
    cases.push_back({"absolute name", t.Finish()});
  }
  {
    TarWriter t;
    t.Add("opt/kova/database/ok.txt", '0', "fine\n");
    t.Add("opt/kova/database/../../../../kova-escape-" + std::to_string(::getpid()) + ".txt", '0', "dots\n");
    cases.push_back({"dot-dot", t.Finish()});
  }
  {
    TarWriter t;
    t.Add("opt/kova/database/table_a/data.txt", '0', "overwritten\n");
    t.Add("etc/passwd", '0', "x\n");
    cases.push_back({"outside the two folders", t.Finish()});
  }
  {
    TarWriter t;
    t.Add("opt/kova/database/ok.txt", '0', "fine\n");
    t.Add("opt/kova/database/link", '2', "", "/etc");
    cases.push_back({"symbolic link (hand-made)", t.Finish()});
  }
  {
    // A symbolic link packed by the real tar.
    std::string src = root_ + "/src";
    ASSERT_EQ(system(("mkdir -p '" + src + "/opt/kova/database'").c_str()), 0);
    Spit(src + "/opt/kova/database/ok.txt", "fine\n");
    ASSERT_EQ(::symlink("/etc", (src + "/opt/kova/database/link").c_str()), 0);
    ASSERT_EQ(platform::RunProgram({"/bin/tar", "-cf", root_ + "/linked.tar", "-C", src, "opt/kova/database/"}), 0);
    cases.push_back({"symbolic link (tar)", Slurp(root_ + "/linked.tar")});
  }
  {
    TarWriter t;
    t.Add("opt/kova/database/ok.txt", '0', "fine\n");
    t.Add("opt/kova/database/hard", '1', "", "etc/passwd");
    cases.push_back({"hard link", t.Finish()});
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    size_t from = sim_->ReceivedCount();
    LogCapture log(LOG_ERROR);
    Import(0, c.archive);
    std::string out = log.Take();
    EXPECT_NE(Refusals(from).find("Import of /var/database.tar refused"), std::string::npos) << Refusals(from);
    EXPECT_NE(out.find("refused"), std::string::npos) << out;
    EXPECT_FALSE(FileExists(root_ + "/opt/kova/database/ok.txt"));
    EXPECT_FALSE(FileExists(root_ + "/opt/kova/database/link"));
    EXPECT_FALSE(FileExists(root_ + "/abs-escape.txt"));
    EXPECT_FALSE(FileExists(outside));
    EXPECT_FALSE(FileExists(root_ + "/etc/passwd"));
    EXPECT_EQ(Slurp(root_ + "/opt/kova/database/table_a/data.txt"), existing);
  }
  for (const std::string& name : FolderEntries(root_ + "/var"))
    EXPECT_EQ(name.rfind(".import-", 0), std::string::npos) << "staging folder left: " << name;

  // A good hand-made archive goes in, next to what was there.
  TarWriter good;
  good.Add("opt/kova/database/", '5');
  good.Add("opt/kova/database/table_b/", '5');
  good.Add("opt/kova/database/table_b/data.txt", '0', "1\n4.5\n");
  size_t from = sim_->ReceivedCount();
  Import(0, good.Finish());
  EXPECT_EQ(Refusals(from), "");
  EXPECT_EQ(Slurp(root_ + "/opt/kova/database/table_b/data.txt"), "1\n4.5\n");
  EXPECT_EQ(Slurp(root_ + "/opt/kova/database/table_a/data.txt"), existing);
}

TEST_F(Archives, ArchivesThatUnpackMoreOrOtherThanTheyShowAreRefusedWhole) {
  const std::string existing = Slurp(root_ + "/opt/kova/database/table_a/data.txt");
  EXPECT_EQ(ImportSizeLimit(), 64u << 20) << "the default bound";
  // A small bound keeps the transfer short: the peer sends its chunks in one burst.
  ImportLimitScope limit(16u << 10);

  // What the gzip stream really holds: a table overwritten, a set-uid file,
  // a link, a FIFO, and 8 MB of zeros that compress to a few kilobytes.
  TarWriter inner;
  inner.Add("opt/kova/database/table_a/data.txt", '0', "pwned\n");
  inner.Add("opt/kova/database/suid", '0', "#!/bin/sh\n", "", 04755);
  inner.Add("opt/kova/database/link", '2', "", "/etc");
  inner.Add("opt/kova/database/fifo", '6');
  inner.Add("opt/kova/database/zeros", '0', std::string(8u << 20, '\0'));
  std::string polyglot = TarGzipPolyglot(root_, inner.Finish(), "opt/kova/database/harmless.bin");
  ASSERT_LT(polyglot.size(), 64u << 10);

  // A plain archive past the bound: each file is fine, together they are not.
  TarWriter bomb;
  bomb.Add("opt/kova/database/big_1", '0', std::string(10u << 10, 'a'));
  bomb.Add("opt/kova/database/big_2", '0', std::string(10u << 10, 'b'));

  struct Case {
    const char* what;
    std::string archive;
    const char* reason;
  };
  // A member whose data the file does not hold: cut after its header.
  TarWriter cut;
  cut.Add("opt/kova/database/table_a/data.txt", '0', std::string(4096, 'c'));
  std::string truncated = cut.Finish().substr(0, 1024);

  const Case cases[] = {
      {"cut inside a member", truncated, "the archive ends inside a member"},
      {"tar and gzip at once", polyglot, "does not start with a tar header"},
      {"gzip alone", Slurp(root_ + "/inner.tar.gz"), "does not start with a tar header"},
      {"past the size bound", bomb.Finish(), "unpacks to more than 16384 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    size_t from = sim_->ReceivedCount();
    LogCapture log(LOG_ERROR);
    Import(0, c.archive);
    log.Take();
    std::string refusals = Refusals(from);
    EXPECT_NE(refusals.find("Import of /var/database.tar refused: "), std::string::npos) << refusals;
    EXPECT_NE(refusals.find(c.reason), std::string::npos) << refusals;
    EXPECT_EQ(Slurp(root_ + "/opt/kova/database/table_a/data.txt"), existing);
    for (const char* name : {"harmless.bin", "suid", "link", "fifo", "zeros", "big_1", "big_2"})
      EXPECT_FALSE(FileExists(root_ + "/opt/kova/database/" + name)) << name;
  }
  for (const std::string& name : FolderEntries(root_ + "/var"))
    EXPECT_EQ(name.rfind(".import-", 0), std::string::npos) << "staging folder left: " << name;
}

TEST_F(Archives, FileLongerThan64MbIsRefusedWithTheWholeArchive) {
  ImportLimitScope limit(256u << 20);  // only the file bound applies
  const uint64_t size = (64u << 20) + 1;
  TarWriter t;
  t.Add("opt/kova/database/small.txt", '0', "1\n");
  t.AddHeader("opt/kova/database/huge.bin", '0', size);
  std::string head = t.Finish();
  head.resize(head.size() - 1024);  // the end blocks go after the data
  std::string path = root_ + "/var/database.tar";
  Spit(path, head);
  // The member's data and the end blocks as zeros, without writing them.
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(head.size() + (size + 511) / 512 * 512 + 1024)), 0);

  size_t from = sim_->ReceivedCount();
  LogCapture log(LOG_ERROR);
  EXPECT_EQ(g_Setup->untar_db(0), kArchiveRefused);
  log.Take();
  ASSERT_TRUE(Eventually([&] { return !Refusals(from).empty(); }));
  EXPECT_NE(Refusals(from).find("opt/kova/database/huge.bin is larger than 64 MB"), std::string::npos)
      << Refusals(from);
  EXPECT_FALSE(FileExists(root_ + "/opt/kova/database/huge.bin"));
  EXPECT_FALSE(FileExists(root_ + "/opt/kova/database/small.txt"));
}

// True when this process holds `path` open.
bool HeldOpen(const std::string& path) {
  for (const std::string& fd : FolderEntries("/proc/self/fd")) {
    char target[4096];
    ssize_t n = ::readlink(("/proc/self/fd/" + fd).c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<size_t>(n)) == path) return true;
  }
  return false;
}

TEST_F(Archives, StoppingTheServiceEndsARunningExportAtItsNextChunk) {
  // An archive of some 2 MB: more than two thousand chunks, 1 ms apart.
  Spit(root_ + "/opt/kova/database/table_a/big.txt", std::string(2u << 20, '7'));
  size_t from = sim_->ReceivedCount();
  ASSERT_TRUE(sim_->Send(cmd::DATABASE_USB_SAVE));
  ASSERT_TRUE(Next(cmd::SETUP_DB_CHUNK, from, 20000).has_value());
  LogCapture log(LOG_ERROR);
  sim_->CloseLink();
  service_.reset();
  std::string out = log.Take();
  EXPECT_NE(out.find("SETUP::export_db stopped [/opt/kova/database/]"), std::string::npos) << out;
  EXPECT_FALSE(HeldOpen(root_ + "/var/database.tar")) << "the archive is closed";
  for (const auto& m : Since(from, {cmd::SETUP_DB_END, cmd::DATABASE_USB_SAVE}))
    ADD_FAILURE() << "the export went on to its end: " << std::hex << m.Code();
}

TEST(ArchiveNames, OnlyRelativeNamesInsideTheTwoFolders) {
  for (const char* ok : {"opt/kova/database/", "opt/kova/database/t/data.txt", "opt/kova/normalize/current/x",
                         "opt//kova/database/a"})
    EXPECT_TRUE(ArchiveMemberAllowed(ok)) << ok;
  for (const char* bad : {"", "/opt/kova/database/a", "opt/kova/database/../x", "opt/kova/", "opt/kova/statistics/a",
                          "./opt/kova/database/a", "opt/kova/databases/a", "..", "opt/kova/normalize/.."})
    EXPECT_FALSE(ArchiveMemberAllowed(bad)) << bad;
}

TEST_F(Archives, ImportStateFollowsBeginChunkAndEnd) {
  // A chunk with no archive open is counted and dropped.
  ASSERT_TRUE(sim_->Send(cmd::SETUP_DB_CHUNK, {0x41414141}));
  Sync();
  EXPECT_EQ(g_Setup->import_chunks(), 1u);
  EXPECT_FALSE(FileExists(root_ + "/var/database.tar"));

  // An index other than 0 or 1 opens nothing.
  ASSERT_TRUE(sim_->Send(cmd::SETUP_DB_BEGIN, {2}));
  Sync();
  EXPECT_FALSE(g_Setup->import_open());

  // A second begin neither reopens nor truncates.
  ASSERT_TRUE(sim_->Send(cmd::SETUP_DB_BEGIN, {0}));
  ASSERT_TRUE(sim_->Send(cmd::SETUP_DB_CHUNK, {0x41424344}));
  ASSERT_TRUE(sim_->Send(cmd::SETUP_DB_BEGIN, {1}));
  ASSERT_TRUE(sim_->Send(cmd::SETUP_DB_CHUNK, {0x45464748, 0x494A4B4C}));
  Sync();
  EXPECT_TRUE(g_Setup->import_open());
  EXPECT_EQ(g_Setup->import_chunks(), 2u);
  ASSERT_TRUE(sim_->Send(cmd::SETUP_DB_END, {0}));
  ASSERT_TRUE(sim_->Send(cmd::SETUP_DB_END, {0}));  // nothing open: no effect
  Sync();
  EXPECT_FALSE(g_Setup->import_open());
  EXPECT_EQ(Slurp(root_ + "/var/database.tar"), "ABCDEFGHIJKL");
  EXPECT_FALSE(FileExists(root_ + "/var/normalize.tar"));

  // That archive is no tar archive: the unpack refuses it, says so, and
  // still reports the unpack done.
  size_t from = sim_->ReceivedCount();
  ASSERT_TRUE(sim_->Send(cmd::SETUP_DB_UNPACK));
  auto status = Next(cmd::DATABASE_TRANSFER_STATUS, from);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->Word(0), 8u);
  EXPECT_NE(Refusals(from).find("refused"), std::string::npos);
}

}  // namespace
