// DIGITIZER_INTERP: the bus service of the digitizer.
//
// It creates the DIGITIZER worker, takes the digitizer's own codes
// (0x8000000..0x800007F), the general block (0x800000..0x8000FF, not acted on)
// and the demodulator block (0x80000..0x8001F, for the demodulator type), and
// turns each message into a worker operation on its command thread (run gate 17).
#pragma once

#include <cstdint>

#include "framework/service.h"

constexpr int GATE_DIGITIZER_INTERP = 17;

namespace digitizer_cmd {
constexpr uint32_t kSetPixX = 0x8000001;
constexpr uint32_t kSetTraceLength = 0x8000002;
constexpr uint32_t kInput = 0x8000003;
constexpr uint32_t kSetHoldOff = 0x8000007;
constexpr uint32_t kScopeState = 0x8000008;
constexpr uint32_t kPixelMode = 0x800000D;
constexpr uint32_t kScopeStateEcho = 0x800000F;
constexpr uint32_t kSkipCount = 0x8000010;
constexpr uint32_t kDivBy20 = 0x800001A;
constexpr uint32_t kSourceAudioIn = 0x800002B;
constexpr uint32_t kSourceFgen = 0x800002C;
constexpr uint32_t kSourceDemod = 0x800002D;
constexpr uint32_t kDisplayGeometry = 0x8000031;
constexpr uint32_t kNormalize = 0x800003B;
constexpr uint32_t kMeasureMode = 0x800003C;
constexpr uint32_t kCalValues = 0x8000046;
constexpr uint32_t kLoadCals = 0x8000047;
constexpr uint32_t kInputSelect = 0x8000052;
constexpr uint32_t kDemodType = 0x80005;
constexpr uint32_t kDemodTypeIndex = 0x80006;
constexpr uint32_t kCalTable = 30;
constexpr uint32_t kTrigResponse = 0x800035;
constexpr uint32_t kDatabaseRecall = 0x20000002;
}  // namespace digitizer_cmd

class DIGITIZER_INTERP : public Service<DIGITIZER_INTERP> {
 public:
  DIGITIZER_INTERP();
  ~DIGITIZER_INTERP() override;

 protected:
  bool HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t* data, uint32_t length) override;

 private:
  void ScopeParam(int sub, uint32_t value);
};

extern DIGITIZER_INTERP* g_DigitizerInterp;

struct lua_State;
// Registers the ":scope:" table, then the ":alm:" table.
int RegisterDigitizerRci(lua_State* L);
