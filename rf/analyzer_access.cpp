#include "rf/analyzer_access.h"

namespace {
std::atomic<AnalyzerAccess*> g_installed{nullptr};
AnalyzerStandIn g_standIn;
}  // namespace

void SetAnalyzer(AnalyzerAccess* analyzer) { g_installed.store(analyzer); }

AnalyzerAccess& GetAnalyzer() {
  AnalyzerAccess* a = g_installed.load();
  return a != nullptr ? *a : g_standIn;
}

bool AnalyzerInstalled() { return g_installed.load() != nullptr; }
