/*
 * Builds and drives the FPGA demodulator chain. The constructor wires nine nodes into one route,
 * grabs the audio and data FIFO-read captures and hands channel 0 to the RSSI meter. Config216
 * takes a type from the table and pushes its scales to the neighbour hooks. It then programs both
 * down-converter channels, or, while the digital receiver holds the program, marks the load as
 * owed for LoadDeferredType to finish. SetDemodState switches the captures and consumers on or off
 * under demod_mutex, taking the burst path for types 27..30. Getters read atomics, and tuneMutex_
 * orders IF writes against type loads.
 */
#include "rf/demod.h"

#include "framework/command_codes.h"
#include "framework/dispatcher_tool.h"
#include "framework/fpga.h"
#include "framework/log.h"
#include "framework/message.h"
#include "hardware/filter_defs.h"
#include "hardware/parametric_master.h"
#include "hardware/source_ids.h"
#include "hardware/tdm_dwn_cnvtr.h"
#include "hardware/tdm_fifo_read.h"
#include "hardware/tdm_filter.h"
#include "hardware/tdm_route.h"
#include "platform/sleeper.h"
#include "rf/demod_neighbours.h"

// Stored by the demodulator service when it creates the worker and swapped back to null when it
// deletes it.
std::atomic<DEMOD*> g_Demod{nullptr};
std::mutex demod_mutex;

namespace demod {

namespace {
constexpr float kSpeakerNarrow = 11468.0f;
constexpr float kSpeakerAm = 16384.0f;
// Scale of each type 0..8, indexed by the type.
constexpr float kFmScales[9] = {12.5f, 16.68f, 20.0f, 25.0f, 33.32f, 66.68f, 80.0f, 250.0f, 800.0f};
constexpr float kWideScale = 1090.0f;

// Filled at compile time. Types 0..8 are group 1 with a flat input and an index equal to the type.
// Types 9..17 are group 2 with the gain input and index type-9, except that 17 gets 7 instead of
// 8. Types 27..30 are group 2 with a flat input and index 7. Types 18..26 stay unaccepted, so
// FindType refuses them, kTypeNone (20) included.
struct TypeTable {
  TypeInfo rows[31];
  bool accepted[31];
  constexpr TypeTable() : rows{}, accepted{} {
    for (int t = 0; t <= 8; ++t) {
      rows[t] = {kFmScales[t], kSpeakerNarrow, false, t, 1};
      accepted[t] = true;
    }
    for (int t = 9; t <= 17; ++t) {
      rows[t] = {kWideScale, kSpeakerAm, true, t == 17 ? 7 : t - 9, 2};
      accepted[t] = true;
    }
    for (int t = 27; t <= 30; ++t) {
      rows[t] = {kWideScale, kSpeakerNarrow, false, 7, 2};
      accepted[t] = true;
    }
  }
};
constexpr TypeTable kTypes;

// AF bandwidth indices that load the FilterDef of the same id.
constexpr int32_t kSameIdIndices[] = {0, 1, 2, 3, 4, 5, 6, 7, 10, 19, 24, 26, 27, 28, 29};
}  // namespace

// Example: type -1 becomes 0xFFFFFFFF, which is above 30, so the result is null. Type 20 is in
// range but not accepted, so it is null too. Type 12 gives the row with index 3, group 2 and
// gainInput set.
const TypeInfo* FindType(int32_t type) {
  // Compared unsigned: a negative type is above 30.
  const uint32_t t = static_cast<uint32_t>(type);
  if (t > 30 || !kTypes.accepted[t]) return nullptr;
  return &kTypes.rows[t];
}

// Both outputs are always written. Index 8 gives AF record 2 and index 9 gives AF record 3, each
// with HPFilter record 7. An index in kSameIdIndices gives its own id with a flat HPFilter.
// Anything else, e.g. 11, gives both flat and returns false.
bool AfBwFilters(int32_t index, const FilterDef** af, const FilterDef** hp) {
  const FilterDef* flat = FindFilterDef(0);
  *hp = flat;
  if (index == 8 || index == 9) {
    *af = FindFilterDef(index == 8 ? 2 : 3);
    *hp = FindFilterDef(7);
    return true;
  }
  for (int32_t i : kSameIdIndices) {
    if (i == index) {
      *af = FindFilterDef(static_cast<uint32_t>(index));  // 19: the writable record
      return true;
    }
  }
  *af = flat;
  return false;
}

}  // namespace demod

