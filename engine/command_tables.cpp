#include "engine/command_tables.h"

#include "audio/afcounter_interp.h"
#include "audio/audio_interp.h"
#include "audio/dist_sinad_interp.h"
#include "audio/devmod_interp.h"
#include "audio/digitizer_interp.h"
#include "calibration/cal_interp.h"
#include "digital/mod/c4fsk_tx_interp.h"
#include "hardware/hardware_rci.h"
#include "meters/dmm_interp.h"
#include "meters/extrfpwr_interp.h"
#include "meters/extrnsrfpwr_interp.h"
#include "meters/rferror_interp.h"
#include "meters/rssi_interp.h"
#include "meters/rfpower_interp.h"
#include "meters/sigstrength_interp.h"
#include "meters/snr_interp.h"
#include "rci/common_commands.h"
#include "rci/rci_registry.h"
#include "rci/screen_commands.h"
#include "rci/scripting_commands.h"
#include "rf/freq_finder.h"
#include "rf/freq_list.h"
#include "rf/gen_rci.h"
#include "rf/demod_interp.h"
#include "rf/mod_interp.h"
#include "rf/rec_rci.h"
#include "selftest/testing_interp.h"
#include "setup/identity.h"
#include "setup/normalize_rci.h"
#include "setup/setup_commands.h"
#include "signaling/dcs_decode_interp.h"
#include "spectrum/analyzer_rci.h"
#include "spectrum/monitor/wideanalyzer_interp.h"
#include "spectrum/trackgen/trackgen_interp.h"
#include "spectrum/vswr/vswr_rci.h"

void RegisterEngineCommandTables(lua_State* L) {
  // The command tables, in this fixed order (a service whose commands are not
  // built yet has no line here):
  //   the common table (:system:error?, *idn?, *rst, :lua:header);
  //   audio, upconverter, demod, rec, gen, setup (:setup: then :debug:),
  //   digitizer (:scope: then :alm:), spi, devmod, rferr, rssi, rfpow,
  //   extrfpwr, extrnsrfpwr, dmm, snr, freqlist, vswr, sinad (:sinad: then
  //   :distortion:), testing, param, c4fsk rx, c4fsk tx, normalize, afctr,
  //   sigstr, spectrummonitor, analyzer, trackgen, freqfind, calibration,
  //   signaling, dcs decode, identity, scripting; then the screen table and the
  //   system screen table.
  RegisterRciTable(L, g_CommonRciTable);
  RegisterAudioRci(L);
  RegisterUpconverterRci(L);
  RegisterDemodRci(L);
  RegisterRecRci(L);
  RegisterGenRci(L);
  RegisterSetupRci(L);
  RegisterDigitizerRci(L);
  RegisterSpiRci(L);
  RegisterDevmodRci(L);
  RegisterRferrRci(L);
  RegisterRssiRci(L);
  RegisterRfpowRci(L);
  RegisterExtrfpwrRci(L);
  RegisterExtrnsrfpwrRci(L);
  RegisterDmmRci(L);
  RegisterSnrRci(L);
  RegisterFreqlistRci(L);
  RegisterVswrRci(L);
  RegisterSinadRci(L);
  RegisterTestingRci(L);
  RegisterParamRci(L);
  RegisterC4fskTxRci(L);
  RegisterNormalizeRci(L);
  RegisterAfctrRci(L);
  RegisterSigstrRci(L);
  RegisterSpectrumMonitorRci(L);
  RegisterAnalyzerRci(L);
  RegisterTrackgenRci(L);
  RegisterFreqfindRci(L);
  RegisterCalRci(L);
  RegisterDcsDecodeRci(L);
  RegisterIdentityRci(L);
  RegisterScriptingRci(L);
  RegisterRciTable(L, ScreenRciTable);
  RegisterRciTable(L, SystemScreenRciTable);
}

void InstallEngineCommandTables() { SetCommandTableList(RegisterEngineCommandTables); }
