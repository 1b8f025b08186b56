/*
 * Programs one of four down-converter channels of the FPGA, and the global registers the channels
 * share. Configuration runs in two stages. First, GlobalSetup, Instruction, ChannelSetup and
 * CoefficientSetup copy a demodulation record from DwnCnvtrRecords into memory images: the global
 * image shared by all nodes, and the rest per node. Then GlobalLoad and ChannelLoad write those
 * images to hardware, with the channel load framed by setting and clearing the hold bit. Run-time
 * calls retune the NCO, read the level detector, and hold or release the channel, and the check
 * functions read the registers back against the images.
 */
#include "hardware/tdm_dwn_cnvtr.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include "framework/fpga.h"
#include "framework/log.h"
#include "platform/sleeper.h"

namespace {
// The global image is shared by every channel node; its lock is taken after a
// node mutex, never before one.
std::mutex g_globalMutex;
// Holds the words copied by the last GlobalSetup.
uint32_t g_globalImage[kDwnCnvtrGlobalWords] = {};
std::atomic<bool> g_programHeld{false};
// -1 means no GlobalSetup has succeeded yet.
std::atomic<int> g_programIndex{-1};
// Counts live nodes under g_globalMutex.
int g_nodeCount = 0;

// 2^32, the NCO phase range.
constexpr double kTwoTo32 = 4294967296.0;

// The low 32 bits of a value rounded as the converter's words are: +0.5, then
// truncated toward zero. Values far outside the 32-bit range are limited first
// (the NCO word wraps like the phase it stands for).
uint32_t NcoWord(double value) {
  // For example, 3.7 gives 4.2, truncated to 4; -1.6 gives -1.1, truncated to -1, whose low 32
  // bits are 0xFFFFFFFF.
  double v = value + 0.5;
  // The clamp keeps the int64 conversion in range. The cast through uint64 keeps only the low 32
  // bits, so negative words wrap as two's complement.
  if (!(v > -4.0e18)) v = -4.0e18;  // also NaN
  if (v > 4.0e18) v = 4.0e18;
  return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(v)));
}
}  // namespace

TDM_DWN_CNVTR_DEF::TDM_DWN_CNVTR_DEF(uint32_t channel, int outputSlot)
    : TDM_RESOURCES_DEF(TDM_DOWN_CONVERTER),
      channel_(channel),
      channelAddr_(channel <= 3 ? kChannelBase + kChannelStride * channel : 0),
      outputSlot_(outputSlot) {
  // A negative slot drives nothing and claims no entry.
  claimSlot_ = outputSlot < 0 ? kTdmNoOutputSlot : static_cast<uint32_t>(outputSlot);
  // A channel above 3 is logged but still built, with address 0, which turns every channel read
  // and write into a no-op.
  if (channel > 3) LogPrint(LOG_ERROR, "ASSERT err, %s:%d\n", "TDM_DWN_CNVTR_DEF", 65);
  std::lock_guard<std::mutex> lock(g_globalMutex);
  // The image is cleared only when the count goes from 0 to 1, so a node added beside live ones
  // keeps their global setup.
  if (g_nodeCount++ == 0) std::memset(g_globalImage, 0, sizeof g_globalImage);
}

TDM_DWN_CNVTR_DEF::~TDM_DWN_CNVTR_DEF() {
  std::lock_guard<std::mutex> lock(g_globalMutex);
  // The image is left as it is; the next first node clears it.
  --g_nodeCount;
}

// ---- register access ----

void TDM_DWN_CNVTR_DEF::WriteChannelLocked(uint32_t offset, uint32_t value) {
  // Dropped when channelAddr_ is 0; ReadChannelLocked returns 0 in the same case.
  if (channelAddr_) FpgaWrite(channelAddr_ + offset, value);
}

uint32_t TDM_DWN_CNVTR_DEF::ReadChannelLocked(uint32_t offset) {
  return channelAddr_ ? FpgaRead(channelAddr_ + offset) : 0;
}

