// Message codes of the signaling decoders (block 0x1000000).
#pragma once

#include <cstdint>

namespace dtmf_decode_code {
constexpr uint32_t kSource = 0x1000033;       // capture id or 0, from the demodulator
constexpr uint32_t kState = 0x1000034;
constexpr uint32_t kStateEcho = 0x1000035;    // to the peer
constexpr uint32_t kMessage = 0x1000036;      // to the peer: the current message
constexpr uint32_t kLastMessage = 0x1000037;  // to the peer and this processor
constexpr uint32_t kIdle = 0x1000038;         // float seconds
}  // namespace dtmf_decode_code

namespace dcs_decode_code {
constexpr uint32_t kSourceAlt = 0x1000011;
constexpr uint32_t kSource = 0x1000039;
constexpr uint32_t kState = 0x100003A;        // echo to the peer
constexpr uint32_t kCode = 0x100003B;         // the reported code index
constexpr uint32_t kInvert = 0x100003C;       // echo to the peer
constexpr uint32_t kLocalReport = 0x100003D;
}  // namespace dcs_decode_code

namespace two_tone_decode_code {
constexpr uint32_t kSource0 = 0x1000052;   // demodulated audio capture
constexpr uint32_t kState = 0x1000053;
constexpr uint32_t kStateEcho = 0x1000054;  // to the peer
constexpr uint32_t kTone = 0x1000055;       // to the peer: the tone report
constexpr uint32_t kSource1 = 0x1000056;   // external audio capture
constexpr uint32_t kSelect = 0x1000057;
}  // namespace two_tone_decode_code

namespace tone_remote_decode_code {
constexpr uint32_t kSource0 = 0x1000058;
constexpr uint32_t kState = 0x1000059;
constexpr uint32_t kTone = 0x100005B;  // to the peer: the tone report
constexpr uint32_t kSelect = 0x100005C;
constexpr uint32_t kSource1 = 0x100005D;
}  // namespace tone_remote_decode_code

namespace tone_sequential_decode_code {
constexpr uint32_t kState = 0x10000B6;
constexpr uint32_t kSelect = 0x10000B7;
constexpr uint32_t kProtocol = 0x10000B8;
constexpr uint32_t kMessage = 0x10000B9;  // to the peer: the message text
constexpr uint32_t kClear = 0x10000BA;
}  // namespace tone_sequential_decode_code
