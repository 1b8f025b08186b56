// A temporary root folder with the table folders of the calibration store, a
// bus client and a peer simulator, and helpers to build save requests and to
// read files.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "framework/callback.h"
#include "framework/d_client.h"
#include "framework/message.h"
#include "platform/file_io.h"
#include "platform/platform.h"
#include "setup/cal_tables.h"
#include "tests/bus/bus_fixture.h"

// Gives the raw bits of a float, so it can travel as a record word.
inline uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// Record words as they travel: big-endian.
inline std::vector<uint8_t> BigEndian(const std::vector<uint32_t>& words) {
  std::vector<uint8_t> bytes(4 * words.size());
  for (size_t i = 0; i < words.size(); ++i) StoreBe32(bytes.data() + 4 * i, words[i]);
  return bytes;
}

// Also true for folders, since stat does not check the kind of entry.
inline bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// A missing or unreadable file gives an empty string.
inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces any earlier contents of the file.
inline void Spit(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// The folder comes from KOVA_TEST_DATA, or else from tests/setup relative to the working folder; a
// missing file is marked as a test failure and gives an empty string, so the test goes on.
inline std::string Golden(const std::string& name) {
  const char* dir = std::getenv("KOVA_TEST_DATA");
  std::string base = dir != nullptr ? dir : "tests/setup";
  std::string path = base + "/golden/" + name;
  EXPECT_TRUE(FileExists(path)) << path;
  return Slurp(path);
}

// Names of the files in a folder (to see that no temporary file is left).
inline std::vector<std::string> FolderEntries(const std::string& folder) {
  // A folder that cannot be opened gives an empty list; sorting makes the result independent of
  // the order readdir returns.
  std::vector<std::string> names;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

class CalStoreFixture : public BusFixture {
 protected:
  void SetUp() override {
    BusFixture::SetUp();
    // mkdir creates one level at a time, so parents come first; it fails harmlessly on a folder
    // that already exists.
    for (const char* dir : {"/opt", "/opt/kova", "/opt/kova/database", "/opt/kova/normalize", "/opt/kova/statistics"})
      ::mkdir((root_ + dir).c_str(), 0755);
    for (int table = 1; table <= kCalTableCount; ++table) {
      // Tables 26 to 30 create their own folders.
      if (CalTableName(table) != nullptr && table < 26) {
        // Only the folder that holds the data file is created, and only one level deep.
        std::string data = CalTableDataPath(table);
        ::mkdir(data.substr(0, data.rfind('/')).c_str(), 0755);
      }
    }
  }
  void TearDown() override {
    // Clears any fault hook a test installed, so that hook does not carry over into the next test.
    platform::SetReplaceFaultHookForTest(nullptr);
    BusFixture::TearDown();
  }
};

// A local service stand-in: keeps every message of the codes it registers.
class Catcher : public DISPATCHER_CALLBACK {
 public:
  explicit Catcher(std::initializer_list<uint32_t> codes) : DISPATCHER_CALLBACK(8, 64) {
    for (uint32_t code : codes) g_Dispatcher->RegisterCallback(code << 2, 0xFFFFFFFF, this);
  }
  // Calls UnregisterCallback until it no longer returns 0, so no registration is left pointing at
  // a destroyed object.
  ~Catcher() override {
    while (g_Dispatcher->UnregisterCallback(this) == 0) {
    }
  }
  int callback(DispatcherMessage* m) override {
    peersim::Message copy;
    // Copies MsgLength(m) words of bytes, because only the copy is kept after the callback
    // returns.
    copy.raw.assign(MsgBytes(m), MsgBytes(m) + 4 * MsgLength(m));
    std::lock_guard<std::mutex> hold(lock_);
    got_.push_back(copy);
    changed_.notify_all();
    return 0;
  }
  // Also finds messages that came in before the call. Nothing is ever removed, so a second call
  // for the same code returns the same message; after timeoutMs without a match the result is
  // empty.
  std::optional<peersim::Message> WaitFor(uint32_t code, int timeoutMs) {
    std::unique_lock<std::mutex> hold(lock_);
    std::optional<peersim::Message> found;
    changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] {
      for (const auto& m : got_)
        if (m.Code() == code) return found = m, true;
      return false;
    });
    return found;
  }
  // Counts every kept message, whatever its code.
  size_t Count() {
    std::lock_guard<std::mutex> hold(lock_);
    return got_.size();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<peersim::Message> got_;
};
