#include "tools/factorycal/factory_cal.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>

#include "framework/command_codes.h"
#include "tools/peersim/peer_sim.h"

namespace factorycal {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The tables each procedure saves (folders under /opt/kova).
const char* const kGeneratorTables[3] = {"database/rfgen_tr_data", "database/rfgen_ant_data",
                                         "database/rfgen_vswr_data"};  // by port 0, 1, 2
const char* const kReceiverTables[] = {"database/rfrec_tr_without_amp", "database/rfrec_ant_without_amp",
                                       "database/rfrec_tr_with_amp", "normalize/factory"};
const char* const kAudioTables[] = {"database/audio_in_data"};
const char* const kTcxoTables[] = {"database/tcxo_data"};
const char* const kBridgeTables[] = {"database/vswr_open_data", "database/vswr_short_data",
                                     "database/vswr_fifty_data", "database/swr_pd_data",
                                     "database/swr_pd_freq_data"};
const char* const kRfPowerTables[] = {"database/pt_range_low", "database/pt_range_high", "database/pt_response"};

// Messages of the procedures (bus codes as the engine's services take them).
constexpr uint32_t kCalStart = 0x800038;         // {step, reference from the peer 0 / own meter 1, arg}
constexpr uint32_t kGenCalResult = 0x800039;     // {port's result bit, 0 failed}
constexpr uint32_t kRecCalResult = 0x80003B;     // {mode}
constexpr uint32_t kAudioCalResult = 0x80003F;   // {0 stored, 1 failed}
constexpr uint32_t kAudioCalPrompt = 0x440;      // {range + 1, ranges}
constexpr uint32_t kCalContinue = 0x80004A;      // {step}
constexpr uint32_t kTriggerLoadPass = 0x800037;  // {1}: a new calibration load pass
constexpr uint32_t kRfVersionReport = 0x10014;
constexpr uint32_t kServoLockNotify = 0x2025;
constexpr uint32_t kServoLocked = 0x2026;
constexpr uint32_t kTcxoSave = 0x2021;
constexpr uint32_t kBridgeMeasured = 0x8063;
constexpr uint32_t kRfPowerRangeSelection = 0x400001;
constexpr uint32_t kRfPowerSaveCals = 0x400024;  // {0 all, 1 low, 2 high, 3 response}
constexpr uint32_t kRfPowerCalState = 0x40002A;
constexpr uint32_t kRfPowerSetRangeDbm = 0x40002B;  // {index, float dBm}
constexpr uint32_t kRfPowerLiveCounts = 0x400023;

// The generator's TCXO code at start: with the bench's exact reference it is
// the calibrated code.
constexpr int kTcxoCode = 1805;
// The RF power detector's calibration powers at T/R: eleven over each path's
// span, the response at five frequencies across the band.
constexpr double kLowPathDbm[2] = {-4.0, 36.0};
constexpr double kHighPathDbm[2] = {11.0, 55.0};
constexpr int kLinearityPoints = 11;
constexpr double kResponseMHz[5] = {2.0, 250.0, 500.0, 750.0, 1000.0};
constexpr double kResponseDbm = 10.0;
constexpr double kRfPowerMHz = 146.52;
// The generator is tuned here before a step takes it over.
constexpr double kTuneMHz = 146.53;

// Bounds: generous, for a loaded host; a procedure that stalls fails the run.
constexpr int kStartMs = 180000;
constexpr int kProcedureMs = 1800000;
constexpr int kReplyMs = 60000;

uint32_t FloatBits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// The response correction for a reading of the applied power. The meter takes
// a response table whose first correction is exactly 0.0 for one that never
// loaded, and then measures uncorrected; a flat response (which reads 0.00 dB
// at the meter's 0.01 dB resolution) is stored as a correction far below that
// resolution instead, one that the table file's six decimals keep.
double ResponseCorrection(double reading) {
  constexpr double kFlatDb = 0.001;
  const double correction = kResponseDbm - reading;
  return std::fabs(correction) < kFlatDb / 2 ? kFlatDb : correction;
}

std::string Format(const char* format, double a) {
  char text[64];
  std::snprintf(text, sizeof text, format, a);
  return text;
}

// A TCP client of the RCI server: a statement out, its reply up to the prompt.
class Rci {
 public:
  ~Rci() { Close(); }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  bool Connect(int port, int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
      fd_ = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        std::string banner;
        return ReadPrompt(&banner);
      }
      close(fd_);
      fd_ = -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  // The reply of a statement (the text before the prompt, line end removed);
  // false when the link failed.
  bool Query(const std::string& statement, std::string* reply) {
    std::string line = statement + "\n";
    if (send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return false;
    if (!ReadPrompt(reply)) return false;
    while (!reply->empty() && reply->back() == '\n') reply->pop_back();
    return true;
  }

 private:
  bool ReadPrompt(std::string* text) {
    static const std::string kPrompt = "\n# ";
    std::string data;
    char buf[512];
    while (data.size() < kPrompt.size() || data.compare(data.size() - kPrompt.size(), kPrompt.size(), kPrompt) != 0) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, kReplyMs) <= 0) return false;
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) return false;
      data.append(buf, static_cast<size_t>(n));
    }
    *text = data.substr(0, data.size() - kPrompt.size());
    return true;
  }
  int fd_ = -1;
};

