// Reading the arguments of an RCI command in its handler.
//
// Every handler reads argument n (from 1) as the system does: it runs
// "temparg = RciArgs[n]" and converts the global temparg.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/finite_number.h"
#include "rci/lua_api.h"

// Leaves argument n on the stack top.
void PushRciArg(lua_State* L, int n);
// A whole number (fractions cut); false when missing, not a number or out of range.
bool RciIntArg(lua_State* L, int n, int64_t* out);
// A number truncated toward zero and kept within 32 bits; anything else
// (a missing argument included, NaN) is 0.
int32_t RciInt32Arg(lua_State* L, int n);
// A number as given; 0 when missing, not a number, NaN or infinite (a
// statement refuses such a number itself; this one came from a text such as
// "inf" or from a script that filled RciArgs).
double RciNumberArg(lua_State* L, int n);
// Pushes a number as a query's one result; returns 1 (the result count).
int RciPushNumber(lua_State* L, double value);
// A 32-bit word: 0..0xFFFFFFFF as given, negative numbers as their two's
// complement; anything else is 0 (and *valid false).
uint32_t RciWordArg(lua_State* L, int n, bool* valid = nullptr);
// The argument's text (a number gives its text form), read with its length
// and cut to size - 1 characters; empty when missing or without a text form.
void RciTextArg(lua_State* L, int n, char* out, size_t size);
