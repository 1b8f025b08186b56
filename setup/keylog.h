// The key log file and its line format. Switching and logging are operations
// of SETUP (keylog_state, keylog_key).
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

constexpr const char* kKeyLogFile = "/var/Scripts/keylog.txt";

// The open key-log file (null when closed) and the FPGA time counter at the
// last logged key or the last switch of logging.
extern FILE* g_KeyLogFile;
extern uint32_t g_LastKeyTime;

// Whether a key code is one the log records (23 codes).
bool IsLoggedKey(int32_t code);
// "2009/06/29,14:03:07,1250,0x1020\n".
std::string KeyLogLine(const std::tm& local, uint32_t elapsed, int32_t code);
// The key log's path under the root folder.
std::string KeyLogPath();
