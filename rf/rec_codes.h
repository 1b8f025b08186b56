// Codes of the receiver's own messages that the shared catalog does not name.
#pragma once

#include <cstdint>

namespace rec {

// Receiver block 0x1000.
constexpr uint32_t REC_SCAN_FREQ = 0x1007;
constexpr uint32_t REC_CAL_ANT_DATA = 0x100B;
constexpr uint32_t REC_CAL_TR_DATA = 0x100D;
constexpr uint32_t REC_CAL_TR_AMP_DATA = 0x100E;
constexpr uint32_t REC_PORT_PROTECTION = 0x1012;
constexpr uint32_t REC_CAL_POINT_CAPTURE = 0x1017;
constexpr uint32_t REC_SET_ACTIVE = 0x1019;
constexpr uint32_t REC_NORMALIZE_FACTORY_DATA = 0x101A;
constexpr uint32_t REC_NORMALIZE_CURRENT_DATA = 0x101F;
constexpr uint32_t REC_AGC_MANUAL_TOS = 0x1029;
constexpr uint32_t REC_SET_FREQ_OFFSET = 0x1036;

// To the SPI service.
constexpr uint32_t SPI_REC_IF_BW = 0x100005;
constexpr uint32_t SPI_REC_ADF4153_NOISE_SPUR = 0x100009;
constexpr uint32_t SPI_REC_ADF4112_R = 0x10000A;
constexpr uint32_t SPI_REC_ADF4112_N = 0x10000B;
constexpr uint32_t SPI_REC_ADF4112_FUNCTION = 0x10000C;
constexpr uint32_t SPI_REC_IF_AMP = 0x100027;
constexpr uint32_t SPI_REC_STATUS_MONITOR = 0x100062;

// To the analyzer.
constexpr uint32_t ANALYZER_TOS_RANGE = 0x10000017;

// Database tables of the receiver.
constexpr int32_t kTableAnt = 16;
constexpr int32_t kTableTr = 18;
constexpr int32_t kTableTrAmp = 19;
constexpr int32_t kTableNormalizeFactory = 22;
constexpr int32_t kTableNormalizeCurrent = 23;

}  // namespace rec
