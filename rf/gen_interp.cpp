/*
 * Runs the generator service: it creates the one GENERATOR worker, publishes it through
 * g_Generator and turns each dispatcher message it subscribes to into a direct call on that
 * worker. The worker is reached from three places that all reload g_Generator on every use: this
 * file's command handler, the A/D poll level sink and the normalisation's settings table. The
 * constructor publishes the worker before it installs either hook and before Start subscribes to
 * messages. The destructor undoes the steps in reverse, so the pointer goes null before the worker
 * is deleted.
 */
#include "rf/gen_interp.h"

#include <cstring>
#include <vector>

#include "framework/d_client.h"
#include "framework/log.h"
#include "framework/message.h"
#include "hardware/a2d_polls.h"
#include "hardware/ports.h"
#include "rf/gen_codes.h"
#include "setup/normalize_neighbours.h"

using namespace gen;

// Set outside this file; nothing here assigns it.
GEN_INTERP* g_GenInterp = nullptr;

namespace {

// Passed to the service configuration as its queue size; see ServiceConfig for what each field
// does.
constexpr uint32_t kQueuePlaces = 55;
// Highest step attenuator code a GEN_SET_ATTEN message may carry; larger values are refused, not
// clamped.
constexpr uint32_t kAttenMax = 61;

// Installed as the A/D polls' level sink; it reloads the worker on each call, so readings that
// arrive while no worker exists are dropped.
void PostLevelDetSink(uint16_t a, uint16_t b) {
  if (GENERATOR* g = g_Generator.load()) g->PostLevelDet(a, b);
}

// Joins two payload words into the bit pattern of a double, first word as the upper 32 bits; high
// 0x3FF00000 and low 0 give 1.0.
double DoubleOf(uint32_t high, uint32_t low) {
  const uint64_t bits = (static_cast<uint64_t>(high) << 32) | low;
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}

// Reuses one payload word's bits as a float, with no numeric conversion, so 0x3F800000 gives 1.0.
float FloatOf(uint32_t word) {
  float f;
  std::memcpy(&f, &word, 4);
  return f;
}

// The normalisation's generator settings, as direct calls.
GENERATOR* Gen() { return g_Generator.load(); }
// Every entry reloads g_Generator when the normalisation calls it and does nothing while it is
// null; the port and ALC entries keep only the low 16 bits, as the message path does.
const nml::GeneratorOps kNormalizeOps = {
    [](int state) { if (GENERATOR* g = Gen()) g->SetLvlState(state); },
    [](int sel) { if (GENERATOR* g = Gen()) g->SetServoRate(sel); },
    [](double mhz) { if (GENERATOR* g = Gen()) g->SetFreq(mhz); },
    [](uint32_t port) { if (GENERATOR* g = Gen()) g->SetPort(port & 0xFFFFu); },
    [](float db) { if (GENERATOR* g = Gen()) g->SetExtPad(db); },
    [](uint16_t db) { if (GENERATOR* g = Gen()) g->SetAtten(db); },
    [](float level, int echo) { if (GENERATOR* g = Gen()) g->SetRfLevel(level, echo); },
    [](int on) { if (GENERATOR* g = Gen()) g->SetDcPwr(on); },
    [](int32_t code) { if (GENERATOR* g = Gen()) g->SetAlc(static_cast<uint32_t>(code) & 0xFFFFu); },
};

}  // namespace

