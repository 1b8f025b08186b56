// Diagnostic printing gated by the process-wide debug mask.
//
// Every diagnostic text of the engine goes through LogPrint: it is written to
// standard output only when g_LogLevel holds one of the given bits. Start-up
// progress lines are not diagnostics and are printed unconditionally.
#pragma once

#include <atomic>
#include <cstdint>

enum LogBits : uint32_t {
  LOG_TRACE = 1,     // trace prints
  LOG_ERROR = 4,     // error prints (the default mask)
  LOG_CAPTURE = 16,  // capture-service consumer warnings
};

// The debug mask; starts at LOG_ERROR and is changed by ":testing:loglevel".
extern std::atomic<uint32_t> g_LogLevel;

void LogPrint(uint32_t bits, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

#define ERR_PRINT(...) LogPrint(LOG_ERROR, __VA_ARGS__)
#define TRACE_PRINT(...) LogPrint(LOG_TRACE, __VA_ARGS__)

// Constructors report a failed allocation or set-up step this way and go on.
#define ASSERT_ERR(cls) LogPrint(LOG_ERROR, "ASSERT err, %s:%d\n", (cls), __LINE__)
