// SPEAKER, EXT_AUDIO_OUT and EXT_AUDIO_IN: audio into and out of the instrument.
//
// The speaker and the external audio output each play one of four audio
// sources (0 external audio input, 1 demodulated audio, 2 modulation, 3
// function generator). Producers announce the block that carries a source
// by message {source id, source number}; the id is looked up in the source
// registry, never taken as an address, and an unknown id is refused. The
// external audio input owns the A/D input, two filters and a FIFO capture,
// and announces its second filter as source 0.
#pragma once

#include <cstdint>
#include <mutex>

#include "hardware/filter_defs.h"
#include "hardware/tdm_route.h"

class TDM_AUD_ADC_DEF;
class TDM_AUD_DAC_DEF;
class TDM_FILTER_DEF;
class TDM_FIFO_READ_DEF;
class PARAMETRIC_THREAD;

// The six words of an input report (0x426, 0x434): the number of sources
// with an input, their numbers in ascending order filled up with zeros, 0.
void InputReport(const uint32_t inputs[4], uint32_t words[6]);

class SPEAKER {
 public:
  static constexpr int32_t kKeepVolume = 5000;
  static constexpr uint32_t kMaxGainWord = 0x10000;

  SPEAKER();
  ~SPEAKER();
  SPEAKER(const SPEAKER&) = delete;
  SPEAKER& operator=(const SPEAKER&) = delete;

  void State(uint32_t on);
  void Source(int s);
  // word: a source id (0 withdraws the source).
  void RouteInput(uint32_t word, uint32_t s);
  void Volume(int v);
  void SetDemodScale(float scale);
  void ApplyVolume();
  void SetDemodType(uint32_t type);
  void SetSquelchLevel(int level);
  void NoiseSquelch(uint32_t open);
  void LevelSquelch(float rssi);
  void SetInternalState(uint32_t on);
  void SetStoredSetting(float value);
  void PrintVars();
  void Report();

  // The gain word for a volume and a demodulation scale.
  static uint32_t GainWord(int volume, float scale);

  int GetState();
  int GetVolume();
  uint32_t GetSource();
  int GetLevelSquelchLevel();
  int GetLevelSquelchState();
  int GetInternal();
  int GetDemodType();
  int GetStoredSetting();
  int GetNoiseSquelchState();
  uint32_t GetGainWord();  // the word in the gain record
  uint32_t InputId(uint32_t s);
  TDM_FILTER_DEF* Filter() { return filter_; }
  TDM_AUD_DAC_DEF* Dac() { return dac_; }

 private:
  void ApplyVolumeLocked();
  void WriteGainLocked(int volume);
  void ConnectInputLocked();

  std::mutex mutex_;
  uint32_t source_ = 0;
  int state_ = 0;
  int volume_ = 100;
  float demodScale_ = 16384.0f;
  int demodType_ = 0;
  int squelchType_ = 1;
  int curSquelchType_ = 1;
  int levelSquelchLevel_ = 0;
  int storedSetting_ = 0;
  int noiseSquelchState_ = 0;
  int levelSquelchState_ = 0;
  int internal_ = 0;
  uint32_t inputs_[4] = {};
  FilterDef gainRecord_{};
  TDM_ROUTE route_;
  TDM_FILTER_DEF* filter_ = nullptr;
  TDM_AUD_DAC_DEF* dac_ = nullptr;
};

class EXT_AUDIO_OUT {
 public:
  EXT_AUDIO_OUT();
  ~EXT_AUDIO_OUT();
  EXT_AUDIO_OUT(const EXT_AUDIO_OUT&) = delete;
  EXT_AUDIO_OUT& operator=(const EXT_AUDIO_OUT&) = delete;

  void State(int on);
  void Source(int s);
  void RouteInput(uint32_t word, uint32_t s);
  void Squelch(float rssi, float level);
  void Report();

  int GetState();
  uint32_t GetSource();
  bool Squelched();
  uint32_t InputId(uint32_t s);
  TDM_AUD_DAC_DEF* Dac() { return dac_; }

 private:
  void StateLocked(int on);
  bool SquelchedOn1Locked() const { return squelched_ && source_ == 1; }

  std::mutex mutex_;
  uint32_t source_ = 0;
  int state_ = 0;
  bool squelched_ = false;
  uint32_t inputs_[4] = {};
  TDM_ROUTE route_;
  TDM_AUD_DAC_DEF* dac_ = nullptr;
};

class EXT_AUDIO_IN {
 public:
  static constexpr uint32_t kMaxLoad = 4;

  EXT_AUDIO_IN();
  ~EXT_AUDIO_IN();
  EXT_AUDIO_IN(const EXT_AUDIO_IN&) = delete;
  EXT_AUDIO_IN& operator=(const EXT_AUDIO_IN&) = delete;

  void State(uint32_t on);
  void Filter(uint32_t sel);
  void Gain(float g);
  void Mute(uint32_t m);
  void Load(uint32_t load);
  void Report();

  int GetState();
  uint32_t GetFilter();
  PARAMETRIC_THREAD* CaptureHandle() const { return handle_; }
  TDM_FILTER_DEF* Filter1() { return filter1_; }
  TDM_FILTER_DEF* Filter2() { return filter2_; }
  TDM_AUD_ADC_DEF* Adc() { return adc_; }

 private:
  TDM_ROUTE route_;
  int state_ = 0;
  TDM_AUD_ADC_DEF* adc_ = nullptr;
  TDM_FILTER_DEF* filter1_ = nullptr;
  TDM_FILTER_DEF* filter2_ = nullptr;
  TDM_FIFO_READ_DEF* fifo_ = nullptr;
  PARAMETRIC_THREAD* handle_ = nullptr;
  uint32_t filter_ = 0;
  // Serialises the state and filter changes of the command and RCI threads.
  std::mutex mutex_;
};
