// The SPI bus driver: the one object that programs the RF board's serial
// devices through "/dev/xspi".
//
// The bus has three ports: the 32-bit RF control shift register, an address
// register selecting one of twelve devices, and the data register of the
// selected device. The object keeps the values of the write-only registers
// (RF control word, DAC pair, control word), offers one operation per field or
// device register, and owns the list of scheduled functions with the three
// SPI threads: the function-list task, the RF interrupt task and the shutdown
// task.
//
// Locking: one reentrant lock guards the bus, the held register values and
// the function list. Every device access (select, then the register's
// transfers) is one transaction under it, so two threads never program the
// wrong device. The function-list task holds it for a whole pass, so the
// scheduled functions run serialised with every other bus access; as the lock
// is reentrant they may call any operation, including AddFctn and DelFctn.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "hardware/spi_registers.h"
#include "platform/sleeper.h"
#include "platform/spi_port.h"

// Run gates of the SPI threads.
constexpr int GATE_SPI_IRQ_TASK = 49;
constexpr int GATE_SPI_FCTN_LIST = 50;
constexpr int GATE_SPI_SHUTDOWN_TASK = 51;

// Devices selected through the address port.
enum SpiDevice : uint8_t {
  SPI_DEV_RF_STATUS = 0,
  SPI_DEV_REC_ADF4153 = 1,
  SPI_DEV_REC_ADF4112 = 2,
  SPI_DEV_GEN_ADF4153 = 3,
  SPI_DEV_GEN_ADF4112 = 4,
  SPI_DEV_A2D = 5,
  SPI_DEV_DAC = 6,
  SPI_DEV_LOOPBACK = 7,
  SPI_DEV_RF_CPLD = 8,
  SPI_DEV_CONTROL_WORD = 11,
};

// Messages sent by the SPI code.
constexpr uint32_t SPI_MSG_EXT_REF = 0x10002C;           // external reference state, to the peer
constexpr uint32_t SPI_MSG_RF_STATUS = 0x800013;         // accepted RF status word, local
constexpr uint32_t SPI_MSG_RX_COMP = 0x1023;             // receiver compensation bit, local
constexpr uint32_t SPI_MSG_RF_VERSION = 0x80000F;        // RF status word with the board version, local
constexpr uint32_t SPI_MSG_RF_CPLD_VERSION = 0x800019;   // RF CPLD version, local

// A scheduled function: one argument, no result.
using SpiFctn = void (*)(uint32_t argument);

// Modes of a scheduled function.
enum SpiFctnMode : uint32_t {
  SPI_FCTN_EVERY_PASS = 0,  // any value other than 1 and 2 behaves so
  SPI_FCTN_ONE_SHOT = 1,    // removed after it has run
  SPI_FCTN_PERIODIC = 2,    // reloaded with its period after each run
};

// One scheduled function, singly linked in the order added. The function is
// the key: one entry per function.
struct FctnEntry {
  FctnEntry* next = nullptr;
  SpiFctn function = nullptr;
  uint32_t mode = 0;
  uint32_t period = 0;     // microseconds
  int64_t remaining = 0;   // microseconds until it runs
  uint32_t argument = 0;
  bool removed = false;    // removed during a pass; freed at its end
};

class SPI {
 public:
  static constexpr uint32_t kRfControlInitial = 0x05000000u;
  static constexpr uint32_t kDacAInitial = 0x70Du;
  static constexpr uint32_t kDacBInitial = 0xFFFu;
  static constexpr uint16_t kCtrlShadowInitial = 0x141u;
  static constexpr uint32_t kIdlePeriod = 0xFFFFFFFFu;  // stands for an empty list
  static constexpr uint32_t kMinPeriod = 2000u;
  static constexpr uint32_t kIdleSleepMicros = 50000u;
  static constexpr uint32_t kRelayPulseMicros = 15000u;
  static constexpr uint32_t kCtrlOnDelayMicros = 900000u;
  static constexpr uint32_t kRfCheckDelayMicros = 1000000u;
  static constexpr uint32_t kShutdownTaskStartMicros = 4000000u;
  static constexpr int kDevices = 12;
  static constexpr int64_t kNeverStamped = INT64_MIN;

  // RF control word fields.
  static constexpr uint32_t kGenDcBit = 1u << 0;
  static constexpr uint32_t kGenStepAttenMask = 0x3Fu << 1;
  static constexpr uint32_t kRecDcBit = 1u << 8;
  static constexpr int kRecRelayShift = 9;
  static constexpr uint32_t kRecStepAttenMask = 3u << 12;
  static constexpr uint32_t kRecRfAmpBit = 1u << 14;
  static constexpr uint32_t kExtRefBit = 1u << 15;
  static constexpr uint32_t kRecIfAmpMask = 0xFu << 16;
  static constexpr uint32_t kRecIfBwBit = 1u << 20;
  static constexpr uint32_t kGenSwitchAMask = 3u << 24;
  static constexpr uint32_t kRecPortBit = 1u << 26;
  static constexpr uint32_t kGenSwitchBMask = 3u << 27;
  static constexpr int kGenRelayShift = 29;

