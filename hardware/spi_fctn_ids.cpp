/*
 * Maps function identities to scheduled functions and back, and gives each function a name for the
 * list dump. Every lookup first searches the fixed built-in table without a lock, then the
 * services' map under g_servicesMutex. Registration refuses a function or low part already present
 * in either place, so a function has at most one identity and a low part names at most one
 * function. An identity whose high part is not exactly kSpiFctnIdHigh names nothing.
 */
#include "hardware/spi_fctn_ids.h"

#include <map>
#include <mutex>

#include "hardware/a2d_polls.h"

namespace {

// One registry row; low is the 16-bit low part only, and the full identity is rebuilt with
// SpiFctnId.
struct FctnRow {
  uint32_t low;
  SpiFctn function;
  const char* name;
};

// Constant, so it is read without the lock; its low parts 1 to 17 lie below
// kSpiFctnIdFirstService, which keeps them apart from every low part RegisterSpiFctn accepts.
const FctnRow kBuiltIn[] = {
    {SPI_FCTN_ID_READ_A2D_TEST, ReadA2dTest, "ReadA2dTest"},
    {SPI_FCTN_ID_READ_RF_POWER_PAIR, ReadRfPowerPair, "ReadRfPowerPair"},
    {SPI_FCTN_ID_READ_VSWR, ReadVswr, "ReadVswr"},
    {SPI_FCTN_ID_READ_TEMPERATURE, ReadTemperature, "ReadTemperature"},
    {SPI_FCTN_ID_READ_A2D_CHANNEL5, ReadA2dChannel5, "ReadA2dChannel5"},
    {SPI_FCTN_ID_READ_GEN_LEVEL_CONT, ReadGenLevelCont, "ReadGenLevelCont"},
    {SPI_FCTN_ID_READ_GEN_LEVEL_BURST, ReadGenLevelBurst, "ReadGenLevelBurst"},
    {SPI_FCTN_ID_READ_RF_STATUS_REGISTER, ReadRfStatusRegister, "ReadRfStatusRegister"},
    {SPI_FCTN_ID_READ_RF_VERSION, ReadRfVersion, "ReadRfVersion"},
    {SPI_FCTN_ID_READ_VERSION_REGISTER, ReadVersionRegister, "ReadVersionRegister"},
    {SPI_FCTN_ID_READ_RX_COMP_STATUS, ReadRxCompStatus, "ReadRxCompStatus"},
    {SPI_FCTN_ID_RF_STATUS_STATE1, ReadRfStatusRegisterState1, "ReadRfStatusRegisterState1"},
    {SPI_FCTN_ID_RF_STATUS_STATE2, ReadRfStatusRegisterState2, "ReadRfStatusRegisterState2"},
    {SPI_FCTN_ID_GEN_CTRL_BITS_ON, GenCtrlBitsOn, "GenCtrlBitsOn"},
    {SPI_FCTN_ID_GEN_CTRL_BITS_OFF, GenCtrlBitsOff, "GenCtrlBitsOff"},
    {SPI_FCTN_ID_REC_CTRL_BITS_ON, RecCtrlBitsOn, "RecCtrlBitsOn"},
    {SPI_FCTN_ID_REC_CTRL_BITS_OFF, RecCtrlBitsOff, "RecCtrlBitsOff"},
};

std::mutex g_servicesMutex;
// A function-local static, built on first use; every read and write of it happens under
// g_servicesMutex.
std::map<uint32_t, FctnRow>& ServiceRows() {
  static std::map<uint32_t, FctnRow> rows;
  return rows;
}

}  // namespace

SpiFctn SpiFctnById(uint32_t id) {
  // Example: 0x5FC00008 passes the high-part check and its low part 8 finds ReadRfStatusRegister;
  // 0x00000008 fails the check and yields null without a search.
  if ((id & ~kSpiFctnIdLowMask) != kSpiFctnIdHigh) return nullptr;
  uint32_t low = id & kSpiFctnIdLowMask;
  for (const FctnRow& row : kBuiltIn)
    if (row.low == low) return row.function;
  std::lock_guard<std::mutex> lock(g_servicesMutex);
  auto it = ServiceRows().find(low);
  return it == ServiceRows().end() ? nullptr : it->second.function;
}

uint32_t SpiFctnIdOf(SpiFctn function) {
  // 0 can never be a real identity, because every identity carries the non-zero high part.
  if (function == nullptr) return 0;
  for (const FctnRow& row : kBuiltIn)
    if (row.function == function) return SpiFctnId(row.low);
  std::lock_guard<std::mutex> lock(g_servicesMutex);
  for (const auto& [low, row] : ServiceRows())
    if (row.function == function) return SpiFctnId(low);
  return 0;
}

const char* SpiFctnName(SpiFctn function) {
  for (const FctnRow& row : kBuiltIn)
    if (row.function == function) return row.name;
  std::lock_guard<std::mutex> lock(g_servicesMutex);
  for (const auto& [low, row] : ServiceRows())
    if (row.function == function) return row.name;
  return "?";
}

int RegisterSpiFctn(uint32_t low, SpiFctn function, const char* name) {
  // Example: low 0x0FF is refused as below 0x100, and low 0x10000 is refused as above the mask.
  if (function == nullptr || low < kSpiFctnIdFirstService || low > kSpiFctnIdLowMask) return -1;
  for (const FctnRow& row : kBuiltIn)
    if (row.function == function) return -1;
  std::lock_guard<std::mutex> lock(g_servicesMutex);
  auto& rows = ServiceRows();
  if (rows.count(low) != 0) return -1;
  for (const auto& [l, row] : rows)
    if (row.function == function) return -1;
  // The name pointer is stored as given, not copied; a null name is stored as "?".
  rows[low] = FctnRow{low, function, name != nullptr ? name : "?"};
  return 0;
}

int UnregisterSpiFctn(uint32_t low) {
  std::lock_guard<std::mutex> lock(g_servicesMutex);
  // erase returns how many rows went, 1 or 0, so a low part with no row gives -1.
  return ServiceRows().erase(low) == 1 ? 0 : -1;
}
