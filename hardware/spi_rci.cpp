// The ":spi:" commands: they call the SPI object directly.
//
// Nothing here may own a resource across a Lua call that can raise an error.
#include <atomic>

#include "framework/log.h"
#include "hardware/a2d_polls.h"
#include "hardware/hardware_rci.h"
#include "hardware/spi.h"
#include "hardware/spi_fctn_ids.h"

namespace {

// The simulated RF status of the debug command; nothing reads it.
std::atomic<uint32_t> g_simRfStatus{0x7E};

// Reads `count` integer arguments; reports the command and returns false when
// one is missing or not a number.
bool Args(lua_State* L, const char* command, int count, int64_t* values) {
  // Reads Lua stack positions 1 to count in order and stops at the first bad one, so later entries
  // of values stay unset; callers use values only when this returns true.
  for (int i = 0; i < count; ++i) {
    if (!RciIntArg(L, i + 1, &values[i])) {
      ERR_PRINT("%s err: argument %d missing or not a number\n", command, i + 1);
      return false;
    }
  }
  return true;
}

// Keeps the low 32 bits of the Lua integer: -1 becomes 0xFFFFFFFF and 0x100000005 becomes 5.
uint32_t U(int64_t v) { return static_cast<uint32_t>(v); }

int A2dAdd(lua_State* L) {
  int64_t a[2];
  // Args runs before the null test, so a bad argument is reported even while g_Spi is still null;
  // good arguments with no SPI object do nothing and report nothing.
  SPI* spi = g_Spi.load();
  if (Args(L, ":spi:debug:a2d_add", 2, a) && spi != nullptr) spi->AddFctn(ReadA2dTest, U(a[0]), U(a[1]), 0);
  return 0;
}

int A2dDel(lua_State*) {
  // Takes no arguments; it removes the ReadA2dTest function that A2dAdd schedules.
  if (SPI* spi = g_Spi.load()) spi->DelFctn(ReadA2dTest, 1);
  return 0;
}

int DebugVer(lua_State* L) {
  int64_t a[1];
  SPI* spi = g_Spi.load();
  if (Args(L, ":spi:debug:ver", 1, a) && spi != nullptr) spi->Set_Version(U(a[0]));
  return 0;
}

int DebugVerQuery(lua_State* L) {
  // Always answers 0, whatever :spi:debug:ver last set.
  lua_pushnumber(L, 0);
  return 1;
}

int VswrAvg(lua_State* L) {
  int64_t a[1];
  // Needs no SPI object, so it works before g_Spi is published.
  if (Args(L, ":spi:debug:vswr_avg", 1, a)) SetVswrAverageCount(U(a[0]));
  return 0;
}

int RfStat(lua_State* L) {
  int64_t a[2];
  SPI* spi = g_Spi.load();
  if (Args(L, ":spi:debug:rf_stat", 2, a) && spi != nullptr) spi->Set_Ctrl_Bits(U(a[0]), U(a[1]));
  return 0;
}

int SimRfStat(lua_State* L) {
  int64_t a[1];
  // Only stores the value in g_simRfStatus.
  if (Args(L, ":spi:debug:sim_rf_stat", 1, a)) g_simRfStatus.store(U(a[0]));
  return 0;
}

int RfStatQuery(lua_State*) {
  // Returns no value to Lua; any result of the read stays inside the SPI object.
  if (SPI* spi = g_Spi.load()) spi->Read_Rf_Status_Register();
  return 0;
}

int KillReadTask(lua_State*) {
  if (SPI* spi = g_Spi.load()) spi->Kill_Read_Task();
  return 0;
}

int FctnDump(lua_State*) {
  if (SPI* spi = g_Spi.load()) spi->DumpFctnList();
  return 0;
}

// The number typed is the low part of the identity the dump prints.
int FctnRemove(lua_State* L) {
  int64_t a[1];
  if (!Args(L, ":spi:debug:fctn:remove", 1, a)) return 0;
  // The typed number becomes a full identity, and that identity is looked up before g_Spi is read,
  // so an unknown identity is refused even when no SPI object exists.
  uint32_t id = SpiFctnId(U(a[0]));
  SpiFctn f = SpiFctnById(id);
  if (f == nullptr) {
    ERR_PRINT(":spi:debug:fctn:remove err: no function 0x%X\n", id);
    return 0;
  }
  if (SPI* spi = g_Spi.load()) spi->DelFctn(f, 1);
  return 0;
}

int RecDc(lua_State* L) {
  int64_t a[1];
  SPI* spi = g_Spi.load();
  // Only the low 16 bits are passed on: 0x12345 becomes 0x2345. The other :rf: commands below mask
  // every argument the same way.
  if (Args(L, ":spi:debug:rf:rec:dc", 1, a) && spi != nullptr) spi->Rec_Dc(U(a[0]) & 0xFFFFu);
  return 0;
}

int RecAdf4112(lua_State* L) {
  int64_t a[1];
  SPI* spi = g_Spi.load();
  if (Args(L, ":spi:debug:rf:rec:adf4112", 1, a) && spi != nullptr) spi->Rec_ADF4112_Init(U(a[0]) & 0xFFFFu);
  return 0;
}

int RecAdf4153(lua_State* L) {
  int64_t a[2];
  SPI* spi = g_Spi.load();
  if (Args(L, ":spi:debug:rf:rec:adf4153", 2, a) && spi != nullptr)
    spi->Rec_ADF4153_Ctrl(U(a[0]) & 0xFFFFu, U(a[1]) & 0xFFFFu);
  return 0;
}

int GenDc(lua_State* L) {
  int64_t a[1];
  SPI* spi = g_Spi.load();
  if (Args(L, ":spi:debug:rf:gen:dc", 1, a) && spi != nullptr) spi->Gen_Dc(U(a[0]) & 0xFFFFu);
  return 0;
}

int GenAdf4112(lua_State* L) {
  int64_t a[1];
  SPI* spi = g_Spi.load();
  if (Args(L, ":spi:debug:rf:gen:adf4112", 1, a) && spi != nullptr) spi->Gen_ADF4112_Init(U(a[0]) & 0xFFFFu);
  return 0;
}

int GenAdf4153(lua_State* L) {
  int64_t a[2];
  SPI* spi = g_Spi.load();
  if (Args(L, ":spi:debug:rf:gen:adf4153", 2, a) && spi != nullptr)
    spi->Gen_ADF4153_Ctrl(U(a[0]) & 0xFFFFu, U(a[1]) & 0xFFFFu);
  return 0;
}

int ExtRef(lua_State* L) {
  int64_t a[1];
  SPI* spi = g_Spi.load();
  // The argument goes through a plain cast to int rather than through U.
  if (Args(L, ":spi:ext:ref", 1, a) && spi != nullptr) spi->Set_Ext_Ref(static_cast<int>(a[0]));
  return 0;
}

int ExtRefQuery(lua_State* L) {
  SPI* spi = g_Spi.load();
  // Answers 0 when no SPI object exists, the same as a reference setting of 0.
  lua_pushnumber(L, spi != nullptr ? spi->Get_Ext_Ref() : 0);
  return 1;
}

}  // namespace