  // Opens the device, starts the three threads. Writes no register.
  SPI();
  // Stops the threads (waking those blocked in the device), frees the list
  // and closes the device.
  ~SPI();
  SPI(const SPI&) = delete;
  SPI& operator=(const SPI&) = delete;

  bool HasDevice() const { return static_cast<bool>(port_); }

  // --- bus primitives (0 or the driver's negative result; 0 without the device)
  int Write(uint8_t port, MAPBASE& reg);
  int Read(uint8_t port, MAPBASE& reg);
  // 1 when the driver's self test passed, else 0.
  int Self_Test(uint32_t test);
  void Pdata(const uint8_t* buffer, int n);
  // A device access as one transaction: select, then the register on port 2.
  // The OR of both results.
  int WriteDevice(uint8_t device, MAPBASE& reg);
  int ReadDevice(uint8_t device, MAPBASE& reg);
  // Holds the bus for a transaction of several transfers (select, control,
  // shadow, reads). Scheduled functions already run under it.
  std::unique_lock<std::recursive_mutex> LockBus() { return std::unique_lock<std::recursive_mutex>(mutex_); }

  // --- RF control word (each writes the whole word on port 0)
  int Gen_Dc(uint32_t on);
  int Rec_Dc(uint32_t on);
  int Gen_Step_Atten(uint32_t code);
  int Rec_Step_Atten(uint32_t dB);
  int Rec_Step_Atten_Result(uint32_t dB);
  int Rec_Rf_Amp(int state);
  int Rec_If_Amp(uint32_t code);
  int Rec_If_Bw(uint32_t select);
  int Rec_Port(uint32_t port);
  // Whether the RF control word last written to the device holds this
  // receiver gain: step attenuation (dB), IF amplifier stage code and
  // pre-amplifier (non-zero: on). A setting still on its way to the SPI
  // service is not in it yet.
  bool RecGainWritten(uint32_t attenDb, uint32_t ifCode, int rfAmp) const;
  // Whether a receiver gain setting (step attenuation, IF amplifier or
  // pre-amplifier) has been written since start: false where no service
  // passes the receiver's settings on to this worker.
  bool RecGainPath() const { return recGainPath_.load(); }
  int Set_Gen_Switches(uint32_t a, uint32_t b);
  // Relay pulses: the field carries the code for 15 ms, then 0.
  int Rec_Port_Protection(int position);
  int Gen_Port_Protection(int position);
  int Ext_Ref(int state);
  int Set_Ext_Ref(int state);
  int Get_Ext_Ref() const { return extRef_.load(); }

  // --- device registers
  int Rec_ADF4153_N(uint32_t integer, uint32_t fraction);
  int Rec_ADF4153_R(uint32_t field3, uint32_t rCounter, uint32_t field1, uint32_t modulus);
  int Rec_ADF4153_Ctrl(uint32_t current, uint32_t powerDown);
  int Rec_ADF4153_Noise(uint32_t field4, uint32_t field1);
  int Rec_ADF4112_Ref(uint32_t rCounter);
  int Rec_ADF4112_N(uint32_t bCounter, uint32_t aCounter);
  int Rec_ADF4112_Fctn(uint32_t prescaler, uint32_t powerDown2, uint32_t current1, uint32_t polarity,
                       uint32_t muxout, uint32_t powerDown1);
  int Rec_ADF4112_Init(uint32_t muxout);
  int Gen_ADF4153_N(uint32_t integer, uint32_t fraction);
  int Gen_ADF4153_N_Unstamped(uint32_t integer, uint32_t fraction);
  int Gen_ADF4153_R(uint32_t field3, uint32_t rCounter, uint32_t field1, uint32_t modulus);
  int Gen_ADF4153_Ctrl(uint32_t current, uint32_t powerDown);
  int Gen_ADF4153_Noise(uint32_t field4, uint32_t field1);
  int Gen_ADF4112_Ref(uint32_t rCounter);
  int Gen_ADF4112_N(uint32_t bCounter, uint32_t aCounter);
  int Gen_ADF4112_Fctn(uint32_t prescaler, uint32_t powerDown2, uint32_t current1, uint32_t polarity,
                       uint32_t muxout, uint32_t powerDown1);
  int Gen_ADF4112_Init(uint32_t muxout);
  int Dac_A(uint32_t code);
  int Gen_Level_Dac(uint32_t code);
  int Write_Dac();
  // Control word (device 11): sets (set != 0) or clears the mask bits.
  // Returns the result of the data write.
  int Set_Ctrl_Bits(uint32_t mask, uint32_t set);

  // --- reads
  int Read_Rf_Status();
  uint32_t Read_Gen_Level();
  // Starts a debounced RF status check; its outcome arrives as message 0x800013.
  void Read_Rf_Status_Register();

  // --- control-pulse enables
  int Gen_Ctrl_Delayed(uint32_t on);
  int Rec_Ctrl_Delayed(uint32_t on);
  uint32_t Gen_Ctrl_Flag() const { return genCtrlFlag_.load(); }
  uint32_t Rec_Ctrl_Flag() const { return recCtrlFlag_.load(); }
  int Set_Version(uint32_t value);
  void Kill_Read_Task() { readTaskFlag_.store(0); }
  uint32_t Read_Task_Flag() const { return readTaskFlag_.load(); }

