/*
 * Parses the engine's command line and prints its usage text. ParseEngineOptions walks argv once,
 * left to right. The instrument side, paths, link and server addresses and the scheduling mode go
 * into the shared platform settings. Timeouts, size limits, simulator presets and the scene file
 * go into the caller's EngineOptions. An option that takes a value consumes the next argument, and
 * numbers and ports are checked in full before they are stored. The first bad argument ends the
 * walk with 2 and a message on standard error, and a repeated option overwrites the earlier value,
 * except --sim-preset, which appends.
 */
#include "engine/options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

// The defaults in this text are literals, not read from EngineOptions or the settings, so changing
// a default means changing it in both places.
void PrintEngineUsage() {
  std::printf(
      "usage: kova-engine [options]\n"
      "  --side auto|board|sim     which instrument to drive (default auto: the board when /dev/fpga exists)\n"
      "  --root DIR                folder under which every fixed path (/opt/kova, /var) is resolved (default /)\n"
      "  --peer HOST[:PORT]        the peer processor's link address (default: the board's, or 127.0.0.1:9734\n"
      "                            on the simulated instrument)\n"
      "  --link-channel DIR        simulated link-state channel shared with the peer simulator\n"
      "                            (default ROOT/var/run/peerlink)\n"
      "  --rci-port N              RCI command server port (default 9992)\n"
      "  --rci-bind ADDR           RCI command server address (default: 127.0.0.1 on the simulated\n"
      "                            instrument, all addresses on the board)\n"
      "  --lua-memory-mb N         memory bound of the RCI interpreter in MB (default 256)\n"
      "  --console FILE            serial console on the simulated instrument (default standard output)\n"
      "  --realtime off|try|on     real-time scheduling: on = required (board default), try = use it when\n"
      "                            permitted, off = normal scheduling (simulated default)\n"
      "  --sim-preset ADDR=VALUE   simulated instrument: the FPGA register at ADDR reads VALUE\n"
      "                            (for example 0x29D00048=0x55 for a system without record/playback)\n"
      "  --sim-scene FILE          simulated instrument: the virtual bench's scene (key = value lines,\n"
      "                            re-read when the file changes)\n"
      "  --completion-timeout-ms N longest wait of an RCI statement for the peer's completion of the\n"
      "                            command before it (default 30000; 0 waits without limit)\n"
      "  --import-limit-mb N       most an archive imported from the peer may unpack, in MB (default 64)\n"
      "  --cal-load-timeout-ms N   wait for each calibration-load answer (default 2000; for tests)\n"
      "  --cal-reading-timeout-ms N  longest wait of a calibration step for one reference reading\n"
      "                            (default 10000)\n"
      "  --help                    this text\n");
}

