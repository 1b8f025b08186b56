// The seam between the engine and the operating system / instrument board.
//
// Every device, fixed path, helper program and peer socket the engine uses is
// reached through this folder. Two sides exist: the board (real /dev/fpga,
// /dev/xspi, eth1, ...) and the simulated instrument used on a development
// host and in tests. The side is chosen once at start: the board when
// /dev/fpga exists, unless a side is forced by an option or a test.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace platform {

enum class Side { Auto, Board, Sim };

// How threads are scheduled. On the board the engine requires real-time
// scheduling; on the simulated instrument it runs with normal scheduling unless
// real-time is asked for (Try: use it when permitted, else say so once and go on).
enum class Realtime { Off, Try, Required };

struct Settings {
  Side side = Side::Auto;
  std::string root = "/";          // every fixed path resolves under this folder
  std::string consolePath;          // serial console; empty = the side's default
  std::string linkChannel;          // simulated link-state channel; empty = the default
  std::string peerHost = "";        // empty = the side's default
  int peerPort = 9734;
  int rciPort = 9992;
  std::string rciBindAddress;       // empty = the side's default (sim 127.0.0.1, board all)
  Realtime realtime = Realtime::Required;
  bool realtimeChosen = false;      // true when an option set `realtime`
};

// Process-wide settings; set by the engine's options before start-up.
Settings& GetSettings();

// The side in use, resolving Auto (board when /dev/fpga exists) on first call.
Side ActiveSide();
bool IsSimulated();

// Real-time policy in effect: Required on the board, Off on the simulated
// instrument unless an option chose otherwise.
Realtime RealtimePolicy();

// Whether threads are created with explicit real-time scheduling. Decided once
// at start by EnableRealtime; false until then on the simulated side.
bool RealtimeInUse();
void SetRealtimeInUse(bool on);

// A fixed system path ("/opt/kova/...", "/var/...") resolved under the root folder.
std::string RootPath(const std::string& fixedPath);

// Creates the instrument's own folders (the calibration database, /var/run)
// under a root folder other than "/", as a board has them from its image, so
// that a fresh root behaves like an instrument. Nothing on the board's own "/".
void PrepareRootFolders();

// The serial console stream: "/dev/tts/0" on the board, the configured file or
// standard output on the simulated side. Null when it cannot be opened.
FILE* OpenConsoleStream();

}  // namespace platform
