// The operations of other services that the normalisation procedures drive.
//
// The generator, up-converter, demodulator, RSSI meter, digital receive and
// transmit front ends and the analyzer each take these settings through their
// own setting messages (destination this processor), which their command
// threads apply with the operation named here. One function per operation
// keeps the procedures in the order and with the values they need; where a
// service's worker can be called directly, its function here becomes that
// call.
//
// The receiver and its gain control are called directly: the receiver
// service installs its operations (ReceiverOps) when it has created its
// workers and removes them before it deletes them; while none are installed
// those calls do nothing.
//
// The generator's port message (0x2002) also sets PORTS in the generator
// service, so its relays are set twice with the same value (the procedures
// call PORTS themselves first).
#pragma once

#include <cstdint>

// Codes of the neighbours' settings that have no name in the shared catalog.
constexpr uint32_t NML_GEN_SET_EXT_PAD = 0x2014;
constexpr uint32_t NML_GEN_EXT_PAD_ECHO = 0x2015;
constexpr uint32_t NML_C4FSK_RX_APPLY_FREQ_CORRECTION = 0x80103;
constexpr uint32_t NML_C4FSK_RX_SET_DEMOD_STATE = 0x80114;
constexpr uint32_t NML_C4FSK_RX_SET_PTC_RATE = 0x8017F;
constexpr uint32_t NML_C4FSK_TX_SET_STATE = 0x80202;
constexpr uint32_t NML_C4FSK_TX_SET_PATTERN = 0x80209;

// The digital protocol number of PTC.
constexpr int kNormalizePtcProtocol = 5;

namespace nml {

// GENERATOR
void GenSetLvlState(int state);
void GenSetServoRate(int sel);
void GenSetFreq(double mhz);
void GenSetPort(uint32_t port);
void GenSetExtPad(float db);
void GenSetAtten(uint16_t db);
// echo non-zero: the peer is told the level as well.
void GenSetRfLevel(float level, int echo);
void GenSetDcPwr(int on);
void GenSetAlc(int32_t code);
// The generator's operations, called directly once the generator service has
// installed them (it removes them before it deletes its worker); until then
// the settings above travel as the generator's setting messages.
struct GeneratorOps {
  void (*setLvlState)(int state);
  void (*setServoRate)(int sel);
  void (*setFreq)(double mhz);
  void (*setPort)(uint32_t port);
  void (*setExtPad)(float db);
  void (*setAtten)(uint16_t db);
  void (*setRfLevel)(float level, int echo);
  void (*setDcPwr)(int on);
  void (*setAlc)(int32_t code);
};
void SetGeneratorOps(const GeneratorOps* ops);

// RECEIVER and AGC, called directly.
struct ReceiverOps {
  void (*recSetRfAmp)(int on);
  void (*recSetPort)(uint32_t port);
  void (*recSetExtPad)(float db);
  void (*recSetFreq)(double mhz);
  void (*recSetCalState)(int state);
  void (*recSetNormalizeOffsets)(float trDb, float antDb);
  void (*recSetDcPwr)(int on);
  void (*agcSetState)(int on);
  void (*agcSetMode)(int mode);
  void (*agcSetAmpMode)(int mode);
  void (*agcSetTos)(int tosDbm);
  void (*agcRestart)();
};
// Installs the receiver's operations (null removes them).
void SetReceiverOps(const ReceiverOps* ops);

void RecSetRfAmp(int on);
void RecSetPort(uint32_t port);
void RecSetExtPad(float db);
void RecSetFreq(double mhz);
void RecSetCalState(int state);
void RecSetNormalizeOffsets(float trDb, float antDb);
void RecSetDcPwr(int on);
void AgcSetState(int on);
void AgcSetMode(int mode);  // with notification of the peer
void AgcSetAmpMode(int mode);
void AgcSetTos(int tosDbm);  // with notification of the peer
void AgcRestart();

// UPCONVERTER, called directly once the modulation service has installed its
// operations (it removes them before it deletes its worker); until then the
// settings travel as the modulation service's setting messages.
struct UpconverterOps {
  void (*setCarrierState)(int on);
  void (*setModInhibit)(int inhibit);
  void (*setType)(uint32_t type);
  void (*enable)(int on);
};
void SetUpconverterOps(const UpconverterOps* ops);
void UpSetCarrierState(int on);
void UpSetModInhibit(int inhibit);
void UpSetType(uint32_t type);
void UpEnable(int on);

// DEMOD, called directly: the demodulator service installs its operations
// while it exists; without them these calls do nothing.
struct DemodOps {
  void (*setDcPwr)(int on);
  void (*setDemodState)(int on);
  void (*config216)(int type);
};
void SetDemodOps(const DemodOps* ops);
void DemodSetDcPwr(int on);
void DemodSetDemodState(int on);
void DemodConfig216(int type);

// RSSI, called directly once the RSSI service has installed its operations
// (it removes them before it deletes its meter); until then the settings
// travel as the meter's setting messages.
struct RssiOps {
  void (*setUnits)(int units);
  void (*setState)(int on);
};
void SetRssiOps(const RssiOps* ops);
void RssiSetUnits(int units);
void RssiSetState(int on);

// C4FSK_INTERFACE (digital receive), called directly: the front end installs
// its operations while it exists; without them the calls go out as messages.
struct C4fskRxOps {
  void (*setDemodState)(int protocol, int on);
  void (*setPtcRate)(int rate);
  void (*applyFreqCorrection)();
};
void SetC4fskRxOps(const C4fskRxOps* ops);
// C4FSK_INTERFACE (digital receive) and C4FSK_MOD_INTERFACE (digital transmit)
void C4fskRxSetDemodState(int protocol, int on);
void C4fskRxSetPtcRate(int rate);
void C4fskRxApplyFreqCorrection();
// C4FSK_MOD_INTERFACE (digital transmit), called directly once the front end
// has installed its operations; without them the calls go out as the
// transmit service's messages.
struct C4fskTxOps {
  void (*setState)(int type, int on);
  void (*setPattern)(int type, int pattern);
};
void SetC4fskTxOps(const C4fskTxOps* ops);
void C4fskTxSetState(int type, int on);
void C4fskTxSetPattern(int type, int pattern);

// ANALYZER: the span it was last given through AnalyzerSetSpan (50000 Hz
// before the first), which is the analyzer's span while nothing else sets it.
int32_t AnalyzerSpan();
void AnalyzerSetSpan(int32_t spanHz);
// Sets the span known here without a message (tests, and a later reader of
// the analyzer's own span field).
void SetKnownAnalyzerSpan(int32_t spanHz);

}  // namespace nml
