/*
 * Creates the shared group and the six meters, publishes the group in g_DistSinad, and then
 * subscribes to the command codes. HandleCommand checks each message's payload length, uses a
 * source word to pick the meter of the right kind, and calls it directly. The destructor undoes
 * these steps in reverse: it stops the service, withdraws the group, and then destroys the meters,
 * SINAD meters first.
 */
#include "audio/dist_sinad_interp.h"

#include "framework/log.h"
#include "framework/message.h"
#include "meters/meter_record.h"

DIST_SINAD_INTERP* g_DistSinadInterp = nullptr;

namespace {

// The numbers logged with the assert for a meter that failed to be created, indexed in
// DistSinadMeter order.
constexpr int kMeterAssertLines[DIST_SINAD_METERS] = {226, 227, 228, 230, 231, 232};
// A settings record follows two words (the source and one unused word).
constexpr uint32_t kRecordOffsetWords = 2;

ServiceConfig InterpConfig() {
  ServiceConfig c{"DIST_SINAD_INTERP", "dist_sinad_interp:callback", GATE_DIST_SINAD_INTERP, 30, 64, 64};
  c.assertLines.secondInstance = 216;
  c.assertLines.noBusClient = 234;
  c.assertLines.threadNotStarted = 237;
  c.assertLines.subscriptionRefused = 295;
  return c;
}

}  // namespace

DIST_SINAD_INTERP::DIST_SINAD_INTERP(bool startThreads)
    : Service(InterpConfig()), group_(std::make_unique<DistSinadGroup>()) {
  // The meters are created in enum order, so the three distortion meters (0..2) exist before the
  // SINAD meters (3..5) whose threads feed them, and each one enters itself in the group.
  for (int i = 0; i < DIST_SINAD_METERS; ++i) {
    meters_[i] = std::make_unique<DIST_SINAD>(*group_, static_cast<DistSinadMeter>(i), startThreads);
    if (meters_[i] == nullptr) LogPrint(LOG_ERROR, "ASSERT err, %s:%d\n", "DIST_SINAD_INTERP", kMeterAssertLines[i]);
  }
  // The group is published only after all six meters exist, and commands start only after that, so
  // no command or reader finds a missing meter.
  g_DistSinad.store(group_.get());
  Start({RegisterMasked(0x2000000, 0x3FFFFFC0), RegisterMasked(sinad_cmd::kSnrSwitch, 0x3FFFFFFF)});
}

DIST_SINAD_INTERP::~DIST_SINAD_INTERP() {
  // Stopping first keeps commands from reaching meters that are being destroyed, and clearing
  // g_DistSinad before the resets keeps other code from reaching a group whose meters are going.
  Stop();
  g_DistSinad.store(nullptr);
  // The SINAD meters first: their threads feed the distortion meters.
  for (int i = DIST_SINAD_METERS - 1; i >= 0; --i) meters_[i].reset();
}

