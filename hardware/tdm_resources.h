// The FPGA's TDM sample bus: slot numbers, resource types, the table of
// physical DSP blocks (MasterTdmList) and the node base class of every block.
//
// A block that produces a signal drives one fixed slot; a block that consumes
// one is told, through a register, which slot to listen to. A node is the
// software description of one block a route needs; it holds a physical block
// (a MasterTdmList entry) only while its route is enabled.
#pragma once

#include <cstdint>
#include <mutex>

class TDM_ROUTE;

// Slot numbers are 6 bits; 0..38 carry signals.
constexpr uint32_t kTdmMaxSignalSlot = 38;
constexpr uint32_t kTdmSlotNotConnected = 63;  // written to a consumer to silence it
constexpr uint32_t kTdmNoOutputSlot = 0xFF;    // a block that drives no slot

enum TDM_RESOURCE_TYPE : uint32_t {
  TDM_INVALID = 0,
  TDM_FIFO_READ = 1,
  TDM_FGEN = 2,
  TDM_MIC_IN = 3,
  TDM_EXT_AUDIO_IN = 4,
  TDM_AUDIO_FILTER = 5,
  TDM_DOWN_CONVERTER = 6,
  TDM_DUC = 7,
  TDM_SUMMER = 8,
  TDM_AF_COUNTER = 9,
  TDM_EXT_AUDIO_OUT = 10,
  TDM_SPEAKER_OUT = 11,
  TDM_MODULATION = 12,
  TDM_FIFO_WRITE = 13,
  TDM_DCS = 14,
  TDM_DVM = 15,
  TDM_LAST_RESOURCE = 16,
};

// Printable names, indexed by TDM_RESOURCE_TYPE.
extern const char* const TdmResourceNames[TDM_LAST_RESOURCE + 1];
// The name of a type; "TDM_INVALID" for a value outside the table.
const char* TdmResourceName(uint32_t type);

// One physical block.
struct MASTER_TDM_ENTRY {
  TDM_ROUTE* Busy;            // owning route; null while free (guarded by the TDM mutex)
  uint32_t NeedsInput;        // 1 when the block listens to one slot chosen by its route
  TDM_RESOURCE_TYPE Type;
  const uint32_t* Registers;  // the block's register list; null where the node computes its own
  uint32_t Slot;              // output slot, kTdmNoOutputSlot when none
  const char* Name;
};

constexpr int kMasterTdmEntries = 40;
// 40 entries and the TDM_LAST_RESOURCE terminator.
extern MASTER_TDM_ENTRY MasterTdmList[kMasterTdmEntries + 1];

// Register lists of the entries (bus addresses), by block kind.
namespace tdm_reg {
// Function generator n: {frequency, gain}.
constexpr uint32_t FgenFreq(uint32_t n) { return 0x29203000u + 4 * n; }
constexpr uint32_t FgenGain(uint32_t n) { return 0x29203080u + 4 * n; }
// Audio filter n: {SourceSlot, first Coefficient}.
constexpr uint32_t FilterSourceSlot(uint32_t n) { return 0x29201700u + 4 * n; }
constexpr uint32_t FilterCoefficient(uint32_t n) { return 0x29201000u + 0x8Cu * n; }
// Summer n: {Enable1, Enable2, Enable3, Scale}.
constexpr uint32_t SummerEnable1(uint32_t n) { return 0x29202000u + 16 * n; }
// FIFO read n: {FIFO index, ReadData, window offset of ReadData}.
constexpr uint32_t FifoReadData(uint32_t n) { return 0x29200010u + 4 * n; }
constexpr uint32_t kAfCounterControl = 0x29200060u;
constexpr uint32_t kAfCounterResult = 0x29200064u;
constexpr uint32_t kAdcControl = 0x29200030u;
constexpr uint32_t kMicGain = 0x29200034u;
constexpr uint32_t kExtAudioGain = 0x29200038u;
constexpr uint32_t kDcsCodeCtrl = 0x29200070u;
constexpr uint32_t kDcsLogic1 = 0x29200074u;
constexpr uint32_t kDcsLogic0 = 0x29200078u;
constexpr uint32_t kDvmBase = 0x29204000u;
constexpr uint32_t kDucBase = 0x29D00000u;
constexpr uint32_t kDacControl = 0x29200040u;
constexpr int kDvmRegisterCount = 11;
constexpr int kDucRegisterCount = 21;
}  // namespace tdm_reg

