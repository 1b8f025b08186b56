/*
 * Drives the RF board over one SPI port guarded by a recursive mutex. Device writes send the
 * device's address frame and then the data frame under that one lock, and shadow copies of the RF
 * control word, the DAC and the control bits are changed under the lock and then written out
 * whole. A linked list of scheduled functions is run by FctnListTask, which sleeps for the
 * smallest period and then subtracts that time from every entry; the free functions at the end
 * reach the object through g_Spi. IRQrespTask arms a one-shot RF status check for each interrupt,
 * and the check re-reads the status until two reads agree, then reports the result through the
 * dispatcher. The destructor wakes and joins the three threads before it frees the list and the
 * port.
 */
#include "hardware/spi.h"

#include <sys/times.h>
#include <unistd.h>

#include <new>

#include "framework/dispatcher_tool.h"
#include "framework/log.h"
#include "framework/thread.h"
#include "hardware/spi_fctn_ids.h"
#include "platform/sleeper.h"

// Read by every scheduled function, which does nothing while it is null; the destructor clears it
// only when it still names the object being destroyed.
std::atomic<SPI*> g_Spi{nullptr};

namespace {

// A failed event wait is retried after this pause, so a device that keeps
// failing does not turn the task into a busy loop.
constexpr uint32_t kEventRetryMicros = 10000u;

// Through an installed sleep function the long waits of the SPI threads are
// spent in slices, so a stopping object never waits for a whole period or
// start-up delay (in real time the stop ends a wait at once).
constexpr uint64_t kPauseSliceMicros = 10000u;

// The run gates of the three threads; the destructor releases and later drains each of them.
constexpr int kSpiGates[] = {GATE_SPI_IRQ_TASK, GATE_SPI_FCTN_LIST, GATE_SPI_SHUTDOWN_TASK};

// Position 0 gives 1, position 1 gives 2 and any other position gives 4: one bit of the three-bit
// relay field that PulseRelay masks with 7 << shift.
uint32_t RelayCode(int position) { return position == 0 ? 1u : position == 1 ? 2u : 4u; }

// Builds a new dispatcher tool 0 for each message and sends the value as one signed int.
void SendLocal(uint32_t code, uint32_t value) {
  DISPATCHERTOOL tool(0);
  tool.SendMsg_1int(code, static_cast<int32_t>(value));
}

}  // namespace

// Steps of 10 dB: 0-9 gives 0, 10-19 gives 1, 20-29 gives 2, 30 and above gives 3. For example, 25
// dB gives 2, which Rec_Step_Atten_Result writes at bit 12 and RecGainWritten compares.
uint32_t RecStepAttenCode(uint32_t dB) {
  if (dB < 10) return 0;
  if (dB < 20) return 1;
  if (dB < 30) return 2;
  return 3;
}

// --- construction ----------------------------------------------------------

SPI::SPI() {
  // Each device's address frame is built once; WriteDevice and ReadDevice only send it.
  for (int i = 0; i < kDevices; ++i) address_[i] = ADDRESS(static_cast<uint8_t>(i));
  // With room reserved, a pass that runs up to 32 functions does not reallocate this list while it
  // holds the lock.
  ranThisPass_.reserve(32);
  // If the open fails, port_ stays empty: every bus primitive then returns 0 without a transfer,
  // and the IRQ and shutdown threads exit at once. The function-list thread still runs.
  port_ = platform::OpenSpiPort();
  if (!port_) ERR_PRINT("SPI::SPI open err[%s], probably running simulation\n", platform::kSpiDevicePath);
  // Each started flag tells the destructor whether that thread must be joined.
  if (StartThread(&irqTask_, IRQrespTask, this, kPriorityService) == 0)
    irqStarted_ = true;
  else
    LogPrint(LOG_ERROR, "ASSERT err, %s:%d\n", "SPI", 85);
  if (StartThread(&shutdownTask_, ShutDownTask, this, kPriorityService) == 0)
    shutdownStarted_ = true;
  else
    LogPrint(LOG_ERROR, "ASSERT err, %s:%d\n", "SPI", 86);
  if (StartThread(&fctnListTask_, FctnListTask, this, kPriorityService) == 0)
    fctnListStarted_ = true;
  else
    LogPrint(LOG_ERROR, "ASSERT err, %s:%d\n", "SPI", 87);
}

