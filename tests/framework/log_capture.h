// Captures what the engine prints on standard output with a given debug mask.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "framework/log.h"

class LogCapture {
 public:
  explicit LogCapture(uint32_t mask = LOG_TRACE | LOG_ERROR) : saved_(g_LogLevel.load()) {
    g_LogLevel = mask;
    fflush(stdout);
    testing::internal::CaptureStdout();
  }
  ~LogCapture() {
    if (!taken_) Take();
    g_LogLevel = saved_;
  }
  std::string Take() {
    fflush(stdout);
    taken_ = true;
    return testing::internal::GetCapturedStdout();
  }

 private:
  uint32_t saved_;
  bool taken_ = false;
};
