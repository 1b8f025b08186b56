/*
 * Builds the register lists of every physical block from the tdm_reg address helpers, and fills
 * the master table with one entry per block. It also provides the claim search that routes run
 * under the process-wide TDM mutex, setting Busy on the entry they take. The node base class's
 * accessors read node fields under the node mutex. The one exception is the route link, which is
 * read under the TDM mutex. WriteIfHeld and ReadIfHeld guard register access on behalf of the
 * block classes.
 */
#include "hardware/tdm_resources.h"

#include "framework/fpga.h"
#include "hardware/source_ids.h"

// Indexed by the enum value, so the order must follow TDM_RESOURCE_TYPE.
const char* const TdmResourceNames[TDM_LAST_RESOURCE + 1] = {
    "TDM_INVALID",      "TDM_FIFO_READ",     "TDM_FGEN",        "TDM_MIC_IN",
    "TDM_EXT_AUDIO_IN", "TDM_AUDIO_FILTER",  "TDM_DOWN_CONVERTER", "TDM_DUC",
    "TDM_SUMMER",       "TDM_AF_COUNTER",    "TDM_EXT_AUDIO_OUT", "TDM_SPEAKER_OUT",
    "TDM_MODULATION",   "TDM_FIFO_WRITE",    "TDM_DCS",         "TDM_DVM",
    "TDM_LAST_RESOURCE",
};

const char* TdmResourceName(uint32_t type) {
  // Any value above TDM_LAST_RESOURCE, such as 17, gets "TDM_INVALID" instead of reading past the
  // table.
  return type <= TDM_LAST_RESOURCE ? TdmResourceNames[type] : TdmResourceNames[TDM_INVALID];
}

namespace {
using namespace tdm_reg;

#define FGEN_REGS(n) {FgenFreq(n), FgenGain(n)}
const uint32_t kFgenRegs[4][2] = {FGEN_REGS(0), FGEN_REGS(1), FGEN_REGS(2), FGEN_REGS(3)};
#undef FGEN_REGS

// Example: filter 3 gets SourceSlot 0x2920170C and coefficients from 0x292011A4. The 0x8C stride
// gives each filter 35 coefficient words.
#define FILTER_REGS(n) {FilterSourceSlot(n), FilterCoefficient(n)}
const uint32_t kFilterRegs[12][2] = {FILTER_REGS(0), FILTER_REGS(1), FILTER_REGS(2),  FILTER_REGS(3),
                                     FILTER_REGS(4), FILTER_REGS(5), FILTER_REGS(6),  FILTER_REGS(7),
                                     FILTER_REGS(8), FILTER_REGS(9), FILTER_REGS(10), FILTER_REGS(11)};
#undef FILTER_REGS

// Summer 2 gets the four consecutive words from 0x29202020 to 0x2920202C.
#define SUMMER_REGS(n) \
  {SummerEnable1(n), SummerEnable1(n) + 4, SummerEnable1(n) + 8, SummerEnable1(n) + 12}
const uint32_t kSummerRegs[3][4] = {SUMMER_REGS(0), SUMMER_REGS(1), SUMMER_REGS(2)};
#undef SUMMER_REGS

// FIFO read 1 gives {1, 0x29200014, 0x200014}.
#define FIFO_REGS(n) {n, FifoReadData(n), FifoReadData(n) - 0x29000000u}
const uint32_t kFifoRegs[4][3] = {FIFO_REGS(0), FIFO_REGS(1), FIFO_REGS(2), FIFO_REGS(3)};
#undef FIFO_REGS

const uint32_t kAfCounterRegs[2] = {kAfCounterControl, kAfCounterResult};
// The mic and external audio inputs share the ADC control register; only their gain registers
// differ.
const uint32_t kMicRegs[2] = {kAdcControl, kMicGain};
const uint32_t kExtAudioInRegs[2] = {kAdcControl, kExtAudioGain};
const uint32_t kDcsRegs[3] = {kDcsCodeCtrl, kDcsLogic0, kDcsLogic1};
const uint32_t kDvmRegs[kDvmRegisterCount] = {
    kDvmBase + 0x00, kDvmBase + 0x08, kDvmBase + 0x0C, kDvmBase + 0x10, kDvmBase + 0x14, kDvmBase + 0x18,
    kDvmBase + 0x1C, kDvmBase + 0x30, kDvmBase + 0x50, kDvmBase + 0x54, kDvmBase + 0x58};
const uint32_t kDucRegs[kDucRegisterCount] = {
    kDucBase + 0x00, kDucBase + 0x04, kDucBase + 0x08, kDucBase + 0x0C, kDucBase + 0x10, kDucBase + 0x14,
    kDucBase + 0x18, kDucBase + 0x20, kDucBase + 0x24, kDucBase + 0x28, kDucBase + 0x2C, kDucBase + 0x30,
    kDucBase + 0x40, kDucBase + 0x60, kDucBase + 0x64, kDucBase + 0x68, kDucBase + 0x70, kDucBase + 0x74,
    kDucBase + 0x78, kDucBase + 0x7C, kDucBase + 0x80};
// The external audio out and speaker entries both use this one DAC control list.
const uint32_t kDacRegs[1] = {kDacControl};

MASTER_TDM_ENTRY Entry(uint32_t needsInput, TDM_RESOURCE_TYPE type, const uint32_t* regs,
                                 uint32_t slot) {
  // Every entry starts free, and its name comes from the type's table slot.
  return MASTER_TDM_ENTRY{nullptr, needsInput, type, regs, slot, TdmResourceNames[type]};
}
}  // namespace

