/*
 * Plays the peer's end of the engine link over TCP: it listens, takes one engine connection at a
 * time, reads each framed message (a 16-byte header whose first two bytes give the length in
 * 32-bit words), records it, logs it and passes it to the answer registered for its code. Answers,
 * script lines and the connect hook all send through Send, and sendMutex_ keeps each message whole
 * on the stream. Connection, received messages and the set-up flag are shared under mutex_, and
 * changed_ wakes the Wait methods when they change. Start must run before anything can be sent,
 * and Stop, also run by the destructor, shuts the sockets and joins the threads. When a link
 * channel is given, the peer state and the set-up-done flag are mirrored there as files for the
 * engine.
 */
#include "tools/peersim/peer_sim.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <sstream>

#include "framework/command_codes.h"
#include "platform/peer_link.h"
#include "platform/socket_io.h"

namespace peersim {

// Reads four bytes at a byte offset, high byte first, so bytes 00 01 02 03 give 0x00010203. A word
// that would run past the end of raw reads as 0, so short messages give zeros instead of failing.
uint32_t Message::WordAt(size_t offset) const {
  if (offset + 4 > raw.size()) return 0;
  return (uint32_t(raw[offset]) << 24) | (uint32_t(raw[offset + 1]) << 16) | (uint32_t(raw[offset + 2]) << 8) |
         raw[offset + 3];
}

// Takes the bits of Word(i) as an IEEE float, so 0x3F800000 gives 1.0f.
float Message::Float(uint32_t i) const {
  uint32_t w = Word(i);
  float f;
  std::memcpy(&f, &w, 4);
  return f;
}

// Collects bytes from payload start plus byteOffset up to the first zero byte. With no zero byte
// it stops at the end of raw.
std::string Message::Text(uint32_t byteOffset) const {
  std::string out;
  for (size_t i = 16 + byteOffset; i < raw.size() && raw[i] != 0; ++i) out += static_cast<char>(raw[i]);
  return out;
}

// Stores the word high byte first. The caller must make sure offset+4 fits in v.
static void PutWord(std::vector<uint8_t>& v, size_t offset, uint32_t w) {
  v[offset] = static_cast<uint8_t>(w >> 24);
  v[offset + 1] = static_cast<uint8_t>(w >> 16);
  v[offset + 2] = static_cast<uint8_t>(w >> 8);
  v[offset + 3] = static_cast<uint8_t>(w);
}

// The length is rounded up to whole words and includes the 16-byte header. The text gets one extra
// byte, so its terminating zero always lies inside the zero-filled buffer. Example: 2 words plus
// "abc" gives 8+4 = 12 payload bytes, so (16+12+3)/4 = 7 words (28 bytes). The code is stored
// shifted left by two at byte 12, so its top two bits are dropped.
Message BuildMessage(uint32_t code, const std::vector<uint32_t>& words, const std::string* text,
                     uint8_t destination) {
  size_t payloadBytes = 4 * words.size() + (text != nullptr ? text->size() + 1 : 0);
  size_t lengthWords = (16 + payloadBytes + 3) / 4;
  Message m;
  m.raw.assign(lengthWords * 4, 0);
  m.raw[0] = static_cast<uint8_t>(lengthWords >> 8);
  m.raw[1] = static_cast<uint8_t>(lengthWords);
  m.raw[2] = destination;
  m.raw[4] = 0x0F;
  m.raw[5] = 0xAD;
  PutWord(m.raw, 12, code << 2);
  for (size_t i = 0; i < words.size(); ++i) PutWord(m.raw, 16 + 4 * i, words[i]);
  if (text != nullptr) std::memcpy(m.raw.data() + 16 + 4 * words.size(), text->data(), text->size());
  return m;
}

PeerSimulator::PeerSimulator(Options options) : options_(std::move(options)) {}

PeerSimulator::~PeerSimulator() { Stop(); }

// Stays silent when log is null (--quiet). logMutex_ keeps lines from the accept, ready and script
// threads from mixing, and each line is flushed at once.
void PeerSimulator::Log(const char* format, ...) {
  if (options_.log == nullptr) return;
  std::lock_guard<std::mutex> lock(logMutex_);
  va_list ap;
  va_start(ap, format);
  std::fprintf(options_.log, "peersim: ");
  std::vfprintf(options_.log, format, ap);
  std::fputc('\n', options_.log);
  std::fflush(options_.log);
  va_end(ap);
}

// Falls back to stderr when logging is off, so start-up failures still show under --quiet.
void PeerSimulator::Fail(const char* format, ...) {
  FILE* out = options_.log != nullptr ? options_.log : stderr;
  std::lock_guard<std::mutex> lock(logMutex_);
  va_list ap;
  va_start(ap, format);
  std::fprintf(out, "peersim: ");
  std::vfprintf(out, format, ap);
  std::fputc('\n', out);
  std::fflush(out);
  va_end(ap);
}

// Port 0 lets the kernel pick a port, and getsockname then reads the real one back into port_.
// running_ must be set before the accept thread starts, because AcceptLoop exits as soon as it
// reads false.
bool PeerSimulator::Start() {
  listenFd_ = socket(AF_INET, SOCK_STREAM, 0);
  if (listenFd_ < 0) {
    Fail("cannot open a socket: %s", std::strerror(errno));
    return false;
  }
  int one = 1;
  // Lets a restarted simulator bind the port again while connections from an earlier run linger.
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(options_.port));
  // inet_pton with AF_INET accepts only a numeric dotted address, so a host name such as
  // "localhost" fails here.
  if (inet_pton(AF_INET, options_.bindHost.c_str(), &addr.sin_addr) != 1 ||
      bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listenFd_, 1) != 0) {
    Fail("cannot listen on %s:%d: %s", options_.bindHost.c_str(), options_.port, std::strerror(errno));
    close(listenFd_);
    listenFd_ = -1;
    return false;
  }
  // The channel shows the peer's state only once it listens: an engine that
  // finds the state finds the simulator too.
  if (!options_.linkChannel.empty()) {
    if (!platform::linkchannel::Prepare(options_.linkChannel)) {
      Fail("cannot prepare the link channel %s", options_.linkChannel.c_str());
      close(listenFd_);
      listenFd_ = -1;
      return false;
    }
    platform::linkchannel::WritePeerState(options_.linkChannel, options_.initialPeerState);
    // Removes any ready file left by an earlier run, so the engine does not take a stale file as
    // this run's set-up.
    unlink(SetUpDonePath(options_.linkChannel).c_str());
  }
  socklen_t len = sizeof addr;
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  running_ = true;
  acceptThread_ = std::thread(&PeerSimulator::AcceptLoop, this);
  Log("listening on %s:%d", options_.bindHost.c_str(), port_);
  return true;
}

