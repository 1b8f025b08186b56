/*
 * Provides the set-up blocks that several self tests share. Each helper sends a fixed sequence of
 * codes and arguments to this processor's services through a DISPATCHERTOOL aimed at DEST_LOCAL.
 */
#include "selftest/test_setup.h"

#include "framework/command_codes.h"
#include "framework/message.h"
#include "rf/demod.h"
#include "setup/normalize.h"

namespace selftest_setup {

DISPATCHERTOOL Local() { return DISPATCHERTOOL(DEST_LOCAL); }

// The order is fixed: the two frequencies first, then four integer settings, and the -30 dBm level
// last.
void RfLoop(double mhz) {
  Local().SendMsg_1dbl(0x1001, mhz);
  Local().SendMsg_1dbl(0x2001, mhz);
  Local().SendMsg_1int(0x2002, 1);
  Local().SendMsg_1int(0x1003, 1);
  Local().SendMsg_1int(0x2005, 0);
  Local().SendMsg_1int(0x2006, 0);
  Local().SendMsg_1float(0x2003, -30.0f);
}

void ReceiverAgc() {
  Local().SendMsg_1int(0x1028, 1);
  Local().SendMsg_1int(0x1030, 0);
  Local().SendMsg_1int(0x1027, 1);
}

void AudioPair() {
  Local().SendMsg_2int(0x411, 1, 1);
  Local().SendMsg_2int(0x411, 2, 1);
  // Generator 1 gets 1000 Hz at 1.0 and generator 2 gets 1800 Hz at 0.1. The 0x418 switch is sent
  // only after both generators are configured.
  Local().SendMsg_1int_1float(0x417, 1, 1000.0f);
  Local().SendMsg_1int_1float(0x417, 2, 1800.0f);
  Local().SendMsg_1int_1float(0x412, 1, 1.0f);
  Local().SendMsg_1int_1float(0x412, 2, 0.1f);
  Local().SendMsg_1int(0x418, 1);
}

// Undoes AudioPair in reverse order: 0x418 goes off first, then generators 1 and 2.
void AudioPairTearDown() {
  Local().SendMsg_1int(0x418, 0);
  Local().SendMsg_2int(0x411, 1, 0);
  Local().SendMsg_2int(0x411, 2, 0);
}

// 0x40007 and 0x40008 always get 0, whatever the arguments are.
void ModulationSources(int type, int fgen1, int fgen2, int dcs) {
  Local().SendMsg_1int(0x40002, type);
  Local().SendMsg_2int(0x40011, 1, fgen1);
  Local().SendMsg_2int(0x40011, 2, fgen2);
  Local().SendMsg_1int(0x40007, 0);
  Local().SendMsg_1int(0x40008, 0);
  Local().SendMsg_1int(0x40009, dcs);
}

void DemodOn(int config, int type) {
  Local().SendMsg_1int(0x80005, config);
  Local().SendMsg_1int(0x80004, 1);
  Local().SendMsg_1int(0x801, type);
}

// Each of the two steps is skipped on its own when its global is null: the demodulator state is
// set directly, and state 0 is mirrored to the normalisation service.
void DemodOffWithMirror() {
  if (DEMOD* d = g_Demod.load()) d->SetDemodState(0);
  if (g_Normalize != nullptr) {
    const uint32_t off = 0;
    g_Normalize->MirrorSetting(cmd::DEMOD_SET_DEMOD_STATE_04, &off, 1);
  }
}

}  // namespace selftest_setup
