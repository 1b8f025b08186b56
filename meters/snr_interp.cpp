/*
 * Defines the SNR mirror. Nine SNR meter values are bound to hex codes from 0x18401 to 0x18409 and
 * to ":snr:" commands. kSnrSpec ties that field table and the service gate to the
 * PeerMirrorService base. The command table that RegisterSnrRci installs is built from the same
 * fields. The rows reach the shared record g_Snr through Member::Record.
 */
#include "meters/snr_interp.h"

SNR* g_Snr = nullptr;
SNR_INTERP* g_SnrInterp = nullptr;

namespace {

using T = MirrorType;

// The enable code is also taken from the peer by the SINAD service (its level
// reports); ":snr:enable" sends it to the peer only.
constexpr MirrorField kFields[] = {
    {"meter_type", T::I32, 0x18401, ":snr:meter:type", ":snr:meter:type?"},
    {"aver", T::I32, 0x18403, ":snr:meter:aver", ":snr:meter:aver?", 1.0},
    {"range", T::I32, 0x18402, ":snr:meter:range", ":snr:meter:range?"},
    {"stat", T::Double, 0x18408, nullptr, ":snr:meter:stat?"},
    {"upper_state", T::I32, 0x18404, ":snr:upper:limit:state", ":snr:upper:limit:state?"},
    {"upper_value", T::Double, 0x18405, ":snr:upper:limit:value", ":snr:upper:limit:value?"},
    {"lower_state", T::I32, 0x18406, ":snr:lower:limit:state", ":snr:lower:limit:state?"},
    {"lower_value", T::Double, 0x18407, ":snr:lower:limit:value", ":snr:lower:limit:value?"},
    {"enable", T::I32, 0x18409, ":snr:enable", ":snr:enable?"},
};

// The template arguments are the nine fields and zero actions, so every item is a field.
constexpr auto kItems = FieldsThenActions<std::size(kFields), 0>();

struct Member {
  // The action span is empty, matching the zero actions in kItems.
  static constexpr auto kRows =
      MirrorRows<MirrorRowCount(kFields, kItems)>(kFields, std::span<const MirrorAction>(), kItems);
  // This returns g_Snr at each call, so a row sees whatever record the global holds then. It
  // starts null.
  static PeerMirrorRecord* Record() { return g_Snr; }
};
// 17 rows is 8 setter commands plus 9 query commands. "stat" has no setter, because its set
// command is nullptr.
static_assert(Member::kRows.size() == 17);

constexpr auto kRciTable = MirrorRciTable<Member>();

}  // namespace

// constinit forces the spec to be built at compile time. It is therefore ready before any dynamic
// initialisation, such as an SNR record constructed from it.
constinit const PeerMirrorSpec kSnrSpec{"SNR_INTERP", "snr_interp:callback", GATE_SNR_INTERP, 0x18400, 0x3fffffd0,
                                        kFields, {}, false, {42, 47, 50, 60}, 46};

// Begin runs only after the base has been built from kSnrSpec and g_Snr.
SNR_INTERP::SNR_INTERP() : PeerMirrorService(kSnrSpec, g_Snr) { Begin(); }

// Stop runs first, before the base class is torn down.
SNR_INTERP::~SNR_INTERP() { Stop(); }

// kRciTable has static storage, so this pointer stays valid for the whole process.
const RciTableEntry* const g_SnrRciTable = kRciTable.data();

int RegisterSnrRci(lua_State* L) { return RegisterRciTable(L, g_SnrRciTable); }