using namespace demod;

namespace {
DISPATCHERTOOL Local() { return DISPATCHERTOOL(DEST_LOCAL); }
}  // namespace

DEMOD::DEMOD() {
  route_ = new TDM_ROUTE;
  // Channel 0 is created but not connected in the route: only channel 1 feeds the input filter,
  // and channel 0 goes to the RSSI meter below.
  ch0_ = route_->ManageSet<TDM_DWN_CNVTR_DEF>(0u, 28);
  ch1_ = route_->ManageSet<TDM_DWN_CNVTR_DEF>(1u, 27);
  inputFilter_ = route_->ManageSet<TDM_FILTER_DEF>();
  dataFilter1_ = route_->ManageSet<TDM_FILTER_DEF>();
  afFilter_ = route_->ManageSet<TDM_FILTER_DEF>();
  hpFilter_ = route_->ManageSet<TDM_FILTER_DEF>();
  dataFilter2_ = route_->ManageSet<TDM_FILTER_DEF>();
  audioFifo_ = route_->ManageSet<TDM_FIFO_READ_DEF>();
  dataFifo_ = route_->ManageSet<TDM_FIFO_READ_DEF>();

  // The chain splits at the input filter. AF then HPFilter lead to the audio FIFO-read, and data
  // filters 1 then 2 lead to the data FIFO-read.
  route_->Connect(ch1_, inputFilter_);
  route_->Connect(inputFilter_, afFilter_);
  route_->Connect(inputFilter_, dataFilter1_);
  route_->Connect(dataFilter1_, dataFilter2_);
  route_->Connect(dataFilter2_, dataFifo_);
  route_->Connect(afFilter_, hpFilter_);
  route_->Connect(hpFilter_, audioFifo_);

  RssiSetDownConverter(ch0_);

  const FilterDef* flat = FindFilterDef(0);
  Load(inputFilter_, flat);
  Load(afFilter_, flat);
  Load(hpFilter_, flat);
  Load(dataFilter1_, &FilterDef25Unit());
  Load(dataFilter2_, FindFilterDef(1));

  // The captures are grabbed only when the parametric master exists; otherwise tdmId_ and
  // tdmIdData_ stay null.
  if (PARAMETRIC_MASTER* pm = g_ParametricMaster) {
    if (audioFifo_ != nullptr) tdmId_ = pm->Grabe(audioFifo_);
    if (dataFifo_ != nullptr) tdmIdData_ = pm->Grabe(dataFifo_);
  }
  dataBlockWords_ = kDataBlockWords;
  hpFilterId_ = AnnounceTdmSource(hpFilter_);

  // These checks run after all the setup and require the RSSI meter, the modulation-meter hook,
  // the parametric master and all nine nodes.
  if (!RssiPresent()) ASSERT_ERR("DEMOD");
  if (!DevModPresent()) ASSERT_ERR("DEMOD");
  if (g_ParametricMaster == nullptr) ASSERT_ERR("DEMOD");
  for (const void* node : {static_cast<const void*>(ch0_), static_cast<const void*>(ch1_),
                           static_cast<const void*>(inputFilter_), static_cast<const void*>(dataFilter1_),
                           static_cast<const void*>(afFilter_), static_cast<const void*>(hpFilter_),
                           static_cast<const void*>(dataFilter2_), static_cast<const void*>(audioFifo_),
                           static_cast<const void*>(dataFifo_)})
    if (node == nullptr) ASSERT_ERR("DEMOD");
}

