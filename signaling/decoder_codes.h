// Message codes of the signaling decoders (block 0x1000000). The sources
// 0x1000052, 0x1000056, 0x1000058, 0x100005D and the DTMF idle time live with
// the other named codes in framework/command_codes.h.
#pragma once

#include <cstdint>

#include "framework/command_codes.h"

namespace cmd {
constexpr uint32_t SIGNALING_DTMF_DECODE_SOURCE = 0x1000033;       // capture id or 0, from the demodulator
constexpr uint32_t SIGNALING_DTMF_DECODE_STATE = 0x1000034;
constexpr uint32_t SIGNALING_DTMF_DECODE_STATE_ECHO = 0x1000035;   // to the peer
constexpr uint32_t SIGNALING_DTMF_DECODE_MESSAGE = 0x1000036;      // to the peer: the current message
constexpr uint32_t SIGNALING_DTMF_DECODE_LASTMESSAGE = 0x1000037;  // to the peer and this processor

// 0x1000039 comes from the demodulator; 0x1000011 is handled the same way.
constexpr uint32_t SIGNALING_DCS_DECODE_SOURCE_11 = 0x1000011;
constexpr uint32_t SIGNALING_DCS_DECODE_SOURCE = 0x1000039;
constexpr uint32_t SIGNALING_DCS_DECODE_STATE = 0x100003A;   // echo to the peer
constexpr uint32_t SIGNALING_DCS_DECODE_CODE = 0x100003B;    // the reported code index
constexpr uint32_t SIGNALING_DCS_DECODE_INVERT = 0x100003C;  // echo to the peer
constexpr uint32_t SIGNALING_DCS_DECODE_LOCAL_REPORT = 0x100003D;

constexpr uint32_t SIGNALING_TWOTONESEQ_DECODE_STATE = 0x1000053;
constexpr uint32_t SIGNALING_TWOTONESEQ_DECODE_STATE_ECHO = 0x1000054;  // to the peer
constexpr uint32_t SIGNALING_TWOTONESEQ_DECODE_TONE = 0x1000055;        // to the peer: the tone report
constexpr uint32_t SIGNALING_TWOTONESEQ_DECODE_SELECT = 0x1000057;

constexpr uint32_t SIGNALING_TONEREMOTE_DECODE_STATE = 0x1000059;
constexpr uint32_t SIGNALING_TONEREMOTE_DECODE_TONE = 0x100005B;  // to the peer: the tone report
constexpr uint32_t SIGNALING_TONEREMOTE_DECODE_SELECT = 0x100005C;

constexpr uint32_t SIGNALING_TONESEQ_DECODE_STATE = 0x10000B6;
constexpr uint32_t SIGNALING_TONESEQ_DECODE_SELECT = 0x10000B7;
constexpr uint32_t SIGNALING_TONESEQ_DECODE_PROTOCOL = 0x10000B8;
constexpr uint32_t SIGNALING_TONESEQ_DECODE_MESSAGE = 0x10000B9;  // to the peer: the message text
constexpr uint32_t SIGNALING_TONESEQ_DECODE_CLEAR = 0x10000BA;
}  // namespace cmd