SPI::~SPI() {
  // The threads stop by themselves: those blocked in the device leave their
  // waits, those parked at a closed run gate are let through once, and the
  // sleeping ones see the stop within one slice of their wait.
  stopping_.store(true);
  // Ends the sliced sleeps of all threads at their next slice.
  pause_.Stop();
  // Wakes any thread blocked in WaitEvent; it then sees stopping_ and leaves its loop.
  if (port_) port_->Interrupt();
  // Each gate that reports not running gets one token, so a thread parked there can pass and see
  // the stop.
  for (int gate : kSpiGates)
    if (IsThreadRunning(gate) == 0) sem_post(RunGateSemaphore(gate));
  // The threads are joined before the list and the port are freed, because they use both.
  if (irqStarted_) pthread_join(irqTask_, nullptr);
  if (shutdownStarted_) pthread_join(shutdownTask_, nullptr);
  if (fctnListStarted_) pthread_join(fctnListTask_, nullptr);
  // A token nobody took would let a later thread through the closed gate.
  for (int gate : kSpiGates)
    if (IsThreadRunning(gate) == 0) DrainRunGate(RunGateSemaphore(gate));
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    while (head_ != nullptr) {
      FctnEntry* next = head_->next;
      delete head_;
      head_ = next;
    }
  }
  port_.reset();
  SPI* self = this;
  // compare_exchange leaves g_Spi alone when it already names another object.
  g_Spi.compare_exchange_strong(self, nullptr);
}

// pause_ sleeps in slices of kPauseSliceMicros, so Stop ends the wait within one slice.
void SPI::Pause(uint64_t micros) { pause_.Sleep(micros, kPauseSliceMicros); }

void SPI::GateWait(int gate) { WaitWhileStopped(gate); }

// --- bus primitives ----------------------------------------------------------

int SPI::Write(uint8_t port, MAPBASE& reg) {
  // Without a port every transfer reports 0.
  if (!port_) return 0;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  platform::SpiTransfer t{port, static_cast<uint8_t>(reg.ByteCount()), reg.Data()};
  int r = port_->Write(t);
  platform::SpiStatus status{};
  int s = port_->GetStatus(&status);
  // A refused request is not hidden behind a good status read.
  return r < 0 ? r : s;
}

int SPI::Read(uint8_t port, MAPBASE& reg) {
  if (!port_) return 0;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  platform::SpiTransfer t{port, static_cast<uint8_t>(reg.ByteCount()), reg.Data()};
  int r = port_->Read(t);
  platform::SpiStatus status{};
  int s = port_->GetStatus(&status);
  return r < 0 ? r : s;
}

int SPI::Self_Test(uint32_t test) {
  if (!port_) return 0;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  int r = port_->SelfTest(test);
  platform::SpiStatus status{};
  int s = port_->GetStatus(&status);
  // Returns 1 only when the self-test and the status read both succeed and status words 2 and 3
  // are zero; otherwise, and without a port, it returns 0.
  return (r >= 0 && s >= 0 && status.word[2] == 0 && status.word[3] == 0) ? 1 : 0;
}

void SPI::Pdata(const uint8_t* buffer, int n) {
  if (buffer == nullptr) return;
  for (int i = 0; i < n; ++i) TRACE_PRINT("SPI::Pdata buffer[%d: 0x%02x]\n", i, buffer[i]);
}

int SPI::WriteDevice(uint8_t device, MAPBASE& reg) {
  if (device >= kDevices) return -1;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // The lock is held across both frames so no other transfer falls between the address and the
  // data; the recursive mutex lets Write take it again. The two codes are ORed, so the result is
  // nonzero when either one is.
  int a = Write(platform::SPI_PORT_ADDRESS, address_[device]);
  int b = Write(platform::SPI_PORT_DATA, reg);
  return a | b;
}

int SPI::ReadDevice(uint8_t device, MAPBASE& reg) {
  if (device >= kDevices) return -1;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  int a = Write(platform::SPI_PORT_ADDRESS, address_[device]);
  int b = Read(platform::SPI_PORT_DATA, reg);
  return a | b;
}

// --- RF control word ---------------------------------------------------------

int SPI::UpdateRfControl(uint32_t mask, uint32_t bits) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Only the bits in mask change. For example, mask kRecIfAmpMask with bits 5 << 16 rewrites just
  // the IF amp field. rfControlWritten_ takes the word after each write, whatever its result;
  // RecGainWritten reads it without the lock.
  rfControl_.SetValue((rfControl_.Value() & ~mask) | (bits & mask));
  const int result = Write(platform::SPI_PORT_RF_CONTROL, rfControl_);
  rfControlWritten_.store(rfControl_.Value());
  return result;
}

int SPI::Gen_Dc(uint32_t on) { return UpdateRfControl(kGenDcBit, (on & 1u) ? kGenDcBit : 0u); }
int SPI::Rec_Dc(uint32_t on) { return UpdateRfControl(kRecDcBit, (on & 1u) ? kRecDcBit : 0u); }
// The code is cut to 6 bits and shifted to bit 1, so code 5 becomes 0xA.
int SPI::Gen_Step_Atten(uint32_t code) { return UpdateRfControl(kGenStepAttenMask, (code & 0x3Fu) << 1); }

int SPI::Rec_Step_Atten(uint32_t dB) {
  // The write result is dropped, and 0 is always returned.
  Rec_Step_Atten_Result(dB);
  return 0;
}

int SPI::Rec_Step_Atten_Result(uint32_t dB) {
  const int result = UpdateRfControl(kRecStepAttenMask, RecStepAttenCode(dB) << 12);
  recGainPath_.store(true);
  return result;
}

