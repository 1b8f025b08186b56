#include "spectrum/trackgen/trackgen_interp.h"

#include <bit>
#include <vector>

#include "framework/callback.h"
#include "framework/command_codes.h"
#include "framework/log.h"
#include "framework/message.h"
#include "spectrum/trackgen/trackgen.h"

TRACKGEN_INTERP* g_TrackgenInterp = nullptr;

namespace {

constexpr uint32_t kSetState = 0x4000001;
constexpr uint32_t kSetType = 0x4000003;
constexpr uint32_t kSetScale = 0x4000005;
constexpr uint32_t kSetRef = 0x4000007;
constexpr uint32_t kSetRefLevel = 0x4000008;
constexpr uint32_t kSetFreq = 0x400000A;
constexpr uint32_t kSetStart = 0x400000E;
constexpr uint32_t kSetStop = 0x4000012;
constexpr uint32_t kSetPoints = 0x400001E;
constexpr uint32_t kSetPeakHold = 0x400001F;
constexpr uint32_t kSetSpan = 0x4000023;
constexpr uint32_t kSetMode = 0x4000030;
constexpr uint32_t kSetVelocity = 0x4000032;
constexpr uint32_t kSetLoss = 0x4000034;
constexpr uint32_t kSetDistance = 0x4000036;
constexpr uint32_t kSetUnitX = 0x4000038;
constexpr uint32_t kSetUnitY = 0x400003A;
constexpr uint32_t kDtfTrace = 0x400003D;

}  // namespace

TRACKGEN_INTERP::TRACKGEN_INTERP()
    : Service(ServiceConfig{"TRACKGEN_INTERP", "TRACKGEN_INTERP_CALLBACK", GATE_TRACKGEN_INTERP, 30, 64, 64}) {
  g_Trackgen.store(new TRACKGEN);
  Start({RegisterMasked(0x4000000, 0x3FFFFFC0), RegisterMasked(0x1000, 0x3FFFFFC0),
         RegisterMasked(0x80000, 0x3FFFFFE0)});
}

TRACKGEN_INTERP::~TRACKGEN_INTERP() {
  Stop();
  delete g_Trackgen.exchange(nullptr);
}

bool TRACKGEN_INTERP::HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t* /*data*/, uint32_t length) {
  TRACKGEN* t = g_Trackgen.load();
  if (t == nullptr) return true;
  const uint32_t count = length > kMsgHeaderWords ? length - kMsgHeaderWords : 0;
  auto word = [&](uint32_t i) { return DISPATCHER_CALLBACK::GetMessageWord(slot, i); };
  auto need = [&](uint32_t n) {
    if (count >= n) return true;
    ERR_PRINT("TRACKGEN_INTERP::CmdTask %X with %u payload words, %u needed; ignored\n", code,
              static_cast<unsigned>(count), static_cast<unsigned>(n));
    return false;
  };
  auto i0 = [&] { return static_cast<int32_t>(word(0)); };
  auto d0 = [&] { return std::bit_cast<double>((static_cast<uint64_t>(word(0)) << 32) | word(1)); };
  switch (code) {
    case kSetState:
      if (need(1)) t->set_trackgen_state(i0());
      return true;
    case kSetType:
      if (need(1)) t->set_trackgen_type(i0());
      return true;
    case kSetScale:
      if (need(1)) t->SetScale(word(0), false);
      return true;
    case kSetRef:
      t->set_trackgen_reference();
      return true;
    case kSetRefLevel:
      if (need(1)) t->SetRefLevel(WordFloat(word(0)), false);
      return true;
    case kSetFreq:
      if (need(2)) t->set_trackgen_freq(d0());
      return true;
    case kSetStart:
      if (need(2)) t->set_trackgen_start(d0());
      return true;
    case kSetStop:
      if (need(2)) t->set_trackgen_stop(d0());
      return true;
    case kSetPoints:
      if (need(1)) t->set_trackgen_points(i0(), false);
      return true;
    case kSetPeakHold:
      if (need(1)) t->SetPeakHold(i0(), false);
      return true;
    case kSetSpan:
      if (need(2)) t->set_trackgen_span(d0());
      return true;
    case kSetMode:
      if (need(1)) t->SetMode(i0(), false);
      return true;
    case kSetVelocity:
      if (need(2)) t->SetVelocity(d0(), false);
      return true;
    case kSetLoss:
      if (need(2)) t->SetLoss(d0(), false);
      return true;
    case kSetDistance:
      if (need(1)) t->SetDistance(i0(), false);
      return true;
    case kSetUnitX:
      if (need(1)) t->SetUnitX(word(0), false);
      return true;
    case kSetUnitY:
      if (need(1)) t->SetUnitY(word(0), false);
      return true;
    case kDtfTrace:
      if (need(trackgen::kDtfPoints)) {
        std::vector<float> values(trackgen::kDtfPoints);
        for (int i = 0; i < trackgen::kDtfPoints; ++i) values[i] = WordFloat(word(static_cast<uint32_t>(i)));
        t->SetDtfTrace(values.data(), trackgen::kDtfPoints);
      }
      return true;
    case cmd::REC_PORTS_SET_REC_PORT:
      t->ReceivePortChanged();
      return true;
    case cmd::DEMOD_CONFIG216:
    case cmd::DEMOD_TYPE:
      if (need(1)) t->SetConfigIndex(word(0));
      return true;
    default:
      return true;  // other codes of the subscribed blocks
  }
}