// Teardown runs in reverse. The route is disabled first, and the captures are released before
// their FIFO-read nodes are deleted. The RSSI meter is detached from channel 0 before that channel
// is deleted.
DEMOD::~DEMOD() {
  route_->Disable();
  if (PARAMETRIC_MASTER* pm = g_ParametricMaster) {
    if (tdmIdData_ != nullptr) pm->Release(tdmIdData_);
    if (tdmId_ != nullptr) pm->Release(tdmId_);
  }
  RssiSetDownConverter(nullptr);
  for (TDM_RESOURCES_DEF* node :
       {static_cast<TDM_RESOURCES_DEF*>(ch0_), static_cast<TDM_RESOURCES_DEF*>(ch1_),
        static_cast<TDM_RESOURCES_DEF*>(inputFilter_), static_cast<TDM_RESOURCES_DEF*>(dataFilter1_),
        static_cast<TDM_RESOURCES_DEF*>(afFilter_), static_cast<TDM_RESOURCES_DEF*>(hpFilter_),
        static_cast<TDM_RESOURCES_DEF*>(dataFilter2_), static_cast<TDM_RESOURCES_DEF*>(dataFifo_),
        static_cast<TDM_RESOURCES_DEF*>(audioFifo_)})
    if (node != nullptr) route_->RemoveAndDelete(node);
  delete route_;
}

void DEMOD::Load(TDM_FILTER_DEF* filter, const FilterDef* def) {
  if (filter != nullptr) filter->Definition(def);
}

uint32_t DEMOD::AudioCaptureId() const { return CaptureSourceId(tdmId_); }
uint32_t DEMOD::DataCaptureId() const { return CaptureSourceId(tdmIdData_); }

// A demodulator that is on is switched off first, so a refused type returns -2 with the
// demodulator off and no scale or filter changed. Otherwise the scales go out, the type is
// remembered for its group, the speaker gets 5000, and the input filter gets the gain record or
// flat. Example: type 12 is in group 2, so lastGroup2_ becomes 12 and the input filter gets
// FilterDef25Gain.
int DEMOD::Config216(int32_t type) {
  const bool wasOn = state_.load() != 0;
  if (wasOn) SetDemodState(0);
  const TypeInfo* info = FindType(type);
  if (info == nullptr) {
    ERR_PRINT("DEMOD::Config216 unknown demod %d\n", type);
    return -2;
  }
  DevModSetDemodScale(info->scale);
  DigitizerSetDemodScale(info->scale);
  (info->group == 1 ? lastGroup1_ : lastGroup2_).store(type);
  demodType_.store(type);
  SpeakerSetDemodScale(info->speakerScale);
  SpeakerVolume(5000);
  Load(inputFilter_, info->gainInput ? &FilterDef25Gain() : FindFilterDef(0));
  {
    // The held check and the load both happen under one lock of ProgramMutex, the same lock
    // LoadDeferredType takes.
    std::lock_guard<std::mutex> program(TDM_DWN_CNVTR_DEF::ProgramMutex());
    if (TDM_DWN_CNVTR_DEF::ProgramHeld()) {
      // The running digital receiver would lose its program: the type loads
      // when the receiver lets the converter go.
      loadOwed_.store(true);
      TRACE_PRINT("DEMOD::Config216 %d waits for the digital receiver to release the down-converter\n", type);
    } else {
      loadOwed_.store(false);
      LoadConverter(type);
    }
  }
  // Switching back on happens after the load, and it reads the new demodType_ to choose between
  // normal and burst switch-on.
  if (wasOn) SetDemodState(1);
  DISPATCHERTOOL(DEST_PEER).SendMsg(cmd::DEMOD_FPGA_REPLY);
  return 0;
}

// Both callers hold ProgramMutex. Channel 0 gets the global setup once, then each channel gets its
// instruction, channel setup, coefficients and load. Last, the stored IF is written back to
// channel 0, and the value the channel took is stored. With either channel missing, only the RSSI
// meter is told.
void DEMOD::LoadConverter(int32_t type) {
  if (ch0_ != nullptr && ch1_ != nullptr) {
    // The load puts the type's own mixing frequency on channel 0 and the IF
    // goes back on after it: a receiver tuning (its own thread) waits, so that
    // its IF is neither overwritten by the load nor lost to the stored one.
    std::lock_guard<std::mutex> tuning(tuneMutex_);
    ch0_->ChannelStrobe();
    ch0_->GlobalSetup(type);
    ch0_->GlobalLoad();
    for (TDM_DWN_CNVTR_DEF* ch : {ch0_, ch1_}) {
      ch->Instruction(type);
      ch->ChannelSetup(type);
      ch->CoefficientSetup(type);
      ch->ChannelLoad();
    }
    ifFreq_.store(ch0_->SetIfFreq(ifFreq_.load()));
  }
  RssiSetConfig216(type);
}