// The exchange makes only the first call do the work, so the destructor after an explicit Stop
// returns at once. shutdown wakes the read blocked in ReadLoop. AcceptLoop sees running_ false
// within its 100 ms poll. The joins come before the close, so the accept thread never polls a
// closed descriptor.
void PeerSimulator::Stop() {
  if (!running_.exchange(false)) return;
  if (listenFd_ >= 0) shutdown(listenFd_, SHUT_RDWR);
  int fd = linkFd_.load();
  if (fd >= 0) shutdown(fd, SHUT_RDWR);
  changed_.notify_all();
  if (acceptThread_.joinable()) acceptThread_.join();
  if (readyThread_.joinable()) readyThread_.join();
  if (listenFd_ >= 0) close(listenFd_);
  listenFd_ = -1;
}

void PeerSimulator::SetPeerState(uint32_t state) {
  if (!options_.linkChannel.empty()) platform::linkchannel::WritePeerState(options_.linkChannel, state);
  Log("peer link state %u", state);
}

// Parses whitespace-separated unsigned numbers and stops at the first token that is not one. The
// result is empty without a link channel.
std::vector<uint32_t> PeerSimulator::EngineStates() const {
  std::vector<uint32_t> out;
  if (options_.linkChannel.empty()) return out;
  std::istringstream in(platform::linkchannel::ReadEngineStates(options_.linkChannel));
  uint32_t s;
  while (in >> s) out.push_back(s);
  return out;
}