// Updates the control word in the image first, so a later image write keeps the same hold state.
void TDM_DWN_CNVTR_DEF::SetHoldLocked(bool hold) {
  if (hold) {
    channelImage_[kControlWord] |= kHoldBit;
  } else {
    channelImage_[kControlWord] &= ~kHoldBit;
  }
  WriteChannelLocked(kControlOffset, channelImage_[kControlWord]);
}

// Writes a fixed global address without taking any lock. Enable216 calls it while holding the node
// mutex.
void TDM_DWN_CNVTR_DEF::GlobalStrobe() { FpgaWrite(kGlobalStrobeAddr, 1); }

void TDM_DWN_CNVTR_DEF::ChannelStrobe() {
  std::lock_guard<std::mutex> lock(mutex_);
  WriteChannelLocked(kChannelStrobeOffset, 1);
}

// ---- configuration ----

bool TDM_DWN_CNVTR_DEF::ValidType(int demodType, const char* message) {
  // The record must exist: a type in range whose slot in DwnCnvtrRecords is null is refused too.
  // message receives the channel and the type.
  if (demodType >= 0 && demodType < kDwnCnvtrTypes && DwnCnvtrRecords[demodType]) return true;
  TRACE_PRINT(message, static_cast<int>(channel_), demodType);
  return false;
}

int TDM_DWN_CNVTR_DEF::GlobalSetup(int demodType) {
  if (!ValidType(demodType, "TDM_DWN_CNVTR_DEF::GlobalSetup err %d %d\n")) return -1;
  // Takes only the global lock, and the result affects every channel node's next GlobalLoad.
  std::lock_guard<std::mutex> lock(g_globalMutex);
  std::memcpy(g_globalImage, DwnCnvtrRecords[demodType]->global, sizeof g_globalImage);
  g_programIndex.store(demodType);
  return 0;
}

std::mutex& TDM_DWN_CNVTR_DEF::ProgramMutex() {
  // A function-local static, built once on first use; callers lock it themselves.
  static std::mutex program;
  return program;
}
void TDM_DWN_CNVTR_DEF::HoldProgram(bool held) { g_programHeld.store(held); }
bool TDM_DWN_CNVTR_DEF::ProgramHeld() { return g_programHeld.load(); }
int TDM_DWN_CNVTR_DEF::ProgramIndex() { return g_programIndex.load(); }

int TDM_DWN_CNVTR_DEF::Instruction(int demodType) {
  if (!ValidType(demodType, "TDM_DWN_CNVTR_DEF::Instruction demod_type err %d %d\n")) return -1;
  if (channel_ > 3) return -1;
  const uint32_t* program = DwnCnvtrRecords[demodType]->channels[channel_].program;
  std::lock_guard<std::mutex> lock(mutex_);
  // Each group of four words is reversed: program words a, b, c, d land as d, c, b, a. The loop
  // steps by four, so the instruction word count is taken as a multiple of four.
  for (int i = 0; i < kDwnCnvtrInstructionWords; i += 4) {
    for (int w = 0; w < 4; ++w) instructions_[i + w] = program[i + 3 - w];
  }
  return 0;
}

int TDM_DWN_CNVTR_DEF::ChannelSetup(int demodType) {
  if (!ValidType(demodType, "TDM_DWN_CNVTR_DEF::ChannelSetup demod_type err %d %d\n")) return -1;
  if (channel_ > 3) return -1;
  std::lock_guard<std::mutex> lock(mutex_);
  // Replaces the whole channel image with the record's, including the control word and its hold
  // bit.
  std::memcpy(channelImage_, DwnCnvtrRecords[demodType]->channels[channel_].image, sizeof channelImage_);
  return 0;
}

uint32_t TDM_DWN_CNVTR_DEF::CoefficientWord(float value) {
  // Converts to fixed point with 21 fraction bits, rounded half away from zero, then shifted up 10
  // bits so the sign sits in bit 31. For example, 0.5 gives 1048576 and then 0x40000000, -0.5
  // gives 0xC0000000, and NaN gives 0.
  double v = static_cast<double>(value) * 2097152.0;  // 2^21
  if (std::isnan(v)) return 0;
  double r = v >= 0 ? std::floor(v + 0.5) : -std::floor(0.5 - v);
  // +1.0 is the largest word; values beyond +-1.0 saturate instead of wrapping.
  if (r >= 2097152.0) return 0x7FFFFC00u;
  if (r <= -2097152.0) return 0x80000000u;
  return static_cast<uint32_t>(static_cast<int32_t>(r)) << 10;
}

