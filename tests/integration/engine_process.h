// Runs the engine binary in a temporary root against an in-process peer
// simulator, and collects the engine's standard output line by line.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "build_paths.h"
#include "tools/peersim/peer_sim.h"

class EngineProcess {
 public:
  explicit EngineProcess(std::vector<std::string> extraArgs = {}) : extra_(std::move(extraArgs)) {
    char tmpl[] = "/tmp/kova-engine-XXXXXX";
    root_ = mkdtemp(tmpl);
    peersim::Options options;
    options.linkChannel = root_ + "/var/run/peerlink";
    options.log = nullptr;
    sim = std::make_unique<peersim::PeerSimulator>(options);
    peersim::InstallDefaultAnswers(*sim);
  }

  ~EngineProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable()) reader_.join();
    sim.reset();
    std::string cmd = "rm -rf '" + root_ + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << root_;
  }

  bool Start() {
    if (!sim->Start()) return false;
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return false;
    std::vector<std::string> args = {build_paths::kEngine, "--side", "sim", "--root", root_,
                                     "--peer",           "127.0.0.1:" + std::to_string(sim->Port()),
                                     "--rci-port",       "0"};
    args.insert(args.end(), extra_.begin(), extra_.end());
    // The argument vector is built before the fork: the test process has
    // threads (the peer simulator's, the reader of an earlier engine), and an
    // allocation in the child can wait forever on a lock one of them held at
    // the fork. The child makes async-signal-safe calls only.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const char* folder = workDir.empty() ? nullptr : workDir.c_str();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      dup2(err[1], 2);
      close(out[0]);
      close(err[0]);
      if (folder != nullptr && chdir(folder) != 0) _exit(126);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    reader_ = std::thread([this, o = out[0], e = err[0]] { Read(o, e); });
    return pid_ > 0;
  }

  // Waits for a line equal to `text`; true when it came.
  bool WaitLine(const std::string& text, int timeoutMs = 60000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
      for (const auto& l : lines_)
        if (l == text) return true;
      return false;
    });
  }

  // Sends `signal` to the engine process; false when it is not running.
  bool Signal(int signal) { return pid_ > 0 && kill(pid_, signal) == 0; }

  // Waits for the process to end; its exit status, or -1000 on time-out.
  // The bound is generous for a loaded host and a sanitizer build.
  int WaitExit(int timeoutMs = 120000) {
    for (int waited = 0; waited < timeoutMs; waited += 10) {
      int status = 0;
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        if (reader_.joinable()) reader_.join();
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        return -1 - WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1000;
  }

  // The virtual bench's decoded state (the scene says "dump_state = on").
  std::string BenchState() {
    std::ifstream in(root_ + "/var/run/sim-bench.state");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Waits until the bench's state holds the line `line`.
  bool WaitBenchState(const std::string& line, int timeoutMs = 60000) {
    for (int waited = 0; waited < timeoutMs; waited += 10) {
      std::stringstream state(BenchState());
      std::string l;
      while (std::getline(state, l))
        if (l == line) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // The bench's own time in seconds as its state last told it (it writes its
  // state every 0.1 s of that time); -1 when there is none yet.
  double SimSeconds() {
    std::stringstream state(BenchState());
    std::string l;
    double seconds = -1.0;
    while (std::getline(state, l))
      if (std::sscanf(l.c_str(), "sim_seconds = %lf", &seconds) == 1) break;
    return seconds;
  }
  // Waits until the bench has run at least `seconds` of its own time from the
  // state it wrote last; a loaded host holds the bench back with everything else.
  bool WaitSimTime(double seconds, int timeoutMs = 60000) {
    const double start = SimSeconds();
    if (start < 0.0) return false;
    for (int waited = 0; waited < timeoutMs; waited += 10) {
      if (SimSeconds() >= start + seconds) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // The RCI port the engine listens on (it is started with port 0); 0 when not seen.
  // A sanitizer build on a loaded host can take well over thirty seconds to get here.
  int RciPort(int timeoutMs = 60000) {
    std::unique_lock<std::mutex> lock(mutex_);
    int port = 0;
    changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
      for (const auto& l : lines_)
        if (std::sscanf(l.c_str(), "RCI server listening on port %d", &port) == 1) return true;
      return false;
    });
    return port;
  }

  // What a test that gave up on the engine prints: its last lines of output,
  // its standard error, and where each of its threads stands (when gdb is on
  // the host), so a start-up that stalls says where.
  std::string Diagnosis() {
    std::string text = "engine's last lines:\n";
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (size_t i = lines_.size() > 12 ? lines_.size() - 12 : 0; i < lines_.size(); ++i) text += "  " + lines_[i] + "\n";
      text += "stderr (last 2000 characters):\n" + stderr_.substr(stderr_.size() > 2000 ? stderr_.size() - 2000 : 0);
    }
    if (pid_ > 0) {
      // Each thread's name and what it waits in, which needs no debugger.
      std::error_code ec;
      const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
      text += "\nthreads (name, wait channel):";
      for (const auto& t : std::filesystem::directory_iterator(tasks, ec)) {
        std::ifstream comm(t.path() / "comm"), wchan(t.path() / "wchan");
        std::string name, channel;
        std::getline(comm, name);
        std::getline(wchan, channel);
        text += " " + name + "/" + channel;
      }
      text += "\n";
    }
    if (pid_ > 0 && access("/usr/bin/gdb", X_OK) == 0) {
      const std::string cmd = "/usr/bin/gdb -batch -nx -p " + std::to_string(pid_) +
                              " -ex 'thread apply all bt 15' 2>/dev/null | grep -E '^(Thread|#)'";
      if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[1024];
        text += "\nthreads:\n";
        // A frame line's first 160 characters name the function and its file.
        while (std::fgets(buf, sizeof buf, p) != nullptr) {
          std::string line(buf);
          if (line.size() > 160) line = line.substr(0, 160) + "\n";
          text += line;
        }
        pclose(p);
      }
    }
    return text;
  }

  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  std::string Stderr() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stderr_;
  }
  const std::string& Root() const { return root_; }

  std::unique_ptr<peersim::PeerSimulator> sim;
  // The folder the engine starts in (set before Start); the test's own when empty.
  std::string workDir;

 private:
  void Read(int out, int err) {
    std::string partial;
    char buf[4096];
    bool outOpen = true, errOpen = true;
    while (outOpen || errOpen) {
      fd_set set;
      FD_ZERO(&set);
      if (outOpen) FD_SET(out, &set);
      if (errOpen) FD_SET(err, &set);
      if (select(std::max(out, err) + 1, &set, nullptr, nullptr, nullptr) <= 0) continue;
      if (outOpen && FD_ISSET(out, &set)) {
        ssize_t n = read(out, buf, sizeof buf);
        if (n <= 0) {
          outOpen = false;
        } else {
          std::lock_guard<std::mutex> lock(mutex_);
          partial.append(buf, static_cast<size_t>(n));
          size_t nl;
          while ((nl = partial.find('\n')) != std::string::npos) {
            lines_.push_back(partial.substr(0, nl));
            partial.erase(0, nl + 1);
          }
        }
      }
      if (errOpen && FD_ISSET(err, &set)) {
        ssize_t n = read(err, buf, sizeof buf);
        if (n <= 0) {
          errOpen = false;
        } else {
          std::lock_guard<std::mutex> lock(mutex_);
          stderr_.append(buf, static_cast<size_t>(n));
        }
      }
      changed_.notify_all();
    }
    close(out);
    close(err);
  }

  std::vector<std::string> extra_;
  std::string root_;
  pid_t pid_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::string stderr_;
};