std::string SetUpDonePath(const std::string& linkChannel) { return linkChannel + "/ready"; }

// Updates the in-memory flag and wakes the waiters first, then mirrors the flag on disk. The ready
// file exists only while set-up is done.
void PeerSimulator::SetSetUpDone(bool done) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    setUpDone_ = done;
  }
  changed_.notify_all();
  if (options_.linkChannel.empty()) return;
  const std::string path = SetUpDonePath(options_.linkChannel);
  if (!done) {
    unlink(path.c_str());
    return;
  }
  // Written whole under another name, then renamed: a reader never meets a half file.
  const std::string temporary = path + ".new";
  if (FILE* f = std::fopen(temporary.c_str(), "w")) {
    std::fputs("peer set-up done\n", f);
    const bool written = std::fclose(f) == 0;
    if (written && std::rename(temporary.c_str(), path.c_str()) == 0) return;
  }
  Fail("cannot write %s: %s", path.c_str(), std::strerror(errno));
}

bool PeerSimulator::SetUpDone() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return setUpDone_;
}

// Returns false both on timeout and when Stop runs before set-up is done, because the predicate
// also wakes on stop.
bool PeerSimulator::WaitSetUpDone(int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return setUpDone_ || !running_.load(); }) &&
         setUpDone_;
}

bool PeerSimulator::WaitConnected(int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return connected_.load(); });
}

void PeerSimulator::CloseLink() {
  // The engine's connect can complete before the accept here returns: wait
  // for the accepted link rather than closing nothing.
  WaitConnected(5000);
  int fd = linkFd_.load();
  if (fd >= 0) shutdown(fd, SHUT_RDWR);
}

// Serves one connection at a time: ReadLoop runs on this thread, so a second engine connection
// waits in the backlog until the first closes.
void PeerSimulator::AcceptLoop() {
  while (running_) {
    pollfd p{listenFd_, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    int fd = accept(listenFd_, nullptr, nullptr);
    if (fd < 0) continue;
    int one = 1;
    // Sends small answers at once instead of letting the stack hold them back to merge with later
    // writes.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    linkFd_ = fd;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      connected_ = true;
      engineClosed_ = false;
    }
    // A new connection is a new engine: nothing of its set-up is done yet.
    if (SetUpDone()) SetSetUpDone(false);
    changed_.notify_all();
    Log("engine connected");
    std::function<void(PeerSimulator&)> onConnect;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      onConnect = onConnect_;
    }
    // Runs on the accept thread before ReadLoop, so its messages go out before any answer. It is
    // copied under the lock, so SetOnConnect may replace it at any time.
    if (onConnect) onConnect(*this);
    // Joins the previous ready thread first, then sleeps in 10 ms steps so Stop is not held up for
    // the whole delay. For example, 500 ms is 50 steps, then state 8 is reported.
    if (options_.readyAfterMs >= 0) {
      if (readyThread_.joinable()) readyThread_.join();
      readyThread_ = std::thread([this] {
        for (int waited = 0; waited < options_.readyAfterMs && running_; waited += 10)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (running_) SetPeerState(8);
      });
    }
    // Returns when the engine closes, a read fails or a header carries a bad length.
    ReadLoop(fd);
    {
      // Not while a sender still writes on it: a closed number may be reused at once.
      std::lock_guard<std::mutex> lock(sendMutex_);
      linkFd_ = -1;
      close(fd);
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      connected_ = false;
      engineClosed_ = true;
    }
    changed_.notify_all();
    Log("link closed");
  }
}

// Loops over short reads and retries after EINTR. End of stream (0) and errors both return false.
static bool ReadAll(int fd, uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t r = read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// A length under 4 words cannot even cover the header, so the link is dropped. Length 6, for
// example, means 24 bytes: 8 more after the header. The message is recorded and waiters are woken
// before Handle runs, so a waiter sees it even while a slow answer blocks this thread. Until that
// answer returns, no further message is read.
void PeerSimulator::ReadLoop(int fd) {
  for (;;) {
    Message m;
    m.raw.resize(16);
    if (!ReadAll(fd, m.raw.data(), 16)) return;
    uint32_t length = m.Length();
    if (length < 4) {
      Log("bad length %u from the engine", length);
      return;
    }
    m.raw.resize(static_cast<size_t>(length) * 4);
    if (!ReadAll(fd, m.raw.data() + 16, m.raw.size() - 16)) return;
    LogMessage(m);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      received_.push_back(m);
    }
    changed_.notify_all();
    Handle(m);
  }
}