bool DIST_SINAD_INTERP::HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t* data, uint32_t length) {
  // Payload words after the header; a length at or below the header gives 0 rather than wrapping
  // around, e.g. header plus 2 words gives 2.
  const uint32_t count = length > kMsgHeaderWords ? length - kMsgHeaderWords : 0;
  auto word = [&](uint32_t i) { return DISPATCHER_CALLBACK::GetMessageWord(slot, i); };
  // A short message is logged and the case still returns true, so it counts as handled and is
  // dropped.
  auto need = [&](uint32_t n) {
    if (count >= n) return true;
    ERR_PRINT("DIST_SINAD_INTERP::CmdTask %X with %u payload words, %u needed; ignored\n", code,
              static_cast<unsigned>(count), static_cast<unsigned>(n));
    return false;
  };
  // The meter of a kind for the source in word `i` (null for another number).
  auto meter = [&](bool sinad, uint32_t i) { return group_->Meter(sinad, word(i)); };
  switch (code) {
    case sinad_cmd::kSinadClear:
    case sinad_cmd::kDistClear:
      if (!need(1)) return true;
      if (DIST_SINAD* m = meter(code == sinad_cmd::kSinadClear, 0)) m->ClearReadings();
      return true;
    case sinad_cmd::kSinadDisplay:
    case sinad_cmd::kDistDisplay:
      // The record starts after the two leading words, 8 bytes into the payload, and the meter
      // gets the remaining word count.
      if (!need(kRecordOffsetWords + kMeterSettingsWords)) return true;
      if (DIST_SINAD* m = meter(code == sinad_cmd::kSinadDisplay, 0))
        m->ApplyDisplay(data + 4 * kRecordOffsetWords, count - kRecordOffsetWords);
      return true;
    case sinad_cmd::kSinadGetParams:
    case sinad_cmd::kDistGetParams: {
      if (!need(1)) return true;
      const bool sinad = code == sinad_cmd::kSinadGetParams;
      if (DIST_SINAD* m = meter(sinad, 0)) {
        m->SendDisplay();
      } else if (sinad) {
        ERR_PRINT("%s %s:%d SINAD_GET_PARAMS Error ibody[0]: %x\n", "dist_sinad_interp", "CmdTask", 482, word(0));
      } else {
        ERR_PRINT("%s %s:%d DIST_GET_PARAMS Error ibody[0]: %x\n", "dist_sinad_interp", "CmdTask", 565, word(0));
      }
      return true;
    }
    case sinad_cmd::kSinadSource:
    case sinad_cmd::kDistSource:
      if (!need(1)) return true;
      if (DIST_SINAD* m = meter(code == sinad_cmd::kSinadSource, 0)) m->Source(word(0));
      return true;
    case sinad_cmd::kSinadInput:
    case sinad_cmd::kDistInput:
      if (!need(2)) return true;
      // Here the source is in word 1; word 0 is the announced block id.
      if (DIST_SINAD* m = meter(code == sinad_cmd::kSinadInput, 1)) m->RouteInput(word(0), word(1));
      return true;
    case sinad_cmd::kDemodCapture:
    case sinad_cmd::kExtInCapture:
    case sinad_cmd::kFgenCapture: {
      if (!need(1)) return true;
      // Each capture code binds its handle to that source's SINAD meter, the one that owns the
      // processing thread.
      const uint32_t source = code == sinad_cmd::kDemodCapture   ? SINAD_SRC_DEMOD
                              : code == sinad_cmd::kExtInCapture ? SINAD_SRC_EXT_AUD_IN
                                                                 : SINAD_SRC_FGEN;
      if (DIST_SINAD* m = group_->Meter(true, source)) m->BindInput(word(0));
      return true;
    }
    case sinad_cmd::kStoreFilter:
      if (!need(1)) return true;
      // Both external-input meters store the filter, through the variant that sends no message.
      for (bool sinad : {true, false})
        if (DIST_SINAD* m = group_->Meter(sinad, SINAD_SRC_EXT_AUD_IN)) m->StoreFilter(static_cast<int32_t>(word(0)));
      return true;
    case sinad_cmd::kSetNotch:
      if (!need(1)) return true;
      // SetNotchFreq sets the tone on all six meters, so calling it on one meter is enough; the
      // word is read as a float.
      if (DIST_SINAD* m = group_->Meter(true, SINAD_SRC_DEMOD)) m->SetNotchFreq(WordFloat(word(0)));
      return true;
    case sinad_cmd::kSnrSwitch:
      if (!need(1)) return true;
      // The level report switch reaches the demodulator and external-input SINAD meters, but not
      // the generator's.
      for (uint32_t source : {SINAD_SRC_DEMOD, SINAD_SRC_EXT_AUD_IN})
        if (DIST_SINAD* m = group_->Meter(true, source)) m->SetLevelReport(static_cast<int32_t>(word(0)));
      return true;
    // (code & ~0x3F) == 0x2000000 holds for 0x2000000..0x200003F, so any other code in that range,
    // and the switch, returns true; every other code returns false.
    default:
      // The rest of the block (the meters' own reports among them) is released as it is.
      return (code & ~0x3Fu) == 0x2000000 || code == sinad_cmd::kSnrSwitch;
  }
}