// The port the engine's RCI server took (it is started with port 0, so no
// other process can hold it), read from its console; 0 when not seen in time.
int RciPortFromLog(const std::string& log, int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  do {
    std::ifstream in(log);
    std::string line;
    int port = 0;
    while (std::getline(in, line))
      if (std::sscanf(line.c_str(), "RCI server listening on port %d", &port) == 1 && port > 0) return port;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (Clock::now() < deadline);
  return 0;
}

class Bench {
 public:
  explicit Bench(const Options& o) : o_(o) {}
  ~Bench() { StopEngine(); }

  bool Run(std::string* error) {
    error_ = error;
    return Start() && Stage("generator level: T/R, ANT and VSWR ports", [&] { return Generator(); }) &&
           Stage("reference oscillator code", [&] { return Tcxo(); }) && Reload() &&
           Stage("receiver: T/R and ANT response, pre-amplifier gain", [&] { return Receiver(); }) &&
           Stage("audio input ranges", [&] { return Audio(); }) &&
           Stage("RF power meter: linearity of both paths, frequency response", [&] { return RfPower(); }) &&
           Stage("cable test bridge: open, short and load standards", [&] { return Bridge(); }) && Reload() &&
           StopEngine();
  }

 private:
  bool Fail(const std::string& what) {
    if (error_->empty()) *error_ = what;
    return false;
  }
  bool Stage(const char* name, const std::function<bool()>& body) {
    auto t0 = Clock::now();
    if (o_.progress) o_.progress(std::string("factory calibration: ") + name + " ...");
    if (!body()) {
      *error_ = std::string(name) + ": " + (error_->empty() ? "failed" : *error_);
      return false;
    }
    if (o_.progress) {
      double s = std::chrono::duration<double>(Clock::now() - t0).count();
      o_.progress(Format("factory calibration:   done in %.0f s", s));
    }
    return true;
  }

  // ---- the engine, its peer and its bench ----

  bool Start() {
    const fs::path root(o_.root);
    std::error_code ec;
    for (const auto& t : TableFiles()) fs::create_directories(fs::path(o_.root + t).parent_path(), ec);
    fs::create_directories(root / "var/run", ec);
    fs::create_directories(root / "var/log", ec);
    channel_ = (root / "var/run/peerlink").string();
    fs::remove_all(channel_, ec);
    scene_ = (root / "var/run/factory-cal.scene").string();
    state_ = (root / "var/run/sim-bench.state").string();
    if (!WriteScene("")) return Fail("cannot write " + scene_);

    peersim::Options po;
    po.linkChannel = channel_;
    po.readyAfterMs = 500;
    po.log = nullptr;
    sim_ = std::make_unique<peersim::PeerSimulator>(po);
    peersim::InstallDefaultAnswers(*sim_);
    peersim::InstallPeerStartUp(*sim_);
    if (!sim_->Start()) return Fail("the peer simulator did not start");

    const std::string log = o_.log.empty() ? (root / "var/log/factory-cal.log").string() : o_.log;
    std::vector<std::string> args = {o_.engine, "--side", "sim", "--root", o_.root,
                                     "--peer", "127.0.0.1:" + std::to_string(sim_->Port()),
                                     "--rci-port", "0", "--sim-scene", scene_,
                                     "--cal-load-timeout-ms", "300"};
    fs::remove(log, ec);  // an earlier run's port line must not be read
    // Everything the child needs is made before the fork: the peer
    // simulator's threads run, and the child makes async-signal-safe calls only.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const char* logPath = log.c_str();
    pid_ = fork();
    if (pid_ == 0) {
      int fd = open(logPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
        close(fd);
      }
      int null = open("/dev/null", O_RDONLY);
      if (null >= 0) dup2(null, 0);
      execv(argv[0], argv.data());
      _exit(127);
    }
    if (pid_ < 0) return Fail("cannot start " + o_.engine);
    const int rciPort = RciPortFromLog(log, kStartMs);
    if (rciPort == 0 || !rci_.Connect(rciPort, kStartMs)) return Fail("the engine's RCI server did not answer (see " + log + ")");
    if (!sim_->WaitFor(cmd::GENERAL_CAL_LOAD_DONE, kStartMs)) return Fail("the engine's start-up did not end");
    if (!sim_->WaitFor(kRfVersionReport, kReplyMs)) return Fail("no RF board version reported");
    return true;
  }

  bool StopEngine() {
    if (pid_ <= 0) return true;
    rci_.Close();
    sim_->CloseLink();
    int status = 0;
    bool ended = false;
    for (int waited = 0; waited < 120000 && !ended; waited += 50) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) ended = true;
      else std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!ended) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    sim_->Stop();
    std::error_code ec;
    fs::remove_all(channel_, ec);
    fs::remove(scene_, ec);
    return true;
  }

  // Writes the scene (the board's lines first) and waits until the bench runs it.
  bool WriteScene(const std::string& body) {
    std::string text = "dump_state = on\n";
    for (const auto& l : o_.sceneLines) text += l + "\n";
    text += body;
    const std::string aside = scene_ + ".new";
    {
      std::ofstream out(aside);
      out << text;
      if (!out) return false;
    }
    if (std::rename(aside.c_str(), scene_.c_str()) != 0) return false;
    if (pid_ <= 0) return true;
    uint64_t hash = 14695981039346656037ull;  // 64-bit FNV-1a, as the bench reports it
    for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
    char line[48];
    std::snprintf(line, sizeof line, "scene_hash = %016llx", static_cast<unsigned long long>(hash));
    if (!WaitBench(line, kReplyMs)) return Fail("the bench did not take the scene");
    return true;
  }
  bool SetScene(const std::string& body) { return WriteScene(body); }

  bool WaitBench(const std::string& line, int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
      std::ifstream in(state_);
      std::string l;
      while (std::getline(in, l))
        if (l == line) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (Clock::now() < deadline);
    return false;
  }

  bool Do(const std::string& statement) {
    std::string reply;
    if (!rci_.Query(statement, &reply)) return Fail("no reply to " + statement);
    return true;
  }
  std::string Q(const std::string& query) {
    std::string reply;
    if (!rci_.Query("RciResult = " + query, &reply)) Fail("no reply to " + query);
    return reply;
  }
  bool Until(const std::string& query, const std::string& value, int timeoutMs = kReplyMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
      if (Q(query) == value) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (Clock::now() < deadline);
    return Fail(query + " did not reach " + value);
  }

  // The first message of `code` from index `from` on.
  std::optional<peersim::Message> Await(uint32_t code, size_t from, int timeoutMs = kProcedureMs) {
    return sim_->WaitFor(code, timeoutMs, from);
  }

  bool TablesWritten(const char* const* tables, size_t n) {
    auto deadline = Clock::now() + std::chrono::milliseconds(kReplyMs);
    for (size_t i = 0; i < n; ++i) {
      const fs::path file = fs::path(o_.root) / "opt/kova" / tables[i] / "data.txt";
      while (!fs::exists(file)) {
        if (Clock::now() > deadline) return Fail(file.string() + " was not written");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    return true;
  }
  void RemoveTables(const char* const* tables, size_t n) {
    std::error_code ec;
    for (size_t i = 0; i < n; ++i) fs::remove(fs::path(o_.root) / "opt/kova" / tables[i] / "data.txt", ec);
  }

  // A new calibration load pass, as the peer orders one: the services take
  // the tables written so far.
  bool Reload() {
    const size_t from = sim_->ReceivedCount();
    sim_->Send(kTriggerLoadPass, {1});
    auto status = Await(cmd::SETUP_CAL_LOAD_STATUS, from, kStartMs);
    if (!status || !Await(cmd::GENERAL_CAL_LOAD_DONE, from, kStartMs)) return Fail("the load pass did not end");
    return true;
  }

  // The generator on `port`, powered and tuned once (the synthesizer is set
  // up at the first tuning).
  bool TuneGenerator(int port) {
    if (!Do(":gen:dcpwr 1") || !Do(":upconverter:route:enable 1") || !Do(":gen:port " + std::to_string(port)))
      return false;
    const std::string f = Format("%f", kTuneMHz);
    for (int i = 0; i < 50; ++i) {
      if (!Do(":gen:freq " + Format("%f", kTuneMHz - 0.03)) || !Do(":gen:freq " + f)) return false;
      if (WaitBench("generator_mhz = " + f, 500)) return true;
    }
    return Fail("the generator did not tune");
  }

  // ---- the procedures ----

  // Step 0 on each port; the peer measures the level at each point (0x202A
  // asks, 0x2028 answers: the peer simulator's meter reads the bench).
  bool Generator() {
    const uint32_t bits[3] = {1, 2, 4};
    RemoveTables(kGeneratorTables, 3);
    if (!SetScene("")) return false;
    for (int port : {1, 2, 0}) {
      if (!TuneGenerator(port)) return false;
      const size_t from = sim_->ReceivedCount();
      sim_->Send(kCalStart, {0, 0, 0});
      auto result = Await(kGenCalResult, from);
      if (!result) return Fail("no result on port " + std::to_string(port));
      if (result->Word(0) != bits[port])
        return Fail("port " + std::to_string(port) + " failed (result " + std::to_string(result->Word(0)) + ")");
      if (!TablesWritten(&kGeneratorTables[port], 1)) return false;
    }
    return true;
  }

  bool Tcxo() {
    RemoveTables(kTcxoTables, 1);
    if (!Do(":gen:debug:tcxo " + std::to_string(kTcxoCode))) return false;
    sim_->Send(kTcxoSave);
    return TablesWritten(kTcxoTables, 1);
  }

  // Step 1 in its three modes, the generator looped straight into the
  // receiver; the peer measures the generator's level as the reference.
  bool Receiver() {
    RemoveTables(kReceiverTables, std::size(kReceiverTables));
    if (!SetScene("generator_loop = on\nloop_loss = 0\n")) return false;
    const struct {
      int recPort, genPort;
      double dbm;
    } modes[3] = {{0, 2, -5.0}, {1, 2, -5.0}, {0, 0, -50.0}};
    for (uint32_t mode = 0; mode < 3; ++mode) {
      const auto& m = modes[mode];
      if (!TuneGenerator(m.genPort)) return false;
      // The step holds the level DAC where the servo left it: lock it first.
      const size_t locked = sim_->ReceivedCount();
      sim_->Send(kServoLockNotify, {1});
      if (!Do(":gen:lvl:dbm " + Format("%f", m.dbm)) || !Do(":gen:debug:lvl:state 1")) return false;
      if (!Await(kServoLocked, locked, kReplyMs)) return Fail("the level servo did not lock");
      if (!Do(":rec:port " + std::to_string(m.recPort)) || !Do(":rec:freq " + Format("%f", kTuneMHz))) return false;
      const size_t from = sim_->ReceivedCount();
      sim_->Send(kCalStart, {1, 0, 0});
      auto result = Await(kRecCalResult, from);
      if (!result) return Fail("no result in mode " + std::to_string(mode));
      if (result->Word(0) != mode) return Fail("mode " + std::to_string(mode) + " ran as " + std::to_string(result->Word(0)));
      if (!Until(":calibration:state? 1", "0")) return false;
    }
    return TablesWritten(kReceiverTables, std::size(kReceiverTables));
  }

  // Step 2: the operator's reference on each range (1 V RMS, 10 V on the
  // high-voltage input), confirmed once the step waits for it.
  bool Audio() {
    RemoveTables(kAudioTables, 1);
    if (!SetScene("audio_reference = 1000 1.0 1.0 1.0 1.0 10.0\n")) return false;
    size_t from = sim_->ReceivedCount();
    sim_->Send(kCalStart, {2, 0, 0});
    for (;;) {
      size_t at = 0;
      bool done = sim_->WaitUntil(
          [&](const std::vector<peersim::Message>& all) {
            for (size_t i = from; i < all.size(); ++i)
              if (all[i].Code() == kAudioCalPrompt || all[i].Code() == kAudioCalResult) {
                at = i;
                return true;
              }
            return false;
          },
          kProcedureMs);
      if (!done) return Fail("no prompt or result");
      const peersim::Message m = sim_->Received()[at];
      if (m.Code() == kAudioCalResult) {
        if (m.Word(0) != 0) return Fail("a range's factor was out of bounds");
        break;
      }
      if (!Until(":calibration:state? 2", "2")) return false;
      from = at + 1;
      sim_->Send(kCalContinue, {2});
    }
    return TablesWritten(kAudioTables, 1);
  }

  // The cable test's three-term calibration: open, short and load on the
  // bridge, then the standards and the phase detector's tables saved.
  bool Bridge() {
    RemoveTables(kBridgeTables, std::size(kBridgeTables));
    if (!TuneGenerator(2) || !Do(":upconverter:route:enable 1") || !Do(":vswr:debug:sweeprate 2000") ||
        !Do(":vswr:runmode 1"))
      return false;
    const char* devices[3] = {"open", "short", "load"};
    for (int step = 1; step <= 3; ++step) {
      if (!SetScene(std::string("kind = vswr_dut ") + devices[step - 1] + "\n")) return false;
      if (!Do(":vswr:postprocess " + std::to_string(step)) || !Do(":vswr:meas:type 5")) return false;
      const size_t from = sim_->ReceivedCount();
      if (!Do(":vswr:state 1")) return false;
      if (!Await(kBridgeMeasured, from)) return Fail(std::string("no sweep of the ") + devices[step - 1]);
    }
    if (!Do(":vswr:meas:type 0") || !Do(":vswr:cal:save") || !Do(":vswr:debug:database:pd:save")) return false;
    return TablesWritten(kBridgeTables, std::size(kBridgeTables));
  }

  // Waits until the reading task has sent `samples` live-count reports
  // (one per detector sample in the linearity state) from now on.
  bool FreshSamples(int samples) {
    const size_t from = sim_->ReceivedCount();
    bool ok = sim_->WaitUntil(
        [&](const std::vector<peersim::Message>& all) {
          int n = 0;
          for (size_t i = from; i < all.size(); ++i)
            if (all[i].Code() == kRfPowerLiveCounts) ++n;
          return n >= samples;
        },
        kReplyMs);
    return ok || Fail("the RF power meter reported no samples");
  }

  // The RF power meter: zero, then each path's detector counts at known
  // powers into T/R (0x40002B stores a point of the selected path), saved
  // and loaded; then the low path's reading at each response frequency
  // against the power applied, saved as the response corrections.
  bool RfPower() {
    RemoveTables(kRfPowerTables, std::size(kRfPowerTables));
    if (!SetScene("") || !Do(":rfpow:state 1") || !Do(":rfpow:zero")) return false;
    if (!Until(":rfpow:zero:isactive?", "0")) return false;
    const struct {
      uint32_t selection;
      const double* span;
    } paths[2] = {{0, kLowPathDbm}, {1, kHighPathDbm}};
    for (const auto& p : paths) {
      sim_->Send(kRfPowerRangeSelection, {p.selection});
      sim_->Send(kRfPowerCalState, {1});
      for (int i = 0; i < kLinearityPoints; ++i) {
        const double dbm = p.span[0] + (p.span[1] - p.span[0]) * i / (kLinearityPoints - 1);
        if (!SetScene("transmitter = tr " + Format("%f", kRfPowerMHz) + " " + Format("%f", dbm) + "\n")) return false;
        if (!FreshSamples(3)) return false;
        sim_->Send(kRfPowerSetRangeDbm, {static_cast<uint32_t>(i), FloatBits(static_cast<float>(dbm))});
      }
    }
    sim_->Send(kRfPowerSaveCals, {1});
    sim_->Send(kRfPowerSaveCals, {2});
    if (!TablesWritten(kRfPowerTables, 2)) return false;
    // The tables' curves are built at the load (which also leaves the
    // linearity state).
    if (!Reload()) return false;
    if (!Do(":rfpow:range:dbm:auto")) return false;
    sim_->Send(kRfPowerRangeSelection, {0});
    sim_->Send(kRfPowerCalState, {2});
    for (size_t k = 0; k < std::size(kResponseMHz); ++k) {
      const std::string f = Format("%f", kResponseMHz[k]);
      if (!SetScene("transmitter = tr " + f + " " + Format("%f", kResponseDbm) + "\n")) return false;
      if (!Do(":rec:freq " + f)) return false;
      // Two full averaging windows after the change that agree; -1 is the
      // answer of a window that did not fill in time.
      double reading = -1.0, previous = -1.0;
      for (int tries = 0; tries < 20; ++tries) {
        previous = reading;
        reading = std::atof(Q(":rfpow:reading:avg?").c_str());
        if (reading != -1.0 && previous != -1.0 && std::fabs(reading - previous) < 0.02) break;
      }
      if (reading == -1.0 || std::fabs(reading - previous) >= 0.02)
        return Fail("no steady response reading at " + f + " MHz");
      if (!Do(":rfpow:cal:resp:calpt " + std::to_string(k) + "," + f + "," + Format("%f", ResponseCorrection(reading))))
        return false;
    }
    if (!Do(":rfpow:cal:save")) return false;
    if (!TablesWritten(kRfPowerTables, std::size(kRfPowerTables))) return false;
    sim_->Send(kRfPowerRangeSelection, {2});
    sim_->Send(kRfPowerCalState, {0});
    return Do(":rfpow:state 0");
  }

  const Options& o_;
  std::string* error_ = nullptr;
  std::unique_ptr<peersim::PeerSimulator> sim_;
  Rci rci_;
  pid_t pid_ = -1;
  std::string channel_, scene_, state_;
};

}  // namespace

std::vector<std::string> TableFiles() {
  std::vector<std::string> out;
  auto add = [&](const char* const* tables, size_t n) {
    for (size_t i = 0; i < n; ++i) out.push_back(std::string("/opt/kova/") + tables[i] + "/data.txt");
  };
  add(kGeneratorTables, 3);
  add(kTcxoTables, 1);
  add(kReceiverTables, std::size(kReceiverTables));
  add(kAudioTables, 1);
  add(kRfPowerTables, std::size(kRfPowerTables));
  add(kBridgeTables, std::size(kBridgeTables));
  return out;
}

bool Calibrated(const std::string& root) {
  for (const auto& t : TableFiles())
    if (!fs::exists(root + t)) return false;
  return true;
}

bool Run(const Options& options, std::string* error) {
  error->clear();
  Bench bench(options);
  return bench.Run(error);
}

}  // namespace factorycal