int ParseEngineOptions(int argc, char** argv, EngineOptions* out) {
  platform::Settings& s = platform::GetSettings();
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    std::string value;
    // Advances i past the value, so the loop's own ++i moves on to the next option. An option
    // given as the last argument gets a message instead of a read beyond argv.
    auto needValue = [&]() -> bool {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "kova-engine: %s needs a value\n", a.c_str());
        return false;
      }
      value = argv[++i];
      return true;
    };
    // Accepts only a complete decimal string within 0..1000000000. For example, "30000" stores
    // 30000, while "12ms", "" and "-5" are refused with the option named in the message.
    auto number = [&](int* n) -> bool {
      char* end = nullptr;
      long v = std::strtol(value.c_str(), &end, 10);
      if (end == value.c_str() || *end != '\0' || v < 0 || v > 1000000000) {
        std::fprintf(stderr, "kova-engine: %s: bad number %s\n", a.c_str(), value.c_str());
        return false;
      }
      *n = static_cast<int>(v);
      return true;
    };
    // A port number within [low, 65535]; anything else is said plainly.
    auto port = [&](const std::string& text, int low, int* n) -> bool {
      char* end = nullptr;
      long v = std::strtol(text.c_str(), &end, 10);
      if (end == text.c_str() || *end != '\0') {
        std::fprintf(stderr, "kova-engine: %s: the port \"%s\" is not a number\n", a.c_str(), text.c_str());
        return false;
      }
      if (v < low || v > 65535) {
        std::fprintf(stderr, "kova-engine: %s: port %s is out of range (%d..65535)\n", a.c_str(), text.c_str(), low);
        return false;
      }
      *n = static_cast<int>(v);
      return true;
    };
    if (a == "--help" || a == "-h") {
      out->help = true;
    } else if (a == "--side") {
      if (!needValue()) return 2;
      if (value == "auto") s.side = platform::Side::Auto;
      else if (value == "board") s.side = platform::Side::Board;
      else if (value == "sim") s.side = platform::Side::Sim;
      else {
        std::fprintf(stderr, "kova-engine: --side: auto, board or sim\n");
        return 2;
      }
    } else if (a == "--root") {
      if (!needValue()) return 2;
      s.root = value;
    } else if (a == "--peer") {
      if (!needValue()) return 2;
      // Splits at the last colon, so "host:9734" gives host "host" and port 9734. With no colon
      // only the host changes, and peerPort keeps its earlier value.
      size_t colon = value.rfind(':');
      if (colon != std::string::npos) {
        if (!port(value.substr(colon + 1), 1, &s.peerPort)) return 2;
        value = value.substr(0, colon);
      }
      s.peerHost = value;
    } else if (a == "--link-channel") {
      if (!needValue()) return 2;
      s.linkChannel = value;
    } else if (a == "--rci-port") {
      if (!needValue() || !port(value, 0, &s.rciPort)) return 2;
    } else if (a == "--rci-bind") {
      if (!needValue()) return 2;
      s.rciBindAddress = value;
    } else if (a == "--console") {
      if (!needValue()) return 2;
      s.consolePath = value;
    } else if (a == "--realtime") {
      if (!needValue()) return 2;
      if (value == "off") s.realtime = platform::Realtime::Off;
      else if (value == "try") s.realtime = platform::Realtime::Try;
      else if (value == "on") s.realtime = platform::Realtime::Required;
      else {
        std::fprintf(stderr, "kova-engine: --realtime: off, try or on\n");
        return 2;
      }
      // Set only after a valid word, so it marks an explicit choice of mode.
      s.realtimeChosen = true;
    } else if (a == "--sim-preset") {
      if (!needValue()) return 2;
      char* end = nullptr;
      // Base 0 reads a 0x prefix as hex, a leading 0 as octal and anything else as decimal. The
      // address must end exactly at '='. For example, "0x29D00048=0x55" yields the pair
      // (0x29D00048, 0x55).
      unsigned long address = std::strtoul(value.c_str(), &end, 0);
      if (end == value.c_str() || *end != '=') {
        std::fprintf(stderr, "kova-engine: --sim-preset: ADDR=VALUE\n");
        return 2;
      }
      const char* v = end + 1;
      unsigned long word = std::strtoul(v, &end, 0);
      // The value must run to the end of the argument, so "0x10=5x" is refused.
      if (end == v || *end != '\0') {
        std::fprintf(stderr, "kova-engine: --sim-preset: ADDR=VALUE\n");
        return 2;
      }
      out->simPresets.emplace_back(static_cast<uint32_t>(address), static_cast<uint32_t>(word));
    } else if (a == "--sim-scene") {
      if (!needValue()) return 2;
      out->simScene = value;
    } else if (a == "--completion-timeout-ms") {
      // number accepts 0 here, which the usage text describes as waiting without limit.
      if (!needValue() || !number(&out->completionTimeoutMs)) return 2;
    } else if (a == "--import-limit-mb") {
      if (!needValue() || !number(&out->importLimitMb)) return 2;
      // The caller shifts this left by 20 into a uint64_t byte count; for example, 64 becomes
      // 67108864 bytes. A value of 0 is refused even though number allows it.
      if (out->importLimitMb == 0 || out->importLimitMb > 65536) {
        std::fprintf(stderr, "kova-engine: --import-limit-mb: 1 to 65536\n");
        return 2;
      }
    } else if (a == "--lua-memory-mb") {
      // The caller also shifts this by 20 into a size_t byte count, so the 8 MB floor becomes
      // 8388608 bytes.
      if (!needValue() || !number(&out->luaMemoryMb) || out->luaMemoryMb < 8 || out->luaMemoryMb > 65536) {
        std::fprintf(stderr, "kova-engine: --lua-memory-mb: 8 to 65536\n");
        return 2;
      }
    } else if (a == "--cal-load-timeout-ms") {
      if (!needValue() || !number(&out->calLoadTimeoutMs)) return 2;
    } else if (a == "--cal-reading-timeout-ms") {
      if (!needValue() || !number(&out->calReadingTimeoutMs)) return 2;
    } else {
      std::fprintf(stderr, "kova-engine: unknown option %s (see --help)\n", a.c_str());
      return 2;
    }
  }
  // Reached only when every argument parsed. Printing the usage for --help is left to the caller.
  return 0;
}