void TDM_DWN_CNVTR_DEF::ConvertCoefficients(const float* values, uint32_t n, uint32_t* words) {
  // Stops at n, and does nothing if either pointer is null.
  for (uint32_t i = 0; values && words && i < n; ++i) words[i] = CoefficientWord(values[i]);
}

int TDM_DWN_CNVTR_DEF::CoefficientSetup(int demodType) {
  if (!ValidType(demodType, "TDM_DWN_CNVTR_DEF::CoefficientSetup demod_type err %d %d\n")) return -1;
  if (channel_ > 3) return -1;
  const DwnCnvtrChannelRecord& rec = DwnCnvtrRecords[demodType]->channels[channel_];
  std::lock_guard<std::mutex> lock(mutex_);
  int word = 0;
  // Sets are concatenated in order until the first null values pointer or a full coefficient
  // array. Words past the last one filled keep what an earlier setup left there.
  for (const DwnCnvtrCoefSet& set : rec.sets) {
    if (!set.values) break;
    for (uint32_t i = 0; i < set.count && word < kDwnCnvtrCoefficientWords; ++i) {
      coefficients_[word++] = CoefficientWord(set.values[i]);
    }
  }
  return 0;
}

void TDM_DWN_CNVTR_DEF::GlobalLoad() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::lock_guard<std::mutex> global(g_globalMutex);
  // Only global words 0-5, 7 and the even words from 12 to 74 reach hardware. Entry k of the read
  // order comes from image word 12 + 2k, so k = 31 uses word 74.
  for (int i = 0; i <= 5; ++i) FpgaWrite(kGlobalBase + 4u * i, g_globalImage[i]);
  FpgaWrite(kUpTestInputBusAddr, g_globalImage[7]);
  for (int k = 0; k < 32; ++k) FpgaWrite(kFifoReadOrderAddr + 4u * k, g_globalImage[12 + 2 * k]);
}

void TDM_DWN_CNVTR_DEF::ChannelLoad() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Each step takes the node mutex anew, so other calls on this node can run between the steps
    // of a load.
    SetHoldLocked(true);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int i = 0; i < kDwnCnvtrInstructionWords; ++i) WriteChannelLocked(kInstructionOffset + 4u * i, instructions_[i]);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The first kCoefRam1Words coefficients go to RAM 1; the rest go to RAM 2, starting at its own
    // offset 0.
    for (int i = 0; i < kCoefRam1Words; ++i) WriteChannelLocked(kCoefRam1Offset + 4u * i, coefficients_[i]);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int i = kCoefRam1Words; i < kDwnCnvtrCoefficientWords; ++i) {
      WriteChannelLocked(kCoefRam2Offset + 4u * (i - kCoefRam1Words), coefficients_[i]);
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The image write starts at the channel base and includes the control word. That word still
    // carries the hold bit set above, so the channel stays held until the next step.
    for (int i = 0; i < kDwnCnvtrChannelWords; ++i) WriteChannelLocked(4u * i, channelImage_[i]);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    SetHoldLocked(false);
  }
  platform::SleepMicros(kHoldReleaseWaitMicros);
}

// ---- run-time control ----

void TDM_DWN_CNVTR_DEF::WriteNcoLocked(uint32_t word) {
  // The NCO word is kept in the image, and the phase register is zeroed after every frequency
  // write.
  channelImage_[kNcoWord] = word;
  WriteChannelLocked(kNcoOffset, channelImage_[kNcoWord]);
  WriteChannelLocked(kNcoPhaseOffset, 0);
}

