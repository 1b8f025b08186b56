// Waiting helpers the self-test unit tests share.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "platform/sleeper.h"

// True once `done` holds; false when it still does not after ten seconds.
inline bool Eventually(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The fixed waits of the code under test return at once.
class NoSleep : public ::testing::Test {
 protected:
  void SetUp() override { old_ = platform::SetSleepFunction([](uint64_t) {}); }
  void TearDown() override { platform::SetSleepFunction(old_); }
  platform::SleepFunction old_ = nullptr;
};
