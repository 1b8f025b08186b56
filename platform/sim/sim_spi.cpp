/*
 * Implements the SPI model. Transfer takes the model lock and routes each frame by port: to the RF
 * control word, to the device address, or as data to the selected device. It records the frame in
 * a capped log, then runs the tune observer outside the lock. FrameFits checks frame sizes before
 * WriteDevice and ReadDevice touch any device state. Events are counted per request in pending_
 * and waited on through per-request condition variables, while cv_ serves WaitForWaiters. One
 * shared model is created lazily and handed to each SimSpiPort descriptor. ResetSimSpi replaces it
 * and shuts the old model down, which open ports keep alive.
 */
#include "platform/sim/sim_spi.h"

#include <cerrno>
#include <chrono>

#include "platform/platform.h"

namespace platform {

namespace {

// Device numbers as written to the address port. Devices 1-4 are the synthesizers, and 9 and 10
// answer as unconnected.
constexpr int kDeviceRfStatus = 0;
constexpr int kDeviceAdc = 5;
constexpr int kDeviceDac = 6;
constexpr int kDeviceLoopback = 7;
constexpr int kDeviceCpld = 8;
constexpr int kDeviceControlWord = 11;
// Bits 1-4 of the RF status word: the synthesizer lock bits whose change raises the RF interrupt.
constexpr uint16_t kRfLockBits = 0x1E;

// Packs bytes most significant first: {0x12, 0x34} with count 2 gives 0x1234.
uint32_t BytesToValue(const uint8_t* data, uint8_t count) {
  uint32_t v = 0;
  for (uint8_t i = 0; i < count; ++i) v = (v << 8) | data[i];
  return v;
}

// Reverses BytesToValue: 0x1234 with count 2 gives {0x12, 0x34}. Bytes of v above count are
// dropped.
void ValueToBytes(uint32_t v, uint8_t* data, uint8_t count) {
  for (int i = count - 1; i >= 0; --i) {
    data[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
}

}  // namespace

SimSpi::SimSpi() {
  // Every ADC channel answers the mid value until it is set or a value is queued for it.
  for (uint16_t& v : adcSteady_) v = kDefaultAdcValue;
}

// Shutting down here wakes any thread still blocked in WaitEvent or WaitForWaiters on this model.
SimSpi::~SimSpi() { Shutdown(); }

// For example, the RF status answers only 2-byte reads, the synthesizers and the DAC take only
// 3-byte writes, and the ADC takes 2-byte frames in both directions.
bool SimSpi::FrameFits(int device, bool read, uint8_t count) const {
  switch (device) {
    case kDeviceRfStatus:
      return read && count == 2;
    case 1:
    case 2:
    case 3:
    case 4:
    case kDeviceDac:
      return !read && count == 3;
    case kDeviceAdc:
      return count == 2;
    case kDeviceLoopback:
      return count == 1;
    case kDeviceCpld:
      return read && count == 1;
    case kDeviceControlWord:
      return !read && count == 2;
    default:  // devices 9 and 10 are not connected: anything is shifted into nothing
      return true;
  }
}

// The observer lock is taken only after the model lock is released, so an observer may call back
// into the model. Holding observerMutex_ during the call lets SetTuneObserver wait for a call
// under way.
int SimSpi::Transfer(bool read, const SpiTransfer& t) {
  bool tuned = false;
  int result;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    result = TransferLocked(read, t, &tuned);
  }
  if (tuned) {
    std::lock_guard<std::mutex> hold(observerMutex_);
    if (tuneObserver_) tuneObserver_();
  }
  return result;
}

void SimSpi::SetTuneObserver(TuneObserver observer) {
  std::lock_guard<std::mutex> hold(observerMutex_);
  tuneObserver_ = std::move(observer);
}

// The forced-failure counter is checked before the frame is validated. A forced failure therefore
// consumes one transfer whatever it holds, changes nothing and is not logged. Only a null data
// pointer is refused ahead of it.
int SimSpi::TransferLocked(bool read, const SpiTransfer& t, bool* tuned) {
  if (t.data == nullptr) return -EFAULT;
  if (failCount_ > 0) {
    --failCount_;
    return failResult_;
  }
  // The record notes the selected device only for data-port frames.
  if (t.count == 0 || t.count > 4 || t.port > SPI_PORT_DATA) return -EINVAL;
  SimSpiTransfer record{read, t.port, t.port == SPI_PORT_DATA ? selected_ : -1, t.count, 0};
  int result = 0;
  if (!read) {
    uint32_t value = BytesToValue(t.data, t.count);
    record.value = value;
    switch (t.port) {
      case SPI_PORT_RF_CONTROL:
        // The RF control word must be written whole, as four bytes. A shorter write counts as a
        // misfit and keeps the old word.
        if (t.count != 4) {
          ++misfits_;
          result = -EINVAL;
          break;
        }
        rfControl_ = value;
        rfControlHistory_.push_back(value);
        *tuned = true;
        break;
      case SPI_PORT_ADDRESS:
        // A bad address also deselects the device. Data frames then fail with -EINVAL, without
        // counting a misfit, until a valid device is addressed.
        if (t.count != 1 || value >= kDevices) {
          ++misfits_;
          selected_ = -1;
          result = -EINVAL;
          break;
        }
        selected_ = static_cast<int>(value);
        break;
      default:
        result = WriteDevice(selected_, value, t.count);
        *tuned = result == 0 && selected_ >= 1 && selected_ <= 4;
        break;
    }
  } else {
    // Reads are served only from the data port. On a failed read, the caller's bytes are left as
    // they were.
    if (t.port != SPI_PORT_DATA) {
      result = -EINVAL;
    } else {
      uint32_t value = 0;
      result = ReadDevice(selected_, t.count, &value);
      if (result == 0) ValueToBytes(value, t.data, t.count);
      record.value = value;
    }
  }
  // The log stops growing at kLogLimit entries. Later transfers still take effect but go
  // unrecorded until ClearLog.
  if (log_.size() < kLogLimit) log_.push_back(record);
  return result;
}

int SimSpi::WriteDevice(int device, uint32_t value, uint8_t count) {
  if (device < 0) return -EINVAL;
  if (!FrameFits(device, false, count)) {
    ++misfits_;
    return -EINVAL;
  }
  switch (device) {
    case 1:
    case 2:
    case 3:
    case 4:
      // Each synthesizer keeps one latch per value of the word's two low bits. Writing 0x000123
      // stores into latch 3, and 0x000120 into latch 0.
      synthLatch_[device][value & 3u] = value;
      break;
    case kDeviceAdc: {
      uint16_t frame = static_cast<uint16_t>(value);
      // A frame with bit 15 clear and no shadow word due changes nothing.
      if (adcShadowNext_) {
        // The shadow word: bit 15 - n selects channel n.
        adcShadowNext_ = false;
        // For shadow 0xA000 (bits 15 and 13) the sequence becomes channels 0 and 2. An all-zero
        // shadow falls back to channel 0, so NextAdcFrame never indexes an empty sequence.
        adcSequence_.clear();
        for (int n = 0; n < kAdcChannels; ++n)
          if (frame & (0x8000u >> n)) adcSequence_.push_back(n);
        if (adcSequence_.empty()) adcSequence_.push_back(0);
        adcPosition_ = 0;
      } else if (frame & 0x8000u) {
        // A control word: one channel, or a sequence given by the next frame.
        if (frame & 0x0080u) {
          adcShadowNext_ = true;
        } else {
          // The channel comes from bits 12-10: 0x8C00 selects channel 3.
          adcSequence_.assign(1, (frame >> 10) & 7);
          adcPosition_ = 0;
        }
      }
      break;
    }
    case kDeviceDac:
      // The 24-bit frame carries A in bits 23-12 and B in bits 11-0, so 0x123456 gives A 0x123 and
      // B 0x456.
      dacA_ = static_cast<uint16_t>((value >> 12) & 0xFFFu);
      dacB_ = static_cast<uint16_t>(value & 0xFFFu);
      break;
    case kDeviceLoopback:
      loopback_ = static_cast<uint8_t>(value);
      break;
    case kDeviceControlWord:
      controlWord_ = static_cast<uint16_t>(value);
      controlWordHistory_.push_back(controlWord_);
      break;
    default:
      break;
  }
  return 0;
}

int SimSpi::ReadDevice(int device, uint8_t count, uint32_t* value) {
  // Reading with no device selected fails without counting a misfit.
  if (device < 0) return -EINVAL;
  if (!FrameFits(device, true, count)) {
    ++misfits_;
    return -EINVAL;
  }
  switch (device) {
    case kDeviceRfStatus:
      *value = NextRfStatus();
      break;
    case kDeviceAdc:
      *value = NextAdcFrame();
      break;
    case kDeviceLoopback:
      *value = loopback_;
      break;
    case kDeviceCpld:
      *value = cpldVersion_;
      break;
    default:  // an unconnected data line reads high
      *value = 0xFFFFFFFFu >> (32 - 8 * count);
      break;
  }
  return 0;
}

uint16_t SimSpi::NextRfStatus() {
  // Queued words are answered once each, in order, before the steady word.
  if (!rfStatusQueue_.empty()) {
    uint16_t w = rfStatusQueue_.front();
    rfStatusQueue_.pop_front();
    return w;
  }
  return rfStatus_;
}

// A result frame: the channel in bits 14-12, the conversion in bits 11-0.
uint16_t SimSpi::NextAdcFrame() {
  // The position wraps, so the sequence {0, 2} answers 0, 2, 0, 2 on successive reads. For each
  // channel, a queued value wins, then the conversion callback given device 3's latch 0, then the
  // steady value.
  int channel = adcSequence_[adcPosition_ % adcSequence_.size()];
  adcPosition_ = (adcPosition_ + 1) % adcSequence_.size();
  uint16_t v = adcSteady_[channel];
  if (!adcQueue_[channel].empty()) {
    v = adcQueue_[channel].front();
    adcQueue_[channel].pop_front();
  } else if (adcConversion_) {
    uint16_t answered = 0;
    if (adcConversion_(channel, synthLatch_[3][0], &answered)) v = answered;
  }
  // Channel 2 with the value 0x800 gives the frame 0x2800. The value is masked, since a callback
  // may answer more than 12 bits.
  return static_cast<uint16_t>((channel << 12) | (v & 0xFFFu));
}

// Shares the forced-failure counter with Transfer. Words 2 and 3 read 1 on failure and 0 on a
// pass, and the other words are left to the caller.
int SimSpi::SelfTest(uint32_t /*test*/, SpiStatus* status) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (failCount_ > 0) {
    --failCount_;
    return failResult_;
  }
  if (status != nullptr) {
    status->word[2] = selfTestPasses_ ? 0u : 1u;
    status->word[3] = selfTestPasses_ ? 0u : 1u;
  }
  return 0;
}

int SimSpi::OpenDescriptor() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Descriptor numbers start at 3 and only increase, so no number is reused within one model.
  return nextDescriptor_++;
}

