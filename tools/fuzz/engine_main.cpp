// The engine's main under another name, so that a fuzz harness can run the
// whole engine on a thread of its own (tools/fuzz/engine_in_process.cpp).
#define main KovaEngineMain
#include "engine/main.cpp"
