// The engine process: start-up, the life of the peer link, and shutdown.
#include <pthread.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "audio/afcounter.h"
#include "audio/afcounter_interp.h"
#include "audio/audio_interp.h"
#include "audio/dist_sinad_interp.h"
#include "audio/devmod_interp.h"
#include "audio/digitizer_interp.h"
#include "calibration/cal_interp.h"
#include "framework/internal_meter.h"
#include "digital/rx/record_play_manager.h"
#include "engine/command_tables.h"
#include "engine/options.h"
#include "framework/build_stamp.h"
#include "framework/d_client.h"
#include "framework/dispatcher_memory.h"
#include "framework/fpga.h"
#include "framework/log.h"
#include "framework/queue.h"
#include "framework/stat_interp.h"
#include "framework/stop_request.h"
#include "framework/thread.h"
#include "framework/trig_cals.h"
#include "hardware/parametric_master.h"
#include "hardware/ports.h"
#include "hardware/spi.h"
#include "hardware/spi_interp.h"
#include "meters/dmm_interp.h"
#include "meters/extrfpwr_interp.h"
#include "meters/extrnsrfpwr_interp.h"
#include "meters/rf_power.h"
#include "meters/rferror_interp.h"
#include "meters/rssi_interp.h"
#include "meters/rfpower_interp.h"
#include "meters/sig_strength.h"
#include "meters/sigstrength_interp.h"
#include "meters/snr_interp.h"
#include "platform/file_io.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "platform/sim/sim_bench.h"
#include "platform/sim/sim_fpga.h"
#include "rci/completion.h"
#include "rci/lua_interp.h"
#include "rci/lua_state.h"
#include "rf/freq_finder.h"
#include "rf/freq_list.h"
#include "rci/rci_server.h"
#include "rf/gen_interp.h"
#include "rf/demod_interp.h"
#include "rf/mod_interp.h"
#include "rf/upconverter.h"
#include "digital/mod/c4fsk_tx_interp.h"
#include "digital/rx/c4fsk_rx_interp.h"
#include "signaling/dcs_decode_interp.h"
#include "signaling/dcs_interp.h"
#include "signaling/dtmf_decode_interp.h"
#include "signaling/dtmf_encode_interp.h"
#include "signaling/tone_remote_decode_interp.h"
#include "signaling/tone_remote_encode_interp.h"
#include "signaling/tone_sequential_decode_interp.h"
#include "signaling/tone_sequential_encode_interp.h"
#include "signaling/two_tone_seq_decode_interp.h"
#include "signaling/two_tone_seq_encode_interp.h"
#include "rf/rec_interp.h"
#include "setup/database_interp.h"
#include "spectrum/analyzer.h"
#include "spectrum/analyzer_interp.h"
#include "spectrum/monitor/wideanalyzer.h"
#include "spectrum/monitor/wideanalyzer_interp.h"
#include "spectrum/trackgen/trackgen.h"
#include "spectrum/trackgen/trackgen_interp.h"
#include "spectrum/vswr/vswr_interp.h"
#include "setup/normalize_interp.h"
#include "setup/setup_archive.h"
#include "setup/setup_interp.h"
#include "selftest/testing_interp.h"

