// The simulated SPI devices behind "/dev/xspi".
//
// One model stands for the bus and its twelve devices; every descriptor opened
// on the simulated side is a handle on the current model. The model keeps what
// the write-only registers received (the RF control word, the synthesizer
// latches, the DAC pair, the control word), answers reads (a stable RF status
// word, the A/D converter's 12-bit conversions, the loopback byte, the RF CPLD
// version) and raises the device's events. Tests and other models raise
// events and set what the devices answer through the same object.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "platform/spi_port.h"

namespace platform {

// One transfer as the bus saw it.
struct SimSpiTransfer {
  bool read;
  uint8_t port;
  int device;       // device selected at the time (-1 none), for port 2
  uint8_t count;
  uint32_t value;   // the bytes shifted, most significant first (up to 4)
  bool operator==(const SimSpiTransfer&) const = default;
};

class SimSpi {
 public:
  static constexpr int kDevices = 12;
  static constexpr int kAdcChannels = 8;
  // Every lock bit set, temperature, power and compensation normal, no
  // overload trip, RF board version 1 in bits 15-12.
  static constexpr uint16_t kDefaultRfStatus = 0x10FE;
  static constexpr uint8_t kDefaultCpldVersion = 0x21;
  static constexpr uint16_t kDefaultAdcValue = 0x800;
  static constexpr size_t kLogLimit = 1u << 16;

  SimSpi();
  ~SimSpi();
  SimSpi(const SimSpi&) = delete;
  SimSpi& operator=(const SimSpi&) = delete;

  // --- the device side, used by the descriptors ---------------------------
  int Transfer(bool read, const SpiTransfer& transfer);
  // Runs a self test; fills words 2 and 3 of the status (0 when passed).
  int SelfTest(uint32_t test, SpiStatus* status);
  int OpenDescriptor();
  void CloseDescriptor(int descriptor);
  // Blocks until the event is raised (0), the descriptor is interrupted
  // (-EINTR) or the model is shut down (-ENODEV).
  int WaitEvent(unsigned long request, int descriptor);
  void InterruptDescriptor(int descriptor);
  // A control request: counted (see ControlCount); -EINVAL for any other request.
  int Control(unsigned long request);

  // --- events -------------------------------------------------------------
  // Raises an event: one waiter of that request returns (an event raised with
  // nobody waiting is kept until a wait takes it). False for a request that
  // is not an event request.
  bool Raise(unsigned long request);
  // Raises an event unless one of that request is already pending: a line
  // that stays asserted until a wait takes it.
  bool RaiseOnce(unsigned long request);
  // Wakes every waiter of every descriptor; every later wait fails at once.
  void Shutdown();
  bool IsShutDown();
  int Waiters(unsigned long request);
  // Takes one pending event of the request without waiting; false when none.
  bool TryTakeEvent(unsigned long request);
  // Waits until at least `count` threads block on the request and no event
  // of it is pending (every raised event was taken); false after `timeoutMs`
  // or when the model shuts down first.
  bool WaitForWaiters(unsigned long request, int count, int timeoutMs);
  // How many times a control request was made, and the last one made (0: none).
  int ControlCount(unsigned long request);
  unsigned long LastControl();

  // --- what the devices answer --------------------------------------------
  // The steady RF status word; a change of a synthesizer lock bit (1-4)
  // raises the RF interrupt, as the board's lock detectors do.
  void SetRfStatus(uint16_t word);
  // Words answered, in order, before the steady word again.
  void PushRfStatus(std::initializer_list<uint16_t> words);
  void SetCpldVersion(uint8_t version);
  void SetAdcChannel(int channel, uint16_t value);
  void PushAdcValues(int channel, std::initializer_list<uint16_t> values);
  // A model that answers a channel at the moment of its conversion, from the
  // generator synthesizer's latch as it is then (queued values still come
  // first). It runs under the model's lock: it must not call back into it.
  // True when it answered the channel.
  using AdcConversion = std::function<bool(int channel, uint32_t generatorLatch, uint16_t* value)>;
  void SetAdcConversion(AdcConversion conversion);
  void SetSelfTestPasses(bool passes);
  // The next `count` transfers fail with `result` and change nothing.
  void FailTransfers(int count, int result);