// Table order decides which free block a claim gets. The indices run as follows: function
// generators 0-3, filters 4-15, summers 16-19, FIFO reads 20-23, AF counter 24, mic 25, external
// in 26, DCS 27, DVM 28, DUC 29, external out 30, speaker 31, and down-converters 32-39.
MASTER_TDM_ENTRY MasterTdmList[kMasterTdmEntries + 1] = {
    Entry(0, TDM_FGEN, kFgenRegs[0], 4),
    Entry(0, TDM_FGEN, kFgenRegs[1], 5),
    Entry(0, TDM_FGEN, kFgenRegs[2], 6),
    Entry(0, TDM_FGEN, kFgenRegs[3], 7),
    Entry(1, TDM_AUDIO_FILTER, kFilterRegs[0], 15),
    Entry(1, TDM_AUDIO_FILTER, kFilterRegs[1], 16),
    Entry(1, TDM_AUDIO_FILTER, kFilterRegs[2], 17),
    Entry(1, TDM_AUDIO_FILTER, kFilterRegs[3], 18),
    Entry(1, TDM_AUDIO_FILTER, kFilterRegs[4], 19),
    Entry(1, TDM_AUDIO_FILTER, kFilterRegs[5], 20),
    Entry(1, TDM_AUDIO_FILTER, kFilterRegs[6], 21),
    Entry(1, TDM_AUDIO_FILTER, kFilterRegs[7], 22),
    Entry(1, TDM_AUDIO_FILTER, kFilterRegs[8], 23),
    Entry(1, TDM_AUDIO_FILTER, kFilterRegs[9], 24),
    Entry(1, TDM_AUDIO_FILTER, kFilterRegs[10], 25),
    Entry(1, TDM_AUDIO_FILTER, kFilterRegs[11], 26),
    Entry(0, TDM_SUMMER, kSummerRegs[0], 35),
    Entry(0, TDM_SUMMER, kSummerRegs[1], 36),
    Entry(0, TDM_SUMMER, kSummerRegs[2], 37),
    // The fourth summer has no register block: it is never handed out.
    Entry(0, TDM_SUMMER, nullptr, 38),
    Entry(1, TDM_FIFO_READ, kFifoRegs[0], kTdmNoOutputSlot),
    Entry(1, TDM_FIFO_READ, kFifoRegs[1], kTdmNoOutputSlot),
    Entry(1, TDM_FIFO_READ, kFifoRegs[2], kTdmNoOutputSlot),
    Entry(1, TDM_FIFO_READ, kFifoRegs[3], kTdmNoOutputSlot),
    Entry(1, TDM_AF_COUNTER, kAfCounterRegs, kTdmNoOutputSlot),
    Entry(0, TDM_MIC_IN, kMicRegs, 10),
    Entry(0, TDM_EXT_AUDIO_IN, kExtAudioInRegs, 11),
    Entry(0, TDM_DCS, kDcsRegs, 12),
    Entry(0, TDM_DVM, kDvmRegs, 14),
    Entry(1, TDM_DUC, kDucRegs, kTdmNoOutputSlot),
    Entry(1, TDM_EXT_AUDIO_OUT, kDacRegs, kTdmNoOutputSlot),
    Entry(1, TDM_SPEAKER_OUT, kDacRegs, kTdmNoOutputSlot),
    Entry(0, TDM_DOWN_CONVERTER, nullptr, 27),
    Entry(0, TDM_DOWN_CONVERTER, nullptr, 28),
    Entry(0, TDM_DOWN_CONVERTER, nullptr, 29),
    Entry(0, TDM_DOWN_CONVERTER, nullptr, 30),
    Entry(0, TDM_DOWN_CONVERTER, nullptr, 31),
    Entry(0, TDM_DOWN_CONVERTER, nullptr, 32),
    Entry(0, TDM_DOWN_CONVERTER, nullptr, 33),
    Entry(0, TDM_DOWN_CONVERTER, nullptr, 34),
    // Terminator: every search stops here.
    MASTER_TDM_ENTRY{nullptr, 0, TDM_LAST_RESOURCE, nullptr, 0, ""},
};