float TDM_DWN_CNVTR_DEF::SetIfFreq(double mhz) {
  std::lock_guard<std::mutex> lock(mutex_);
  double used = mhz;
  if (std::isnan(used)) {
    TRACE_PRINT("TDM_DWN_CNVTR_DEF::SetIfFreq err\n");
    // A NaN keeps the previous IF. Either value is then clamped to kIfMinMHz..kIfMaxMHz, and the
    // clamped value is both stored and returned.
    used = if_;
  }
  if (used < kIfMinMHz) used = kIfMinMHz;
  if (used > kIfMaxMHz) used = kIfMaxMHz;
  if_ = static_cast<float>(used);
  // The word is negative: 2^32 / refclock_ * -if, with both in MHz, wrapped by NcoWord into 32
  // bits.
  WriteNcoLocked(NcoWord(kTwoTo32 / refclock_ * -used));
  return if_;
}

void TDM_DWN_CNVTR_DEF::SetFreqOffset(float hz) {
  std::lock_guard<std::mutex> lock(mutex_);
  double refHz = static_cast<double>(refclock_) * 1e6;
  // The offset in Hz is taken relative to the stored IF, not to the previous offset, so two calls
  // do not add up. if_ itself is left unchanged.
  WriteNcoLocked(NcoWord((-static_cast<double>(if_) * 1e6 + hz) * kTwoTo32 / refHz));
}

float TDM_DWN_CNVTR_DEF::GetNcoFreq() {
  // Reads the live NCO register without the node mutex and converts it back to Hz from the
  // refclock in MHz. A channel without an address reads 0.
  uint32_t word = channelAddr_ ? FpgaRead(channelAddr_ + kNcoOffset) : 0;
  int32_t signedWord = static_cast<int32_t>(word + 1u);
  return static_cast<float>(signedWord / kTwoTo32 * refclock_ * 1e6);
}

float TDM_DWN_CNVTR_DEF::IfFreq() {
  std::lock_guard<std::mutex> lock(mutex_);
  return if_;
}

uint32_t TDM_DWN_CNVTR_DEF::ReadDetector() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Writes the low half of the image word, reads the level from the same offset, and stores the
  // level in the image's low half beside the unchanged high half. The next call therefore writes
  // this level back.
  uint32_t& word = channelImage_[kDetectorWord];
  WriteChannelLocked(kDetectorOffset, word & 0xFFFFu);
  uint32_t level = ReadChannelLocked(kDetectorOffset) & 0xFFFFu;
  word = (word & 0xFFFF0000u) | level;
  return level;
}

void TDM_DWN_CNVTR_DEF::Hold216(int state) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only state 1 holds. Any other value releases, but only state 0 waits kHoldReleaseWaitMicros
    // afterwards.
    SetHoldLocked(state == 1);
  }
  if (state == 0) platform::SleepMicros(kHoldReleaseWaitMicros);
}

void TDM_DWN_CNVTR_DEF::Enable216() {
  TRACE_PRINT("TDM_DWN_CNVTR_DEF::Enable216 \n");
  std::lock_guard<std::mutex> lock(mutex_);
  // Makes up to kEnableTries attempts, repeating the global strobe on attempts 1, 5, 9 and so on.
  // It returns as soon as the running bit is set, and gives no sign when it never is. The node
  // mutex is held through every wait.
  for (int attempt = 1; attempt <= kEnableTries; ++attempt) {
    if ((attempt - 1) % 4 == 0) GlobalStrobe();
    platform::SleepMicros(kEnableWaitMicros);
    uint32_t monitor = FpgaRead(kBusMonitor1Addr);
    TRACE_PRINT("TDM_DWN_CNVTR_DEF::Enable216 retry %d, %x\n", attempt, (monitor >> 27) & 3u);
    if (monitor & kBusMonitor1Running) return;
  }
}

// ---- read-back verification ----

