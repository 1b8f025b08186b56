// The registers shifted over the SPI bus.
//
// Each register object holds its bytes in the order they are shifted, most
// significant byte first, as an explicit byte array: the bytes are the same on
// any host, whatever its own byte order. The bus primitives take any register
// through MAPBASE: how many bytes to shift and where they are.
//
// In the 24-bit synthesizer latches, latch bit 23 is shifted first; the
// constructors take the fields and place them as the synthesizers define.
#pragma once

#include <cstddef>
#include <cstdint>

class MAPBASE {
 public:
  virtual ~MAPBASE() = default;
  // Number of bytes to shift.
  virtual uint32_t ByteCount() const = 0;
  // The first register byte (the most significant).
  virtual uint8_t* Data() = 0;
};

// A register of N bytes (1..4); Value() reads the bytes as one number.
template <size_t N>
class SpiRegister : public MAPBASE {
  static_assert(N >= 1 && N <= 4, "SPI registers are 1 to 4 bytes");

 public:
  uint32_t ByteCount() const override { return N; }
  uint8_t* Data() override { return bytes_; }

  uint32_t Value() const {
    uint32_t v = 0;
    for (size_t i = 0; i < N; ++i) v = (v << 8) | bytes_[i];
    return v;
  }
  void SetValue(uint32_t v) {
    for (size_t i = N; i-- > 0;) {
      bytes_[i] = static_cast<uint8_t>(v);
      v >>= 8;
    }
  }

 protected:
  uint8_t bytes_[N] = {};
};

// The 32-bit RF control shift register (port 0), bit 31 first.
class RF_CONTROL : public SpiRegister<4> {
 public:
  explicit RF_CONTROL(uint32_t word = 0) { SetValue(word); }
};

// A device number written to the address port.
class ADDRESS : public SpiRegister<1> {
 public:
  explicit ADDRESS(uint8_t device = 0) { SetValue(device); }
  uint8_t Device() const { return bytes_[0]; }
};

// LTC1446 frame: bits 23-12 DAC A, bits 11-0 DAC B.
class DUAL_DAC_LTC1446 : public SpiRegister<3> {
 public:
  DUAL_DAC_LTC1446(uint32_t dacA = 0, uint32_t dacB = 0) { Set(dacA, dacB); }
  void Set(uint32_t dacA, uint32_t dacB) { SetValue(((dacA & 0xFFFu) << 12) | (dacB & 0xFFFu)); }
  void SetDacA(uint32_t code) { Set(code, DacB()); }
  void SetDacB(uint32_t code) { Set(DacA(), code); }
  uint32_t DacA() const { return (Value() >> 12) & 0xFFFu; }
  uint32_t DacB() const { return Value() & 0xFFFu; }
};

// ADF4153 N register (control bits 00): INT in bits 22-14, FRAC in 13-2.
class ADF4153_N : public SpiRegister<3> {
 public:
  ADF4153_N(uint32_t integer, uint32_t fraction) {
    SetValue(((integer & 0x1FFu) << 14) | ((fraction & 0xFFFu) << 2) | 0u);
  }
};

// ADF4153 R-divider register (control bits 01): a 3-bit field in bits 22-20,
// a 1-bit field in bit 18, the R counter in 17-14, the modulus in 13-2.
class ADF4153_R : public SpiRegister<3> {
 public:
  ADF4153_R(uint32_t field3, uint32_t rCounter, uint32_t field1, uint32_t modulus) {
    SetValue(((field3 & 7u) << 20) | ((field1 & 1u) << 18) | ((rCounter & 0xFu) << 14) |
             ((modulus & 0xFFFu) << 2) | 1u);
  }
};

// ADF4153 control register (control bits 10): bit 10 set, current setting in
// bits 9-7, power-down in bit 4.
class ADF4153_CTRL : public SpiRegister<3> {
 public:
  ADF4153_CTRL(uint32_t current, uint32_t powerDown) {
    SetValue((1u << 10) | ((current & 7u) << 7) | ((powerDown & 1u) << 4) | 2u);
  }
};

