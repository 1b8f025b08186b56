// Factory calibration of the simulated instrument.
//
// Starts the engine on the virtual bench with an in-process peer simulator
// and runs the instrument's own calibration procedures against the bench as
// a factory drives them, over RCI and peer messages: the generator level
// calibration on each port, the receiver calibration (T/R and ANT response,
// pre-amplifier gain), the audio input calibration (the operator's reference
// tones and confirmations), the cable test's bridge standards, and the RF
// power meter's linearity and response. The bench's scene plays the
// factory's standards and sources; the procedures' own saves write the
// table files under the root. The TCXO code, which no procedure measures,
// is the generator's start value: the bench's reference is exact.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace factorycal {

struct Options {
  std::string root;         // the instrument's root folder
  std::string engine;       // the engine binary
  std::string log;          // the engine's console during the run (empty: ROOT/var/log/factory-cal.log)
  std::vector<std::string> sceneLines;  // scene lines that describe the board (kept in every scene)
  std::function<void(const std::string&)> progress;  // one line per stage (may be empty)
};

// Table files (under the root) that the calibration writes.
std::vector<std::string> TableFiles();
// True when every table file exists.
bool Calibrated(const std::string& root);

// Runs the whole calibration; false with `error` set when a stage failed.
bool Run(const Options& options, std::string* error);

}  // namespace factorycal