int SPI::Rec_Rf_Amp(int state) {
  if (state == 1 || state == 2) {
    const int result = UpdateRfControl(kRecRfAmpBit, state == 1 ? kRecRfAmpBit : 0u);
    recGainPath_.store(true);
    return result;
  }
  // An invalid state prints an error and rewrites the current word unchanged, because mask 0
  // changes nothing.
  ERR_PRINT("SPI::Rec_Rf_Amp state value is invalid %d\n\n", state);
  return UpdateRfControl(0, 0);
}

// Compares the last word written, not the shadow. For example, attenDb 25, ifCode 3 and rfAmp 1
// match only if the word holds 2 << 12, 3 << 16 and the RF amp bit.
bool SPI::RecGainWritten(uint32_t attenDb, uint32_t ifCode, int rfAmp) const {
  const uint32_t word = rfControlWritten_.load();
  return (word & kRecStepAttenMask) == (RecStepAttenCode(attenDb) << 12) &&
         (word & kRecIfAmpMask) == ((ifCode & 0xFu) << 16) && ((word & kRecRfAmpBit) != 0) == (rfAmp != 0);
}

int SPI::Rec_If_Amp(uint32_t code) {
  const int result = UpdateRfControl(kRecIfAmpMask, (code & 0xFu) << 16);
  recGainPath_.store(true);
  return result;
}
int SPI::Rec_If_Bw(uint32_t select) { return UpdateRfControl(kRecIfBwBit, (select & 1u) << 20); }
int SPI::Rec_Port(uint32_t port) { return UpdateRfControl(kRecPortBit, (port & 1u) << 26); }

int SPI::Set_Gen_Switches(uint32_t a, uint32_t b) {
  return UpdateRfControl(kGenSwitchAMask | kGenSwitchBMask, ((a & 3u) << 24) | ((b & 3u) << 27));
}

// The field is set to one position bit, held for kRelayPulseMicros and cleared to 0; position 1
// writes 2 << shift and then 0. The lock is not held during the pause, so other RF control writes
// may land between the two, each touching only its own mask.
int SPI::PulseRelay(int shift, int position) {
  uint32_t mask = 7u << shift;
  int first = UpdateRfControl(mask, RelayCode(position) << shift);
  platform::SleepMicros(kRelayPulseMicros);
  int second = UpdateRfControl(mask, 0);
  return first | second;
}

int SPI::Rec_Port_Protection(int position) { return PulseRelay(kRecRelayShift, position); }
int SPI::Gen_Port_Protection(int position) { return PulseRelay(kGenRelayShift, position); }

int SPI::Ext_Ref(int state) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  uint32_t word = rfControl_.Value();
  // An invalid state leaves extRef_ alone but still rewrites the unchanged word.
  if (state == 0) {
    word &= ~kExtRefBit;
    extRef_.store(0);
  } else if (state == 1) {
    word |= kExtRefBit;
    extRef_.store(1);
  } else {
    ERR_PRINT("SPI::Ext_Ref state value is invalid %d\n\n", state);
  }
  TRACE_PRINT("SPI::Ext_Ref state %d\n\n", state);
  rfControl_.SetValue(word);
  const int result = Write(platform::SPI_PORT_RF_CONTROL, rfControl_);
  rfControlWritten_.store(word);
  return result;
}

// The state is checked before anything is applied; a valid one is applied here and then sent as
// SPI_MSG_EXT_REF on dispatcher tool 1. The result is always 0.
int SPI::Set_Ext_Ref(int state) {
  if (state != 0 && state != 1) {
    ERR_PRINT("SPI::Set_Ext_Ref invalid state %d\n", state);
    return 0;
  }
  Ext_Ref(state);
  DISPATCHERTOOL tool(1);
  tool.SendMsg_1int(SPI_MSG_EXT_REF, state);
  return 0;
}

// --- device registers --------------------------------------------------------

int SPI::Rec_ADF4153_N(uint32_t integer, uint32_t fraction) {
  ADF4153_N reg(integer, fraction);
  // Stamping restarts the two-second window of SynthSettled; Noise, Ref and Init writes leave the
  // stamp alone.
  StampSynthTime();
  return WriteDevice(SPI_DEV_REC_ADF4153, reg);
}

int SPI::Rec_ADF4153_R(uint32_t field3, uint32_t rCounter, uint32_t field1, uint32_t modulus) {
  ADF4153_R reg(field3, rCounter, field1, modulus);
  StampSynthTime();
  return WriteDevice(SPI_DEV_REC_ADF4153, reg);
}

int SPI::Rec_ADF4153_Ctrl(uint32_t current, uint32_t powerDown) {
  ADF4153_CTRL reg(current, powerDown);
  StampSynthTime();
  return WriteDevice(SPI_DEV_REC_ADF4153, reg);
}

int SPI::Rec_ADF4153_Noise(uint32_t field4, uint32_t field1) {
  ADF4153_NOISE reg(field4, field1);
  return WriteDevice(SPI_DEV_REC_ADF4153, reg);
}