// The claim search: the first free entry of `type` (for TDM_DOWN_CONVERTER the
// free down-converter entry whose output slot is `outputSlot`), walking from index 0 to
// the terminator. Entries without a register block that a node needs (the
// fourth summer) are never handed out. Null when none is free. The caller
// holds the TDM mutex.
MASTER_TDM_ENTRY* GetAvailableResource(TDM_RESOURCE_TYPE type, uint32_t outputSlot = kTdmNoOutputSlot);

// The one process-wide TDM mutex: entry ownership, route lists and summer
// input lists. Taken before any node mutex, never while one is held.
std::mutex& TdmMutex();

// Index of an entry in MasterTdmList, -1 for null or a foreign pointer.
int MasterTdmIndex(const MASTER_TDM_ENTRY* entry);

// The node base: one block a route needs.
//
// Every block class keeps its settings in shadow fields: a setter always
// updates the shadow and writes the register only while the node holds a
// block, under the node mutex; ActiveHw writes the shadows, so settings made
// before an enable take effect at enable time and survive disable and enable.
class TDM_RESOURCES_DEF {
 public:
  explicit TDM_RESOURCES_DEF(TDM_RESOURCE_TYPE type);
  virtual ~TDM_RESOURCES_DEF();
  TDM_RESOURCES_DEF(const TDM_RESOURCES_DEF&) = delete;
  TDM_RESOURCES_DEF& operator=(const TDM_RESOURCES_DEF&) = delete;

  // Writes the node's whole shadow state into its block (route enable, after
  // the input slot is set). 0 on success.
  virtual int ActiveHw() = 0;
  // Puts the block into its idle state (route disable, before release). 0 on success.
  virtual int InActiveHw() = 0;
  // The slot the block listens to (0..38, or 63 for none). 0 on success.
  virtual int SetInputSigSlot(uint32_t slot) = 0;
  // Prints the block's registers (trace bit); only for nodes that hold a block.
  virtual void Report() = 0;

  TDM_RESOURCE_TYPE Type() const { return type_; }
  // The output slot an entry must drive to be claimed by this node; kTdmNoOutputSlot
  // for nodes that take any free entry of their type (all but the down-converters).
  uint32_t ClaimSlot() const { return claimSlot_; }

  // Snapshots under the node mutex (diagnostics and tests).
  MASTER_TDM_ENTRY* Resource();
  TDM_RESOURCES_DEF* Input();
  // The following node of the route; takes the TDM mutex.
  TDM_RESOURCES_DEF* Next();
  bool HoldsBlock() { return Resource() != nullptr; }

 protected:
  // Writes a register when the node holds a block (under the node mutex).
  void WriteIfHeld(uint32_t busAddress, uint32_t value);
  // Reads a register when the node holds a block, else 0 (under the node mutex).
  uint32_t ReadIfHeld(uint32_t busAddress);

  std::mutex mutex_;  // the node mutex: the node's fields and its registers
  // The held entry; set and cleared by the route under the TDM mutex and this node's mutex.
  MASTER_TDM_ENTRY* resource_ = nullptr;
  uint32_t claimSlot_ = kTdmNoOutputSlot;

 private:
  friend class TDM_ROUTE;
  TDM_RESOURCE_TYPE type_;
  TDM_RESOURCES_DEF* next_ = nullptr;   // guarded by the TDM mutex
  TDM_RESOURCES_DEF* input_ = nullptr;  // guarded by the node mutex
};
