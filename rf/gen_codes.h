// Message codes of the RF generator.
#pragma once

#include <cstdint>

namespace gen {

// To and from the peer.
constexpr uint32_t GEN_SET_FREQ = 0x2001;
constexpr uint32_t GEN_PORTS_SET_GEN_PORT = 0x2002;
constexpr uint32_t GEN_SET_RF_LEVEL = 0x2003;
constexpr uint32_t GEN_LVL_UNIT = 0x2005;
constexpr uint32_t GEN_EXT_PAD = 0x2015;
constexpr uint32_t GEN_DEBUG_STATUSBAR_MESSAGE = 0x201F;
constexpr uint32_t GEN_DEBUG_WARNING_GENLOCK = 0x2023;
constexpr uint32_t GEN_SWR_PROTECTION = 0x2027;
constexpr uint32_t GEN_HOLDATTEN_ECHO = 0x202E;
constexpr uint32_t REC_DEBUG_STATUSBAR_MESSAGE = 0x1013;
constexpr uint32_t REC_GEN_DEBUG_WARNING_RECLOCK = 0x1018;
constexpr uint32_t RFPOWER_TR_PROTECTION = 0x40002F;
constexpr uint32_t RFPOWER_DEBUG_STATUSBAR_MESSAGE = 0x400030;

// Generator messages handled by the service.
constexpr uint32_t GEN_DEBUG_SERVO_RATE = 0x2004;
constexpr uint32_t GEN_SET_ATTEN = 0x2006;
constexpr uint32_t GEN_DCPWR = 0x2007;
constexpr uint32_t GEN_DEBUG_LVL_STATE = 0x2008;
constexpr uint32_t GEN_DEBUG_LVL_ALC = 0x2009;
constexpr uint32_t GEN_DEBUG_SERVO_TYPE = 0x200D;
constexpr uint32_t GEN_POST_LEVEL_DET = 0x200E;
constexpr uint32_t GEN_CAL_ANT_DATA = 0x2010;
constexpr uint32_t GEN_CAL_VSWR_DATA = 0x2011;
constexpr uint32_t GEN_CAL_TR_DATA = 0x2012;
constexpr uint32_t GEN_TCXO_DATA = 0x2013;
constexpr uint32_t GEN_SET_EXT_PAD = 0x2014;
constexpr uint32_t GEN_LOAD_CALS = 0x2016;
constexpr uint32_t GEN_DEBUG_CAL_STORE = 0x2017;
constexpr uint32_t GEN_DEBUG_CAL_RECALL = 0x2018;
constexpr uint32_t GEN_DEBUG_CAL_POINT = 0x2019;
constexpr uint32_t GEN_DEBUG_CAL_SAVE_PORT = 0x201A;
constexpr uint32_t GEN_DEBUG_CAL_SET_ALC = 0x201B;
constexpr uint32_t GEN_DEBUG_CAL_RESPLINE = 0x201C;
constexpr uint32_t GEN_DEBUG_CAL_CAPTURE = 0x201D;
constexpr uint32_t GEN_PORT_PROTECTION = 0x201E;
constexpr uint32_t GEN_DEBUG_TCXO = 0x2020;
constexpr uint32_t GEN_DEBUG_TCXO_SAVE = 0x2021;
constexpr uint32_t GEN_LOAD_TCXO_CALS = 0x2022;
constexpr uint32_t GEN_DEBUG_DCPWR_FLAG = 0x2024;
constexpr uint32_t GEN_DEBUG_LOCK_NOTIFY = 0x2025;
constexpr uint32_t GEN_SERVO_LOCKED = 0x2026;
constexpr uint32_t GEN_IF_FREQ_OFFSET = 0x202B;
constexpr uint32_t GEN_STATE = 0x202C;
constexpr uint32_t GEN_HOLDATTEN_STATE = 0x202D;
constexpr uint32_t MOD_SET_TYPE = 0x40002;

// Calibration store and the calibration-load sequencer.
constexpr uint32_t DATABASE_SAVE = 0x20000001;
constexpr uint32_t DATABASE_RECALL = 0x20000002;
constexpr uint32_t DATABASE_BATCH_BEGIN = 0x20000003;
constexpr uint32_t DATABASE_BATCH_END = 0x20000004;
constexpr uint32_t GENERAL_TRIG_RESPONSE_32 = 0x800032;
constexpr uint32_t GENERAL_TRIG_RESPONSE_2F = 0x80002F;

// To the SPI service.
constexpr uint32_t SPI_TCXO_DAC = 0x100029;
constexpr uint32_t SPI_DEBUG_RF_GEN_ADF4153 = 0x100010;
constexpr uint32_t SPI_GEN_ADF4153_NOISE_SPUR = 0x100011;
constexpr uint32_t SPI_GEN_ADF4112_R = 0x100012;
constexpr uint32_t SPI_GEN_ADF4112_N = 0x100013;
constexpr uint32_t SPI_GEN_ADF4112_FUNCTION = 0x100014;
constexpr uint32_t SPI_DEBUG_RF_GEN_ADF4112 = 0x100015;
constexpr uint32_t SPI_GEN_STEP_ATTEN = 0x100016;
constexpr uint32_t SPI_DEBUG_RF_GEN_DC = 0x100017;
constexpr uint32_t SPI_READ_CONT_GENLVL_ADD = 0x10004A;
constexpr uint32_t SPI_DEBUG_FCTN_REMOVE_4B = 0x10004B;
constexpr uint32_t SPI_DEBUG_A2D_ADD_4C = 0x10004C;
constexpr uint32_t SPI_DEBUG_FCTN_REMOVE_4D = 0x10004D;
constexpr uint32_t SPI_GEN_PORT_PROTECTION = 0x100052;
constexpr uint32_t SPI_DEBUG_RF_STAT = 0x100060;
constexpr uint32_t SPI_GEN_STATUS_MONITOR = 0x100061;
constexpr uint32_t SPI_READ_BRST_GENLVL_ADD = 0x100063;
constexpr uint32_t SPI_DEBUG_FCTN_REMOVE_64 = 0x100064;

// From the SPI service.
constexpr uint32_t GENERAL_FILL_IN_RF_VERSION = 0x80000F;
constexpr uint32_t RF_STATUS_WORD = 0x800013;
constexpr uint32_t BOARD_TEMPERATURE = 0x400003;

}  // namespace gen