  // --- held values
  uint32_t RfControlWord();
  uint32_t DacA();
  uint32_t DacB();
  uint16_t CtrlShadow();

  // --- synthesizer write time
  void StampSynthTime();
  // True when at least 2.0 s passed since the last stamped synthesizer write.
  bool SynthSettled();

  // --- scheduled functions
  int AddFctn(SpiFctn function, uint32_t mode, uint32_t period, uint32_t argument);
  // The same for callers already holding the lock (scheduled functions).
  int AddFctnUnProtected(SpiFctn function, uint32_t mode, uint32_t period, uint32_t argument);
  // Removes the function's entry; -1 when it is not scheduled. The lock is
  // taken whatever `lock` says (it is reentrant).
  int DelFctn(SpiFctn function, int lock);
  void DumpFctnList();
  // A copy of the function's entry; false when it is not scheduled.
  bool QueryFctn(SpiFctn function, FctnEntry* copy);
  int FctnCount();
  // The smallest period in the list, kIdlePeriod when empty.
  uint32_t GetMinPeriod();
  // One pass of the list after `elapsed` microseconds.
  void RunFctnList(uint32_t elapsed);
  // Ends the passes of the list for good: a pass under way finishes first.
  // Shutdown calls it before the services that take what the scheduled
  // functions deliver (readings, temperature messages) are gone.
  void StopFctnList();

  // --- RF status check (run by the scheduled functions below)
  void RfCheckStart();
  void RfCheckState(int state);
  void RxCompStatus();
  void RfVersion();
  void VersionRegister();
  void LoopBack();
  int CheckRfStatus(uint32_t status, uint32_t previous, uint32_t* out);
  bool RfCheckRunning() const { return rfCheckRunning_.load() != 0; }

  // --- thread bodies (argument: the SPI object)
  static void* FctnListTask(void* self);
  static void* IRQrespTask(void* self);
  static void* ShutDownTask(void* self);

 private:
  int UpdateRfControl(uint32_t mask, uint32_t bits);
  int PulseRelay(int shift, int position);
  int ReadStatusWord(uint32_t* word);
  FctnEntry* Find(SpiFctn function);
  bool RanThisPass(SpiFctn function) const;
  void FreeRemoved();
  // A wait of the SPI threads, through the platform's sleeper; it ends early
  // when the object is being destroyed.
  void Pause(uint64_t micros);
  void GateWait(int gate);
  bool Stopping() const { return stopping_.load(); }

  RF_CONTROL rfControl_{kRfControlInitial};
  std::atomic<uint32_t> rfControlWritten_{kRfControlInitial};  // the word after its last write
  std::atomic<bool> recGainPath_{false};
  DUAL_DAC_LTC1446 dac_{kDacAInitial, kDacBInitial};
  std::unique_ptr<platform::SpiPort> port_;
  FctnEntry* head_ = nullptr;
  bool walking_ = false;  // a pass is running (only seen under the lock)
  std::vector<SpiFctn> ranThisPass_;
  uint32_t idlePeriod_ = kIdlePeriod;
  std::atomic<uint32_t> genCtrlFlag_{0};
  std::atomic<uint32_t> recCtrlFlag_{0};
  std::atomic<uint32_t> readTaskFlag_{1};
  std::atomic<int> extRef_{0};
  ADDRESS address_[kDevices];
  std::recursive_mutex mutex_;
  pthread_t irqTask_{};
  pthread_t shutdownTask_{};
  pthread_t fctnListTask_{};
  bool irqStarted_ = false;
  bool shutdownStarted_ = false;
  bool fctnListStarted_ = false;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> fctnListStopped_{false};
  platform::StoppablePause pause_;  // the threads' waits, ended by the destructor

  uint16_t ctrlShadow_ = kCtrlShadowInitial;
  std::atomic<int64_t> synthTicks_{kNeverStamped};
  std::atomic<uint32_t> rfCheckRunning_{0};
  std::atomic<uint32_t> rfPrevious_{0};
};

// The SPI object of the process; set by the SPI service after construction.
extern std::atomic<SPI*> g_Spi;

// Scheduled functions (the argument is ignored).
void GenCtrlBitsOn(uint32_t);
void GenCtrlBitsOff(uint32_t);
void RecCtrlBitsOn(uint32_t);
void RecCtrlBitsOff(uint32_t);
void ReadRfStatusRegister(uint32_t);
void ReadRfStatusRegisterState1(uint32_t);
void ReadRfStatusRegisterState2(uint32_t);
void ReadRxCompStatus(uint32_t);
void ReadRfVersion(uint32_t);
void ReadVersionRegister(uint32_t);
// 0 accepted (out set), -1 read again.
int CheckRfStatusRegister(uint32_t status, uint32_t previous, uint32_t* out);
void ReadSPILoopBack();

// Receiver step attenuator code of a dB value: 0-9 dB 0, 10-19 1, 20-29 2, else 3.
uint32_t RecStepAttenCode(uint32_t dB);