GEN_INTERP::GEN_INTERP()
    : Service(ServiceConfig{"GEN_INTERP", "GEN_INTERP_CALLBACK", GATE_GEN_INTERP, kQueuePlaces, 64, 64, false, -2}) {
  // Published before the sink and the settings table are installed, so anything they call finds a
  // worker.
  GENERATOR* worker = new GENERATOR;
  g_Generator.store(worker);
  if (g_Ports == nullptr) LogPrint(LOG_ERROR, "ASSERT err, %s:%d\n", "GEN_INTERP", 47);
  if (g_Dispatcher == nullptr) LogPrint(LOG_ERROR, "ASSERT err, %s:%d\n", "GEN_INTERP", 48);
  A2dPollSinks sinks = GetA2dPollSinks();
  sinks.postLevelDet = &PostLevelDetSink;
  SetA2dPollSinks(sinks);
  nml::SetGeneratorOps(&kNormalizeOps);
  // Subscribes the masked block of generator codes plus four single codes; every one of them is
  // delivered to HandleCommand.
  Start({RegisterMasked(0x2000, 0x3FFFFFC0), RegisterCode(RF_STATUS_WORD), RegisterCode(MOD_SET_TYPE),
         RegisterCode(BOARD_TEMPERATURE), RegisterCode(GENERAL_FILL_IN_RF_VERSION)});
}

GEN_INTERP::~GEN_INTERP() {
  // Stopping first means no command can reach the worker after it is deleted.
  Stop();
  nml::SetGeneratorOps(nullptr);
  A2dPollSinks sinks = GetA2dPollSinks();
  // Cleared only while the sink is still this file's own, so a sink installed later by other code
  // is left in place.
  if (sinks.postLevelDet == &PostLevelDetSink) {
    sinks.postLevelDet = nullptr;
    SetA2dPollSinks(sinks);
  }
  // The pointer goes null before delete, so any later load of g_Generator returns nullptr rather
  // than freed memory.
  GENERATOR* worker = g_Generator.exchange(nullptr);
  delete worker;
}