// Closing marks the descriptor interrupted, which releases any wait still blocked on it.
void SimSpi::CloseDescriptor(int descriptor) { InterruptDescriptor(descriptor); }

int SimSpi::WaitEvent(unsigned long request, int descriptor) {
  if (!IsSpiEventRequest(request)) return -EINVAL;
  std::unique_lock<std::mutex> lock(mutex_);
  // waiting_ is raised before blocking and lowered after, both under the lock, so WaitForWaiters
  // can tell when the expected threads are parked.
  ++waiting_[request];
  cv_.notify_all();  // for WaitForWaiters
  std::condition_variable& event = eventCv_[request];  // map nodes stay put
  // Shutdown and interruption are checked before any pending event. An interrupted descriptor
  // returns -EINTR even when an event is pending, and leaves that event for another waiter.
  // Nothing in this model removes a descriptor from interrupted_, so its later waits fail at once.
  event.wait(lock, [&] { return shutdown_ || interrupted_.count(descriptor) != 0 || pending_[request] > 0; });
  --waiting_[request];
  cv_.notify_all();  // for WaitForWaiters
  if (shutdown_) return -ENODEV;
  if (interrupted_.count(descriptor) != 0) return -EINTR;
  --pending_[request];
  return 0;
}

int SimSpi::Control(unsigned long request) {
  if (!IsSpiControlRequest(request)) return -EINVAL;
  std::lock_guard<std::mutex> lock(mutex_);
  // Each accepted request is counted and remembered, and a rejected one leaves both untouched.
  ++controls_[request];
  lastControl_ = request;
  return 0;
}

