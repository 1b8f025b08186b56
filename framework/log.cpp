/*
 * Prints a formatted diagnostic to standard output when the debug mask shares a bit with the given
 * bits.
 */
#include "framework/log.h"

#include <cstdarg>
#include <cstdio>

std::atomic<uint32_t> g_LogLevel{LOG_ERROR};

void LogPrint(uint32_t bits, const char* fmt, ...) {
  if ((g_LogLevel.load(std::memory_order_relaxed) & bits) == 0) return;
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stdout, fmt, ap);
  va_end(ap);
}