// ADF4153 noise and spur register (control bits 11): a 4-bit field in bits
// 9-6, a 1-bit field in bit 2.
class ADF4153_NOISE : public SpiRegister<3> {
 public:
  ADF4153_NOISE(uint32_t field4, uint32_t field1) {
    SetValue(((field4 & 0xFu) << 6) | ((field1 & 1u) << 2) | 3u);
  }
};

// ADF4112 reference counter latch (control bits 00): R counter in bits 15-2.
class ADF4112_REF : public SpiRegister<3> {
 public:
  explicit ADF4112_REF(uint32_t rCounter) { SetValue(((rCounter & 0x3FFFu) << 2) | 0u); }
};

// ADF4112 N counter latch (control bits 01): B in bits 20-8, A in bits 7-2.
class ADF4112_N : public SpiRegister<3> {
 public:
  ADF4112_N(uint32_t bCounter, uint32_t aCounter) {
    SetValue(((bCounter & 0x1FFFu) << 8) | ((aCounter & 0x3Fu) << 2) | 1u);
  }
};

// ADF4112 function latch (control bits 10): prescaler 23-22, power-down 2 in
// 21, current setting 2 = 111 in 20-18, current setting 1 in 17-15,
// phase-detector polarity in 7, MUXOUT in 6-4, power-down 1 in 3.
class ADF4112_FCTN : public SpiRegister<3> {
 public:
  ADF4112_FCTN(uint32_t prescaler, uint32_t powerDown2, uint32_t current1, uint32_t polarity, uint32_t muxout,
               uint32_t powerDown1) {
    SetValue(((prescaler & 3u) << 22) | ((powerDown2 & 1u) << 21) | (7u << 18) | ((current1 & 7u) << 15) |
             ((polarity & 1u) << 7) | ((muxout & 7u) << 4) | ((powerDown1 & 1u) << 3) | 2u);
  }
};

// ADF4112 initialisation latch (control bits 11): 0x1F8083 with MUXOUT in bits 6-4.
class ADF4112_INIT : public SpiRegister<3> {
 public:
  explicit ADF4112_INIT(uint32_t muxout) { SetValue(0x1F8083u | ((muxout & 7u) << 4)); }
};

// A/D converter control word (device 5).
class CONTROL_REG : public SpiRegister<2> {
 public:
  explicit CONTROL_REG(uint16_t word = 0) { SetValue(word); }
  // Convert one channel.
  static constexpr uint16_t Single(unsigned channel) { return static_cast<uint16_t>(0x8310u + (channel & 7u) * 0x400u); }
  // Convert the sequence of the shadow word that follows; `channel` is its last.
  static constexpr uint16_t Sequence(unsigned channel) {
    return static_cast<uint16_t>(0x8390u + (channel & 7u) * 0x400u);
  }
};

// A/D converter shadow word: bit 15 - n selects channel n.
class SHADOW_REG : public SpiRegister<2> {
 public:
  explicit SHADOW_REG(uint16_t word = 0) { SetValue(word); }
};

// A/D converter result frame: bits 11-0 are the conversion.
class READ_BINARY12 : public SpiRegister<2> {
 public:
  uint32_t Result() const { return Value() & 0xFFFu; }
};

// A 16-bit frame: the RF status word read, the control word written.
class READ_BINARY16 : public SpiRegister<2> {
 public:
  explicit READ_BINARY16(uint16_t word = 0) { SetValue(word); }
};

// An 8-bit frame: the RF CPLD version, the loopback read-back.
class READ_BINARY8 : public SpiRegister<1> {};

// The loopback pattern; only its first byte, 0xAC, is shifted.
class SPI_LOOPBACK : public MAPBASE {
 public:
  uint32_t ByteCount() const override { return 1; }
  uint8_t* Data() override { return pattern_; }

 private:
  uint8_t pattern_[4] = {0xAC, 0xA8, 0xA9, 0xAA};
};