int SimSpi::ControlCount(unsigned long request) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = controls_.find(request);
  return it == controls_.end() ? 0 : it->second;
}

unsigned long SimSpi::LastControl() {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastControl_;
}

void SimSpi::InterruptDescriptor(int descriptor) {
  std::lock_guard<std::mutex> lock(mutex_);
  interrupted_.insert(descriptor);
  NotifyAllLocked();
}

// Only an existing per-request condition variable is notified. Before anyone has waited on the
// request, the pending count alone carries the event to the next WaitEvent.
void SimSpi::NotifyEventLocked(unsigned long request) {
  auto it = eventCv_.find(request);
  if (it != eventCv_.end()) it->second.notify_all();
  cv_.notify_all();
}

void SimSpi::NotifyAllLocked() {
  for (auto& [request, event] : eventCv_) event.notify_all();
  cv_.notify_all();
}

// Raises accumulate: three Raise calls before anyone waits let three later waits return without
// blocking.
bool SimSpi::Raise(unsigned long request) {
  if (!IsSpiEventRequest(request)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  ++pending_[request];
  NotifyEventLocked(request);
  return true;
}

// Repeated calls while an event is pending leave a count of one.
bool SimSpi::RaiseOnce(unsigned long request) {
  if (!IsSpiEventRequest(request)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (pending_[request] == 0) {
    pending_[request] = 1;
    NotifyEventLocked(request);
  }
  return true;
}

void SimSpi::Shutdown() {
  std::lock_guard<std::mutex> lock(mutex_);
  shutdown_ = true;
  NotifyAllLocked();
}

bool SimSpi::IsShutDown() {
  std::lock_guard<std::mutex> lock(mutex_);
  return shutdown_;
}

int SimSpi::Waiters(unsigned long request) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = waiting_.find(request);
  return it == waiting_.end() ? 0 : it->second;
}

bool SimSpi::TryTakeEvent(unsigned long request) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = pending_.find(request);
  if (it == pending_.end() || it->second <= 0) return false;
  --it->second;
  return true;
}

