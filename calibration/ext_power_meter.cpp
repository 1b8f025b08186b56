/*
 * Drives an external SCPI power meter through the peer: every command is a text line sent as a bus
 * message, and replies come back as messages on this object's command thread. Open claims the
 * meter, sends the set-up lines and subscribes. Read clears the ready semaphore, asks for a
 * reading and waits. ParseReply, run from HandleCommand, stores the value in last_ and posts the
 * semaphore to wake the reader.
 */
#include "calibration/ext_power_meter.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "calibration/cal_codes.h"
#include "framework/d_client.h"
#include "framework/dispatcher_tool.h"
#include "framework/internal_meter.h"
#include "framework/log.h"
#include "framework/message.h"
#include "framework/queue.h"
#include "framework/thread.h"
#include "platform/sleeper.h"

namespace {

constexpr uint64_t kMs = 1000;

void Pause(uint64_t ms) { platform::SleepMicros(ms * kMs); }

}  // namespace

EXTPOWERMETER::EXTPOWERMETER()
    : ServiceBase(ServiceConfig{"EXTPOWERMETER", "EXTPOWERMETER_CALLBACK", GATE_EXTPOWERMETER, 256}) {
  sem_init(&ready_, 0, 0);
  Start({});
}

EXTPOWERMETER::~EXTPOWERMETER() {
  if (DISPATCHER_CALLBACK* handle = handle_.exchange(nullptr))
    if (g_Dispatcher != nullptr) g_Dispatcher->UnregisterCallback(handle);
  Stop();
  sem_destroy(&ready_);
}

void EXTPOWERMETER::Open() {
  // Only the closed state sends 0x800040. An Open while already open just repeats the set-up
  // sequence, with 5.5 s of waits in all.
  if (state_.load() == kClosed) {
    DISPATCHERTOOL(DEST_PEER).SendMsg_1int(cal::kMeterOpen, 0);
    state_.store(kOpen);
  }
  Pause(1000);
  SendScpi("*rst\r\n");
  Pause(2000);
  SendScpi("*cls\r\n");
  Pause(100);
  SendScpi("*ese 1\r\n");
  Pause(100);
  SendScpi("*sre 32\r\n");
  Pause(100);
  SendScpi("unit1:pow dBm\r\n");
  Pause(100);
  SetAverage(0);
  Pause(100);
  SendScpi("conf1:scal:pow:ac DEF\r\n");
  Pause(2000);
  Register_MsgBus();
}

void EXTPOWERMETER::Register_MsgBus() {
  // Register_MsgBus runs on every Open, so this check keeps repeated opens to one subscription.
  if (handle_.load() != nullptr) return;  // already subscribed
  const ServiceRegistration block = RegisterBlock(cal::kBlock);
  DISPATCHER_CALLBACK* handle =
      g_Dispatcher != nullptr ? g_Dispatcher->RegisterCallback(block.valueWord, block.maskWord, GetSubscriber())
                              : nullptr;
  if (handle == nullptr) {
    ASSERT_ERR("Register_MsgBus");
    return;
  }
  handle_.store(handle);
}

void EXTPOWERMETER::Close() {
  if (DISPATCHER_CALLBACK* handle = handle_.exchange(nullptr))
    if (g_Dispatcher != nullptr) g_Dispatcher->UnregisterCallback(handle);
  DISPATCHERTOOL(DEST_PEER).SendMsg_1int(cal::kMeterClose, 0);
  state_.store(kClosed);
}

int EXTPOWERMETER::SendScpi(const char* text) {
  DISPATCHERTOOL(DEST_PEER).SendMsg_1string(cal::kMeterScpi, text);
  return 0;
}

void EXTPOWERMETER::SetFreq(double mhz) {
  char line[64];
  std::snprintf(line, sizeof line, "sens1:freq %fMHz\r\n", mhz);
  SendScpi(line);
}

void EXTPOWERMETER::SetAverage(int count) {
  SendScpi("sens1:aver on\r\n");
  // Count 0 switches the meter to automatic counts. Any other count, for example 50, sends auto
  // off and then a line with the count 50.
  if (count == 0) {
    SendScpi("sens1:aver:coun:auto on\r\n");
    return;
  }
  SendScpi("sens1:aver:coun:auto off\r\n");
  char line[48];
  std::snprintf(line, sizeof line, "sens1:aver:coun  %d\r\n", count);
  SendScpi(line);
}

double EXTPOWERMETER::Read() {
  // A late answer to an earlier read that timed out must not answer this one.
  DrainRunGate(&ready_);
  SendScpi("read1?\r\n");
  const int limit = ReferenceReadingTimeoutMs();
  // The wait limit is in milliseconds from ReferenceReadingTimeoutMs; the NaN returned on timeout
  // is what GEN_CAL treats as no reading.
  if (WaitSemaphoreFor(&ready_, limit) != 0) {
    ERR_PRINT("EXTPOWERMETER::Read no reading within %d ms\n", limit);
    return std::numeric_limits<double>::quiet_NaN();
  }
  return last_.load();
}

void EXTPOWERMETER::Measure() { SendScpi("meas1?\r\n"); }
void EXTPOWERMETER::Identify() { SendScpi("*idn?\r\n"); }
void EXTPOWERMETER::ZeroOnce() { SendScpi("cal1:zero:auto once\r\n"); }

bool EXTPOWERMETER::ParseReply(const char* text, size_t length) {
  char reply[kReplyBytes];
  const size_t n = std::min(length, kReplyBytes - 1);
  std::memcpy(reply, text, n);
  reply[n] = '\0';
  char* rest = reply;
  while (rest != nullptr) {
    char* piece = rest;
    char* newline = std::strchr(rest, '\n');
    if (newline != nullptr) *newline = '\0';
    rest = newline != nullptr ? newline + 1 : nullptr;
    const double value = std::strtod(piece, nullptr);
    // An empty or non-numeric line parses to 0 and is skipped, as is any magnitude under 0.001, so
    // a reply of "0.0005\n-12.3" yields -12.3.
    if (!std::isfinite(value) || std::fabs(value) < 0.001) continue;
    last_.store(value);
    // Draining before the post leaves at most one count on the semaphore, however many replies
    // arrive.
    DrainRunGate(&ready_);
    sem_post(&ready_);
    return true;
  }
  return false;
}

bool EXTPOWERMETER::HandleCommand(DispatcherSlot*, uint32_t code, const uint8_t* data, uint32_t length) {
  if (code != cal::kMeterReply) return true;
  // length counts 32-bit words including the header; three payload words, for example, give 12
  // bytes: the leading word and 8 bytes of text.
  const uint32_t bytes = length > kMsgHeaderWords ? (length - kMsgHeaderWords) * 4 : 0;
  if (bytes < 4) {
    ERR_PRINT("EXTPOWERMETER::QryTask reply without its leading word; ignored\n");
    return true;
  }
  const char* text = reinterpret_cast<const char*>(data + 4);
  // strnlen stops at the payload end, so text without a terminator is still bounded before
  // ParseReply copies it.
  ParseReply(text, strnlen(text, bytes - 4));
  return true;
}