int SPI::Rec_ADF4112_Ref(uint32_t rCounter) {
  ADF4112_REF reg(rCounter);
  return WriteDevice(SPI_DEV_REC_ADF4112, reg);
}

int SPI::Rec_ADF4112_N(uint32_t bCounter, uint32_t aCounter) {
  ADF4112_N reg(bCounter, aCounter);
  return WriteDevice(SPI_DEV_REC_ADF4112, reg);
}

int SPI::Rec_ADF4112_Fctn(uint32_t prescaler, uint32_t powerDown2, uint32_t current1, uint32_t polarity,
                          uint32_t muxout, uint32_t powerDown1) {
  ADF4112_FCTN reg(prescaler, powerDown2, current1, polarity, muxout, powerDown1);
  StampSynthTime();
  return WriteDevice(SPI_DEV_REC_ADF4112, reg);
}

int SPI::Rec_ADF4112_Init(uint32_t muxout) {
  ADF4112_INIT reg(muxout);
  return WriteDevice(SPI_DEV_REC_ADF4112, reg);
}

int SPI::Gen_ADF4153_N(uint32_t integer, uint32_t fraction) {
  StampSynthTime();
  // The Unstamped form writes the same register without restarting the settle window.
  return Gen_ADF4153_N_Unstamped(integer, fraction);
}

int SPI::Gen_ADF4153_N_Unstamped(uint32_t integer, uint32_t fraction) {
  ADF4153_N reg(integer, fraction);
  return WriteDevice(SPI_DEV_GEN_ADF4153, reg);
}

int SPI::Gen_ADF4153_R(uint32_t field3, uint32_t rCounter, uint32_t field1, uint32_t modulus) {
  ADF4153_R reg(field3, rCounter, field1, modulus);
  StampSynthTime();
  return WriteDevice(SPI_DEV_GEN_ADF4153, reg);
}

int SPI::Gen_ADF4153_Ctrl(uint32_t current, uint32_t powerDown) {
  ADF4153_CTRL reg(current, powerDown);
  return WriteDevice(SPI_DEV_GEN_ADF4153, reg);
}

int SPI::Gen_ADF4153_Noise(uint32_t field4, uint32_t field1) {
  ADF4153_NOISE reg(field4, field1);
  return WriteDevice(SPI_DEV_GEN_ADF4153, reg);
}

int SPI::Gen_ADF4112_Ref(uint32_t rCounter) {
  ADF4112_REF reg(rCounter);
  return WriteDevice(SPI_DEV_GEN_ADF4112, reg);
}

int SPI::Gen_ADF4112_N(uint32_t bCounter, uint32_t aCounter) {
  ADF4112_N reg(bCounter, aCounter);
  return WriteDevice(SPI_DEV_GEN_ADF4112, reg);
}

int SPI::Gen_ADF4112_Fctn(uint32_t prescaler, uint32_t powerDown2, uint32_t current1, uint32_t polarity,
                          uint32_t muxout, uint32_t powerDown1) {
  ADF4112_FCTN reg(prescaler, powerDown2, current1, polarity, muxout, powerDown1);
  return WriteDevice(SPI_DEV_GEN_ADF4112, reg);
}

int SPI::Gen_ADF4112_Init(uint32_t muxout) {
  ADF4112_INIT reg(muxout);
  return WriteDevice(SPI_DEV_GEN_ADF4112, reg);
}

int SPI::Dac_A(uint32_t code) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // dac_ holds both channels, so setting A rewrites the whole register with B's last code.
  dac_.SetDacA(code);
  return WriteDevice(SPI_DEV_DAC, dac_);
}

int SPI::Gen_Level_Dac(uint32_t code) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  dac_.SetDacB(code);
  return WriteDevice(SPI_DEV_DAC, dac_);
}

int SPI::Write_Dac() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return WriteDevice(SPI_DEV_DAC, dac_);
}

int SPI::Set_Ctrl_Bits(uint32_t mask, uint32_t set) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // A nonzero set ORs mask in, zero clears it, and the shadow is kept to 16 bits. For example,
  // 0x0006 with mask 0x80 and set 1 becomes 0x0086. Only the data frame's result is returned.
  uint32_t shadow = set != 0 ? (ctrlShadow_ | mask) : (ctrlShadow_ & ~mask);
  ctrlShadow_ = static_cast<uint16_t>(shadow & 0xFFFFu);
  READ_BINARY16 frame(ctrlShadow_);
  Write(platform::SPI_PORT_ADDRESS, address_[SPI_DEV_CONTROL_WORD]);
  return Write(platform::SPI_PORT_DATA, frame);
}

uint32_t SPI::RfControlWord() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return rfControl_.Value();
}

uint32_t SPI::DacA() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return dac_.DacA();
}

uint32_t SPI::DacB() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return dac_.DacB();
}

uint16_t SPI::CtrlShadow() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return ctrlShadow_;
}

void SPI::StampSynthTime() {
  tms unused;
  // The tick count is stored atomically, so SynthSettled reads it without the lock.
  synthTicks_.store(static_cast<int64_t>(times(&unused)));
}