namespace {

FILE* g_Console = nullptr;

// The SPI devices' start-up set-up, begun once the SPI object exists and
// waited for at its own row of the late set-up.
SpiStartupConfigThread g_SpiStartupConfig;

// Labels of the creation rows whose objects are not built yet: the label is
// printed at its place and nothing is created.
void Label(const char* text) { std::puts(text); }

template <class T>
T* CreateChecked(const char* /*what*/, int line) {
  T* object = new T;
  if (object == nullptr) LogPrint(LOG_ERROR, "ASSERT err, %s:%d\n", "main", line);
  return object;
}

char EndianCharacter() {
  const char text[4] = {'l', '?', '?', 'b'};
  uint32_t word;
  std::memcpy(&word, text, 4);
  return static_cast<char>(word & 0xFF);
}

// A save cut short by a crash or a kill leaves its temporary file beside the
// table; nothing else ever removes it. Runs before anything saves.
void RemoveStaleSaves() {
  int removed = 0;
  for (const char* folder : {"/opt/kova/database", "/opt/kova/normalize", "/opt/kova/statistics"})
    removed += platform::RemoveStaleReplacementFiles(platform::RootPath(folder));
  if (removed > 0) std::printf("main removed %d temporary files of unfinished saves\n", removed);
}

void CreateServices() {
  Label("main 1 start Dispatcher_Memory");
  g_DispatcherMemory = CreateChecked<DISPATCHER_MEMORY>("DISPATCHER_MEMORY", __LINE__);
  Label("main 2 start dispatcher");
  g_Dispatcher = CreateChecked<D_CLIENT>("D_CLIENT", __LINE__);
  Label("main 3 start SpiInterp");
  g_SpiInterp = CreateChecked<SPI_INTERP>("SPI_INTERP", __LINE__);
  // Its relay pulses wait through the creation of the services below; no
  // other start-up step writes the SPI devices before its row.
  if (SPI* spi = g_Spi.load()) g_SpiStartupConfig.Start(*spi);
  Label("main 4 start setupInterp");
  g_SetupInterp = CreateChecked<setup_interp>("setup_interp", __LINE__);
  Label("main 5 start luaInterp");
  g_LuaInterp = CreateChecked<lua_interp>("lua_interp", __LINE__);
  Label("main 6 start databaseInterp");
  g_DatabaseInterp = CreateChecked<DATABASE_INTERP>("DATABASE_INTERP", __LINE__);
  Label("main 7 start Parametric_Master");
  g_ParametricMaster = CreateChecked<PARAMETRIC_MASTER>("PARAMETRIC_MASTER", __LINE__);
  Label("main 8 start AudioInterp");
  g_AudioInterp = CreateChecked<AUDIO_INTERP>("AUDIO_INTERP", __LINE__);
  Label("main 9 start RecInterp");
  g_RecInterp = CreateChecked<REC_INTERP>("REC_INTERP", __LINE__);
  Label("main 10 start Ports");
  g_Ports = CreateChecked<PORTS>("PORTS", __LINE__);
  Label("main 11 start GenInterp");
  g_GenInterp = CreateChecked<GEN_INTERP>("GEN_INTERP", __LINE__);
  Label("main 12 start ModInterp");
  g_ModInterp = CreateChecked<MOD_INTERP>("MOD_INTERP", __LINE__);
  Label("main 13 start VswrInterp");
  g_VswrInterp = CreateChecked<VSWR_INTERP>("VSWR_INTERP", __LINE__);
  Label("main 14 start RssiInterp");
  g_RssiInterp = CreateChecked<RSSI_INTERP>("RSSI_INTERP", __LINE__);
  // The modulation meter comes before the demodulator, which checks for it
  // and hands it the full-scale factor of every demodulation type.
  Label("main 16 start DevmodInterp");
  g_DevModInterp = CreateChecked<DEV_MOD_INTERP>("DEV_MOD_INTERP", __LINE__);
  Label("main 15 start demodInterp");
  g_DemodInterp = CreateChecked<demod_interp>("demod_interp", __LINE__);
  Label("main 17 start RfErrInterp");
  g_RferrorInterp = CreateChecked<RFERROR_INTERP>("RFERROR_INTERP", __LINE__);
  Label("main 18 start c4fskRxInterp");
  uint32_t version = GetFpgaSystemVer();
  std::printf("fpga_system_ver is : %x\n", version);
  if (version == fpga_reg::kSystemStandard) {
    Label("Inside Standard system");
    g_RecordPlayManager = new RecordPlayManager;
    g_RecordPlayManager->loadAllBuffers();
  } else {
    Label("Inside PTC system");
  }
  g_C4fskRxInterp = CreateChecked<C4FSK_RX_INTERP>("C4FSK_RX_INTERP", __LINE__);
  Label("main 19 start c4fskTxInterp");
  g_C4fskTxInterp = CreateChecked<C4FSK_TX_INTERP>("C4FSK_TX_INTERP", __LINE__);
  Label("main 20 start DistSinadInterp");
  g_DistSinadInterp = CreateChecked<DIST_SINAD_INTERP>("DIST_SINAD_INTERP", __LINE__);
  Label("main 21 start Rfpowinterp");
  g_RfpowerInterp = CreateChecked<RFPOWER_INTERP>("RFPOWER_INTERP", __LINE__);
  Label("main 21b start Extrfpwrinterp");
  g_ExtrfpwrInterp = CreateChecked<EXTRFPWR_INTERP>("EXTRFPWR_INTERP", __LINE__);
  Label("main 21b2 start Extrnsrfpwrinterp");
  g_ExtrnsrfpwrInterp = CreateChecked<EXTRNSRFPWR_INTERP>("EXTRNSRFPWR_INTERP", __LINE__);
  Label("main 21c start DMMinterp");
  g_DmmInterp = CreateChecked<DMM_INTERP>("DMM_INTERP", __LINE__);
  Label("main 21c2 start SNRinterp");
  g_SnrInterp = CreateChecked<SNR_INTERP>("SNR_INTERP", __LINE__);
  Label("main 21d start FREQLISTinterp");
  g_FreqlistInterp = CreateChecked<FREQLIST_INTERP>("FREQLIST_INTERP", __LINE__);
  Label("main 22 start Testinterp");
  g_TestingInterp = CreateChecked<Testing_interp>("Testing_interp", __LINE__);
  Label("main 23 start Cal_Interp");
  g_CalInterp = CreateChecked<CAL_INTERP>("CAL_INTERP", __LINE__);
  Label("main 24 start NormalizeInterp");
  g_NormalizeInterp = CreateChecked<NORMALIZE_INTERP>("NORMALIZE_INTERP", __LINE__);
  Label("main 25 start Afcounter_interp");
  g_AfcounterInterp = CreateChecked<AFCOUNTER_INTERP>("AFCOUNTER_INTERP", __LINE__);
  Label("main 26 start Analyzer_interp");
  g_AnalyzerInterp = CreateChecked<ANALYZER_INTERP>("ANALYZER_INTERP", __LINE__);
  Label("main 27 start Freqfind_interp");
  g_FreqfindInterp = CreateChecked<FREQFIND_INTERP>("FREQFIND_INTERP", __LINE__);
  Label("main 28 start TrackGen_interp");
  g_TrackgenInterp = CreateChecked<TRACKGEN_INTERP>("TRACKGEN_INTERP", __LINE__);
  Label("main 28b start WideAnalyzer_interp");
  g_WideAnalyzerInterp = CreateChecked<WIDEANALYZER_INTERP>("WIDEANALYZER_INTERP", __LINE__);
  Label("main 28c start SigStrength_interp");
  g_SigStrengthInterp = CreateChecked<SIGSTRENGTH_INTERP>("SIGSTRENGTH_INTERP", __LINE__);
  Label("main 29 start statInterp");
  g_StatInterp = CreateChecked<stat_interp>("stat_interp", __LINE__);
  Label("main 30 start dcsInterp");
  g_DcsInterp = CreateChecked<dcs_interp>("dcs_interp", __LINE__);
  Label("main 31 start dcsDecodeInterp");
  g_DcsDecodeInterp = CreateChecked<dcs_decode_interp>("dcs_decode_interp", __LINE__);
  Label("main 33 start DigitizerInterp");
  g_DigitizerInterp = CreateChecked<DIGITIZER_INTERP>("DIGITIZER_INTERP", __LINE__);
  Label("main 34 start DtmfEncodeInterp");
  g_DtmfEncodeInterp = CreateChecked<dtmf_encode_interp>("dtmf_encode_interp", __LINE__);
  Label("main 35 start DtmfDecodeInterp");
  g_DtmfDecodeInterp = CreateChecked<dtmf_decode_interp>("dtmf_decode_interp", __LINE__);
  Label("main 36 start twoToneSeqEncodeInterp");
  g_TwoToneSeqEncodeInterp = CreateChecked<two_tone_seq_encode_interp>("two_tone_seq_encode_interp", __LINE__);
  Label("main 37 start twoToneSeqDecodeInterp toneRemoteEncodeInterp");
  g_TwoToneSeqDecodeInterp = CreateChecked<two_tone_seq_decode_interp>("two_tone_seq_decode_interp", __LINE__);
  g_ToneRemoteEncodeInterp = CreateChecked<tone_remote_encode_interp>("tone_remote_encode_interp", __LINE__);
  Label("main 38 start toneRemoteDecodeInterp toneSequentialEncodeInterp toneSequentialDecodeInterp");
  g_ToneRemoteDecodeInterp = CreateChecked<tone_remote_decode_interp>("tone_remote_decode_interp", __LINE__);
  g_ToneSequentialEncodeInterp =
      CreateChecked<tone_sequential_encode_interp>("tone_sequential_encode_interp", __LINE__);
  g_ToneSequentialDecodeInterp =
      CreateChecked<tone_sequential_decode_interp>("tone_sequential_decode_interp", __LINE__);
}

void LateSetUp() {
  Label("main 39 socket_connect");
  if (g_Dispatcher != nullptr) g_Dispatcher->socket_connect();
  Label("main 40 FPGA_late_init");
  FPGA_late_init();
  Label("main 41 SPI config");
  g_SpiStartupConfig.Wait();
  // The RF control word starts with the receiver on ANT and the generator's
  // switches on no port the generator knows, while both report port 0 (T/R)
  // from the start: the switches take the reported ports before anything
  // is measured. (The relays are already at rest from the set-up above.)
  if (g_Ports != nullptr) {
    g_Ports->SetGenPort(g_Ports->GenPort());
    g_Ports->SetRecPort(static_cast<int>(g_Ports->RecPort()));
  }
  Label("main 39 rfpower config");
  if (RFPOWER* rfpower = g_Rfpower.load()) rfpower->SetUnits(1);
  Label("main 40 Analyzer config");
  if (ANALYZER* analyzer = g_Analyzer.load()) analyzer->InitHardware();
  Label("main 41 TrackGen config");
  if (TRACKGEN* trackgen = g_Trackgen.load()) trackgen->InitHardware();
  Label("main 41b WideAnalyzer config");
  if (WIDEANALYZER* monitor = g_WideAnalyzer.load()) monitor->InitHardware();
  Label("main 42 Afcounter config");
  if (AFCOUNTER* afctr = g_Afcounter.load()) afctr->InitHardware();
  Label("main 42b SigStrength config");
  if (SIGSTRENGTH* sigstr = g_SigStrength.load()) sigstr->InitHardware();
  Label("main 43 Dcs config");
  if (UPCONVERTER* up = g_Upconverter.load()) up->ConfigDcs();
  Label("main 44 Dtmf config");
  Label("main 45 start calibration load");
  if (g_TrigCals != nullptr) g_TrigCals->SetRunState(1);
  Label("main 46 start rci_init");
  rci_init();
  Label("main 47 done rci_init");
}

// Every service stops first (each unsubscribes and stops its threads while
// the bus, the pool and the gates still exist), then the bus client, the
// pool, and the run gates last.
void Shutdown() {
  // Waits that look at the request end now; nothing more comes from the peer.
  RequestStop();
  if (g_Dispatcher != nullptr) g_Dispatcher->EndReceive();
  // The bench feeds FIFOs and raises events: it stops before the services and the SPI model go.
  platform::StopVirtualBench();
  // The SPI's scheduled functions post readings and send the temperature to
  // services that are about to go; with them gone those messages would find
  // no subscriber.
  if (SPI* spi = g_Spi.load()) spi->StopFctnList();
  rci_shutdown();
  delete g_CalInterp;  // its steps drive the generator and the other services
  g_CalInterp = nullptr;
  delete g_TestingInterp;  // its tests drive the other services too
  g_TestingInterp = nullptr;
  delete g_DcsDecodeInterp;
  g_DcsDecodeInterp = nullptr;
  delete g_DtmfDecodeInterp;
  g_DtmfDecodeInterp = nullptr;
  delete g_TwoToneSeqDecodeInterp;
  g_TwoToneSeqDecodeInterp = nullptr;
  delete g_ToneRemoteDecodeInterp;
  g_ToneRemoteDecodeInterp = nullptr;
  delete g_ToneSequentialDecodeInterp;
  g_ToneSequentialDecodeInterp = nullptr;
  delete g_DigitizerInterp;
  g_DigitizerInterp = nullptr;
  delete g_FreqfindInterp;
  g_FreqfindInterp = nullptr;
  delete g_WideAnalyzerInterp;  // its sweep thread stops first
  g_WideAnalyzerInterp = nullptr;
  delete g_TrackgenInterp;
  g_TrackgenInterp = nullptr;
  delete g_VswrInterp;  // its sweep thread tunes the generator
  g_VswrInterp = nullptr;
  delete g_AnalyzerInterp;
  g_AnalyzerInterp = nullptr;
  delete g_GenInterp;
  g_GenInterp = nullptr;
  delete g_AfcounterInterp;
  g_AfcounterInterp = nullptr;
  delete g_NormalizeInterp;
  g_NormalizeInterp = nullptr;
  delete g_FreqlistInterp;
  g_FreqlistInterp = nullptr;
  delete g_SnrInterp;
  g_SnrInterp = nullptr;
  delete g_DmmInterp;
  g_DmmInterp = nullptr;
  delete g_ExtrnsrfpwrInterp;
  g_ExtrnsrfpwrInterp = nullptr;
  delete g_ExtrfpwrInterp;
  g_ExtrfpwrInterp = nullptr;
  delete g_SigStrengthInterp;
  g_SigStrengthInterp = nullptr;
  delete g_RfpowerInterp;
  g_RfpowerInterp = nullptr;
  delete g_DistSinadInterp;
  g_DistSinadInterp = nullptr;
  delete g_RferrorInterp;
  g_RferrorInterp = nullptr;
  delete g_C4fskRxInterp;
  g_C4fskRxInterp = nullptr;
  delete g_C4fskTxInterp;  // and its front end
  g_C4fskTxInterp = nullptr;
  // After the digital receive and transmit services, which use it.
  delete g_RecordPlayManager;
  g_RecordPlayManager = nullptr;
  delete g_DevModInterp;
  g_DevModInterp = nullptr;
  delete g_DemodInterp;
  g_DemodInterp = nullptr;
  delete g_RssiInterp;  // after the demodulator, which detaches its channel
  g_RssiInterp = nullptr;
  delete g_DtmfEncodeInterp;
  g_DtmfEncodeInterp = nullptr;
  delete g_TwoToneSeqEncodeInterp;
  g_TwoToneSeqEncodeInterp = nullptr;
  delete g_ToneRemoteEncodeInterp;
  g_ToneRemoteEncodeInterp = nullptr;
  delete g_ToneSequentialEncodeInterp;
  g_ToneSequentialEncodeInterp = nullptr;
  delete g_ModInterp;
  g_ModInterp = nullptr;
  delete g_RecInterp;
  g_RecInterp = nullptr;
  delete g_AudioInterp;
  g_AudioInterp = nullptr;
  delete g_StatInterp;
  g_StatInterp = nullptr;
  if (g_DcsInterp != nullptr) g_DcsInterp->Shutdown();  // lives until the process ends
  delete g_SetupInterp;
  g_SetupInterp = nullptr;
  delete g_DatabaseInterp;
  g_DatabaseInterp = nullptr;
  delete g_LuaInterp;
  g_LuaInterp = nullptr;
  // After every thread that runs RCI commands, which call the SPI object directly.
  delete g_SpiInterp;
  g_SpiInterp = nullptr;
  delete g_ParametricMaster;
  g_ParametricMaster = nullptr;
  delete g_Dispatcher;
  g_Dispatcher = nullptr;
  delete g_DispatcherMemory;
  g_DispatcherMemory = nullptr;
  DestroyThreadControl();
}

}  // namespace