// Returns true for every code, including those refused for a short payload or a bad value and
// those it ignores.
bool GEN_INTERP::HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t*, uint32_t length) {
  GENERATOR* g = g_Generator.load();
  if (g == nullptr) return true;
  // Payload words are the message length minus the header; a length at or below the header gives
  // zero words, not an unsigned wrap.
  const uint32_t count = length > kMsgHeaderWords ? length - kMsgHeaderWords : 0;
  std::vector<uint32_t> w(count);
  for (uint32_t i = 0; i < count; ++i) w[i] = DISPATCHER_CALLBACK::GetMessageWord(slot, i);
  // Each case checks the payload word count it reads first, so w is never indexed past its end; a
  // short message is logged and dropped.
  auto need = [&](uint32_t n) {
    if (count >= n) return true;
    ERR_PRINT("GEN_INTERP::CmdTask %X with %u payload words, %u needed; ignored\n", code, count, n);
    return false;
  };
  // Reads the first payload word as a signed int, so 0xFFFFFFFF arrives as -1.
  auto i0 = [&] { return static_cast<int>(w[0]); };
  switch (code) {
    case GEN_SET_FREQ:
      if (need(2)) g->SetFreq(DoubleOf(w[0], w[1]));
      break;
    case GEN_PORTS_SET_GEN_PORT:
      if (!need(1)) break;
      // The port is checked before either the ports module or the worker is changed, so a refused
      // port changes neither.
      if (w[0] > GENERATOR::PORT_VSWR) {
        ERR_PRINT("GEN_INTERP::CmdTask GEN_PORTS_SET_GEN_PORT port %u refused\n", w[0]);
        break;
      }
      if (g_Ports != nullptr) g_Ports->SetGenPort(w[0]);
      g->SetPort(w[0] & 0xFFFFu);
      break;
    case GEN_SET_RF_LEVEL:
      if (need(1)) g->SetRfLevel(FloatOf(w[0]), 0);
      break;
    case GEN_DEBUG_SERVO_RATE:
      if (need(1)) g->SetServoRate(i0());
      break;
    case GEN_LVL_UNIT:
      if (need(1)) g->SetLvlUnit(w[0]);
      break;
    case GEN_SET_ATTEN:
      if (!need(1)) break;
      // Only the low 16 bits are checked, the same bits the cast below keeps: 0x0001003D passes as
      // 61, while 62 is refused.
      if ((w[0] & 0xFFFFu) > kAttenMax) {
        ERR_PRINT("GEN_INTERP::CmdTask GEN_SET_ATTEN %u above %u refused\n", w[0] & 0xFFFFu, kAttenMax);
        break;
      }
      g->SetAtten(static_cast<uint16_t>(w[0]));
      break;
    case GEN_DCPWR:
      if (need(1)) g->SetDcPwr(i0());
      break;
    case GEN_DEBUG_LVL_STATE:
      if (need(1)) g->SetLvlState(i0());
      break;
    case GEN_DEBUG_LVL_ALC:
      if (need(1)) g->SetAlc(w[0] & 0xFFFFu);
      break;
    case GEN_DEBUG_SERVO_TYPE:
      if (need(1)) g->SetSignalType(i0());
      break;
    case GEN_POST_LEVEL_DET:
      if (need(2)) g->PostLevelDet(static_cast<uint16_t>(w[0]), static_cast<uint16_t>(w[1]));
      break;
    case GEN_CAL_ANT_DATA:
    case GEN_CAL_VSWR_DATA:
    case GEN_CAL_TR_DATA:
    case GEN_TCXO_DATA:
      // The first word goes as its own argument and the rest as a block; need(1) guarantees that
      // count - 1 does not wrap.
      if (need(1)) g->DecodeCal(static_cast<int>(code), w[0], w.data() + 1, count - 1);
      break;
    case GEN_SET_EXT_PAD:
      if (need(1)) g->SetExtPad(FloatOf(w[0]));
      break;
    // These cases read no payload, so they run even with zero words.
    case GEN_LOAD_CALS: g->LoadCals(); break;
    case GEN_DEBUG_CAL_STORE:
      if (need(1)) g->StoreCalPoint(i0());
      break;
    case GEN_DEBUG_CAL_RECALL:
      if (need(1)) g->RecallCalPoint(i0());
      break;
    case GEN_DEBUG_CAL_SAVE_PORT:
      if (need(1)) g->SavePortCal(i0());
      break;
    case GEN_DEBUG_CAL_SET_ALC:
      if (need(2)) g->SetCalPointAlc(i0(), w[1]);
      break;
    case GEN_DEBUG_CAL_RESPLINE: g->Respline(); break;
    case GEN_DEBUG_CAL_CAPTURE:
      if (need(2)) g->CalPointCapture(i0(), FloatOf(w[1]));
      break;
    case GEN_PORT_PROTECTION:
      if (need(1)) g->SetPortProtection(i0());
      break;
    case GEN_DEBUG_TCXO:
      if (need(1)) g->SetTcxoDac(w[0]);
      break;
    case GEN_DEBUG_TCXO_SAVE: g->SaveTcxoCal(); break;
    case GEN_LOAD_TCXO_CALS: g->LoadTcxoCal(); break;
    case GEN_DEBUG_DCPWR_FLAG:
      if (need(1)) g->SetDcPwrFlag(i0());
      break;
    case GEN_DEBUG_LOCK_NOTIFY:
      if (need(1)) g->SetLockNotify(w[0]);
      break;
    case GEN_IF_FREQ_OFFSET:
      if (!need(2)) break;
      TRACE_PRINT("GEN_INTERP::CmdTask GEN_IF_FREQ_OFFSET called %f\n", DoubleOf(w[0], w[1]));
      g->SetIfOffset(DoubleOf(w[0], w[1]));
      break;
    case GEN_HOLDATTEN_STATE:
      if (need(1)) g->SetHoldAtten(w[0] != 0);
      break;
    case MOD_SET_TYPE:
      if (need(1)) g->SetModType(i0());
      break;
    case BOARD_TEMPERATURE:
      if (need(1)) g->PostTemperature(i0());
      break;
    case GENERAL_FILL_IN_RF_VERSION:
      if (need(1)) g->SetRfVersion(w[0]);
      break;
    case RF_STATUS_WORD:
      if (need(1)) g->PostRfStatus(w[0]);
      break;
    default:
      // The rest of the block (among them the codes the generator sends) needs nothing.
      break;
  }
  return true;
}