bool SPI::SynthSettled() {
  int64_t stamp = synthTicks_.load();
  // With no synthesizer write yet, kNeverStamped counts as settled.
  if (stamp == kNeverStamped) return true;
  tms unused;
  int64_t now = static_cast<int64_t>(times(&unused));
  long rate = sysconf(_SC_CLK_TCK);
  // Falls back to 100 ticks per second when sysconf gives no rate. For example, 250 ticks at 100
  // per second is 2.5 s, which counts as settled.
  if (rate <= 0) rate = 100;
  return static_cast<double>(now - stamp) / static_cast<double>(rate) >= 2.0;
}

// --- reads -------------------------------------------------------------------

int SPI::Read_Rf_Status() {
  READ_BINARY16 word;
  // The word read is discarded, and 0 is returned.
  ReadDevice(SPI_DEV_RF_STATUS, word);
  return 0;
}

uint32_t SPI::Read_Gen_Level() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // One lock covers the control frame, the shadow frame and both reads; only the second reading is
  // returned.
  CONTROL_REG control(CONTROL_REG::Sequence(4));
  SHADOW_REG shadow(0x1800);
  READ_BINARY12 first;
  READ_BINARY12 second;
  WriteDevice(SPI_DEV_A2D, control);
  Write(platform::SPI_PORT_DATA, shadow);
  Read(platform::SPI_PORT_DATA, first);
  Read(platform::SPI_PORT_DATA, second);
  return second.Result();
}

void SPI::Read_Rf_Status_Register() { RfCheckStart(); }

int SPI::Set_Version(uint32_t /*value*/) { return 0; }

// --- control-pulse enables ---------------------------------------------------

int SPI::Gen_Ctrl_Delayed(uint32_t on) {
  // On sets the flag at once and sets the bits after kCtrlOnDelayMicros. Off clears the flag and
  // queues a period-0 one-shot for the next pass; that one-shot also deletes a pending On, so the
  // bits are not set after they are cleared.
  if (on != 0) {
    genCtrlFlag_.store(1);
    return AddFctn(GenCtrlBitsOn, SPI_FCTN_ONE_SHOT, kCtrlOnDelayMicros, 0);
  }
  genCtrlFlag_.store(0);
  return AddFctn(GenCtrlBitsOff, SPI_FCTN_ONE_SHOT, 0, 0);
}

int SPI::Rec_Ctrl_Delayed(uint32_t on) {
  if (on != 0) {
    recCtrlFlag_.store(1);
    return AddFctn(RecCtrlBitsOn, SPI_FCTN_ONE_SHOT, kCtrlOnDelayMicros, 0);
  }
  recCtrlFlag_.store(0);
  return AddFctn(RecCtrlBitsOff, SPI_FCTN_ONE_SHOT, 0, 0);
}

// --- scheduled functions -----------------------------------------------------

FctnEntry* SPI::Find(SpiFctn function) {
  // Entries marked removed are skipped, so AddFctn appends a fresh entry instead of re-arming a
  // marked one.
  for (FctnEntry* e = head_; e != nullptr; e = e->next)
    if (!e->removed && e->function == function) return e;
  return nullptr;
}

int SPI::AddFctn(SpiFctn function, uint32_t mode, uint32_t period, uint32_t argument) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return AddFctnUnProtected(function, mode, period, argument);
}

int SPI::AddFctnUnProtected(SpiFctn function, uint32_t mode, uint32_t period, uint32_t argument) {
  if (function == nullptr) return -1;
  // Locks again; the mutex is recursive, so a caller that already holds it does not deadlock.
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // A nonzero period below kMinPeriod is raised to it. Period 0 is kept only for one-shots, which
  // then run on the next pass; a periodic entry with period 0 gets kMinPeriod.
  if ((period != 0 && period < kMinPeriod) || (period == 0 && mode != SPI_FCTN_ONE_SHOT)) {
    TRACE_PRINT("SPI::AddFctnUnProtected, usec clipped %p, %d\n", reinterpret_cast<void*>(function),
                static_cast<int>(period));
    period = kMinPeriod;
  }
  // There is one entry per function: adding it again re-arms the existing entry with the new
  // values and restarts its countdown.
  if (FctnEntry* e = Find(function)) {
    e->argument = argument;
    e->mode = mode;
    e->period = period;
    e->remaining = period;
    return 0;
  }
  auto* entry = new (std::nothrow) FctnEntry;
  if (entry == nullptr) {
    TRACE_PRINT("SPI::AddFctnUnProtected failed\n");
    return -1;
  }
  entry->function = function;
  entry->mode = mode;
  entry->period = period;
  entry->remaining = period;
  entry->argument = argument;
  // Appending at the tail lets a running pass reach the new entry after the existing ones.
  FctnEntry** tail = &head_;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = entry;
  return 0;
}

