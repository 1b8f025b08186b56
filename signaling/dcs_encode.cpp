/*
 * Keeps the DCS encoder's code and polarity and applies them to the up-converter's DCS block
 * through WithBlock, which looks the block up by id under the TDM mutex on every call. SetDcsBlock
 * and SetHwReady both push the stored settings, so settings made before the block or readiness
 * arrive are written once both are there.
 */
#include "signaling/dcs_encode.h"

#include <mutex>

#include "framework/dispatcher_tool.h"
#include "framework/log.h"
#include "framework/message.h"
#include "hardware/source_ids.h"
#include "hardware/tdm_meter_blocks.h"
#include "hardware/tdm_resources.h"

std::atomic<DCS_ENCODE*> g_DcsEncode{nullptr};
std::atomic<int> g_DcsHwReady{0};

// Octal values in ascending order; SnapDcsCode's scan depends on that order.
const uint16_t kDcsCodes[kDcsCodeCount] = {
    023, 025, 026, 031, 032, 036, 043, 047, 051, 053, 054, 065, 071, 072, 073, 074, 0114, 0115,
    0116, 0122, 0125, 0131, 0132, 0134, 0143, 0145, 0152, 0155, 0156, 0162, 0165, 0172, 0174, 0205, 0212, 0223,
    0225, 0226, 0243, 0244, 0245, 0246, 0251, 0252, 0255, 0261, 0263, 0265, 0266, 0271, 0274, 0306, 0311, 0315,
    0325, 0331, 0332, 0343, 0346, 0351, 0356, 0364, 0365, 0371, 0411, 0412, 0413, 0423, 0431, 0432, 0445, 0446,
    0452, 0454, 0455, 0462, 0464, 0465, 0466, 0503, 0506, 0516, 0523, 0526, 0532, 0546, 0565, 0606, 0612, 0624,
    0627, 0631, 0632, 0654, 0662, 0664, 0703, 0712, 0723, 0731, 0732, 0734, 0743, 0754,
};

// A request between two codes goes up when held is below it and down otherwise. A request of 20
// (octal 024) with held 19 gives 025; with held 0754 it gives 023.
uint32_t SnapDcsCode(uint32_t request, uint32_t held) {
  const uint32_t last = kDcsCodes[kDcsCodeCount - 1];
  if (request > last) return last;
  if (request <= kDcsCodes[0]) return kDcsCodes[0];
  for (int i = 1; i < kDcsCodeCount; ++i) {
    const uint32_t hi = kDcsCodes[i];
    if (request == hi) return hi;
    if (request < hi) return held < request ? hi : kDcsCodes[i - 1];
  }
  return last;
}

namespace {

// Runs `op` on the block while the TDM mutex keeps it alive; `fallback` when
// the block is not held, not ready or gone.
template <class Op>
uint32_t WithBlock(uint32_t id, uint32_t fallback, Op op) {
  // Both checks come before the lock; the op runs with the TDM mutex still held, and the cast
  // rejects nodes of other kinds.
  if (id == 0 || g_DcsHwReady.load() == 0) return fallback;
  std::lock_guard<std::mutex> tdm(TdmMutex());
  auto* node = static_cast<TDM_RESOURCES_DEF*>(SourceIds().Lookup(id, SourceKind::TDM_NODE));
  auto* block = dynamic_cast<TDM_DCS_DEF*>(node);
  if (block == nullptr) return fallback;
  return op(block);
}

}  // namespace

// The snapped code is stored and echoed even when no block can take it.
int DCS_ENCODE::SetCode(uint32_t code) {
  const uint32_t snapped = SnapDcsCode(code, code_.load());
  code_.store(snapped);
  DISPATCHERTOOL(DEST_PEER).SendMsg_1int(dcs_code::kCodeEcho, static_cast<int32_t>(snapped));
  return static_cast<int>(
      WithBlock(block_.load(), 0, [&](TDM_DCS_DEF* b) { return static_cast<uint32_t>(b->SetCode(snapped)); }));
}

void DCS_ENCODE::SetPolarity(int polarity) {
  DISPATCHERTOOL(DEST_PEER).SendMsg_1int(dcs_code::kPolarityEcho, polarity);
  SetPolarityQuiet(polarity);
}

void DCS_ENCODE::SetPolarityQuiet(int polarity) {
  polarity_.store(polarity);
  WithBlock(block_.load(), 0, [&](TDM_DCS_DEF* b) { return static_cast<uint32_t>(b->SetPolarity(polarity)); });
}

void DCS_ENCODE::WriteSettings() {
  WithBlock(block_.load(), 0, [&](TDM_DCS_DEF* b) {
    b->SetCode(code_.load());
    b->SetPolarity(polarity_.load());
    return 0u;
  });
}

// The id is checked under the lock but stored after it, and WriteSettings looks the block up
// again.
void DCS_ENCODE::SetDcsBlock(uint32_t sourceId) {
  if (sourceId == 0) return;
  TDM_RESOURCES_DEF* node = nullptr;
  {
    std::lock_guard<std::mutex> tdm(TdmMutex());
    if (TdmSourceFromWord(sourceId, "DCS_ENCODE", &node) != 0) return;
    if (dynamic_cast<TDM_DCS_DEF*>(node) == nullptr) {
      ERR_PRINT("DCS_ENCODE: source %u is not a DCS block; ignored\n", static_cast<unsigned>(sourceId));
      return;
    }
  }
  block_.store(sourceId);
  WriteSettings();
}

// The flag is global; 0 only stops writes, and nonzero writes the stored settings.
void DCS_ENCODE::SetHwReady(int ready) {
  g_DcsHwReady.store(ready);
  if (ready != 0) WriteSettings();
}

void DCS_ENCODE::Start() {
  WithBlock(block_.load(), 0, [](TDM_DCS_DEF* b) { return static_cast<uint32_t>(b->SetState(1)); });
}

void DCS_ENCODE::TurnOff() {
  WithBlock(block_.load(), 0, [](TDM_DCS_DEF* b) { return static_cast<uint32_t>(b->SetState(0)); });
}

void DCS_ENCODE::Disable() {
  WithBlock(block_.load(), 0, [](TDM_DCS_DEF* b) { return static_cast<uint32_t>(b->SetDisable(1)); });
}

uint32_t DCS_ENCODE::GetState() {
  return WithBlock(block_.load(), 0, [](TDM_DCS_DEF* b) { return b->GetState(); });
}

uint32_t DCS_ENCODE::GetCode() {
  return WithBlock(block_.load(), 0, [](TDM_DCS_DEF* b) { return b->GetCode(); });
}

uint32_t DCS_ENCODE::GetPolarity() {
  return WithBlock(block_.load(), 0, [](TDM_DCS_DEF* b) { return b->GetPolarity(); });
}