// The predicate is checked again on each notification of cv_. The result is false on timeout and
// on shutdown, even when the waiter condition also holds.
bool SimSpi::WaitForWaiters(unsigned long request, int count, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                      [&] { return shutdown_ || (waiting_[request] >= count && pending_[request] == 0); }) &&
         !shutdown_;
}

void SimSpi::SetRfStatus(uint16_t word) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only a change in the lock bits raises the interrupt. Going from 0x10FE to 0x10FC clears bit 1
  // and raises it, while a change confined to bits 12-15 does not. Each change adds one pending
  // event.
  bool lockChanged = ((word ^ rfStatus_) & kRfLockBits) != 0;
  rfStatus_ = word;
  if (lockChanged) {
    ++pending_[XSPI_BLOCK_FOR_RF_INTERRUPT];
    NotifyEventLocked(XSPI_BLOCK_FOR_RF_INTERRUPT);
  }
}

void SimSpi::PushRfStatus(std::initializer_list<uint16_t> words) {
  std::lock_guard<std::mutex> lock(mutex_);
  rfStatusQueue_.insert(rfStatusQueue_.end(), words.begin(), words.end());
}

void SimSpi::SetCpldVersion(uint8_t version) {
  std::lock_guard<std::mutex> lock(mutex_);
  cpldVersion_ = version;
}

void SimSpi::SetAdcChannel(int channel, uint16_t value) {
  if (channel < 0 || channel >= kAdcChannels) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // Out-of-range channels are ignored, and the value is cut to 12 bits.
  adcSteady_[channel] = value & 0xFFFu;
}

void SimSpi::SetAdcConversion(AdcConversion conversion) {
  std::lock_guard<std::mutex> lock(mutex_);
  adcConversion_ = std::move(conversion);
}

void SimSpi::PushAdcValues(int channel, std::initializer_list<uint16_t> values) {
  if (channel < 0 || channel >= kAdcChannels) return;
  std::lock_guard<std::mutex> lock(mutex_);
  for (uint16_t v : values) adcQueue_[channel].push_back(v & 0xFFFu);
}

void SimSpi::SetSelfTestPasses(bool passes) {
  std::lock_guard<std::mutex> lock(mutex_);
  selfTestPasses_ = passes;
}

// The counter is shared with SelfTest, and a later call replaces the remaining count rather than
// adding to it.
void SimSpi::FailTransfers(int count, int result) {
  std::lock_guard<std::mutex> lock(mutex_);
  failCount_ = count;
  failResult_ = result;
}

uint32_t SimSpi::RfControl() {
  std::lock_guard<std::mutex> lock(mutex_);
  return rfControl_;
}

std::vector<uint32_t> SimSpi::RfControlHistory() {
  std::lock_guard<std::mutex> lock(mutex_);
  return rfControlHistory_;
}