// The second argument is not used.
int SPI::DelFctn(SpiFctn function, int /*lock*/) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  FctnEntry* e = Find(function);
  if (e == nullptr) {
    ERR_PRINT("SPI::DelFctn err, function not found %p\n", reinterpret_cast<void*>(function));
    return -1;
  }
  // During a pass the walk may stand on this entry: it is only marked, and
  // freed when the pass ends.
  e->removed = true;
  if (!walking_) FreeRemoved();
  return 0;
}

// Walking a pointer to each link lets the head be unlinked like any other entry.
void SPI::FreeRemoved() {
  FctnEntry** link = &head_;
  while (*link != nullptr) {
    FctnEntry* e = *link;
    if (e->removed) {
      *link = e->next;
      delete e;
    } else {
      link = &e->next;
    }
  }
}

void SPI::DumpFctnList() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  int i = 0;
  for (FctnEntry* e = head_; e != nullptr; e = e->next) {
    if (e->removed) continue;
    // The identity is what ":spi:debug:fctn:remove" takes (its low part).
    TRACE_PRINT("SPI::DumpFctnList %d 0x%X %s\n", i++, SpiFctnIdOf(e->function), SpiFctnName(e->function));
  }
}

// next is cleared in the copy so the caller cannot walk into the live list.
bool SPI::QueryFctn(SpiFctn function, FctnEntry* copy) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  FctnEntry* e = Find(function);
  if (e == nullptr) return false;
  if (copy != nullptr) {
    *copy = *e;
    copy->next = nullptr;
  }
  return true;
}

int SPI::FctnCount() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  int n = 0;
  for (FctnEntry* e = head_; e != nullptr; e = e->next)
    if (!e->removed) ++n;
  return n;
}

// Starts from idlePeriod_, so with no live entries that value is returned; the task idles when it
// equals kIdlePeriod.
uint32_t SPI::GetMinPeriod() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  uint32_t d = idlePeriod_;
  for (FctnEntry* e = head_; e != nullptr; e = e->next)
    if (!e->removed && e->period < d) d = e->period;
  return d;
}

bool SPI::RanThisPass(SpiFctn function) const {
  for (SpiFctn f : ranThisPass_)
    if (f == function) return true;
  return false;
}

void SPI::RunFctnList(uint32_t elapsed) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (fctnListStopped_.load()) return;
  // A nested call made from a scheduled function finds walking_ already set, so only the outer
  // call clears ranThisPass_ and frees the removed entries.
  bool outer = !walking_;
  walking_ = true;
  if (outer) ranThisPass_.clear();
  // Entries appended by a function during the pass are visited in the same
  // pass: the walk follows each entry's successor as it is after the call.
  // A function runs at most once per pass, so two functions that schedule
  // each other with short periods cannot keep the pass (and the lock) forever;
  // an entry of a function that already ran waits for the next pass.
  for (FctnEntry* e = head_; e != nullptr; e = e->next) {
    // Each visited entry has elapsed subtracted, and runs when nothing remains.
    if (e->removed || RanThisPass(e->function)) continue;
    e->remaining -= elapsed;
    if (e->remaining > 0) continue;
    e->remaining = 0;
    bool oneShot = e->mode == SPI_FCTN_ONE_SHOT;
    ranThisPass_.push_back(e->function);
    // The function runs with mutex_ held, so its own AddFctn and DelFctn calls nest in the lock.
    e->function(e->argument);
    // An entry its own function deleted is not re-armed; a one-shot deleted this way is reported
    // with a print.
    if (e->removed) {
      if (oneShot) ERR_PRINT("SPI::DelFctn err, function not found %p\n", reinterpret_cast<void*>(e->function));
      continue;
    }
    // A periodic entry restarts its countdown. A one-shot is removed unless its call re-armed it,
    // because AddFctn sets remaining back to a nonzero period.
    if (e->mode == SPI_FCTN_PERIODIC) e->remaining = e->period;
    if (e->mode == SPI_FCTN_ONE_SHOT && e->remaining == 0) e->removed = true;
  }
  if (outer) {
    walking_ = false;
    FreeRemoved();
  }
}

void SPI::StopFctnList() {
  // The flag makes later passes return at once; taking the lock waits for a running pass to end.
  fctnListStopped_.store(true);
  // A pass holds the lock from start to end.
  std::lock_guard<std::recursive_mutex> lock(mutex_);
}

// --- threads -----------------------------------------------------------------

void* SPI::FctnListTask(void* self) {
  auto* spi = static_cast<SPI*>(self);
  // The scheduled functions reach the object through g_Spi.
  while (g_Spi.load() == nullptr && !spi->Stopping()) spi->Pause(1000000);
  while (!spi->Stopping()) {
    spi->GateWait(GATE_SPI_FCTN_LIST);
    if (spi->Stopping()) break;
    // Sleep by the smallest period, not by the smallest remaining time.
    uint32_t d = spi->GetMinPeriod();
    if (d == kIdlePeriod) {
      spi->Pause(kIdleSleepMicros);
      continue;
    }
    spi->Pause(d);
    if (spi->Stopping()) break;
    // The slept time d is passed as elapsed, so an entry with a longer remaining time only counts
    // down by d.
    spi->RunFctnList(d);
  }
  return nullptr;
}

