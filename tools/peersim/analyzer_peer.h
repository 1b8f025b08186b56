// The peer's half of the spectrum analyzer: the engine streams raw I/Q frames
// (ANALYZER_RAW_DATA), the peer windows and transforms each segment, makes
// the levels absolute with the segment's level word, condenses the bins into
// the display trace and sends the trace back (ANALYZER_TRACE), which the
// engine answers to ":analyzer:trace:amplitude?".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace peersim {

class PeerSimulator;

constexpr uint32_t kAnalyzerTrace = 0x1000000F;
constexpr uint32_t kAnalyzerWindow = 0x1000000B;
constexpr uint32_t kAnalyzerRawData = 0x1000002A;

// The peer's display set-up: the window the engine last announced and the
// trace layout code (0: 768 points of one bin, 1: 256 of 3, 2: 180 with wider
// edge points, 3: 128 of 6, 4: 90 with wider edge points; the engine's own
// layout must match for its frequency list to fit the trace).
struct AnalyzerDisplay {
  int window = 0;
  int layoutCode = 4;
};

// The trace of one raw frame (its payload words); points without power show
// at -200 dBm. An empty trace and a reason when the frame is malformed.
std::vector<float> TraceOfRawFrame(const std::vector<uint32_t>& words, const AnalyzerDisplay& display,
                                   std::string* error);

// Installs the answers: each raw frame is answered with its trace, and the
// engine's window announcements change the window used. `layoutCode` is the
// display's trace layout.
void InstallAnalyzerAnswers(PeerSimulator& sim, int layoutCode = 4);

}  // namespace peersim
