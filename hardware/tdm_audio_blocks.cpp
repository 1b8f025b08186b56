#include "hardware/tdm_audio_blocks.h"

#include <new>

#include "framework/fpga.h"
#include "framework/log.h"

namespace {
// The shared control shadows and the lock that keeps each update together with its write.
std::mutex g_adcControlMutex;
uint32_t g_adcControl = TDM_AUD_ADC_DEF::kControlStart;
std::mutex g_dacControlMutex;
uint32_t g_dacControl = TDM_AUD_DAC_DEF::kControlStart;

TDM_RESOURCE_TYPE CheckedKind(TDM_RESOURCE_TYPE kind, TDM_RESOURCE_TYPE a, TDM_RESOURCE_TYPE b,
                              const char* cls) {
  if (kind == a || kind == b) return kind;
  ASSERT_ERR(cls);
  return TDM_INVALID;  // no entry has this type: the node never holds a block
}
}  // namespace

// ---- audio ADC inputs ----

TDM_AUD_ADC_DEF::TDM_AUD_ADC_DEF(TDM_RESOURCE_TYPE kind)
    : TDM_RESOURCES_DEF(CheckedKind(kind, TDM_MIC_IN, TDM_EXT_AUDIO_IN, "TDM_AUD_ADC_DEF")) {}

uint32_t TDM_AUD_ADC_DEF::ControlShadow() {
  std::lock_guard<std::mutex> lock(g_adcControlMutex);
  return g_adcControl;
}

int TDM_AUD_ADC_DEF::ActiveHw() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!resource_) return 0;
  {
    std::lock_guard<std::mutex> shared(g_adcControlMutex);
    FpgaWrite(ControlRegister(), g_adcControl);
  }
  FpgaWrite(GainRegister(), mute_ ? 0u : gainWord_);
  return 0;
}

int TDM_AUD_ADC_DEF::InActiveHw() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (resource_) FpgaWrite(GainRegister(), 0);
  return 0;
}

int TDM_AUD_ADC_DEF::SetInputSigSlot(uint32_t) { return 0; }

void TDM_AUD_ADC_DEF::Report() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!resource_) return;
  TRACE_PRINT("\t\tCtrlAddress 0x%8x  0x%8x \n", ControlRegister(), FpgaRead(ControlRegister()));
  TRACE_PRINT("\t\tGainAddress 0x%8x  0x%8x \n", GainRegister(), FpgaRead(GainRegister()));
}

// ---- audio DAC outputs ----

TDM_AUD_DAC_DEF::TDM_AUD_DAC_DEF(TDM_RESOURCE_TYPE kind)
    : TDM_RESOURCES_DEF(CheckedKind(kind, TDM_EXT_AUDIO_OUT, TDM_SPEAKER_OUT, "TDM_AUD_DAC_DEF")) {}

uint32_t TDM_AUD_DAC_DEF::ControlShadow() {
  std::lock_guard<std::mutex> lock(g_dacControlMutex);
  return g_dacControl;
}

int TDM_AUD_DAC_DEF::ActiveHw() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!resource_) return 0;
  std::lock_guard<std::mutex> shared(g_dacControlMutex);
  g_dacControl &= ~(0x1u | 0x1000u | 0x4000u | 0x8000u);
  FpgaWrite(tdm_reg::kDacControl, g_dacControl);
  return 0;
}

int TDM_AUD_DAC_DEF::InActiveHw() {
  // The register is shared: this idles the other output's fields too, until
  // the next activation of a DAC node. The shadow keeps its value.
  std::lock_guard<std::mutex> lock(mutex_);
  if (!resource_) return 0;
  std::lock_guard<std::mutex> shared(g_dacControlMutex);
  FpgaWrite(tdm_reg::kDacControl, kControlIdle);
  return 0;
}

int TDM_AUD_DAC_DEF::SetInputSigSlot(uint32_t slot) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!resource_) return -1;
  std::lock_guard<std::mutex> shared(g_dacControlMutex);
  if (resource_->Type == TDM_EXT_AUDIO_OUT) {
    g_dacControl = (g_dacControl & ~(0x3Fu << 16)) | ((slot & 0x3Fu) << 16);
  } else {
    g_dacControl = (g_dacControl & ~(0x3Fu << 24)) | ((slot & 0x3Fu) << 24);
  }
  FpgaWrite(tdm_reg::kDacControl, g_dacControl);
  return 0;
}

void TDM_AUD_DAC_DEF::Report() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!resource_) return;
  TRACE_PRINT("\t\tCtrlAddress 0x%8x  0x%8x \n", tdm_reg::kDacControl, FpgaRead(tdm_reg::kDacControl));
}

// ---- function generators ----

TDM_FGEN_DEF::TDM_FGEN_DEF() : TDM_RESOURCES_DEF(TDM_FGEN) {}

