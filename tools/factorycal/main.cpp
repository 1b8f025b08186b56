// factorycal: the factory calibration of the simulated instrument.
//
//   factorycal --root DIR [--engine PATH] [--force] [--scene-line "KEY = VALUE"]... [--log FILE]
//
// Runs the engine's calibration procedures against the virtual bench and
// leaves the table files under DIR/opt/kova. A root whose tables are all
// there is left as it is unless --force is given.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include "tools/factorycal/factory_cal.h"

namespace {
void Usage() {
  std::cout << "usage: factorycal --root DIR [--engine PATH] [--force] [--scene-line \"KEY = VALUE\"]... [--log FILE]\n"
               "  --root DIR         the instrument's root folder (the tables go to DIR/opt/kova)\n"
               "  --engine PATH      the engine binary (default: engine/kova-engine beside this tool's folder)\n"
               "  --force            calibrate again although every table is there\n"
               "  --scene-line LINE  a scene line describing the board (mfio_revision = 2, ...), kept\n"
               "                     in every scene of the run\n"
               "  --log FILE         the engine's console (default DIR/var/log/factory-cal.log)\n";
}

// Takes the folder of the running binary, read from /proc/self/exe so a symlink or relative start
// still resolves, and falls back to argv0 when the readlink fails. A path with no slash gives ".";
// e.g. /opt/x/bin/factorycal yields /opt/x/bin/../engine/kova-engine.
std::string DefaultEngine(const char* argv0) {
  std::string self = argv0;
  char buf[4096];
  // readlink leaves the buffer unterminated, so exactly n bytes are copied, and one byte is kept
  // spare.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) self.assign(buf, static_cast<size_t>(n));
  size_t slash = self.rfind('/');
  std::string dir = slash == std::string::npos ? "." : self.substr(0, slash);
  return dir + "/../engine/kova-engine";
}
}  // namespace

int main(int argc, char** argv) {
  factorycal::Options options;
  bool force = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Returns the next argument and advances i past it, so the loop does not read it as an option;
    // a flag given last exits with status 2.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "factorycal: " << a << " needs a value\n";
        std::exit(2);
      }
      return argv[++i];
    };
    // Repeating --root, --engine or --log keeps the last value, while --scene-line collects every
    // value in order.
    if (a == "--root") options.root = value();
    else if (a == "--engine") options.engine = value();
    else if (a == "--force") force = true;
    else if (a == "--scene-line") options.sceneLines.push_back(value());
    else if (a == "--log") options.log = value();
    else if (a == "--help" || a == "-h") {
      Usage();
      return 0;
    } else {
      std::cerr << "factorycal: unknown option " << a << "\n";
      Usage();
      return 2;
    }
  }
  // The root is the only required option; usage errors exit 2, which keeps them apart from a
  // failed run's 1.
  if (options.root.empty()) {
    Usage();
    return 2;
  }
  if (options.engine.empty()) options.engine = DefaultEngine(argv[0]);
  // With every table already present the run is skipped and exits 0, unless --force is given.
  if (!force && factorycal::Calibrated(options.root)) {
    std::cout << "factory calibration: the tables in " << options.root << "/opt/kova are there\n";
    return 0;
  }
  // std::endl flushes each stage line, so progress shows during the long run.
  options.progress = [](const std::string& line) { std::cout << line << std::endl; };
  std::cout << "factory calibration of " << options.root
            << ": the calibration procedures against the virtual bench (a few minutes)" << std::endl;
  auto t0 = std::chrono::steady_clock::now();
  std::string error;
  if (!factorycal::Run(options, &error)) {
    std::cerr << "factorycal: " << error << "\n";
    return 1;
  }
  // The steady clock keeps the elapsed time unaffected by wall-clock changes; %.0f rounds it to
  // whole seconds.
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("factory calibration: every table written in %.0f s\n", s);
  return 0;
}