void* SPI::IRQrespTask(void* self) {
  auto* spi = static_cast<SPI*>(self);
  if (!spi->port_) {
    ERR_PRINT("SPI::IRQrespTask unable to open [%s], probably running simulation\n", platform::kSpiDevicePath);
    return nullptr;
  }
  while (!spi->Stopping()) {
    spi->GateWait(GATE_SPI_IRQ_TASK);
    if (spi->Stopping()) break;
    // Blocks until an RF interrupt or the destructor's Interrupt. Each interrupt re-arms the same
    // one-shot entry to kRfCheckDelayMicros, so a burst of interrupts leads to one check, that
    // long after the last one.
    int r = spi->port_->WaitEvent(platform::XSPI_BLOCK_FOR_RF_INTERRUPT);
    if (spi->Stopping()) break;
    if (r < 0) {
      TRACE_PRINT("SPI::IRQrespTask IOCTL_XSPI_BLOCK_FOR_RF_INTERRUPT err[%d]\n", r);
      spi->Pause(kEventRetryMicros);
      continue;
    }
    // Each interrupt (re)arms one status check a second later.
    spi->AddFctn(ReadRfStatusRegister, SPI_FCTN_ONE_SHOT, kRfCheckDelayMicros, 0);
  }
  return nullptr;
}

void* SPI::ShutDownTask(void* self) {
  auto* spi = static_cast<SPI*>(self);
  if (!spi->port_) {
    ERR_PRINT("SPI::ShutDownTask unable to open [%s], probably running simulation\n", platform::kSpiDevicePath);
    return nullptr;
  }
  spi->Pause(kShutdownTaskStartMicros);
  // count is 1 only for the first event, so the relays are parked once.
  int count = 1;
  while (!spi->Stopping()) {
    spi->GateWait(GATE_SPI_SHUTDOWN_TASK);
    if (spi->Stopping()) break;
    int r = spi->port_->WaitEvent(platform::XSPI_BLOCK_FOR_SHUTDOWN);
    if (spi->Stopping()) break;
    // Park both protection relays once, when the instrument powers down.
    if (count == 1) {
      spi->Rec_Port_Protection(0);
      spi->Gen_Port_Protection(0);
    }
    TRACE_PRINT("SPI::ShutDownTask %d %d\n", r, count);
    ++count;
    // A failed wait pauses before waiting again.
    if (r < 0) spi->Pause(kEventRetryMicros);
  }
  return nullptr;
}

// --- RF status check and the other scheduled functions ------------------------

int SPI::ReadStatusWord(uint32_t* word) {
  READ_BINARY16 status;
  // The status value is taken even when the read fails; the read's code is returned alongside it.
  int r = ReadDevice(SPI_DEV_RF_STATUS, status);
  *word = status.Value();
  return r;
}

void SPI::RfCheckStart() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // While a check runs, further starts return at once, so interrupts do not start a second chain.
  if (rfCheckRunning_.load() != 0) return;
  rfCheckRunning_.store(1);
  uint32_t s = 0;
  ReadStatusWord(&s);
  rfPrevious_.store(s);
  // The first read becomes the previous value, and state 1 compares against it 200000 µs later.
  AddFctnUnProtected(ReadRfStatusRegisterState1, SPI_FCTN_ONE_SHOT, 200000, 0);
}

void SPI::RfCheckState(int state) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // A state reached with no check running prints and ends the chain.
  if (rfCheckRunning_.load() == 0) {
    ERR_PRINT(state == 1 ? "ReadRfStatusRegisterState1 err %d\n" : "ReadRfStatusRegisterState2 err %d\n", 0);
    return;
  }
  uint32_t s = 0;
  ReadStatusWord(&s);
  uint32_t out = 0;
  // A changed or invalid status is saved and re-read 200000 µs later by the other state. A stable
  // status is reported, and the running flag is cleared.
  if (CheckRfStatus(s, rfPrevious_.load(), &out) != 0) {
    rfPrevious_.store(s);
    AddFctnUnProtected(state == 1 ? ReadRfStatusRegisterState2 : ReadRfStatusRegisterState1, SPI_FCTN_ONE_SHOT,
                       200000, 0);
    return;
  }
  SendLocal(SPI_MSG_RF_STATUS, out);
  rfCheckRunning_.store(0);
}

