// peersim: the peer simulator as a command.
//
//   peersim [--port N] [--bind HOST] [--link-channel DIR] [--state N]
//           [--ready-after MS] [--script FILE] [--serial TEXT] [--quiet]
//           [--bare-link] [--log-full CODE]... [--analyzer-trace-length CODE]
//
// Reads script lines from the file given and then from standard input
// (send, state, sleep, wait, close; see PeerSimulator::RunLine).
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "tools/peersim/analyzer_peer.h"
#include "tools/peersim/peer_sim.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

void Usage() {
  std::cout
      << "usage: peersim [--port N] [--bind HOST] [--link-channel DIR] [--state N]\n"
         "               [--ready-after MS] [--script FILE] [--serial TEXT] [--quiet]\n"
         "               [--bare-link] [--log-full CODE]... [--analyzer-trace-length CODE]\n"
         "Listens where the engine's peer link connects, answers as the peer processor\n"
         "does and logs every message (code, name, the first 8 payload words).\n"
         "After each calibration load the engine reports, it asks for the versions and\n"
         "sets up the measurements as a peer does when it comes up.\n"
         "  --port N                 TCP port to listen on (0..65535, default 9734; 0: any free port)\n"
         "  --bind HOST              address to listen on (default 127.0.0.1)\n"
         "  --link-channel DIR       the simulated link-state channel shared with the engine\n"
         "                           (its ROOT/var/run/peerlink; default: none)\n"
         "  --state N                the peer's link state from the start (default 3)\n"
         "  --ready-after MS         report link state 8 (ready) this long after the connection\n"
         "                           (default 500; -1: only when a script line asks)\n"
         "  --script FILE            run FILE's script lines first, then standard input's\n"
         "  --serial TEXT            serial number reported when the link comes up (default SIM0001)\n"
         "  --quiet                  log nothing\n"
         "  --bare-link              leave out the start-up set-up: the link answers, nothing more\n"
         "  --log-full CODE          log the whole payload of messages CODE (0x... or decimal; repeatable)\n"
         "  --analyzer-trace-length CODE\n"
         "                           layout of the analyzer traces sent back, as the engine's\n"
         "                           :analyzer:trace:length CODE: 0: 768 points, 1: 256, 2: 180,\n"
         "                           3: 128, 4: 90 (default 4, the engine's start-up layout)\n"
         "  --help, -h               this text\n"
         "Script lines (file, then standard input):\n"
         "  send CODE [i:N|u:N|f:X|s:TEXT]...   send a message to the engine\n"
         "  state N                              report link state N\n"
         "  sleep MS | wait CODE [MS] | close\n";
}
}  // namespace

int main(int argc, char** argv) {
  peersim::Options options;
  options.port = 9734;
  options.readyAfterMs = 500;
  std::string script;
  std::string serial = "SIM0001";
  bool bareLink = false;
  int traceLayout = 4;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char* name) -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "peersim: " << name << " needs a value\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--port") {
      std::string text = value("--port");
      char* end = nullptr;
      long port = std::strtol(text.c_str(), &end, 10);
      if (end == text.c_str() || *end != '\0' || port < 0 || port > 65535) {
        std::cerr << "peersim: --port: " << text << " is not a port (0..65535)\n";
        return 2;
      }
      options.port = static_cast<int>(port);
    } else if (a == "--bind") options.bindHost = value("--bind");
    else if (a == "--link-channel") options.linkChannel = value("--link-channel");
    else if (a == "--state") options.initialPeerState = static_cast<uint32_t>(std::atoi(value("--state").c_str()));
    else if (a == "--ready-after") options.readyAfterMs = std::atoi(value("--ready-after").c_str());
    else if (a == "--script") script = value("--script");
    else if (a == "--quiet") options.log = nullptr;
    else if (a == "--serial") serial = value("--serial");
    else if (a == "--bare-link") bareLink = true;
    else if (a == "--log-full") {
      std::string text = value("--log-full");
      char* end = nullptr;
      unsigned long code = std::strtoul(text.c_str(), &end, 0);
      if (end == text.c_str() || *end != '\0' || code > 0xFFFFFFFFul) {
        std::cerr << "peersim: --log-full: " << text << " is not a message code\n";
        return 2;
      }
      options.logFull.insert(static_cast<uint32_t>(code));
    } else if (a == "--analyzer-trace-length") {
      std::string text = value("--analyzer-trace-length");
      if (text.size() != 1 || text[0] < '0' || text[0] > '4') {
        std::cerr << "peersim: --analyzer-trace-length: " << text << " is not a layout code (0..4)\n";
        return 2;
      }
      traceLayout = text[0] - '0';
    }
    else if (a == "--help" || a == "-h") {
      Usage();
      return 0;
    } else {
      std::cerr << "peersim: unknown option " << a << "\n";
      Usage();
      return 2;
    }
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGPIPE, SIG_IGN);

  peersim::PeerSimulator sim(options);
  peersim::InstallDefaultAnswers(sim);
  if (!bareLink) peersim::InstallPeerStartUp(sim);
  peersim::InstallAnalyzerAnswers(sim, traceLayout);
  sim.SetAnswer(0x800012, [](peersim::PeerSimulator& s, const peersim::Message& m) {
    s.Log("ping answered with %u", m.Word(0));
  });
  // A peer reports the instrument's serial number when the link comes up.
  sim.SetOnConnect([serial](peersim::PeerSimulator& s) { s.SendText(0x10022, {0}, serial); });
  if (!sim.Start()) return 1;

  auto runStream = [&](std::istream& in) {
    std::string line, error;
    while (!g_stop && std::getline(in, line)) {
      if (!sim.RunLine(line, &error)) sim.Log("script: %s", error.c_str());
    }
  };
  if (!script.empty()) {
    std::ifstream file(script);
    if (!file) {
      std::cerr << "peersim: cannot read " << script << "\n";
      return 1;
    }
    runStream(file);
  }
  std::thread input([&] { runStream(std::cin); });
  input.detach();
  while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  sim.Stop();
  return 0;
}
