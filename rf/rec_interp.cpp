/*
 * Runs the receiver service. The constructor creates the receiver worker and its gain control,
 * publishes them through the g_Receiver and g_Agc atomics, and installs the receiver operations
 * used by normalisation; only then does it start taking messages. HandleCommand checks each
 * message's payload length, decodes its words into integers, floats or doubles, and calls the
 * matching RECEIVER or AGC method. It returns true on every path. The destructor undoes the setup
 * in reverse, so neither a message nor a normalisation call reaches a deleted worker.
 */
#include "rf/rec_interp.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "framework/command_codes.h"
#include "framework/log.h"
#include "framework/message.h"
#include "hardware/ports.h"
#include "rf/agc.h"
#include "rf/rec_codes.h"
#include "rci/rci_args.h"
#include "rf/receiver.h"
#include "setup/normalize_neighbours.h"

// Starts null, and the constructor does not assign it.
REC_INTERP* g_RecInterp = nullptr;

namespace {

// Rebuilds a double from its two 32-bit halves, high word first. memcpy copies the bit pattern
// rather than converting a value, so high 0x3FF00000 with low 0 gives 1.0.
double DoubleOf(uint32_t high, uint32_t low) {
  const uint64_t bits = (static_cast<uint64_t>(high) << 32) | low;
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}

// The receiver operations of the normalisation procedures, called directly.
template <class F>
void WithReceiver(F f) {
  // Each operation reloads the pointer and does nothing once the worker has been deleted.
  if (RECEIVER* rec = g_Receiver.load()) f(rec);
}
template <class F>
void WithAgc(F f) {
  if (AGC* agc = g_Agc.load()) f(agc);
}
// The lambdas are initialised by position, so they must stay in the order of the members of
// nml::ReceiverOps. The AGC mode and TOS calls pass 1 as their second argument, as the message
// handlers do. SetRfAmp receives a pointer to the lambda's own copy of on.
const nml::ReceiverOps kNormalizeOps = {
    [](int on) { WithReceiver([&](RECEIVER* r) { r->SetRfAmp(&on); }); },
    [](uint32_t port) { WithReceiver([&](RECEIVER* r) { r->SetPort(port); }); },
    [](float db) { WithReceiver([&](RECEIVER* r) { r->SetExtPad(db); }); },
    [](double mhz) { WithReceiver([&](RECEIVER* r) { r->SetFreq(mhz, 0); }); },
    [](int state) { WithReceiver([&](RECEIVER* r) { r->SetCalState(state); }); },
    [](float tr, float ant) { WithReceiver([&](RECEIVER* r) { r->SetNormalizeOffsets(tr, ant); }); },
    [](int on) { WithReceiver([&](RECEIVER* r) { r->SetDcPwr(on); }); },
    [](int on) { WithAgc([&](AGC* a) { a->set_state(on); }); },
    [](int mode) { WithAgc([&](AGC* a) { a->set_mode(mode, 1); }); },
    [](int mode) { WithAgc([&](AGC* a) { a->set_amp_mode(mode); }); },
    [](int tos) { WithAgc([&](AGC* a) { a->set_tos(tos, 1); }); },
    [] { WithAgc([](AGC* a) { a->restart(); }); },
};

// Receive-speed settings: the detector pause for speeds 0, 1 and 2.
constexpr uint32_t kSpeedSleepMicros[3] = {100, 20000, 60000};

}  // namespace

REC_INTERP::REC_INTERP()
    : Service(ServiceConfig{"REC_INTERP", "REC_INTERP_CALLBACK", GATE_REC_INTERP, 65, 64, 64, false, -2}) {
  // Both workers exist before the ops table is installed and before Start, so the first message
  // finds them.
  g_Receiver.store(new RECEIVER);
  g_Agc.store(new AGC);
  nml::SetReceiverOps(&kNormalizeOps);
  // The mask leaves the low six bits free, so codes 0x1000 through 0x103F reach HandleCommand,
  // along with the RF version code.
  Start({RegisterMasked(0x1000, 0x3FFFFFC0), RegisterCode(cmd::SETUP_SET_RF_VERSION)});
}