std::mutex& TdmMutex() {
  // A function-local static is built on first use, so code running during static initialization
  // elsewhere still gets a constructed mutex.
  static std::mutex mutex;
  return mutex;
}

MASTER_TDM_ENTRY* GetAvailableResource(TDM_RESOURCE_TYPE type, uint32_t outputSlot) {
  // Walks in table order and stops at the terminator, so the first free match wins.
  for (MASTER_TDM_ENTRY* e = MasterTdmList; e->Type != TDM_LAST_RESOURCE; ++e) {
    if (e->Busy) continue;
    if (type == TDM_DOWN_CONVERTER) {
      // Claimed by output slot. The type is compared too, so that a node given
      // a slot outside 27..34 (or none) never takes a block of another kind.
      if (e->Type == TDM_DOWN_CONVERTER && e->Slot == outputSlot) return e;
    } else if (e->Type == type && e->Registers) {
      return e;
    }
  }
  return nullptr;
}

int MasterTdmIndex(const MASTER_TDM_ENTRY* entry) {
  if (!entry) return -1;
  // Compares addresses over the 40 real entries only, so the terminator's address also gives -1.
  for (int i = 0; i < kMasterTdmEntries; ++i) {
    if (&MasterTdmList[i] == entry) return i;
  }
  return -1;
}

TDM_RESOURCES_DEF::TDM_RESOURCES_DEF(TDM_RESOURCE_TYPE type) : type_(type) {}

// A node deleted outside a route (taken out with Remove) loses its source id here.
TDM_RESOURCES_DEF::~TDM_RESOURCES_DEF() { SourceIds().WithdrawObject(this); }

MASTER_TDM_ENTRY* TDM_RESOURCES_DEF::Resource() {
  std::lock_guard<std::mutex> lock(mutex_);
  return resource_;
}

TDM_RESOURCES_DEF* TDM_RESOURCES_DEF::Input() {
  std::lock_guard<std::mutex> lock(mutex_);
  return input_;
}

TDM_RESOURCES_DEF* TDM_RESOURCES_DEF::Next() {
  // next_ is guarded by the TDM mutex rather than the node mutex, because the route edits the
  // links under it.
  std::lock_guard<std::mutex> lock(TdmMutex());
  return next_;
}

void TDM_RESOURCES_DEF::WriteIfHeld(uint32_t busAddress, uint32_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The check and the write share one lock, so the route cannot clear resource_ between them.
  if (resource_) FpgaWrite(busAddress, value);
}

uint32_t TDM_RESOURCES_DEF::ReadIfHeld(uint32_t busAddress) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Without a block this reads 0, with no way to tell that from a register reading 0.
  return resource_ ? FpgaRead(busAddress) : 0;
}