uint32_t TDM_DWN_CNVTR_DEF::CheckMatch(const char* name, uint32_t busAddress, uint32_t bytes,
                                       const uint32_t* expected) {
  TRACE_PRINT("TDM_DWN_CNVTR_DEF::CheckMatch Channel %d, Bytes %d, [%s] ", static_cast<int>(channel_),
              static_cast<int>(bytes), name ? name : "");
  uint32_t errors = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A null expected array reads nothing and reports 0 errors, and bytes is rounded down to whole
    // words. The node mutex is taken here, so callers must not hold it.
    for (uint32_t i = 0; expected && i < bytes / 4; ++i) {
      uint32_t address = busAddress + 4 * i;
      uint32_t read = FpgaRead(address);
      TRACE_PRINT("\nTDM_DWN_CNVTR_DEF::CheckMatch %d[0x%08X:0x%08X] at 0x%08X", static_cast<int>(i), expected[i],
                  read, address);
      if (read != expected[i]) {
        ++errors;
        TRACE_PRINT("--------> error");
      }
    }
  }
  if (errors) TRACE_PRINT("\n");
  TRACE_PRINT("---- errors %d\n", static_cast<int>(errors));
  return errors;
}

uint32_t TDM_DWN_CNVTR_DEF::ChannelCheck() {
  if (!channelAddr_) return 0;
  uint32_t instructions[kDwnCnvtrInstructionWords];
  uint32_t coefficients[kDwnCnvtrCoefficientWords];
  uint32_t image[kDwnCnvtrChannelWords];
  {
    // The images are copied while the channel is put on hold, then compared outside the lock
    // because CheckMatch takes the same mutex.
    std::lock_guard<std::mutex> lock(mutex_);
    SetHoldLocked(true);
    std::memcpy(instructions, instructions_, sizeof instructions);
    std::memcpy(coefficients, coefficients_, sizeof coefficients);
    std::memcpy(image, channelImage_, sizeof image);
  }
  uint32_t errors = 0;
  // 512 bytes are 128 instruction words; 256 and 512 bytes are 64 and 128 coefficient words; 116
  // bytes are the first 29 image words.
  errors += CheckMatch("FILTER_INSTRUCTION_RAMS_REG", channelAddr_ + kInstructionOffset, 512, instructions);
  errors += CheckMatch("FILTER_COEF_RAM1_REG", channelAddr_ + kCoefRam1Offset, 256, coefficients);
  errors += CheckMatch("FILTER_COEF_RAM2_REG", channelAddr_ + kCoefRam2Offset, 512, coefficients + kCoefRam1Words);
  errors += CheckMatch("CHAN_INPUT_SELECT_REG", channelAddr_, 116, image);
  errors += CheckMatch("FILTER_START_OFFSET_REG", channelAddr_ + kFilterStartOffset, 4, &image[kFilterStartWord]);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    SetHoldLocked(false);
  }
  platform::SleepMicros(kHoldReleaseWaitMicros);
  // After the release and wait, the channel is enabled again through Enable216.
  Enable216();
  return errors;
}

uint32_t TDM_DWN_CNVTR_DEF::GlobalCheck() {
  uint32_t g[kDwnCnvtrGlobalWords];
  {
    std::lock_guard<std::mutex> lock(mutex_);
    SetHoldLocked(true);
    // The global lock is taken inside the node lock, and both are released before the comparisons.
    std::lock_guard<std::mutex> global(g_globalMutex);
    std::memcpy(g, g_globalImage, sizeof g);
  }
  static const char* const kNames[6] = {"TEST_CONTROL_REG",           "BUS_ROUTING_CONTROL_REG",
                                        "RESET_SYNC_INTERRUPT_SRC_REG", "SERIAL_CLOCK_CONTROL_REG",
                                        "INPUT_LEVEL_DETECTOR_SRC_REG", "INPUT_LEVEL_DETECTOR_CONFIG_REG"};
  uint32_t errors = 0;
  // Compares exactly the words GlobalLoad writes: 0-5 at kGlobalBase, 7 at the test bus, and the
  // even words from 12 gathered into the 32-entry order table.
  for (int i = 0; i < 6; ++i) errors += CheckMatch(kNames[i], kGlobalBase + 4u * i, 4, &g[i]);
  errors += CheckMatch("UP_TEST_INPUT_BUS_REG", kUpTestInputBusAddr, 4, &g[7]);
  uint32_t order[32];
  for (int k = 0; k < 32; ++k) order[k] = g[12 + 2 * k];
  errors += CheckMatch("UP_FIFO_READ_ORDER_REG", kFifoReadOrderAddr, 128, order);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    SetHoldLocked(false);
  }
  platform::SleepMicros(kHoldReleaseWaitMicros);
  return errors;
}