// Reason 16 means the status is zero and 32 means its low 16 bits are all ones. While receive
// control is on, reasons 1, 2, 4 and 8 mean bits 0x02, 0x04, 0x08 and 0x10 changed between reads.
// For example, 0x12 after 0x02 sets 8. Any reason returns -1 and leaves *out untouched.
int SPI::CheckRfStatus(uint32_t s, uint32_t previous, uint32_t* out) {
  uint32_t reasons = 0;
  if (s == 0) {
    reasons = 16;
  } else if ((s & 0xFFFFu) == 0xFFFFu) {
    TRACE_PRINT("CheckRfStatusRegister %x\n", s);
    reasons = 32;
  }
  if (recCtrlFlag_.load() != 0) {
    // The four synthesizer lock bits must read the same twice.
    if ((s ^ previous) & 0x02u) reasons |= 1;
    if ((s ^ previous) & 0x04u) reasons |= 2;
    if ((s ^ previous) & 0x08u) reasons |= 4;
    if ((s ^ previous) & 0x10u) reasons |= 8;
  }
  if (reasons != 0) {
    TRACE_PRINT("CheckRfStatusRegister reschedule status: 0x%x, in 0x%x\n", s, reasons);
    return -1;
  }
  // With gen control off, bits 0x18 are reported set; with receive control off, 0x86 is. With
  // receive control on and 0x80 clear, control bit 0x80 is cleared and ReadRxCompStatus is queued
  // 200000 µs later.
  uint32_t word = s;
  if (genCtrlFlag_.load() == 0) word |= 0x18u;
  if (recCtrlFlag_.load() == 0) {
    word |= 0x86u;
  } else if ((word & 0x80u) == 0) {
    Set_Ctrl_Bits(0x80, 0);
    AddFctnUnProtected(ReadRxCompStatus, SPI_FCTN_ONE_SHOT, 200000, 0);
  }
  if (out != nullptr) *out = word;
  return 0;
}

void SPI::RxCompStatus() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  uint32_t s = 0;
  ReadStatusWord(&s);
  // With receive control on, status bit 7 set sets control bit 0x80, and bit 7 clear re-checks in
  // 900000 µs. The bit is reported in every case.
  uint32_t b = (s >> 7) & 1u;
  bool rx = recCtrlFlag_.load() != 0;
  if (b != 0 && rx) Set_Ctrl_Bits(0x80, 1);
  if (rx && b == 0) AddFctnUnProtected(ReadRxCompStatus, SPI_FCTN_ONE_SHOT, 900000, 0);
  SendLocal(SPI_MSG_RX_COMP, b);
}

void SPI::RfVersion() {
  uint32_t s = 0;
  ReadStatusWord(&s);
  // A status of 0xFFFF is not reported.
  if (s != 0xFFFFu) SendLocal(SPI_MSG_RF_VERSION, s);
}

void SPI::VersionRegister() {
  READ_BINARY8 version;
  ReadDevice(SPI_DEV_RF_CPLD, version);
  SendLocal(SPI_MSG_RF_CPLD_VERSION, version.Value());
}

void SPI::LoopBack() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  SPI_LOOPBACK pattern;
  READ_BINARY8 back;
  // The lock covers the pattern write and the read back, and the read goes to the data port
  // without addressing the device again.
  WriteDevice(SPI_DEV_LOOPBACK, pattern);
  Read(platform::SPI_PORT_DATA, back);
  TRACE_PRINT("ReadSPILoopBack %x\n", back.Value());
}

void GenCtrlBitsOn(uint32_t) {
  if (SPI* spi = g_Spi.load()) spi->Set_Ctrl_Bits(0x18, 1);
}

void GenCtrlBitsOff(uint32_t) {
  if (SPI* spi = g_Spi.load()) {
    // The pending On is deleted before the bits are cleared; when none is pending, DelFctn prints
    // and its -1 is ignored.
    spi->DelFctn(GenCtrlBitsOn, 0);
    spi->Set_Ctrl_Bits(0x18, 0);
  }
}

void RecCtrlBitsOn(uint32_t) {
  if (SPI* spi = g_Spi.load()) spi->Set_Ctrl_Bits(0x86, 1);
}

void RecCtrlBitsOff(uint32_t) {
  if (SPI* spi = g_Spi.load()) {
    spi->DelFctn(RecCtrlBitsOn, 0);
    spi->Set_Ctrl_Bits(0x86, 0);
  }
}

void ReadRfStatusRegister(uint32_t) {
  if (SPI* spi = g_Spi.load()) spi->RfCheckStart();
}

void ReadRfStatusRegisterState1(uint32_t) {
  if (SPI* spi = g_Spi.load()) spi->RfCheckState(1);
}

void ReadRfStatusRegisterState2(uint32_t) {
  if (SPI* spi = g_Spi.load()) spi->RfCheckState(2);
}

void ReadRxCompStatus(uint32_t) {
  if (SPI* spi = g_Spi.load()) spi->RxCompStatus();
}

void ReadRfVersion(uint32_t) {
  if (SPI* spi = g_Spi.load()) spi->RfVersion();
}

void ReadVersionRegister(uint32_t) {
  if (SPI* spi = g_Spi.load()) spi->VersionRegister();
}

// Returns -1 while g_Spi is null, the same result as an unstable status.
int CheckRfStatusRegister(uint32_t status, uint32_t previous, uint32_t* out) {
  SPI* spi = g_Spi.load();
  return spi != nullptr ? spi->CheckRfStatus(status, previous, out) : -1;
}

void ReadSPILoopBack() {
  if (SPI* spi = g_Spi.load()) spi->LoopBack();
}
