/*
 * Each set of neighbour operations lives in an atomic pointer that its service installs or clears,
 * and each call loads it once. For the generator, up-converter, RSSI and digital receive and
 * transmit sets, an installed non-null operation is called directly. Otherwise the setting goes
 * out as a message to this processor. For the receiver and demodulator sets, a missing set or
 * operation makes the call do nothing. The analyzer part only records the span it last set or was
 * told.
 */
#include "setup/normalize_neighbours.h"

#include <atomic>
#include <type_traits>
#include <utility>

#include "framework/command_codes.h"
#include "framework/dispatcher_tool.h"
#include "framework/message.h"

namespace nml {

namespace {

// Starts at 50000 Hz, the value of kNormalizeSpanHz, until AnalyzerSetSpan or SetKnownAnalyzerSpan
// changes it.
std::atomic<int32_t> g_analyzerSpan{50000};
std::atomic<const ReceiverOps*> g_receiverOps{nullptr};
std::atomic<const GeneratorOps*> g_generatorOps{nullptr};
std::atomic<const DemodOps*> g_demodOps{nullptr};
std::atomic<const UpconverterOps*> g_upconverterOps{nullptr};
std::atomic<const RssiOps*> g_rssiOps{nullptr};
std::atomic<const C4fskRxOps*> g_c4fskRxOps{nullptr};
std::atomic<const C4fskTxOps*> g_c4fskTxOps{nullptr};

// A fresh tool for each message, addressed to this processor.
DISPATCHERTOOL Local() { return DISPATCHERTOOL(DEST_LOCAL); }

}  // namespace

void SetGeneratorOps(const GeneratorOps* ops) { g_generatorOps.store(ops); }

namespace {
// The operation of a set of installed operations, or null while none are installed.
template <class Ops, class Member>
auto InstalledOp(const std::atomic<const Ops*>& place, Member member)
    -> std::remove_reference_t<decltype(std::declval<Ops>().*member)> {
  // The pointer is loaded once, so the null check and the member read use the same set even if its
  // owner installs or removes one meanwhile.
  const Ops* ops = place.load();
  // The result has the member's function-pointer type, so a null result makes the caller's if fall
  // through to the message path.
  return ops != nullptr ? ops->*member : nullptr;
}
// Only a shorthand that binds InstalledOp to the generator's pointer.
template <class Member>
auto GeneratorOp(Member member) {
  return InstalledOp(g_generatorOps, member);
}
}  // namespace

void GenSetLvlState(int state) {
  // return op(state) returns void from a void function and ends the call, so no message is sent
  // when the operation was called.
  if (auto op = GeneratorOp(&GeneratorOps::setLvlState)) return op(state);
  Local().SendMsg_1int(cmd::GEN_DEBUG_LVL_STATE, state);
}
void GenSetServoRate(int sel) {
  if (auto op = GeneratorOp(&GeneratorOps::setServoRate)) return op(sel);
  Local().SendMsg_1int(cmd::GEN_DEBUG_SERVO_RATE, sel);
}
void GenSetFreq(double mhz) {
  if (auto op = GeneratorOp(&GeneratorOps::setFreq)) return op(mhz);
  Local().SendMsg_1dbl(cmd::GEN_SET_FREQ, mhz);
}
void GenSetPort(uint32_t port) {
  if (auto op = GeneratorOp(&GeneratorOps::setPort)) return op(port);
  Local().SendMsg_1int(cmd::GEN_PORTS_SET_GEN_PORT, static_cast<int32_t>(port));
}
void GenSetExtPad(float db) {
  if (auto op = GeneratorOp(&GeneratorOps::setExtPad)) return op(db);
  Local().SendMsg_1float(NML_GEN_SET_EXT_PAD, db);
}
void GenSetAtten(uint16_t db) {
  if (auto op = GeneratorOp(&GeneratorOps::setAtten)) return op(db);
  Local().SendMsg_1int(cmd::GEN_SET_ATTEN, db);
}
void GenSetRfLevel(float level, int echo) {
  if (auto op = GeneratorOp(&GeneratorOps::setRfLevel)) return op(level, echo);
  // With the fallback path, echo picks the destination: non-zero sends the level both locally and
  // to the peer, 0 only locally.
  DISPATCHERTOOL(echo != 0 ? DEST_BOTH : DEST_LOCAL).SendMsg_1float(cmd::GEN_SET_RF_LEVEL, level);
}
void GenSetDcPwr(int on) {
  if (auto op = GeneratorOp(&GeneratorOps::setDcPwr)) return op(on);
  Local().SendMsg_1int(cmd::GEN_DCPWR, on);
}
void GenSetAlc(int32_t code) {
  if (auto op = GeneratorOp(&GeneratorOps::setAlc)) return op(code);
  Local().SendMsg_1int(cmd::GEN_DEBUG_LVL_ALC, code);
}

void SetReceiverOps(const ReceiverOps* ops) { g_receiverOps.store(ops); }

namespace {
// Calls one receiver operation when the receiver is there.
template <class Member, class... Args>
void CallReceiver(Member member, Args... args) {
  // Both the set and the single operation must be non-null; otherwise the call is dropped
  // silently, with no message fallback.
  if (const ReceiverOps* ops = g_receiverOps.load())
    if (ops->*member != nullptr) (ops->*member)(args...);
}
}  // namespace

void RecSetRfAmp(int on) { CallReceiver(&ReceiverOps::recSetRfAmp, on); }
void RecSetPort(uint32_t port) { CallReceiver(&ReceiverOps::recSetPort, port); }
void RecSetExtPad(float db) { CallReceiver(&ReceiverOps::recSetExtPad, db); }
void RecSetFreq(double mhz) { CallReceiver(&ReceiverOps::recSetFreq, mhz); }
void RecSetCalState(int state) { CallReceiver(&ReceiverOps::recSetCalState, state); }
void RecSetNormalizeOffsets(float trDb, float antDb) {
  CallReceiver(&ReceiverOps::recSetNormalizeOffsets, trDb, antDb);
}
void RecSetDcPwr(int on) { CallReceiver(&ReceiverOps::recSetDcPwr, on); }
void AgcSetState(int on) { CallReceiver(&ReceiverOps::agcSetState, on); }
void AgcSetMode(int mode) { CallReceiver(&ReceiverOps::agcSetMode, mode); }
void AgcSetAmpMode(int mode) { CallReceiver(&ReceiverOps::agcSetAmpMode, mode); }
void AgcSetTos(int tosDbm) { CallReceiver(&ReceiverOps::agcSetTos, tosDbm); }
// agcRestart takes no arguments, so the argument pack is empty.
void AgcRestart() { CallReceiver(&ReceiverOps::agcRestart); }

void SetUpconverterOps(const UpconverterOps* ops) { g_upconverterOps.store(ops); }
namespace {
template <class Member>
auto UpconverterOp(Member member) {
  return InstalledOp(g_upconverterOps, member);
}
}  // namespace
void UpSetCarrierState(int on) {
  if (auto op = UpconverterOp(&UpconverterOps::setCarrierState)) return op(on);
  Local().SendMsg_1int(cmd::MOD_CARRIER_STATE, on);
}
void UpSetModInhibit(int inhibit) {
  if (auto op = UpconverterOp(&UpconverterOps::setModInhibit)) return op(inhibit);
  Local().SendMsg_1int(cmd::MOD_MOD_INHIBIT, inhibit);
}
void UpSetType(uint32_t type) {
  if (auto op = UpconverterOp(&UpconverterOps::setType)) return op(type);
  Local().SendMsg_1int(cmd::MOD_SET_TYPE, static_cast<int32_t>(type));
}
void UpEnable(int on) {
  if (auto op = UpconverterOp(&UpconverterOps::enable)) return op(on);
  Local().SendMsg_1int(cmd::MOD_ROUTE_ENABLE, on);
}

void SetDemodOps(const DemodOps* ops) { g_demodOps.store(ops); }
namespace {
// All three demodulator operations take a single int, so one helper serves them.
template <class Member>
void CallDemod(Member member, int value) {
  if (const DemodOps* ops = g_demodOps.load())
    if (ops->*member != nullptr) (ops->*member)(value);
}
}  // namespace
void DemodSetDcPwr(int on) { CallDemod(&DemodOps::setDcPwr, on); }
void DemodSetDemodState(int on) { CallDemod(&DemodOps::setDemodState, on); }
void DemodConfig216(int type) { CallDemod(&DemodOps::config216, type); }

void SetRssiOps(const RssiOps* ops) { g_rssiOps.store(ops); }
void RssiSetUnits(int units) {
  if (auto op = InstalledOp(g_rssiOps, &RssiOps::setUnits)) return op(units);
  Local().SendMsg_1int(cmd::RSSI_SET_UNITS, units);
}
void RssiSetState(int on) {
  if (auto op = InstalledOp(g_rssiOps, &RssiOps::setState)) return op(on);
  Local().SendMsg_1int(cmd::RSSI_SET_STATE, on);
}

void SetC4fskRxOps(const C4fskRxOps* ops) { g_c4fskRxOps.store(ops); }
void C4fskRxSetDemodState(int protocol, int on) {
  const C4fskRxOps* ops = g_c4fskRxOps.load();
  // Written out rather than through InstalledOp, with the same result: a null set or a null
  // operation falls back to the message.
  if (ops != nullptr && ops->setDemodState != nullptr) return ops->setDemodState(protocol, on);
  Local().SendMsg_2int(NML_C4FSK_RX_SET_DEMOD_STATE, protocol, on);
}
void C4fskRxSetPtcRate(int rate) {
  const C4fskRxOps* ops = g_c4fskRxOps.load();
  if (ops != nullptr && ops->setPtcRate != nullptr) return ops->setPtcRate(rate);
  Local().SendMsg_1int(NML_C4FSK_RX_SET_PTC_RATE, rate);
}
void C4fskRxApplyFreqCorrection() {
  const C4fskRxOps* ops = g_c4fskRxOps.load();
  if (ops != nullptr && ops->applyFreqCorrection != nullptr) return ops->applyFreqCorrection();
  // A message with no payload words.
  Local().SendMsg(NML_C4FSK_RX_APPLY_FREQ_CORRECTION);
}
void SetC4fskTxOps(const C4fskTxOps* ops) { g_c4fskTxOps.store(ops); }
void C4fskTxSetState(int type, int on) {
  if (auto op = InstalledOp(g_c4fskTxOps, &C4fskTxOps::setState)) return op(type, on);
  Local().SendMsg_2int(NML_C4FSK_TX_SET_STATE, type, on);
}
void C4fskTxSetPattern(int type, int pattern) {
  if (auto op = InstalledOp(g_c4fskTxOps, &C4fskTxOps::setPattern)) return op(type, pattern);
  Local().SendMsg_2int(NML_C4FSK_TX_SET_PATTERN, type, pattern);
}

int32_t AnalyzerSpan() { return g_analyzerSpan.load(); }
void AnalyzerSetSpan(int32_t spanHz) {
  // The span is recorded before the message goes out, so AnalyzerSpan reports the new value even
  // before the analyzer has applied it.
  g_analyzerSpan.store(spanHz);
  Local().SendMsg_1int(cmd::ANALYZER_SET_SPAN, spanHz);
}
// Only the local record changes; no message is sent, so the analyzer itself is left as it is.
void SetKnownAnalyzerSpan(int32_t spanHz) { g_analyzerSpan.store(spanHz); }

}  // namespace nml
