/*
 * Mirrors the peer's external RF power meter the same way: a table of fields and actions with ids
 * above 0x14000 and their setter and query commands, from which the command rows and the RCI table
 * are built at compile time. The forward, reflected, match and duty-cycle measurements each have
 * averaging and upper and lower limits, and the first three also have units. The readings and the
 * temperature are query-only. The service is bound to g_Extrfpwr, begins on construction and stops
 * on destruction.
 */
#include "meters/extrfpwr_interp.h"

EXTRFPWR* g_Extrfpwr = nullptr;
EXTRFPWR_INTERP* g_ExtrfpwrInterp = nullptr;

namespace {

using T = MirrorType;

// A null setter marks a query-only field; here these are the five readings.
constexpr MirrorField kFields[] = {
    {"meas_type", T::I32, 0x14001, ":extrfpwr:meas:type", ":extrfpwr:meas:type?"},
    {"filter", T::I32, 0x14003, ":extrfpwr:filter", ":extrfpwr:filter?"},
    {"offset", T::Double, 0x14004, ":extrfpwr:offset", ":extrfpwr:offset?"},
    {"ccdf_limit", T::Double, 0x14005, ":extrfpwr:CCDF:limit", ":extrfpwr:CCDF:limit?"},
    {"fwd_units", T::I32, 0x14006, ":extrfpwr:fwd:units", ":extrfpwr:fwd:units?"},
    {"fwd_avg", T::I32, 0x14007, ":extrfpwr:fwd:avg", ":extrfpwr:fwd:avg?"},
    {"fwd_avg_dutycycle", T::I32, 0x14028, ":extrfpwr:fwd:avg:dutycycle", ":extrfpwr:fwd:avg:dutycycle?", 0.0,
     true, 1, 100},
    {"fwd_upper_state", T::I32, 0x14008, ":extrfpwr:fwd:upper:limit:state", ":extrfpwr:fwd:upper:limit:state?"},
    {"fwd_upper_value", T::Double, 0x14009, ":extrfpwr:fwd:upper:limit:value", ":extrfpwr:fwd:upper:limit:value?"},
    {"fwd_lower_state", T::I32, 0x1400a, ":extrfpwr:fwd:lower:limit:state", ":extrfpwr:fwd:lower:limit:state?"},
    {"fwd_lower_value", T::Double, 0x1400b, ":extrfpwr:fwd:lower:limit:value", ":extrfpwr:fwd:lower:limit:value?"},
    {"refl_units", T::I32, 0x1400c, ":extrfpwr:refl:units", ":extrfpwr:refl:units?"},
    {"refl_avg", T::I32, 0x1400d, ":extrfpwr:refl:avg", ":extrfpwr:refl:avg?"},
    {"refl_upper_state", T::I32, 0x1400e, ":extrfpwr:refl:upper:limit:state", ":extrfpwr:refl:upper:limit:state?"},
    {"refl_upper_value", T::Double, 0x1400f, ":extrfpwr:refl:upper:limit:value",
     ":extrfpwr:refl:upper:limit:value?"},
    {"refl_lower_state", T::I32, 0x14010, ":extrfpwr:refl:lower:limit:state", ":extrfpwr:refl:lower:limit:state?"},
    {"refl_lower_value", T::Double, 0x14011, ":extrfpwr:refl:lower:limit:value",
     ":extrfpwr:refl:lower:limit:value?"},
    {"match_units", T::I32, 0x14012, ":extrfpwr:match:units", ":extrfpwr:match:units?"},
    {"match_avg", T::I32, 0x14013, ":extrfpwr:match:avg", ":extrfpwr:match:avg?"},
    {"match_upper_state", T::I32, 0x14014, ":extrfpwr:match:upper:limit:state",
     ":extrfpwr:match:upper:limit:state?"},
    {"match_upper_value", T::Double, 0x14015, ":extrfpwr:match:upper:limit:value",
     ":extrfpwr:match:upper:limit:value?"},
    {"match_lower_state", T::I32, 0x14016, ":extrfpwr:match:lower:limit:state",
     ":extrfpwr:match:lower:limit:state?"},
    {"match_lower_value", T::Double, 0x14017, ":extrfpwr:match:lower:limit:value",
     ":extrfpwr:match:lower:limit:value?"},
    {"dutycycle_avg", T::I32, 0x14018, ":extrfpwr:dutycycle:avg", ":extrfpwr:dutycycle:avg?"},
    {"dutycycle_upper_state", T::I32, 0x14019, ":extrfpwr:dutycycle:upper:limit:state",
     ":extrfpwr:dutycycle:upper:limit:state?"},
    {"dutycycle_upper_value", T::Double, 0x1401a, ":extrfpwr:dutycycle:upper:limit:value",
     ":extrfpwr:dutycycle:upper:limit:value?"},
    {"dutycycle_lower_state", T::I32, 0x1401b, ":extrfpwr:dutycycle:lower:limit:state",
     ":extrfpwr:dutycycle:lower:limit:state?"},
    {"dutycycle_lower_value", T::Double, 0x1401c, ":extrfpwr:dutycycle:lower:limit:value",
     ":extrfpwr:dutycycle:lower:limit:value?"},
    {"fwd_reading", T::Double, 0x1401d, nullptr, ":extrfpwr:fwd:reading:val?"},
    {"refl_reading", T::Double, 0x1401e, nullptr, ":extrfpwr:refl:reading:val?"},
    {"match_reading", T::Double, 0x1401f, nullptr, ":extrfpwr:match:reading:val?"},
    {"dutycycle_reading", T::Double, 0x14020, nullptr, ":extrfpwr:dutycycle:reading:val?"},
    {"temp_reading", T::Double, 0x1402a, nullptr, ":extrfpwr:temp:reading:val?"},
    {"freqresp_100", T::Double, 0x14021, ":extrfpwr:freqresp:100", ":extrfpwr:freqresp:100?"},
    {"freqresp_300", T::Double, 0x14022, ":extrfpwr:freqresp:300", ":extrfpwr:freqresp:300?"},
    {"freqresp_500", T::Double, 0x14023, ":extrfpwr:freqresp:500", ":extrfpwr:freqresp:500?"},
    {"freqresp_700", T::Double, 0x14024, ":extrfpwr:freqresp:700", ":extrfpwr:freqresp:700?"},
    {"freqresp_900", T::Double, 0x14025, ":extrfpwr:freqresp:900", ":extrfpwr:freqresp:900?"},
};

constexpr MirrorAction kActions[] = {
    {0x14002, false, ":extrfpwr:zero"},
    {0x14026, false, ":extrfpwr:freqresp:cal:save"},
    {0x14027, false, ":extrfpwr:freqresp:cal:start"},
    {0x14029, true, ":extrfpwr:state"},
};

// The items are built from the two table sizes alone, with no hand-ordered item list as the
// multimeter has.
constexpr auto kItems = FieldsThenActions<std::size(kFields), std::size(kActions)>();

struct Member {
  static constexpr auto kRows = MirrorRows<MirrorRowCount(kFields, kItems)>(kFields, kActions, kItems);
  static PeerMirrorRecord* Record() { return g_Extrfpwr; }
};
// 75 rows: the 33 fields with a setter and a query give 66, the five readings give one query each,
// and the four actions give one row each.
static_assert(Member::kRows.size() == 75);

constexpr auto kRciTable = MirrorRciTable<Member>();

}  // namespace

// 0x14000 is the base that every field and action id above extends.
constinit const PeerMirrorSpec kExtrfpwrSpec{
    "EXTRFPWR_INTERP", "extrfpwr_interp:callback", GATE_EXTRFPWR_INTERP, 0x14000, 0x3fffffd0, kFields,
    kActions, false, {36, 40, 43, 53}, 39};

EXTRFPWR_INTERP::EXTRFPWR_INTERP() : PeerMirrorService(kExtrfpwrSpec, g_Extrfpwr) { Begin(); }

EXTRFPWR_INTERP::~EXTRFPWR_INTERP() { Stop(); }

const RciTableEntry* const g_ExtrfpwrRciTable = kRciTable.data();

// Registers the ":extrfpwr:" command table with the given Lua state and returns RegisterRciTable's
// result.
int RegisterExtrfpwrRci(lua_State* L) { return RegisterRciTable(L, g_ExtrfpwrRciTable); }
