// Message codes of the RF generator (the shared ones from the catalog).
#pragma once

#include <cstdint>

#include "framework/command_codes.h"

namespace gen {

// To and from the peer.
using cmd::GEN_SET_FREQ;
using cmd::GEN_PORTS_SET_GEN_PORT;
using cmd::GEN_SET_RF_LEVEL;
using cmd::GEN_LVL_UNIT;
// The peer-facing pad code. GEN_SET_EXT_PAD, one below it, is listed among the codes the service
// handles.
constexpr uint32_t GEN_EXT_PAD = 0x2015;
using cmd::GEN_DEBUG_STATUSBAR_MESSAGE;
using cmd::GEN_DEBUG_WARNING_GENLOCK;
constexpr uint32_t GEN_SWR_PROTECTION = 0x2027;
constexpr uint32_t GEN_HOLDATTEN_ECHO = 0x202E;
using cmd::REC_DEBUG_STATUSBAR_MESSAGE;
using cmd::REC_GEN_DEBUG_WARNING_RECLOCK;
constexpr uint32_t RFPOWER_TR_PROTECTION = 0x40002F;
using cmd::RFPOWER_DEBUG_STATUSBAR_MESSAGE;

// Generator messages handled by the service.
using cmd::GEN_DEBUG_SERVO_RATE;
using cmd::GEN_SET_ATTEN;
using cmd::GEN_DCPWR;
using cmd::GEN_DEBUG_LVL_STATE;
using cmd::GEN_DEBUG_LVL_ALC;
using cmd::GEN_DEBUG_SERVO_TYPE;
using cmd::GEN_POST_LEVEL_DET;
// Replies to the three port-table recalls sent by LoadCals. DecodeCal maps them to the ANT, VSWR
// and TR tables, and resplines only on the TR reply.
constexpr uint32_t GEN_CAL_ANT_DATA = 0x2010;
constexpr uint32_t GEN_CAL_VSWR_DATA = 0x2011;
constexpr uint32_t GEN_CAL_TR_DATA = 0x2012;
// The reply to the TCXO recall. Its count word carries the DAC code.
constexpr uint32_t GEN_TCXO_DATA = 0x2013;
constexpr uint32_t GEN_SET_EXT_PAD = 0x2014;
using cmd::GEN_LOAD_CALS;
constexpr uint32_t GEN_DEBUG_CAL_STORE = 0x2017;
constexpr uint32_t GEN_DEBUG_CAL_RECALL = 0x2018;
// RecallCalPoint sends this to the peer with six words: the count, the index, the DAC code, the
// detector reading, the ALC target in tenths and the level state.
constexpr uint32_t GEN_DEBUG_CAL_POINT = 0x2019;
constexpr uint32_t GEN_DEBUG_CAL_SAVE_PORT = 0x201A;
constexpr uint32_t GEN_DEBUG_CAL_SET_ALC = 0x201B;
constexpr uint32_t GEN_DEBUG_CAL_RESPLINE = 0x201C;
constexpr uint32_t GEN_DEBUG_CAL_CAPTURE = 0x201D;
constexpr uint32_t GEN_PORT_PROTECTION = 0x201E;
constexpr uint32_t GEN_DEBUG_TCXO = 0x2020;
constexpr uint32_t GEN_DEBUG_TCXO_SAVE = 0x2021;
using cmd::GEN_LOAD_TCXO_CALS;
constexpr uint32_t GEN_DEBUG_DCPWR_FLAG = 0x2024;
constexpr uint32_t GEN_DEBUG_LOCK_NOTIFY = 0x2025;
constexpr uint32_t GEN_SERVO_LOCKED = 0x2026;
using cmd::GEN_IF_FREQ_OFFSET;
constexpr uint32_t GEN_STATE = 0x202C;
constexpr uint32_t GEN_HOLDATTEN_STATE = 0x202D;
using cmd::MOD_SET_TYPE;

// Calibration store and the calibration-load sequencer.
using cmd::DATABASE_SAVE;
using cmd::DATABASE_RECALL;
using cmd::DATABASE_BATCH_BEGIN;
using cmd::DATABASE_BATCH_END;
using cmd::GENERAL_TRIG_RESPONSE_32;
using cmd::GENERAL_TRIG_RESPONSE_2F;

// To the SPI service.
constexpr uint32_t SPI_TCXO_DAC = 0x100029;
using cmd::SPI_DEBUG_RF_GEN_ADF4153;
constexpr uint32_t SPI_GEN_ADF4153_NOISE_SPUR = 0x100011;
constexpr uint32_t SPI_GEN_ADF4112_R = 0x100012;
constexpr uint32_t SPI_GEN_ADF4112_N = 0x100013;
constexpr uint32_t SPI_GEN_ADF4112_FUNCTION = 0x100014;
using cmd::SPI_DEBUG_RF_GEN_ADF4112;
constexpr uint32_t SPI_GEN_STEP_ATTEN = 0x100016;
using cmd::SPI_DEBUG_RF_GEN_DC;
using cmd::SPI_READ_CONT_GENLVL_ADD;
using cmd::SPI_DEBUG_FCTN_REMOVE_4B;
using cmd::SPI_DEBUG_A2D_ADD_4C;
using cmd::SPI_DEBUG_FCTN_REMOVE_4D;
using cmd::SPI_GEN_PORT_PROTECTION;
using cmd::SPI_DEBUG_RF_STAT;
constexpr uint32_t SPI_GEN_STATUS_MONITOR = 0x100061;
using cmd::SPI_READ_BRST_GENLVL_ADD;
using cmd::SPI_DEBUG_FCTN_REMOVE_64;

// From the SPI service.
using cmd::GENERAL_FILL_IN_RF_VERSION;
// These two values also appear among the exact codes that the frequency list service registers.
constexpr uint32_t RF_STATUS_WORD = 0x800013;
constexpr uint32_t BOARD_TEMPERATURE = 0x400003;

}  // namespace gen