void DEMOD::LoadDeferredType() {
  std::lock_guard<std::mutex> program(TDM_DWN_CNVTR_DEF::ProgramMutex());
  // While the program is still held, the || stops before the exchange, so loadOwed_ stays set for
  // a later call. Otherwise the exchange clears it and only the latest type is loaded: if 3 and
  // then 12 were taken meanwhile, only 12 is loaded.
  if (TDM_DWN_CNVTR_DEF::ProgramHeld() || !loadOwed_.exchange(false)) return;
  const int32_t type = demodType_.load();
  if (FindType(type) != nullptr) LoadConverter(type);
}

int DEMOD::Config216Notify(int32_t type) {
  if (Config216(type) != 0) return -1;
  // Config216 returned 0, so FindType finds the row here. Example: type 17 sends {17, 7}.
  DISPATCHERTOOL(DEST_BOTH).SendMsg_2int(cmd::DEMOD_TYPE, type, FindType(type)->index);
  return type;
}

// A non-zero group picks the group-1 type, which is 5 until a group-1 type loads. A zero group
// picks the group-2 type, which is 13 until then.
void DEMOD::RestoreDemodType(int32_t group) { Config216Notify(group != 0 ? lastGroup1_.load() : lastGroup2_.load()); }

void DEMOD::SetDemodState(int32_t on) {
  const int32_t want = on != 0 ? 1 : 0;
  // The unchanged test reads state_ before locking. The switch and the store then run under
  // demod_mutex, so state_ shows 1 only after the consumers have their sources.
  if (want == state_.load()) return;
  TRACE_PRINT("SetDemodState demod_mutex lock ");
  std::lock_guard<std::mutex> hold(demod_mutex);
  if (want == 0) {
    SwitchOff();
  } else {
    const int32_t type = demodType_.load();
    if (type >= 27 && type <= 30)
      SwitchOnBurst();
    else
      SwitchOn();
  }
  state_.store(want);
  TRACE_PRINT("SetDemodState demod_mutex unlock ");
}

// Consumers are told first: the one-word codes get 0 and the block codes get {0, 1}. Then both
// captures and the route are disabled, followed by a one-second wait while the caller still holds
// demod_mutex.
void DEMOD::SwitchOff() {
  for (uint32_t code : kCaptureConsumers) Local().SendMsg_1int(code, 0);
  for (uint32_t code : kBlockConsumersOff) Local().SendMsg_2uint(code, 0, kDemodSourceNumber);
  if (PARAMETRIC_MASTER* pm = g_ParametricMaster) {
    pm->Disable(tdmId_);
    pm->Disable(tdmIdData_);
  }
  route_->Disable();
  platform::SleepMicros(kSwitchOffWaitMicros);
}

// The AF, HPFilter and input filters go back to flat, which overrides the AF bandwidth and gain
// input. Only the audio capture runs, with dataBlockWords_ (1860) words per block, and the data
// capture stays disabled.
void DEMOD::SwitchOnBurst() {
  Local().SendMsg_1int(SIGSTRENGTH_CAPTURE, static_cast<int32_t>(AudioCaptureId()));
  const FilterDef* flat = FindFilterDef(0);
  Load(afFilter_, flat);
  Load(hpFilter_, flat);
  Load(inputFilter_, flat);
  route_->Enable();
  if (PARAMETRIC_MASTER* pm = g_ParametricMaster) {
    int err = pm->Enable(tdmId_, dataBlockWords_);
    if (err < 0) ERR_PRINT("DEMOD::SetDemodState TDM_id err %d\n", err);
  }
}

