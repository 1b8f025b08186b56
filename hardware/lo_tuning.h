// Local-oscillator tuning of a fractional-N synthesizer.
//
// A requested RF frequency becomes an LO frequency on a 0.5 MHz grid, the
// residual intermediate frequency that the digital converters make up, and
// the INT and FRAC words of the ADF4153. The fixed counters of the integer-N
// ADF4112 come from here too. Frequencies are in MHz.
#pragma once

#include <cstdint>

class LoTuning {
 public:
  static constexpr double kLoGridMax = 1010.0;
  static constexpr double kDefaultLoOffset = 1403.0;

  // Stores the IF, the LO offset and the modulus, and the comparison
  // frequency reference x (doubler + 1) / R.
  LoTuning(double intermediateFrequency, double loOffset, double modulus, double reference, double rCounter,
           double doubler);
  ~LoTuning() = default;

  // The LO for f on the 0.5 MHz grid.
  double RoundLo(double f) const;
  // The residual intermediate frequency for f tuned with this LO.
  double CalcIf(double f, double lo) const;
  // INT and FRAC for the LO: 0 in range, 1 when the LO was below 0 (clamped
  // to 0), 2 when above 1010.0 (clamped). The words are written in every case.
  int CalcFracN(double lo, uint16_t* integer, uint16_t* fraction) const;
  void SetLoOffset(double offset) { loOffset_ = offset; }

  int GetRecAdf4112Counters(uint16_t* n, uint16_t* p, uint16_t* b, uint16_t* a, uint16_t* r) const;
  int GetGenAdf4112Counters(uint16_t* n, uint16_t* p, uint16_t* b, uint16_t* a, uint16_t* r) const;

  double IntermediateFrequency() const { return if_; }
  double LoOffset() const { return loOffset_; }
  double Modulus() const { return modulus_; }
  double ComparisonFrequency() const { return comparison_; }

 private:
  double if_;
  double loOffset_;
  double modulus_;
  double comparison_;
};