int main(int argc, char** argv) {
  EngineOptions options;
  int parsed = ParseEngineOptions(argc, argv, &options);
  if (parsed != 0) return parsed;
  if (options.help) {
    PrintEngineUsage();
    return 0;
  }
  platform::InitProcess();
  platform::PrepareRootFolders();
  // Before any thread exists: SIGINT and SIGTERM ask for the orderly stop.
  if (platform::WatchStopSignals([](int) { RequestStop(); }) != 0)
    std::fprintf(stderr, "kova-engine: SIGINT and SIGTERM cannot be watched; they end the process at once\n");
  InstallEngineCommandTables();
  TRIG_CALS::SetAnswerTimeoutMs(options.calLoadTimeoutMs);
  SetNeedSemTimeoutMs(options.completionTimeoutMs);
  SetReferenceReadingTimeoutMs(options.calReadingTimeoutMs);
  SetImportSizeLimit(static_cast<uint64_t>(options.importLimitMb) << 20);
  SetLuaMemoryLimit(static_cast<size_t>(options.luaMemoryMb) << 20);

  if (platform::EnableRealtime(kPriorityService) != 0) {
    std::perror("error setting priority\n");
    return -1;
  }
  Label("Inside main ----- ");
  InitThreadControl();
  if (FPGA_init() != 0) {
    std::fprintf(stderr, "kova-engine: the FPGA register window cannot be opened; stopping\n");
    return 1;
  }
  RemoveStaleSaves();
  if (platform::SimFpga* sim = platform::CurrentSimFpga()) {
    for (const auto& [address, value] : options.simPresets) sim->Preset(address, value);
    platform::StartVirtualBench(options.simScene);
  }
  g_Console = OpenConsole();
  std::printf("main %s, %s\n", kBuildDate, kBuildTime);
  std::printf("Endian test: %c\n", EndianCharacter());

  CreateServices();
  LateSetUp();

  // Until the peer link ends or a signal asks for the stop.
  if (g_Dispatcher != nullptr) {
    g_Dispatcher->WaitForStop();
  } else {
    while (!WaitStopFor(60000)) {
    }
  }
  Shutdown();
  Label("main returning");
  return StopExitStatus();  // 0, or what a script's os.exit asked for
}