int TDM_FGEN_DEF::ActiveHw() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!resource_) return 0;
  FpgaWrite(FreqRegister(), freqWord_);
  FpgaWrite(GainRegister(), mute_ ? 0u : gainWord_);
  return 0;
}

int TDM_FGEN_DEF::InActiveHw() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (resource_) FpgaWrite(GainRegister(), 0);
  return 0;
}

int TDM_FGEN_DEF::SetInputSigSlot(uint32_t) { return 0; }

void TDM_FGEN_DEF::Report() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!resource_) return;
  TRACE_PRINT("\t\tfreq  0x%8x  0x%8x \n", FreqRegister(), FpgaRead(FreqRegister()));
  TRACE_PRINT("\t\tgain  0x%8x  0x%8x \n", GainRegister(), FpgaRead(GainRegister()));
}

// ---- summers ----

TDM_SUMMER_DEF::TDM_SUMMER_DEF()
    : TDM_RESOURCES_DEF(TDM_SUMMER), inputs_(new (std::nothrow) TDM_RESOURCES_DEF*[kMaxInputs]()) {
  if (!inputs_) ASSERT_ERR("TDM_SUMMER_DEF");
}

TDM_SUMMER_DEF::~TDM_SUMMER_DEF() { delete[] inputs_; }

int TDM_SUMMER_DEF::SetSummerInputSignalPtr(TDM_RESOURCES_DEF* node) {
  if (inputs_) {
    for (int i = 0; i < kMaxInputs; ++i) {
      if (inputs_[i] == node) return 0;
    }
    for (int i = 0; i < kMaxInputs; ++i) {
      if (!inputs_[i]) {
        inputs_[i] = node;
        return 0;
      }
    }
  }
  ERR_PRINT("TDM_SUMMER_DEF::SetSummerInputSignalPtr %p\n", static_cast<void*>(node));
  return -1;
}

int TDM_SUMMER_DEF::ClrSummerInputSignalPtr(TDM_RESOURCES_DEF* node) {
  if (!inputs_ || !node) return -1;
  for (int i = 0; i < kMaxInputs; ++i) {
    if (inputs_[i] == node) {
      inputs_[i] = nullptr;
      return 0;
    }
  }
  return -1;
}

TDM_RESOURCES_DEF* TDM_SUMMER_DEF::InputAt(int position) const {
  return (inputs_ && position >= 0 && position < kMaxInputs) ? inputs_[position] : nullptr;
}

int TDM_SUMMER_DEF::ActiveHw() {
  uint32_t bitmap[3] = {0, 0, 0};
  // The inputs' entries are read first, each under its own node mutex, so that
  // no two node mutexes are ever held together.
  for (int i = 0; inputs_ && i < kMaxInputs; ++i) {
    TDM_RESOURCES_DEF* input = inputs_[i];
    if (!input) continue;
    MASTER_TDM_ENTRY* entry = input->Resource();
    if (!entry) {
      ERR_PRINT("TDM_SUMMER_DEF::ActiveHw missing hw err: %d %p\n", i, static_cast<void*>(input));
      continue;
    }
    uint32_t s = entry->Slot;
    int code = 0;
    int word = 0;
    if (s > kTdmMaxSignalSlot) {
      code = -1;
    } else {
      word = static_cast<int>(s / 16);
      if (bitmap[word] & (1u << (s % 16))) code = -2 - word;
    }
    if (code != 0) {
      ERR_PRINT("TDM_SUMMER_DEF::ActiveHw AssignBitMap err: %d %d %d %p\n", code, static_cast<int>(s), i,
                static_cast<void*>(input));
      continue;
    }
    bitmap[word] |= 1u << (s % 16);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (!resource_) return 0;
  for (int k = 0; k < 3; ++k) FpgaWrite(resource_->Registers[k], bitmap[k]);
  return 0;
}

int TDM_SUMMER_DEF::InActiveHw() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!resource_) return 0;
  for (int k = 0; k < 3; ++k) FpgaWrite(resource_->Registers[k], 0);
  return 0;
}

int TDM_SUMMER_DEF::SetInputSigSlot(uint32_t) { return 0; }

void TDM_SUMMER_DEF::Report() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!resource_) return;
    static const char* const kLines[4] = {"\t\tEnable1 0x%8x  0x%8x \n", "\t\tEnable2 0x%8x  0x%8x \n",
                                          "\t\tEnable3 0x%8x  0x%8x \n", "\t\tScale   0x%8x  0x%8x \n"};
    for (int k = 0; k < 4; ++k) {
      uint32_t a = resource_->Registers[k];
      ERR_PRINT(kLines[k], a, FpgaRead(a));
    }
  }
  ERR_PRINT("\t\tInput Addr(s):\n");
  for (int i = 0; inputs_ && i < kMaxInputs; ++i) {
    if (inputs_[i]) ERR_PRINT("\t\t\t%d  %p\n", i, static_cast<void*>(inputs_[i]));
  }
}