// Shows the first 8 payload words unless the code is listed with --log-full. The text scan starts
// at the payload too, so word payloads also show there, with bytes that cannot be printed as '.'.
void PeerSimulator::LogMessage(const Message& m) {
  if (options_.log == nullptr) return;
  const char* name = CommandName(m.Code());
  std::string words;
  char item[16];
  const uint32_t shown = options_.logFull.count(m.Code()) != 0 ? m.PayloadWords() : 8;
  for (uint32_t i = 0; i < m.PayloadWords() && i < shown; ++i) {
    std::snprintf(item, sizeof item, " %08X", m.Word(i));
    words += item;
  }
  std::string text;
  for (size_t i = 16; i < m.raw.size(); ++i) {
    unsigned char c = m.raw[i];
    if (c == 0) break;
    text += (c >= 32 && c < 127) ? static_cast<char>(c) : '.';
  }
  Log("recv 0x%X %s len %u dst %u words%s text \"%s\"", m.Code(), name ? name : "-", m.Length(), m.Destination(),
      words.c_str(), text.c_str());
}

// Copies the answer under mutex_ and calls it after the lock is released, so an answer can call
// SetAnswer, AnswerText or Send without locking mutex_ twice. With options_.answer false, nothing
// is answered.
void PeerSimulator::Handle(const Message& m) {
  if (!options_.answer) return;
  Answer answer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = answers_.find(m.Code());
    if (it == answers_.end()) return;
    answer = it->second;
  }
  answer(*this, m);
}

// sendMutex_ keeps two senders from interleaving their bytes and keeps AcceptLoop from closing the
// descriptor during a write. Returns false when no link is up or when fewer bytes went out than
// asked.
bool PeerSimulator::SendRaw(const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> lock(sendMutex_);
  int fd = linkFd_.load();
  if (fd < 0) return false;
  return platform::SendAll(fd, bytes.data(), bytes.size()) == bytes.size();
}

bool PeerSimulator::Send(const Message& message) {
  const char* name = CommandName(message.Code());
  Log("send 0x%X %s len %u", message.Code(), name ? name : "-", message.Length());
  return SendRaw(message.raw);
}

bool PeerSimulator::Send(uint32_t code, const std::vector<uint32_t>& words) {
  return Send(BuildMessage(code, words));
}

bool PeerSimulator::SendText(uint32_t code, const std::vector<uint32_t>& words, const std::string& text) {
  return Send(BuildMessage(code, words, &text));
}

std::vector<Message> PeerSimulator::Received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

size_t PeerSimulator::ReceivedCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_.size();
}

void PeerSimulator::ForgetReceived() {
  std::lock_guard<std::mutex> lock(mutex_);
  received_.clear();
}

// Scans from index `from`, so a search from 0 also matches messages that came before the call. It
// returns the first match, or an empty result on timeout or stop.
std::optional<Message> PeerSimulator::WaitFor(uint32_t code, int timeoutMs, size_t from) {
  std::unique_lock<std::mutex> lock(mutex_);
  std::optional<Message> found;
  changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    for (size_t i = from; i < received_.size(); ++i) {
      if (received_[i].Code() == code) {
        found = received_[i];
        return true;
      }
    }
    return !running_.load();
  });
  return found;
}

// `done` is called with mutex_ held, so it must not call methods that lock mutex_.
bool PeerSimulator::WaitUntil(const std::function<bool(const std::vector<Message>&)>& done, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return done(received_); });
}

// Replaces any earlier answer for the same code, which is how a later install overrides a default.
void PeerSimulator::SetAnswer(uint32_t code, Answer answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  answers_[code] = std::move(answer);
}

