// Numbers from outside (a client's argument, a peer's payload word) on their
// way into a setting that ends as a whole number: a register word, a count,
// a code. A NaN or an infinity sets nothing; a finite number is kept within
// the integer's range before it is converted.
#pragma once

#include <cstdint>

// A number truncated toward zero and kept within 32 bits; NaN is 0.
int32_t TruncToInt32(double value);

// True when `value` is a finite number. Otherwise false, after a line under
// the error bit of the debug mask ("WHERE: nan refused, not a finite number"):
// the setting it was meant for keeps its value.
bool FiniteSetting(double value, const char* where);
