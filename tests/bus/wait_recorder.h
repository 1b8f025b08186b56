// Fixed waits of the code under test, recorded instead of slept: the waits
// asked on the test's own thread are kept in order; every wait only yields.
// Install RecordWait with platform::SetSleepFunction after naming the test
// thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace bustest {

inline std::mutex g_waitLock;
inline std::vector<uint64_t> g_waits;
inline std::thread::id g_testThread;

inline void RecordWait(uint64_t micros) {
  if (std::this_thread::get_id() == g_testThread) {
    std::lock_guard<std::mutex> hold(g_waitLock);
    g_waits.push_back(micros);
  }
  std::this_thread::yield();
}

inline void ClearRecordedWaits() {
  std::lock_guard<std::mutex> hold(g_waitLock);
  g_waits.clear();
}

inline std::vector<uint64_t> RecordedWaits() {
  std::lock_guard<std::mutex> hold(g_waitLock);
  return g_waits;
}

}  // namespace bustest
