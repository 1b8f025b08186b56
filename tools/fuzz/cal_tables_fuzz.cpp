// Fuzz harness: the calibration store's readers and writers on a temporary
// root folder. The first byte picks a table (all numbers, the unknown ones
// too), the second what to do:
//   even  the rest is the table's data file as found on disk; it is recalled
//   odd   the rest is a save request from the peer (a count word and big-
//         endian record words), saved and then recalled
// Replies wait in the send queue of a bus client whose link is not up and are
// thrown away after each input.
#include <stdlib.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "framework/d_client.h"
#include "framework/dispatcher_memory.h"
#include "framework/log.h"
#include "framework/thread.h"
#include "platform/platform.h"
#include "setup/cal_tables.h"

namespace {

DATABASE* Setup() {
  g_LogLevel = 0;  // refused tables print; the fuzzer does not read it
  char tmpl[] = "/tmp/kova-fuzz-cal-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) std::abort();
  auto& settings = platform::GetSettings();
  settings.side = platform::Side::Sim;
  settings.root = tmpl;
  InitThreadControl();
  for (const char* dir : {"/opt", "/opt/kova", "/opt/kova/database", "/opt/kova/normalize", "/opt/kova/statistics"})
    ::mkdir((settings.root + dir).c_str(), 0755);
  for (int table = 1; table <= kCalTableCount; ++table) {
    if (CalTableName(table) != nullptr && table < 26) {  // 26 to 30 make their own
      std::string data = CalTableDataPath(table);
      ::mkdir(data.substr(0, data.rfind('/')).c_str(), 0755);
    }
  }
  g_DispatcherMemory = new DISPATCHER_MEMORY;
  g_Dispatcher = new D_CLIENT;
  return new DATABASE;
}

void DropReplies() {
  while (DispatcherMessage* m = g_Dispatcher->TakeQueuedForTest()) g_Dispatcher->dispatcher_client_free(m);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static DATABASE* db = Setup();
  if (size < 2) return 0;
  const int table = data[0] % (kCalTableCount + 2);  // 0 and 31 name no table
  const bool save = (data[1] & 1) != 0;
  data += 2;
  size -= 2;
  if (save) {
    if (size < 4) return 0;
    int32_t count = static_cast<int32_t>(static_cast<uint32_t>(data[0]) << 24 | data[1] << 16 | data[2] << 8 | data[3]);
    db->Save(table, count, data + 4, static_cast<uint32_t>(size - 4));
  } else {
    std::string path = CalTableDataPath(table);
    if (path.empty()) path = ActiveTimePath();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  db->Recall(table, 0x10100);
  DropReplies();
  return 0;
}