// ---- spare operations ----

uint32_t TDM_DWN_CNVTR_DEF::ReadChannelStatus() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ReadChannelLocked(kStatusOffset) & 0xFFFFu;
}

void TDM_DWN_CNVTR_DEF::TriggerGlobalData() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::lock_guard<std::mutex> global(g_globalMutex);
  // Fires only when bits 16-17 of global word 5 hold 1.
  if (((g_globalImage[5] >> 16) & 3u) == 1u) FpgaWrite(kGlobalDataAddr, 1);
}

uint32_t TDM_DWN_CNVTR_DEF::ReadGlobalData() {
  std::lock_guard<std::mutex> lock(mutex_);
  {
    std::lock_guard<std::mutex> global(g_globalMutex);
    // Unless bits 16-17 of word 5 hold 2, bit 20 is cleared in the image and word 5 is rewritten
    // at kGlobalBase + 0x14, which is 5 * 4 bytes.
    if (((g_globalImage[5] >> 16) & 3u) != 2u) {
      g_globalImage[5] &= ~(1u << 20);
      FpgaWrite(kGlobalBase + 0x14, g_globalImage[5]);
    }
  }
  // Polls status bit 1 up to kGlobalDataPolls times, still holding the node mutex. A timeout
  // returns 0, which cannot be told apart from data 0.
  for (int poll = 0; poll < kGlobalDataPolls; ++poll) {
    if (FpgaRead(kGlobalStatusAddr) & 0x2u) return FpgaRead(kGlobalDataAddr);
    platform::SleepMicros(kGlobalDataPollMicros);
  }
  return 0;
}

// ---- node operations ----

int TDM_DWN_CNVTR_DEF::ActiveHw() {
  // Only channel 1 with an output slot runs the enable sequence on activation.
  if (channel_ == 1 && outputSlot_ >= 0) Enable216();
  return 0;
}

int TDM_DWN_CNVTR_DEF::InActiveHw() { return 0; }

int TDM_DWN_CNVTR_DEF::SetInputSigSlot(uint32_t) { return 0; }

void TDM_DWN_CNVTR_DEF::Report() {
  // Reads hardware and node fields without taking a lock.
  TRACE_PRINT("\t\tFPGA_CONTROL_STATUS    0x%8x  0x%8x \n", kFpgaControlStatusAddr, FpgaRead(kFpgaControlStatusAddr));
  TRACE_PRINT("\t\tChannelAddr            0x%8x \n", channelAddr_);
  TRACE_PRINT("\t\tRefclock                 %f\n", static_cast<double>(refclock_));
  TRACE_PRINT("\t\tChannel                  %d\n", static_cast<int>(channel_));
}

// ---- images ----

void TDM_DWN_CNVTR_DEF::ChannelImage(uint32_t (&out)[kDwnCnvtrChannelWords]) {
  // Copies under the lock the setters use, so the copy never holds a half-written image.
  std::lock_guard<std::mutex> lock(mutex_);
  std::memcpy(out, channelImage_, sizeof out);
}

void TDM_DWN_CNVTR_DEF::InstructionImage(uint32_t (&out)[kDwnCnvtrInstructionWords]) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::memcpy(out, instructions_, sizeof out);
}

void TDM_DWN_CNVTR_DEF::CoefficientImage(uint32_t (&out)[kDwnCnvtrCoefficientWords]) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::memcpy(out, coefficients_, sizeof out);
}

void TDM_DWN_CNVTR_DEF::GlobalImage(uint32_t (&out)[kDwnCnvtrGlobalWords]) {
  // Takes the global lock alone.
  std::lock_guard<std::mutex> lock(g_globalMutex);
  std::memcpy(out, g_globalImage, sizeof out);
}