// Every capture consumer except kDataCaptureConsumer gets the audio capture, and that one gets the
// data capture. Both captures are enabled (data 1860, audio 2048 words per block) before the block
// consumers get {HPFilter id, 1}.
void DEMOD::SwitchOn() {
  const uint32_t audio = AudioCaptureId();
  for (uint32_t code : kCaptureConsumers)
    if (code != kDataCaptureConsumer) Local().SendMsg_1int(code, static_cast<int32_t>(audio));
  Local().SendMsg_1int(kDataCaptureConsumer, static_cast<int32_t>(DataCaptureId()));
  route_->Enable();
  if (PARAMETRIC_MASTER* pm = g_ParametricMaster) {
    int err = pm->Enable(tdmIdData_, dataBlockWords_);
    if (err < 0) ERR_PRINT("DEMOD::SetDemodState TDM_id_data err %d\n", err);
    err = pm->Enable(tdmId_, kAudioBlockWords);
    if (err < 0) ERR_PRINT("DEMOD::SetDemodState TDM_id err %d\n", err);
  }
  for (uint32_t code : kBlockConsumersOn) Local().SendMsg_2uint(code, hpFilterId_, kDemodSourceNumber);
}

void DEMOD::SetDemodStateNotify(int32_t on) {
  const int32_t state = on != 0 ? 1 : 0;
  SetDemodState(state);
  DISPATCHERTOOL(DEST_PEER).SendMsg_1int(cmd::DEMOD_SET_DEMOD_STATE_04, state);
}

// HPFilter goes flat before the AF filter loads and gets a record of its own only for indices 8
// and 9, so a high-pass left from 8 or 9 is cleared. Example: index 11 stores 0 and loads both
// flat, while index 9 loads records 3 and 7 and returns 9.
int DEMOD::SetAfBw(int32_t index) {
  const FilterDef* af = nullptr;
  const FilterDef* hp = nullptr;
  const int32_t stored = AfBwFilters(index, &af, &hp) ? index : 0;
  audioFilter_.store(stored);
  Load(hpFilter_, FindFilterDef(0));
  Load(afFilter_, af);
  if (hp != FindFilterDef(0)) Load(hpFilter_, hp);
  return stored;
}

void DEMOD::SetAfBwNotify(int32_t index) {
  const int stored = SetAfBw(index);
  DISPATCHERTOOL(DEST_PEER).SendMsg_1int(DEMOD_AFBW_ECHO, stored);
}

void DEMOD::SetDcPwr(int32_t on) {
  const int v = on != 0 ? 1 : 0;
  // Both DC power bits get the same 0 or 1 before the value is stored.
  SetDcPowerBit(v);
  SetDcPowerBitN(v);
  dcPower_.store(v);
}

float DEMOD::SetIfFreq(double mhz) {
  // Without channel 0 nothing is written and the last stored IF is returned. Otherwise the stored
  // value is the one the channel reports using, not the one asked for.
  if (ch0_ == nullptr) return ifFreq_.load();
  std::lock_guard<std::mutex> tuning(tuneMutex_);
  const float used = ch0_->SetIfFreq(mhz);
  ifFreq_.store(used);
  return used;
}

void DEMOD::Hold216(int32_t channel, int32_t state) {
  if (TDM_DWN_CNVTR_DEF* ch = Channel(channel)) ch->Hold216(state);
}

// Returns 0 for a missing channel or an unknown selector; selector 2 reads channel 0's global
// check.
int DEMOD::Check(int32_t which) {
  if (ch0_ == nullptr || ch1_ == nullptr) return 0;
  switch (which) {
    case 0: return static_cast<int>(ch0_->ChannelCheck());
    case 1: return static_cast<int>(ch1_->ChannelCheck());
    case 2: return static_cast<int>(ch0_->GlobalCheck());
    default: return 0;
  }
}

void DEMOD::Enable216() {
  if (ch0_ != nullptr) ch0_->Enable216();
}

void DEMOD::debug_route_report() {
  route_->Report();
  TRACE_PRINT("\nDEMOD::debug_route_report");
  TRACE_PRINT("\t\tTDM_id %08x\t\tTDM_id_data %08x\n", AudioCaptureId(), DataCaptureId());
  TRACE_PRINT("\t\tHPFilter %08x\tDemodType %d\n", hpFilterId_, demodType_.load());
  TRACE_PRINT("\t\tAudioFilter %08x\tState %x\n", static_cast<uint32_t>(audioFilter_.load()),
              static_cast<uint32_t>(state_.load()));
}
