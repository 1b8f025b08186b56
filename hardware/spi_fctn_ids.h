// Identities of the functions that may run on the SPI function list.
//
// Messages and remote commands never carry a function address: they name a
// scheduled function by its identity, and only functions of this registry can
// be named. The identity is a fixed high part and a 16-bit low part; the
// built-in functions have the low parts below 0x100, and a service may add
// functions of its own under low parts from 0x100 to 0xFFFF.
#pragma once

#include <cstdint>

#include "hardware/spi.h"

constexpr uint32_t kSpiFctnIdHigh = 0x5FC00000u;
constexpr uint32_t kSpiFctnIdLowMask = 0xFFFFu;
constexpr uint32_t kSpiFctnIdFirstService = 0x100u;

constexpr uint32_t SpiFctnId(uint32_t low) { return kSpiFctnIdHigh | (low & kSpiFctnIdLowMask); }

// The built-in functions.
enum SpiFctnLowId : uint32_t {
  SPI_FCTN_ID_READ_A2D_TEST = 1,
  SPI_FCTN_ID_READ_RF_POWER_PAIR = 2,
  SPI_FCTN_ID_READ_VSWR = 3,
  SPI_FCTN_ID_READ_TEMPERATURE = 4,
  SPI_FCTN_ID_READ_A2D_CHANNEL5 = 5,
  SPI_FCTN_ID_READ_GEN_LEVEL_CONT = 6,
  SPI_FCTN_ID_READ_GEN_LEVEL_BURST = 7,
  SPI_FCTN_ID_READ_RF_STATUS_REGISTER = 8,
  SPI_FCTN_ID_READ_RF_VERSION = 9,
  SPI_FCTN_ID_READ_VERSION_REGISTER = 10,
  SPI_FCTN_ID_READ_RX_COMP_STATUS = 11,
  SPI_FCTN_ID_RF_STATUS_STATE1 = 12,
  SPI_FCTN_ID_RF_STATUS_STATE2 = 13,
  SPI_FCTN_ID_GEN_CTRL_BITS_ON = 14,
  SPI_FCTN_ID_GEN_CTRL_BITS_OFF = 15,
  SPI_FCTN_ID_REC_CTRL_BITS_ON = 16,
  SPI_FCTN_ID_REC_CTRL_BITS_OFF = 17,
};

// The function of an identity; null for an identity that names none.
SpiFctn SpiFctnById(uint32_t id);
// The identity of a function; 0 for a function that is not registered.
uint32_t SpiFctnIdOf(SpiFctn function);
// The name of a function for the list dump; "?" when not registered.
const char* SpiFctnName(SpiFctn function);

// Adds a service's own function under a low part from 0x100 to 0xFFFF.
// 0, or -1 for a low part out of that range, a null function, or a low part
// or function already registered.
int RegisterSpiFctn(uint32_t low, SpiFctn function, const char* name);
// Removes a service's function; -1 when the low part names none.
int UnregisterSpiFctn(uint32_t low);
