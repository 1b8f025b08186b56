// The ":testing:" command table: single test runs and status queries, the
// manager's mode, tags, start and stop, processor load and the debug mask.
#include "framework/log.h"
#include "rci/rci_args.h"
#include "selftest/testing.h"
#include "selftest/testing_interp.h"

namespace {

// Every command looks up the manager for itself. When the manager is absent, each call logs an
// error and then does nothing or answers 0 or -1.0.
TESTING* Manager() {
  TESTING* t = g_Testing.load();
  if (t == nullptr) ERR_PRINT("the test service does not exist\n");
  return t;
}

// One run command and one status query per test member.
template <auto Member>
int RunTest(lua_State*) {
  // Calls Start directly rather than going through RunOnTestThread, so the test is started on the
  // thread that handles this command.
  if (TESTING* t = Manager()) (t->*Member).Start();
  return 0;
}
template <auto Member>
int StatusQ(lua_State* L) {
  TESTING* t = Manager();
  // With no manager the answer is 0, the same value the enum:invalid? row gives.
  return RciPushNumber(L, t != nullptr ? (t->*Member).record.Status() : 0);
}
template <int V>
int PushConst(lua_State* L) {
  return RciPushNumber(L, V);
}

uint32_t UnsignedArg(lua_State* L, int n) {
  double v = RciNumberArg(L, n);
  // Clamps to 0..0xFFFFFFFF. Zero and negatives give 0, fractions are truncated (3.7 gives 3), and
  // values at or above 4294967295 give 0xFFFFFFFF.
  return v <= 0.0 ? 0u : v >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

// The receiver lock test's four status records.
template <int Which>
int RecLockQ(lua_State* L) {
  TESTING* t = Manager();
  // Which is one of the REC_LOCK_TEST enum values 0 to 3, fixed at compile time, so the index
  // stays below kExtras.
  return RciPushNumber(L, t != nullptr ? t->recLock.extra[Which].Status() : 0);
}
int RfErrorSetUp(lua_State* L) {
  // The frequency is read as a 32-bit integer and then widened to double by the SetUpAt call.
  const int32_t mhz = RciInt32Arg(L, 1);
  if (TESTING* t = Manager()) t->rferror.SetUpAt(mhz);
  return 0;
}

// Runs only a test's set-up (no measurement).
template <auto Member>
int SetUpOnly(lua_State*) {
  // Sends only the test's set-up; no measurement is run. The AM and FM modulation rows use this.
  if (TESTING* t = Manager()) (t->*Member).SetUp();
  return 0;
}
int FgenRoute(lua_State* L) {
  if (TESTING* t = Manager()) t->fgen.Route(RciInt32Arg(L, 1), UnsignedArg(L, 2));
  return 0;
}

int Mode(lua_State* L) {
  double v = RciNumberArg(L, 1);
  // A negative argument becomes 0xFFFFFFFF, which SetTestMode rejects with a trace because it
  // accepts only 0 to 4. So 3.0 sets mode 3, while -1 leaves the mode unchanged.
  if (TESTING* t = Manager()) t->SetTestMode(v < 0.0 ? 0xFFFFFFFFu : UnsignedArg(L, 1));
  return 0;
}
int Enable(lua_State* L) {
  // The tag is clamped as unsigned, so a negative tag becomes 0 and clears every test's tag.
  if (TESTING* t = Manager()) t->EnableTests(RciInt32Arg(L, 1), UnsignedArg(L, 2));
  return 0;
}
int StartQ(lua_State*) {
  // If a run is already going, this does nothing. Otherwise it wakes the test thread for a new
  // series of passes.
  if (TESTING* t = Manager()) t->Start();
  return 0;
}
int StopQ(lua_State*) {
  // Stops only when a mode is set and the manager is not already stopped.
  if (TESTING* t = Manager()) t->Stop();
  return 0;
}
int OmapUsage(lua_State* L) {
  TESTING* t = Manager();
  // Can block for up to 3 s waiting for the peer. -1.0 means there is no manager or no answer
  // came.
  return RciPushNumber(L, t != nullptr ? t->PeerCpuUsage() : -1.0);
}
int PpcUsage(lua_State* L) {
  TESTING* t = Manager();
  // Blocks for about one second between the two /proc/stat reads.
  return RciPushNumber(L, t != nullptr ? t->LocalCpuUsage() : -1.0);
}
int LogLevel(lua_State* L) {
  double v = RciNumberArg(L, 1);
  // Needs no manager. Values outside 0..4095 are ignored, and values inside are truncated, so 7.9
  // sets 7.
  if (v >= 0.0 && v <= 4095.0) g_LogLevel.store(static_cast<uint32_t>(v));
  return 0;
}

// The table is terminated by the null pair. The same array is registered by RegisterTestingRci and
// exported as g_TestingRciTable.
const RciTableEntry kTable[] = {
    {":testing:gen:lock", RunTest<&TESTING::genLock>},
    {":testing:gen:lock:status?", StatusQ<&TESTING::genLock>},
    {":testing:gen:padetect", RunTest<&TESTING::genServo>},
    {":testing:gen:padetect:status?", StatusQ<&TESTING::genServo>},
    {":testing:rec:lock", RunTest<&TESTING::recLock>},
    {":testing:rec:lock:status?", StatusQ<&TESTING::recLock>},
    {":testing:rf:rx:ovrld:status?", RecLockQ<REC_LOCK_TEST::RX_OVRLD>},
    {":testing:rf:temp:ovrld:status?", RecLockQ<REC_LOCK_TEST::TEMP_OVRLD>},
    {":testing:rf:pwr:ovrld:status?", RecLockQ<REC_LOCK_TEST::PWR_OVRLD>},
    {":testing:rf:rx:comp:status?", RecLockQ<REC_LOCK_TEST::RX_COMP>},
    {":testing:fpga", RunTest<&TESTING::fpga>},
    {":testing:fpga:status?", StatusQ<&TESTING::fpga>},
    {":testing:rferror", RunTest<&TESTING::rferror>},
    {":testing:rferror:setup", RfErrorSetUp},
    {":testing:rferror:status?", StatusQ<&TESTING::rferror>},
    {":testing:rssi", RunTest<&TESTING::rssi>},
    {":testing:rssi:status?", StatusQ<&TESTING::rssi>},
    {":testing:spi", RunTest<&TESTING::spi>},
    {":testing:spi:status?", StatusQ<&TESTING::spi>},
    {":testing:mod:am", RunTest<&TESTING::amMod>},
    {":testing:mod:am:setup", SetUpOnly<&TESTING::amMod>},
    {":testing:mod:fm", RunTest<&TESTING::fmMod>},
    {":testing:mod:fm:setup", SetUpOnly<&TESTING::fmMod>},
    {":testing:mod:am:status?", StatusQ<&TESTING::amMod>},
    {":testing:mod:fm:status?", StatusQ<&TESTING::fmMod>},
    {":testing:pwterm", RunTest<&TESTING::pwterm>},
    {":testing:pwterm:status?", StatusQ<&TESTING::pwterm>},
    {":testing:i2c", RunTest<&TESTING::i2c>},
    {":testing:i2c:status?", StatusQ<&TESTING::i2c>},
    {":testing:dispatcher", RunTest<&TESTING::dispatcher>},
    {":testing:dispatcher:status?", StatusQ<&TESTING::dispatcher>},
    {":testing:tdm", RunTest<&TESTING::tdm>},
    {":testing:tdm:status?", StatusQ<&TESTING::tdm>},
    {":testing:cpld", RunTest<&TESTING::cpld>},
    {":testing:cpld:status?", StatusQ<&TESTING::cpld>},
    {":testing:temp", RunTest<&TESTING::temp>},
    {":testing:temp:status?", StatusQ<&TESTING::temp>},
    {":testing:sinad", RunTest<&TESTING::sinad>},
    {":testing:dist", RunTest<&TESTING::dist>},
    {":testing:sinad:status?", StatusQ<&TESTING::sinad>},
    {":testing:dist:status?", StatusQ<&TESTING::dist>},
    {":testing:fgen", FgenRoute},
    {":testing:fgen:status?", StatusQ<&TESTING::fgen>},
    {":testing:butt_batt", RunTest<&TESTING::buttonBattery>},
    {":testing:butt_batt:status?", StatusQ<&TESTING::buttonBattery>},
    {":testing:afctr", RunTest<&TESTING::afcounter>},
    {":testing:afctr:status?", StatusQ<&TESTING::afcounter>},
    {":testing:swr", RunTest<&TESTING::swr>},
    {":testing:swr:status?", StatusQ<&TESTING::swr>},
    {":testing:dcs", RunTest<&TESTING::dcs>},
    {":testing:dcs:status?", StatusQ<&TESTING::dcs>},
    {":testing:mode", Mode},
    {":testing:enable", Enable},
    {":testing:start", StartQ},
    {":testing:stop", StopQ},
    {":testing:enum:invalid?", PushConst<0>},
    {":testing:enum:running?", PushConst<1>},
    {":testing:enum:stopped?", PushConst<2>},
    {":testing:enum:fail?", PushConst<3>},
    {":testing:enum:pass?", PushConst<4>},
    {":testing:enum:timeout?", PushConst<5>},
    {":testing:cpu:omap:usage:reading?", OmapUsage},
    {":testing:cpu:ppc:usage:reading?", PpcUsage},
    {":testing:loglevel", LogLevel},
    {nullptr, nullptr},
};
// Adding or removing a row means changing this count as well.
static_assert(sizeof(kTable) / sizeof(kTable[0]) == 65, "64 rows and the end mark");

}  // namespace

const RciTableEntry* const g_TestingRciTable = kTable;

// Registers the whole table, end mark included, with the given Lua state.
int RegisterTestingRci(lua_State* L) { return RegisterRciTable(L, kTable); }
