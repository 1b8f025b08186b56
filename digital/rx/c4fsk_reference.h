// The reference bit sequences of the digital receiver and the window tables
// built from them.
//
// A window table holds kPatternShiftRows windows of nine words: window i is
// the 288 sequence bits that start at bit i, most significant bit first. The
// bit error rate measurement slides the received bits along these windows.
// Each source is 117 words (3744 bits), the most a window table reads.
#pragma once

#include <cstdint>

#include "digital/demod/core/demod_params.h"

namespace c4fsk {

constexpr int kSequenceWords = 117;
constexpr int kSequenceBits = kSequenceWords * 32;
constexpr int kSequence3StoredWords = 36;
// Sequence 3's first 20 words are one 640-bit PTC frame; from word 20 on it
// repeats that frame from bit 112, and the source carries on cyclically.
constexpr int kPtcFrameWords = 20;
constexpr int kPtcFrameBits = kPtcFrameWords * 32;
constexpr int kSequence3FrameRestartBit = 112;
constexpr int kWindowTableWords = kPatternShiftRows * kPatternShiftRowWords;

// Reference sequence 1 (a P25 reference frame sequence) and 2 (sequence 1
// with 186 bits inverted), 117 words each.
const uint32_t* ReferenceSequence1();
const uint32_t* ReferenceSequence2();
// Sequence 3 as stored (36 words), and extended to the 117 words its window
// table reads.
const uint32_t* ReferenceSequence3Stored();
const uint32_t* ReferenceSequence3();

// Builds one window table (kWindowTableWords words) from a 117-word source.
void BuildWindowTable(const uint32_t* source, uint32_t* table);

}  // namespace c4fsk