void PeerSimulator::SetOnConnect(std::function<void(PeerSimulator&)> onConnect) {
  std::lock_guard<std::mutex> lock(mutex_);
  onConnect_ = std::move(onConnect);
}

void PeerSimulator::RemoveAnswer(uint32_t code) {
  std::lock_guard<std::mutex> lock(mutex_);
  answers_.erase(code);
}

void PeerSimulator::SetAnswerText(uint32_t code, const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  answerTexts_[code] = text;
}

std::string PeerSimulator::AnswerText(uint32_t code, const std::string& fallback) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = answerTexts_.find(code);
  return it == answerTexts_.end() ? fallback : it->second;
}

// Blank lines and lines starting with '#' are accepted and ignored. Numbers take base 0, so 0x1A,
// 032 and 26 are the same.
bool PeerSimulator::RunLine(const std::string& line, std::string* error) {
  std::istringstream in(line);
  std::string verb;
  if (!(in >> verb) || verb[0] == '#') return true;
  auto number = [](const std::string& s, uint32_t* out) {
    char* end = nullptr;
    unsigned long v = std::strtoul(s.c_str(), &end, 0);
    if (end == s.c_str() || *end != '\0') return false;
    *out = static_cast<uint32_t>(v);
    return true;
  };
  if (verb == "state" || verb == "sleep" || verb == "wait") {
    std::string arg, arg2;
    uint32_t v = 0, ms = 2000;
    if (!(in >> arg) || !number(arg, &v)) {
      *error = verb + ": needs a number";
      return false;
    }
    if (verb == "state") SetPeerState(v);
    if (verb == "sleep") std::this_thread::sleep_for(std::chrono::milliseconds(v));
    if (verb == "wait") {
      if (in >> arg2 && !number(arg2, &ms)) {
        *error = "wait: bad timeout";
        return false;
      }
      // Searches from index 0, so a message that already arrived satisfies the wait. The timeout
      // is 2000 ms unless a second number is given.
      if (!WaitFor(v, static_cast<int>(ms), 0)) {
        *error = "wait: no message " + arg;
        return false;
      }
    }
    return true;
  }
  if (verb == "close") {
    CloseLink();
    return true;
  }
  if (verb != "send") {
    *error = "unknown command " + verb;
    return false;
  }
  std::string codeText;
  uint32_t code = 0;
  if (!(in >> codeText) || !number(codeText, &code)) {
    *error = "send: needs a command code";
    return false;
  }
  std::vector<uint32_t> words;
  std::string text;
  bool hasText = false;
  std::string item;
  // i: and u: both parse as a signed 64-bit number cut to 32 bits, so i:-1 becomes 0xFFFFFFFF. An
  // f: value that does not parse sends 0.0. s: takes the rest of the line, spaces included, so it
  // must come last: "send 0x10022 u:0 s:SIM 01" sends the text "SIM 01".
  while (in >> item) {
    if (item.size() < 2 || item[1] != ':') {
      *error = "send: bad item " + item;
      return false;
    }
    std::string value = item.substr(2);
    uint32_t w = 0;
    switch (item[0]) {
      case 'i':
      case 'u': {
        char* end = nullptr;
        long long v = std::strtoll(value.c_str(), &end, 0);
        if (end == value.c_str() || *end != '\0') {
          *error = "send: bad number " + value;
          return false;
        }
        words.push_back(static_cast<uint32_t>(v));
        break;
      }
      case 'f': {
        float f = std::strtof(value.c_str(), nullptr);
        std::memcpy(&w, &f, 4);
        words.push_back(w);
        break;
      }
      case 's': {
        // The rest of the line is the text.
        std::string rest;
        std::getline(in, rest);
        text = value + rest;
        hasText = true;
        break;
      }
      default:
        *error = "send: bad item " + item;
        return false;
    }
    if (hasText) break;
  }
  // Fails when no engine is connected, because SendRaw finds no link descriptor.
  bool ok = hasText ? SendText(code, words, text) : Send(code, words);
  if (!ok) *error = "send: the link is not up";
  return ok;
}

}  // namespace peersim