  // Called after every write that changed the RF control word or a
  // synthesizer latch (a retune, a gain or port change), outside the model's
  // lock, so a signal model can follow the hardware at once instead of at its
  // next step. One observer; an empty function removes it (and waits for a
  // call under way).
  using TuneObserver = std::function<void()>;
  void SetTuneObserver(TuneObserver observer);

  // --- what the write-only registers hold ---------------------------------
  uint32_t RfControl();
  std::vector<uint32_t> RfControlHistory();
  // Last latch written to a synthesizer device (1-4) with the given control
  // bits (the latch's bits 1-0); 0 when none.
  uint32_t SynthLatch(int device, int controlBits);
  uint16_t DacA();
  uint16_t DacB();
  uint16_t ControlWord();
  std::vector<uint16_t> ControlWordHistory();
  int SelectedDevice();
  // Frames whose size did not fit the selected device (refused).
  int MisfitFrames();

  std::vector<SimSpiTransfer> Log();
  void ClearLog();

 private:
  int TransferLocked(bool read, const SpiTransfer& transfer, bool* tuned);
  int WriteDevice(int device, uint32_t value, uint8_t count);
  int ReadDevice(int device, uint8_t count, uint32_t* value);
  bool FrameFits(int device, bool read, uint8_t count) const;
  uint16_t NextAdcFrame();
  uint16_t NextRfStatus();

  // Wakes the waiters of one event request only (and WaitForWaiters), so that
  // an event does not wake every thread blocked on another request.
  void NotifyEventLocked(unsigned long request);
  // Wakes every waiter: a shutdown or an interrupted descriptor.
  void NotifyAllLocked();

  std::mutex mutex_;
  std::condition_variable cv_;  // WaitForWaiters: waiters and pending events changed
  std::map<unsigned long, std::condition_variable> eventCv_;  // WaitEvent, per request
  std::mutex observerMutex_;  // held while the tune observer runs
  TuneObserver tuneObserver_;

  uint32_t rfControl_ = 0;
  std::vector<uint32_t> rfControlHistory_;
  int selected_ = -1;
  uint32_t synthLatch_[kDevices][4] = {};
  uint16_t dacA_ = 0;
  uint16_t dacB_ = 0;
  uint16_t controlWord_ = 0;
  std::vector<uint16_t> controlWordHistory_;
  uint8_t loopback_ = 0;
  uint8_t cpldVersion_ = kDefaultCpldVersion;
  uint16_t rfStatus_ = kDefaultRfStatus;
  std::deque<uint16_t> rfStatusQueue_;

  uint16_t adcSteady_[kAdcChannels];
  std::deque<uint16_t> adcQueue_[kAdcChannels];
  std::vector<int> adcSequence_{0};
  size_t adcPosition_ = 0;
  bool adcShadowNext_ = false;
  AdcConversion adcConversion_;

  bool selfTestPasses_ = true;
  int failCount_ = 0;
  int failResult_ = 0;
  int misfits_ = 0;

  std::map<unsigned long, int> pending_;
  std::map<unsigned long, int> waiting_;
  std::map<unsigned long, int> controls_;
  unsigned long lastControl_ = 0;
  std::set<int> interrupted_;
  int nextDescriptor_ = 3;
  bool shutdown_ = false;

  std::vector<SimSpiTransfer> log_;
};

// The model behind the descriptors opened on the simulated side: created on
// first use, kept until ResetSimSpi. Null on the board.
SimSpi* CurrentSimSpi();
// The same, kept alive by the caller (a model that outlives ResetSimSpi).
std::shared_ptr<SimSpi> CurrentSimSpiShared();
// Shuts the current model down (waking its waiters) and lets the next use
// start a fresh one. Descriptors still open keep the old model alive.
void ResetSimSpi();

}  // namespace platform