// The closing pair of nulls marks the end of the table; each name maps to one handler above.
const RciTableEntry g_SpiRciTable[] = {
    {":spi:debug:a2d_add", A2dAdd},
    {":spi:debug:a2d_del", A2dDel},
    {":spi:debug:ver", DebugVer},
    {":spi:debug:ver?", DebugVerQuery},
    {":spi:debug:vswr_avg", VswrAvg},
    {":spi:debug:rf_stat", RfStat},
    {":spi:debug:sim_rf_stat", SimRfStat},
    {":spi:debug:rf_stat?", RfStatQuery},
    {":spi:debug:kill_read_task", KillReadTask},
    {":spi:debug:fctn:dump?", FctnDump},
    {":spi:debug:fctn:remove", FctnRemove},
    {":spi:debug:rf:rec:dc", RecDc},
    {":spi:debug:rf:rec:adf4112", RecAdf4112},
    {":spi:debug:rf:rec:adf4153", RecAdf4153},
    {":spi:debug:rf:gen:dc", GenDc},
    {":spi:debug:rf:gen:adf4112", GenAdf4112},
    {":spi:debug:rf:gen:adf4153", GenAdf4153},
    {":spi:ext:ref", ExtRef},
    {":spi:ext:ref?", ExtRefQuery},
    {nullptr, nullptr},
};

// Returns whatever RegisterRciTable returns for this table.
int RegisterSpiRci(lua_State* L) { return RegisterRciTable(L, g_SpiRciTable); }
