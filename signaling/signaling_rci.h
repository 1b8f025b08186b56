// The ":signaling:" command table: the DCS, DTMF, two-tone sequential, tone
// remote and tone sequential encoders and the DTMF, two-tone sequential, tone
// remote and tone sequential decoders.
//
// Every handler calls its worker directly through the worker's global
// pointer (a row whose worker does not exist prints an error and does
// nothing); encoder setters are the notifying ones, so the peer sees the
// change. Frequencies are in kHz on the command side and in Hz in the
// workers.
#pragma once

struct lua_State;

int RegisterSignalingRci(lua_State* L);
