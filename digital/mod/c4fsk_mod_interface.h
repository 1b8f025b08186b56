// C4FSK_MOD_INTERFACE: the digital transmit interface, as far as the analog
// side needs it today.
//
// It keeps the transmit IF (8..12 MHz) and the IF level (value + offset,
// -50..0 dB) that the generator hands it, and switches the digital
// modulation of a protocol off. The protocol modulators and the transmit
// service grow on this object; the generator's hand-offs and the modulation
// chain's switch-off reach it through the hooks it installs while it exists.
#pragma once

#include <atomic>
#include <cstdint>

class C4FSK_MOD_INTERFACE {
 public:
  static constexpr double kIfMinMHz = 8.0;
  static constexpr double kIfMaxMHz = 12.0;
  static constexpr float kLevelMinDb = -50.0f;
  static constexpr float kLevelMaxDb = 0.0f;
  static constexpr uint64_t kOffPauseMicros = 1000000;

  C4FSK_MOD_INTERFACE();
  ~C4FSK_MOD_INTERFACE();
  C4FSK_MOD_INTERFACE(const C4FSK_MOD_INTERFACE&) = delete;
  C4FSK_MOD_INTERFACE& operator=(const C4FSK_MOD_INTERFACE&) = delete;

  void SetIfFreq(double mhz);
  void SetIfLevel(float db);
  // on = 0: the protocol's digital modulation off, then a one-second pause.
  void SetState(int type, int on);

  int CurrentProtocol() const { return protocol_.load(); }
  int State() const { return state_.load(); }
  double IfFreq() const { return ifMHz_.load(); }
  float IfLevel() const { return ifLevel_.load(); }
  float LevelOffset() const { return levelOffset_.load(); }

 private:
  std::atomic<int> protocol_{0};
  std::atomic<int> state_{0};
  std::atomic<double> ifMHz_{10.5};
  std::atomic<float> ifLevel_{-5.2f};
  std::atomic<float> levelOffset_{0.0f};
};

extern std::atomic<C4FSK_MOD_INTERFACE*> g_C4fskModInterface;
