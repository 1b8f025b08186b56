/*
 * Describes the burst RF power sensor mirror as tables and builds its command table from them at
 * compile time. Each field pairs a name and type with a peer code and a set and query command, and
 * a null set command makes the field query-only; each action carries a code and one command.
 * kItems fixes the order of the rows by naming fields and actions. The spec ties the tables to the
 * gate and base code, and the service built on that spec calls Begin when constructed and Stop
 * when destroyed.
 */
#include "meters/extrnsrfpwr_interp.h"

// Member::Record reads this pointer at each call, so the rows reach whichever record it names at
// that moment.
EXTRNSRFPWR* g_Extrnsrfpwr = nullptr;
EXTRNSRFPWR_INTERP* g_ExtrnsrfpwrInterp = nullptr;

namespace {

using T = MirrorType;

// The order here only fixes the indexes F finds, because the rows follow kItems. The codes need
// not ascend: burst_period carries 0x1821b and comes before burst_width at 0x1821a.
constexpr MirrorField kFields[] = {
    {"meas_type", T::I32, 0x18201, ":extrnsrfpwr:meas:type", ":extrnsrfpwr:meas:type?"},
    {"filter", T::I32, 0x18203, ":extrnsrfpwr:filter", ":extrnsrfpwr:filter?"},
    {"offset", T::Double, 0x18204, ":extrnsrfpwr:offset", ":extrnsrfpwr:offset?"},
    {"ccdf_limit", T::Double, 0x18205, ":extrnsrfpwr:CCDF:limit", ":extrnsrfpwr:CCDF:limit?"},
    {"fwd_units", T::I32, 0x18206, ":extrnsrfpwr:fwd:units", ":extrnsrfpwr:fwd:units?"},
    {"fwd_avg", T::I32, 0x18207, ":extrnsrfpwr:fwd:avg", ":extrnsrfpwr:fwd:avg?"},
    {"fwd_upper_state", T::I32, 0x18208, ":extrnsrfpwr:fwd:upper:limit:state",
     ":extrnsrfpwr:fwd:upper:limit:state?"},
    {"fwd_upper_value", T::Double, 0x18209, ":extrnsrfpwr:fwd:upper:limit:value",
     ":extrnsrfpwr:fwd:upper:limit:value?"},
    {"fwd_lower_state", T::I32, 0x1820a, ":extrnsrfpwr:fwd:lower:limit:state",
     ":extrnsrfpwr:fwd:lower:limit:state?"},
    {"fwd_lower_value", T::Double, 0x1820b, ":extrnsrfpwr:fwd:lower:limit:value",
     ":extrnsrfpwr:fwd:lower:limit:value?"},
    {"refl_units", T::I32, 0x1820c, ":extrnsrfpwr:refl:units", ":extrnsrfpwr:refl:units?"},
    {"refl_avg", T::I32, 0x1820d, ":extrnsrfpwr:refl:avg", ":extrnsrfpwr:refl:avg?"},
    {"refl_upper_state", T::I32, 0x1820e, ":extrnsrfpwr:refl:upper:limit:state",
     ":extrnsrfpwr:refl:upper:limit:state?"},
    {"refl_upper_value", T::Double, 0x1820f, ":extrnsrfpwr:refl:upper:limit:value",
     ":extrnsrfpwr:refl:upper:limit:value?"},
    {"refl_lower_state", T::I32, 0x18210, ":extrnsrfpwr:refl:lower:limit:state",
     ":extrnsrfpwr:refl:lower:limit:state?"},
    {"refl_lower_value", T::Double, 0x18211, ":extrnsrfpwr:refl:lower:limit:value",
     ":extrnsrfpwr:refl:lower:limit:value?"},
    {"burst_period", T::Double, 0x1821b, ":extrnsrfpwr:burst:period", ":extrnsrfpwr:burst:period?"},
    {"burst_width", T::Double, 0x1821a, ":extrnsrfpwr:burst:width", ":extrnsrfpwr:burst:width?"},
    {"fwd_reading", T::Double, 0x18212, nullptr, ":extrnsrfpwr:fwd:reading:val?"},
    {"refl_reading", T::Double, 0x18213, nullptr, ":extrnsrfpwr:refl:reading:val?"},
    {"fwdabs", T::U32, 0x18216, ":extrnsrfpwr:fwdabs", ":extrnsrfpwr:fwdabs?"},
    {"port", T::U32, 0x18217, ":extrnsrfpwr:port", ":extrnsrfpwr:port?"},
    {"relstate", T::U32, 0x18218, ":extrnsrfpwr:relstate", ":extrnsrfpwr:relstate?"},
    {"relunits", T::U32, 0x18219, ":extrnsrfpwr:relunits", ":extrnsrfpwr:relunits?"},
};

constexpr MirrorAction kActions[] = {
    {0x18202, false, ":extrnsrfpwr:zero"},
    {0x18214, true, ":extrnsrfpwr:state"},
};

// consteval makes every lookup happen at compile time, so kItems names entries by their text and
// does not depend on their positions in kFields and kActions.
consteval uint8_t F(std::string_view name) { return MirrorFieldIndex(kFields, name); }
consteval uint8_t A(std::string_view command) { return MirrorActionIndex(kActions, command); }

// The table's order: the settings first, the two readings, the relative
// measurement group, and the burst period and width last.
constexpr MirrorItem kItems[] = {
    FieldItem(F("meas_type")),        ActionItem(A(":extrnsrfpwr:zero")),
    FieldItem(F("filter")),           ActionItem(A(":extrnsrfpwr:state")),
    FieldItem(F("offset")),           FieldItem(F("ccdf_limit")),
    FieldItem(F("fwd_units")),        FieldItem(F("fwd_avg")),
    FieldItem(F("fwd_upper_state")),  FieldItem(F("fwd_upper_value")),
    FieldItem(F("fwd_lower_state")),  FieldItem(F("fwd_lower_value")),
    FieldItem(F("refl_units")),       FieldItem(F("refl_avg")),
    FieldItem(F("refl_upper_state")), FieldItem(F("refl_upper_value")),
    FieldItem(F("refl_lower_state")), FieldItem(F("refl_lower_value")),
    FieldItem(F("fwd_reading")),      FieldItem(F("refl_reading")),
    FieldItem(F("fwdabs")),           FieldItem(F("port")),
    FieldItem(F("relstate")),         FieldItem(F("relunits")),
    FieldItem(F("burst_period")),     FieldItem(F("burst_width")),
};

struct Member {
  static constexpr auto kRows = MirrorRows<MirrorRowCount(kFields, kItems)>(kFields, kActions, kItems);
  static PeerMirrorRecord* Record() { return g_Extrnsrfpwr; }
};
// 48 is the number of command strings in the tables: 22 fields with both a set and a query command
// give 44, the two query-only readings give 2 and the two actions give 2. Any other row count
// stops the build.
static_assert(Member::kRows.size() == 48);

constexpr auto kRciTable = MirrorRciTable<Member>();

}  // namespace

// constinit gives the spec constant initialisation, so an EXTRNSRFPWR built during static start-up
// already finds it filled.
constinit const PeerMirrorSpec kExtrnsrfpwrSpec{
    "EXTRNSRFPWR_INTERP", "extrnsrfpwr_interp:callback", GATE_EXTRNSRFPWR_INTERP, 0x18200, 0x3fffffd0, kFields,
    kActions, true, {36, 40, 43, 53}, 39};

EXTRNSRFPWR_INTERP::EXTRNSRFPWR_INTERP() : PeerMirrorService(kExtrnsrfpwrSpec, g_Extrnsrfpwr) { Begin(); }

// Stop runs here, before the base part is destroyed.
EXTRNSRFPWR_INTERP::~EXTRNSRFPWR_INTERP() { Stop(); }

// kRciTable has static storage, so this pointer stays valid for the life of the program.
const RciTableEntry* const g_ExtrnsrfpwrRciTable = kRciTable.data();

// Passes RegisterRciTable's result back unchanged.
int RegisterExtrnsrfpwrRci(lua_State* L) { return RegisterRciTable(L, g_ExtrnsrfpwrRciTable); }
