/*
 * Describes the peer's multimeter as a table of mirrored fields and actions, each with an id above
 * 0x18000 and its set and query commands, and builds the command rows and the RCI table from it at
 * compile time. The five meter kinds share one set of fields: DMM_KIND repeats the same four
 * fields under each kind's command spelling. The service binds the table to g_Dmm and begins on
 * construction.
 */
#include "meters/dmm_interp.h"

DMM* g_Dmm = nullptr;
DMM_INTERP* g_DmmInterp = nullptr;

namespace {

using T = MirrorType;

// The per-kind fields carry the DC volts spelling; the other four kinds name
// the same fields (the measured quantity is meter_type).
constexpr MirrorField kFields[] = {
    {"meter_type", T::I32, 0x18001, ":dmm:meter:type", ":dmm:meter:type?"},
    {"peak_enable", T::I32, 0x18009, ":dmm:meter:volts:dc:enab:peak", ":dmm:meter:volts:dc:enab:peak?"},
    {"aver", T::I32, 0x18003, ":dmm:meter:volts:dc:aver", ":dmm:meter:volts:dc:aver?", 1.0},
    {"tos", T::I32, 0x18002, ":dmm:meter:volts:dc:tos", ":dmm:meter:volts:dc:tos?"},
    {"stat", T::Double, 0x18008, nullptr, ":dmm:meter:volts:dc:stat?"},
    {"upper_state", T::I32, 0x18004, ":dmm:upper:limit:state", ":dmm:upper:limit:state?"},
    {"upper_value", T::Double, 0x18005, ":dmm:upper:limit:value", ":dmm:upper:limit:value?"},
    {"lower_state", T::I32, 0x18006, ":dmm:lower:limit:state", ":dmm:lower:limit:state?"},
    {"lower_value", T::Double, 0x18007, ":dmm:lower:limit:value", ":dmm:lower:limit:value?"},
    {"peak", T::Double, 0x1800b, nullptr, ":dmm:meter:peak?"},
};

constexpr MirrorAction kActions[] = {
    {0x1800a, false, ":dmm:meter:clear:peak"},
    {0x1800c, true, ":dmm:enable", "DMM::Enable : %d\n\n"},
    {0x1800d, true, ":dmm:shunt:msg:state"},
};

// consteval forces the lookups by name into kFields and kActions to run at compile time, so the
// items below hold fixed indexes.
consteval uint8_t F(std::string_view name) { return MirrorFieldIndex(kFields, name); }
consteval uint8_t A(std::string_view command) { return MirrorActionIndex(kActions, command); }

// The seven commands of one meter kind.
#define DMM_KIND(kind)                                                                                      \
  FieldItem(F("peak_enable"), ":dmm:meter:" kind ":enab:peak", ":dmm:meter:" kind ":enab:peak?"),          \
      FieldItem(F("aver"), ":dmm:meter:" kind ":aver", ":dmm:meter:" kind ":aver?"),                        \
      FieldItem(F("tos"), ":dmm:meter:" kind ":tos", ":dmm:meter:" kind ":tos?"),                           \
      FieldItem(F("stat"), nullptr, ":dmm:meter:" kind ":stat?")

constexpr MirrorItem kItems[] = {
    FieldItem(F("meter_type")),
    DMM_KIND("volts:dc"),
    DMM_KIND("volts:ac"),
    DMM_KIND("amps:ac"),
    DMM_KIND("amps:dc"),
    DMM_KIND("ohms"),
    FieldItem(F("upper_state")),
    FieldItem(F("upper_value")),
    FieldItem(F("lower_state")),
    FieldItem(F("lower_value")),
    ActionItem(A(":dmm:meter:clear:peak")),
    FieldItem(F("peak")),
    ActionItem(A(":dmm:shunt:msg:state")),
    ActionItem(A(":dmm:enable")),
};
#undef DMM_KIND

struct Member {
  static constexpr auto kRows = MirrorRows<MirrorRowCount(kFields, kItems)>(kFields, kActions, kItems);
  static PeerMirrorRecord* Record() { return g_Dmm; }
};
// 49 rows, one per command: meter_type gives 2, the five kinds give 7 each for 35, the four limit
// fields give 8, the peak query gives 1 and the three actions give 3.
static_assert(Member::kRows.size() == 49);

constexpr auto kRciTable = MirrorRciTable<Member>();

}  // namespace

constinit const PeerMirrorSpec kDmmSpec{"DMM_INTERP", "dmm_interp:callback", GATE_DMM_INTERP, 0x18000, 0x3fffffd0,
                                        kFields, kActions, false, {34, 38, 41, 51}, 37};

void DMM::Enable(int on) { SendAction(A(":dmm:enable"), on); }

DMM_INTERP::DMM_INTERP() : PeerMirrorService(kDmmSpec, g_Dmm) { Begin(); }

DMM_INTERP::~DMM_INTERP() { Stop(); }

// Exposes the compile-time table to the Lua registration below and to other users of the header.
const RciTableEntry* const g_DmmRciTable = kRciTable.data();

int RegisterDmmRci(lua_State* L) { return RegisterRciTable(L, g_DmmRciTable); }
