// Script output to the peer's console.
//
// In the engine's interpreter, print and io.write send their text to the peer
// as GENERAL_PRINT messages instead of writing to standard output. Every piece
// is a message of its own: print(a, b) sends a, a tab, b and a line feed.
#pragma once

#include <cstddef>

// Longest text of one GENERAL_PRINT from a script; longer texts are sent as
// consecutive pieces of this size.
constexpr size_t kScriptPrintPieceMax = 4095;

// Sends `length` bytes of `text` to the peer's console (one message, or
// several for a text longer than kScriptPrintPieceMax; one empty message for
// an empty text). A NUL inside the text ends the piece that holds it.
void SendScriptText(const char* text, size_t length);