REC_INTERP::~REC_INTERP() {
  // Teardown runs in reverse order: normalisation loses its operations, then message handling
  // stops. Each worker is then swapped to null before it is deleted, so any later load sees null.
  nml::SetReceiverOps(nullptr);
  Stop();
  // The gain control first: its threads drive the receiver.
  delete g_Agc.exchange(nullptr);
  delete g_Receiver.exchange(nullptr);
}

bool REC_INTERP::HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t* data, uint32_t length) {
  RECEIVER* rec = g_Receiver.load();
  AGC* agc = g_Agc.load();
  if (rec == nullptr || agc == nullptr) return true;
  // length includes the header words. A message no longer than the header gives a count of 0
  // instead of wrapping around.
  const uint32_t count = length > kMsgHeaderWords ? length - kMsgHeaderWords : 0;
  auto word = [&](uint32_t i) { return DISPATCHER_CALLBACK::GetMessageWord(slot, i); };
  // Short messages are logged and dropped; for example, a point capture with two payload words
  // fails need(3).
  auto need = [&](uint32_t n) {
    if (count >= n) return true;
    ERR_PRINT("REC_INTERP::CmdTask %X with %u payload words, %u needed; ignored\n", code,
              static_cast<unsigned>(count), static_cast<unsigned>(n));
    return false;
  };
  auto i0 = [&] { return static_cast<int32_t>(word(0)); };
  switch (code) {
    case cmd::REC_SET_FREQ:
      if (!need(2)) return true;
      rec->SetFreq(DoubleOf(word(0), word(1)), 0);
      // The gain loop restarts after every retune. RetuneTaken then consumes one retune counted by
      // PostFreq, if any.
      agc->restart();
      rec->RetuneTaken();
      return true;
    case cmd::REC_DCPWR:
      if (need(1)) rec->SetDcPwr(i0());
      return true;
    case cmd::REC_PORTS_SET_REC_PORT:
      if (!need(1)) return true;
      if (g_Ports != nullptr) g_Ports->SetRecPort(i0());
      // The ports service gets the whole word. The receiver gets the low 16 bits, of which SetPort
      // keeps three.
      rec->SetPort(word(0) & 0xFFFFu);
      return true;
    case cmd::REC_AGC_SET_TOS:
      // The TOS arrives as a float and is truncated to an integer.
      if (need(1)) agc->set_tos(TruncToInt32(WordFloat(word(0))), 1);
      return true;
    case cmd::REC_DEBUG_STEPATTEN:
      if (need(1)) rec->SetStepAtten(i0());
      return true;
    case cmd::REC_DEBUG_IFAMP:
      if (need(1)) rec->SetIfAmp(word(0) & 0xFFFFu);
      return true;
    case rec::REC_CAL_ANT_DATA:
    case rec::REC_CAL_TR_DATA:
    case rec::REC_CAL_TR_AMP_DATA: {
      if (!need(1)) return true;
      // Only the points the message carries are taken.
      const uint32_t carried = (count - 1) / 2;
      // Word 0 announces a point count, and the points follow as frequency and offset word pairs.
      // With 7 payload words, carried is 3, so an announced 5 is cut to 3.
      uint32_t n = word(0);
      if (n > carried) {
        ERR_PRINT("REC_INTERP::CmdTask %X announces %u points and carries %u\n", code, static_cast<unsigned>(n),
                  static_cast<unsigned>(carried));
        n = carried;
      }
      // Copying stops at kCalPoints. DecodeCal still receives n, records it as the loaded count,
      // and caps it again itself.
      const uint32_t kept = n < static_cast<uint32_t>(RECEIVER::kCalPoints) ? n : RECEIVER::kCalPoints;
      std::vector<RecCalPoint> points(kept);
      for (uint32_t i = 0; i < kept; ++i) points[i] = {WordFloat(word(1 + 2 * i)), WordFloat(word(2 + 2 * i))};
      rec->DecodeCal(static_cast<int>(code), n, points.data());
      return true;
    }
    case cmd::REC_SET_RF_AMP:
      if (need(1)) {
        // A local copy is needed because SetRfAmp rewrites its argument to 0 or 1.
        int on = i0();
        rec->SetRfAmp(&on);
      }
      return true;
    case cmd::REC_SET_EXT_PAD:
      if (need(1)) rec->SetExtPad(WordFloat(word(0)));
      return true;
    case rec::REC_PORT_PROTECTION:
      if (need(1)) rec->SetPortProtection(i0());
      return true;
    case cmd::REC_DEBUG_CAL_STATE:
      if (need(1)) rec->SetCalState(i0());
      return true;
    case cmd::REC_LOAD_CALS:
      rec->LoadCals();
      return true;
    case cmd::REC_DEBUG_CAL_SAVE:
      rec->SaveCals();
      return true;
    case rec::REC_CAL_POINT_CAPTURE:
      if (need(3)) rec->CalPointCapture(i0(), WordFloat(word(1)), WordFloat(word(2)));
      return true;
    case rec::REC_SET_ACTIVE:
      if (need(1)) rec->SetActive(i0());
      return true;
    case rec::REC_NORMALIZE_FACTORY_DATA:
      if (need(2)) rec->DecodeNormalizeFactory(WordFloat(word(0)), WordFloat(word(1)));
      return true;
    case cmd::REC_LOAD_NORMALIZE:
      rec->RecallNormalize();
      return true;
    case cmd::REC_DEBUG_NORMALIZE_SAVE:
      rec->SaveNormalize();
      return true;
    case cmd::REC_DEBUG_NORMALIZE_TR:
      if (need(1)) rec->SetNormalizeTr(WordFloat(word(0)));
      return true;
    case cmd::REC_DEBUG_NORMALIZE_ANT:
      if (need(1)) rec->SetNormalizeAnt(WordFloat(word(0)));
      return true;
    case rec::REC_NORMALIZE_CURRENT_DATA:
      // All six words are passed on, but DecodeNormalizeCurrent reads only words 4 and 5.
      if (need(6)) {
        uint32_t words[6];
        for (uint32_t i = 0; i < 6; ++i) words[i] = word(i);
        rec->DecodeNormalizeCurrent(words);
      }
      return true;
    case cmd::REC_DEBUG_RX_COMP:
      if (need(1)) agc->set_rx_comp(i0());
      return true;
    case cmd::REC_AGC_SET_AMP_MODE:
      if (need(1)) agc->set_amp_mode(i0());
      return true;
    case cmd::REC_SET_NORMALIZE_OFFSETS:
      if (need(2)) rec->SetNormalizeOffsets(WordFloat(word(0)), WordFloat(word(1)));
      return true;
    case cmd::REC_AGC_SET_MODE:
      if (need(1)) agc->set_mode(i0(), 1);
      return true;
    case cmd::REC_AGC_STATE:
      if (!need(1)) return true;
      TRACE_PRINT("REC_AGC_STATE ");
      agc->set_state(i0());
      return true;
    case rec::REC_AGC_MANUAL_TOS:
      if (need(1)) agc->set_manual_tos(TruncToInt32(WordFloat(word(0))));
      return true;
    case cmd::REC_AGC_SPEED: {
      if (!need(1)) return true;
      const int32_t speed = i0();
      // Speeds 0, 1 and 2 select pauses of 100, 20000 and 60000 microseconds. Any other speed is
      // logged and leaves the pause unchanged.
      if (speed >= 0 && speed <= 2)
        agc->set_avg_sleep(kSpeedSleepMicros[speed]);
      else
        ERR_PRINT("%s:%d REC_AGC_SPEED: Error!!!\n", "CmdTask", 357);
      return true;
    }
    case rec::REC_SET_FREQ_OFFSET:
      if (need(2)) rec->SetFreqOffset(DoubleOf(word(0), word(1)));
      return true;
    case cmd::SETUP_SET_RF_VERSION: {
      // The text must end within the message.
      const size_t bytes = static_cast<size_t>(count) * 4;
      // The text is passed on only if a zero byte lies within count*4 bytes from data. With 4
      // payload words, 16 bytes are searched.
      const void* end = std::memchr(data, '\0', bytes);
      if (end == nullptr) {
        ERR_PRINT("REC_INTERP::CmdTask %X: the text does not end within the message; ignored\n", code);
        return true;
      }
      agc->set_rf_version(reinterpret_cast<const char*>(data));
      return true;
    }
    default:
      return true;  // other codes of the block: released without action
  }
}
