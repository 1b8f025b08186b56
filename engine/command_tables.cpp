#include "engine/command_tables.h"

#include "audio/afcounter_interp.h"
#include "audio/audio_interp.h"
#include "audio/dist_sinad_interp.h"
#include "audio/devmod_interp.h"
#include "audio/digitizer_interp.h"
#include "calibration/cal_interp.h"
#include "digital/rx/c4fsk_rx_interp.h"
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
#include "signaling/signaling_rci.h"
#include "spectrum/analyzer_rci.h"
#include "spectrum/monitor/wideanalyzer_interp.h"
#include "spectrum/trackgen/trackgen_interp.h"
#include "spectrum/vswr/vswr_rci.h"

namespace {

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
const EngineCommandTable kEngineCommandTables[] = {
    {"common", [](lua_State* L) { return RegisterRciTable(L, g_CommonRciTable); }},
    {"audio", RegisterAudioRci},
    {"upconverter", RegisterUpconverterRci},
    {"demod", RegisterDemodRci},
    {"rec", RegisterRecRci},
    {"gen", RegisterGenRci},
    {"setup", RegisterSetupRci},
    {"digitizer", RegisterDigitizerRci},
    {"spi", RegisterSpiRci},
    {"devmod", RegisterDevmodRci},
    {"rferr", RegisterRferrRci},
    {"rssi", RegisterRssiRci},
    {"rfpow", RegisterRfpowRci},
    {"extrfpwr", RegisterExtrfpwrRci},
    {"extrnsrfpwr", RegisterExtrnsrfpwrRci},
    {"dmm", RegisterDmmRci},
    {"snr", RegisterSnrRci},
    {"freqlist", RegisterFreqlistRci},
    {"vswr", RegisterVswrRci},
    {"sinad", RegisterSinadRci},
    {"testing", RegisterTestingRci},
    {"param", RegisterParamRci},
    {"c4fsk rx", RegisterC4fskRxRci},
    {"c4fsk tx", RegisterC4fskTxRci},
    {"normalize", RegisterNormalizeRci},
    {"afctr", RegisterAfctrRci},
    {"sigstr", RegisterSigstrRci},
    {"spectrummonitor", RegisterSpectrumMonitorRci},
    {"analyzer", RegisterAnalyzerRci},
    {"trackgen", RegisterTrackgenRci},
    {"freqfind", RegisterFreqfindRci},
    {"calibration", RegisterCalRci},
    {"signaling", RegisterSignalingRci},
    {"dcs decode", RegisterDcsDecodeRci},
    {"identity", RegisterIdentityRci},
    {"scripting", RegisterScriptingRci},
    {"screen", [](lua_State* L) { return RegisterRciTable(L, ScreenRciTable); }},
    {"system screen", [](lua_State* L) { return RegisterRciTable(L, SystemScreenRciTable); }},
};

}  // namespace

std::span<const EngineCommandTable> EngineCommandTables() { return kEngineCommandTables; }

void RegisterEngineCommandTables(lua_State* L) {
  for (const EngineCommandTable& table : kEngineCommandTables) table.registerRows(L);
}

void InstallEngineCommandTables() { SetCommandTableList(RegisterEngineCommandTables); }