uint32_t SimSpi::SynthLatch(int device, int controlBits) {
  if (device < 1 || device > 4) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  return synthLatch_[device][controlBits & 3];
}

uint16_t SimSpi::DacA() {
  std::lock_guard<std::mutex> lock(mutex_);
  return dacA_;
}

uint16_t SimSpi::DacB() {
  std::lock_guard<std::mutex> lock(mutex_);
  return dacB_;
}

uint16_t SimSpi::ControlWord() {
  std::lock_guard<std::mutex> lock(mutex_);
  return controlWord_;
}

std::vector<uint16_t> SimSpi::ControlWordHistory() {
  std::lock_guard<std::mutex> lock(mutex_);
  return controlWordHistory_;
}

int SimSpi::SelectedDevice() {
  std::lock_guard<std::mutex> lock(mutex_);
  return selected_;
}

int SimSpi::MisfitFrames() {
  std::lock_guard<std::mutex> lock(mutex_);
  return misfits_;
}

std::vector<SimSpiTransfer> SimSpi::Log() {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_;
}

void SimSpi::ClearLog() {
  std::lock_guard<std::mutex> lock(mutex_);
  log_.clear();
}

// --- descriptors and the current model ---------------------------------------

namespace {

std::mutex g_modelMutex;
std::shared_ptr<SimSpi> g_model;

// Created under g_modelMutex on first use, so concurrent first calls share one instance.
std::shared_ptr<SimSpi> Model() {
  std::lock_guard<std::mutex> lock(g_modelMutex);
  if (!g_model) g_model = std::make_shared<SimSpi>();
  return g_model;
}

class SimSpiPort final : public SpiPort {
 public:
  // The descriptor number is taken from the model on construction and handed back on destruction,
  // which interrupts any wait still using it.
  explicit SimSpiPort(std::shared_ptr<SimSpi> model) : model_(std::move(model)), fd_(model_->OpenDescriptor()) {}
  ~SimSpiPort() override { model_->CloseDescriptor(fd_); }

  int Write(const SpiTransfer& t) override { return Finish(XSPI_WRITE, model_->Transfer(false, t)); }
  int Read(const SpiTransfer& t) override { return Finish(XSPI_READ, model_->Transfer(true, t)); }

  // The status of the last request; its result is that request's result.
  int GetStatus(SpiStatus* status) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (status != nullptr) *status = status_;
    return lastResult_;
  }

  int SelfTest(uint32_t test) override {
    SpiStatus s{};
    int r = model_->SelfTest(test, &s);
    std::lock_guard<std::mutex> lock(mutex_);
    status_ = s;
    // Word 0 holds the request and word 1 the result, while words 2 and 3 come from the model.
    status_.word[0] = XSPI_SELF_TEST;
    status_.word[1] = static_cast<uint32_t>(r);
    lastResult_ = r;
    return r;
  }

  int WaitEvent(unsigned long request) override { return model_->WaitEvent(request, fd_); }
  int Control(unsigned long request) override { return model_->Control(request); }
  void Interrupt() override { model_->InterruptDescriptor(fd_); }

 private:
  int Finish(unsigned long request, int result) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Each read or write resets the whole status, so self-test words from an earlier call do not
    // survive a transfer.
    status_ = SpiStatus{};
    status_.word[0] = static_cast<uint32_t>(request);
    status_.word[1] = static_cast<uint32_t>(result);
    lastResult_ = result;
    return result;
  }

  std::shared_ptr<SimSpi> model_;
  int fd_;
  std::mutex mutex_;
  SpiStatus status_{};
  int lastResult_ = 0;
};

}  // namespace

std::unique_ptr<SpiPort> OpenSimSpi() { return std::make_unique<SimSpiPort>(Model()); }

SimSpi* CurrentSimSpi() {
  // The raw pointer holds no reference: after ResetSimSpi, the old model lives only while a port
  // or a shared copy keeps it.
  if (!IsSimulated()) return nullptr;
  return Model().get();
}

std::shared_ptr<SimSpi> CurrentSimSpiShared() {
  if (!IsSimulated()) return nullptr;
  return Model();
}

// The old model is detached under the lock but shut down after the lock is released. Its waiters
// wake with -ENODEV, and the next Model() call builds a fresh instance.
void ResetSimSpi() {
  std::shared_ptr<SimSpi> old;
  {
    std::lock_guard<std::mutex> lock(g_modelMutex);
    old.swap(g_model);
  }
  if (old) old->Shutdown();
}

}  // namespace platform
