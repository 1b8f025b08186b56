/*
 * Creates the tracking generator worker when the service is built and routes incoming block
 * messages to it on the service's command thread. The constructor publishes a new TRACKGEN in
 * g_Trackgen before Start registers any code range, and the destructor calls Stop before swapping
 * the pointer to null and deleting the worker. HandleCommand reads each message's arguments
 * through SweepPayload, checks the word count with Need, and calls the setters with echo false
 * rather than the RCI form that also tells the peer.
 */
#include "spectrum/trackgen/trackgen_interp.h"

#include <vector>

#include "framework/command_codes.h"
#include "framework/log.h"
#include "framework/message.h"
#include "spectrum/trackgen/sweep_payload.h"
#include "spectrum/trackgen/trackgen.h"

TRACKGEN_INTERP* g_TrackgenInterp = nullptr;

namespace {

// Most request codes sit one below the message the worker sends back for the same setting
// (kSetSpan 0x4000023, kSpan 0x4000024), and all fall in the 0x4000000..0x400003F block registered
// below.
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
  // The worker is stored before Start registers anything, so HandleCommand finds it from the first
  // message.
  g_Trackgen.store(new TRACKGEN);
  // The first range is the tracking generator block's 0x4000000..0x400003F; the other two bring in
  // the receiver and demodulator codes handled at the end of HandleCommand.
  Start({RegisterMasked(0x4000000, 0x3FFFFFC0), RegisterMasked(0x1000, 0x3FFFFFC0),
         RegisterMasked(0x80000, 0x3FFFFFE0)});
}

TRACKGEN_INTERP::~TRACKGEN_INTERP() {
  // Stop runs before the worker goes, and exchange leaves g_Trackgen null, so the RCI commands
  // then report the service missing instead of reaching a deleted object.
  Stop();
  delete g_Trackgen.exchange(nullptr);
}

bool TRACKGEN_INTERP::HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t* /*data*/, uint32_t length) {
  TRACKGEN* t = g_Trackgen.load();
  // With no worker the message is dropped but still reported as handled.
  if (t == nullptr) return true;
  const SweepPayload m(slot, length, "TRACKGEN_INTERP", code);
  switch (code) {
    case kSetState:
      if (m.Need(1)) t->set_trackgen_state(m.Int());
      return true;
    case kSetType:
      if (m.Need(1)) t->set_trackgen_type(m.Int());
      return true;
    case kSetScale:
      if (m.Need(1)) t->SetScale(m.Word(0), false);
      return true;
    case kSetRef:
      t->set_trackgen_reference();
      return true;
    case kSetRefLevel:
      if (m.Need(1)) t->SetRefLevel(WordFloat(m.Word(0)), false);
      return true;
    case kSetFreq:
      // Frequencies are doubles carried in two words, hence Need(2); a shorter message changes
      // nothing.
      if (m.Need(2)) t->set_trackgen_freq(m.Double());
      return true;
    case kSetStart:
      if (m.Need(2)) t->set_trackgen_start(m.Double());
      return true;
    case kSetStop:
      if (m.Need(2)) t->set_trackgen_stop(m.Double());
      return true;
    case kSetPoints:
      if (m.Need(1)) t->set_trackgen_points(m.Int(), false);
      return true;
    case kSetPeakHold:
      if (m.Need(1)) t->SetPeakHold(m.Int(), false);
      return true;
    case kSetSpan:
      if (m.Need(2)) t->set_trackgen_span(m.Double());
      return true;
    case kSetMode:
      if (m.Need(1)) t->SetMode(m.Int(), false);
      return true;
    case kSetVelocity:
      if (m.Need(2)) t->SetVelocity(m.Double(), false);
      return true;
    case kSetLoss:
      if (m.Need(2)) t->SetLoss(m.Double(), false);
      return true;
    case kSetDistance:
      if (m.Need(1)) t->SetDistance(m.Int(), false);
      return true;
    case kSetUnitX:
      if (m.Need(1)) t->SetUnitX(m.Word(0), false);
      return true;
    case kSetUnitY:
      if (m.Need(1)) t->SetUnitY(m.Word(0), false);
      return true;
    case kDtfTrace:
      // The distance-to-fault trace needs all 101 words; each word is read as a float bit pattern
      // and the whole set is handed over in one call.
      if (m.Need(trackgen::kDtfPoints)) {
        std::vector<float> values(trackgen::kDtfPoints);
        for (int i = 0; i < trackgen::kDtfPoints; ++i) values[i] = WordFloat(m.Word(static_cast<uint32_t>(i)));
        t->SetDtfTrace(values.data(), trackgen::kDtfPoints);
      }
      return true;
    // The receive port change carries no argument and is passed on as a plain notice.
    case cmd::REC_PORTS_SET_REC_PORT:
      t->ReceivePortChanged();
      return true;
    // Either demodulator message sets the worker's configuration index from its first word.
    case cmd::DEMOD_CONFIG216:
    case cmd::DEMOD_TYPE:
      if (m.Need(1)) t->SetConfigIndex(m.Word(0));
      return true;
    default:
      // Every other code in the registered ranges is consumed without action.
      return true;  // other codes of the subscribed blocks
  }
}
