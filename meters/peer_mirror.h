// Peer meter mirrors: meters that the peer processor measures, kept here so
// that RCI commands can set and query them like local ones.
//
// A member is described by data alone: one table of fields (each a setting or
// a reading of the meter, with its message code, its RCI setter and query and
// its start value), one table of actions (codes that only go to the peer) and
// the order of its RCI rows. Everything else is written once here:
// - the record keeps one value per field, read and written whole (64-bit
//   atomics: a double is written by the command thread and read by the RCI
//   thread);
// - the service (queue of 30, subscriber of 64 slots of 64 words, one
//   subscription to the member's block) stores each field message from the
//   peer into its field and sends nothing back;
// - the RCI setters store the argument and send the field's code with the
//   stored value to the peer; the queries answer from the record; the actions
//   send their code (and the argument where they carry one).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <string_view>
#include <utility>

#include "framework/log.h"
#include "framework/service.h"
#include "rci/lua_api.h"
#include "rci/rci_registry.h"

enum class MirrorType : uint8_t {
  I32,     // one word; RCI reads and answers an integer
  U32,     // one word kept as its bit pattern; answered as an unsigned number
  Double,  // two words, the IEEE 754 double high word first
};

struct MirrorField {
  const char* name;
  MirrorType type;
  uint32_t code;
  const char* setter;  // null: a reading only the peer writes
  const char* query;
  double start = 0.0;
  // RCI setter accepts only rciLow..rciHigh when rciRanged (the peer's value is
  // stored unchecked).
  bool rciRanged = false;
  int32_t rciLow = 0;
  int32_t rciHigh = 0;
};

struct MirrorAction {
  uint32_t code;
  bool hasArgument;     // one word, the RCI argument; else no payload
  const char* command;
  const char* trace = nullptr;  // trace text printed with the argument before sending
};

// One item of a member's RCI order: a field gives its setter row (when it has
// one) then its query row; an action gives its row. A field item may name the
// commands itself (a second spelling of the same field).
struct MirrorItem {
  bool action;
  uint8_t index;
  const char* setText = nullptr;
  const char* queryText = nullptr;
};
constexpr MirrorItem FieldItem(uint8_t index, const char* setText = nullptr, const char* queryText = nullptr) {
  return {false, index, setText, queryText};
}
constexpr MirrorItem ActionItem(uint8_t index) { return {true, index}; }

enum class MirrorRowKind : uint8_t { Set, Query, Action };
struct MirrorRow {
  MirrorRowKind kind;
  uint8_t index;
  const char* command;
};

struct PeerMirrorSpec {
  const char* service;       // "EXTRFPWR_INTERP"
  const char* callbackName;  // "extrfpwr_interp:callback"
  int gate;
  uint32_t blockCode;
  uint32_t blockMask;
  std::span<const MirrorField> fields;
  std::span<const MirrorAction> actions;
  // Traces every message taken and reports codes without a field (an action
  // without payload, which the peer may send back, is taken silently).
  bool reportOtherCodes;
  ServiceConfig::AssertLines assertLines;
  int noRecordLine;
};

// Index of a field or action by name or command, checked at compile time.
consteval uint8_t MirrorFieldIndex(std::span<const MirrorField> fields, std::string_view name) {
  for (size_t i = 0; i < fields.size(); ++i)
    if (name == fields[i].name) return static_cast<uint8_t>(i);
  throw "no such field";
}
consteval uint8_t MirrorActionIndex(std::span<const MirrorAction> actions, std::string_view command) {
  for (size_t i = 0; i < actions.size(); ++i)
    if (command == actions[i].command) return static_cast<uint8_t>(i);
  throw "no such action";
}

// The RCI rows of an order: count, then the rows themselves.
constexpr size_t MirrorRowCount(std::span<const MirrorField> fields, std::span<const MirrorItem> items) {
  size_t n = 0;
  for (const MirrorItem& item : items) n += item.action ? 1 : (fields[item.index].setter != nullptr ? 2 : 1);
  return n;
}
template <size_t N>
constexpr std::array<MirrorRow, N> MirrorRows(std::span<const MirrorField> fields,
                                              std::span<const MirrorAction> actions,
                                              std::span<const MirrorItem> items) {
  std::array<MirrorRow, N> rows{};
  size_t n = 0;
  for (const MirrorItem& item : items) {
    if (item.action) {
      rows[n++] = {MirrorRowKind::Action, item.index, actions[item.index].command};
      continue;
    }
    const MirrorField& field = fields[item.index];
    if (field.setter != nullptr)
      rows[n++] = {MirrorRowKind::Set, item.index, item.setText != nullptr ? item.setText : field.setter};
    rows[n++] = {MirrorRowKind::Query, item.index, item.queryText != nullptr ? item.queryText : field.query};
  }
  return rows;
}
// The usual order: every field in table order, then every action.
template <size_t F, size_t A>
constexpr std::array<MirrorItem, F + A> FieldsThenActions() {
  std::array<MirrorItem, F + A> items{};
  for (size_t i = 0; i < F; ++i) items[i] = FieldItem(static_cast<uint8_t>(i));
  for (size_t i = 0; i < A; ++i) items[F + i] = ActionItem(static_cast<uint8_t>(i));
  return items;
}

// The record: one value per field, each read and written whole.
class PeerMirrorRecord {
 public:
  explicit PeerMirrorRecord(const PeerMirrorSpec& spec);
  virtual ~PeerMirrorRecord() = default;
  PeerMirrorRecord(const PeerMirrorRecord&) = delete;
  PeerMirrorRecord& operator=(const PeerMirrorRecord&) = delete;

  const PeerMirrorSpec& Spec() const { return spec_; }

  // Getters. An unsigned field's integer is its bit pattern.
  int32_t GetInt(size_t field) const { return static_cast<int32_t>(GetWord(field)); }
  uint32_t GetWord(size_t field) const { return static_cast<uint32_t>(values_[field].load()); }
  double GetDouble(size_t field) const;

  // Peer-side setters: store only.
  void StoreInt(size_t field, int32_t value) { StoreWord(field, static_cast<uint32_t>(value)); }
  void StoreWord(size_t field, uint32_t value) { values_[field].store(value); }
  void StoreDouble(size_t field, double value);

  // Notifying setters: store, then send the field's code with the stored value.
  void SetInt(size_t field, int32_t value);
  void SetDouble(size_t field, double value);
  // Sends an action's code (with the argument when it carries one).
  void SendAction(size_t action, int32_t argument = 0);

  // Stores a field message from the peer. Returns false for a code without a
  // field; a payload shorter than the field is refused with a print.
  bool StoreFromPeer(uint32_t code, const uint32_t* words, uint32_t count);
  // The field of a code, or -1.
  int FieldOfCode(uint32_t code) const;

 private:
  void SendField(size_t field);

  const PeerMirrorSpec& spec_;
  std::unique_ptr<std::atomic<uint64_t>[]> values_;
};

// Runs one RCI row against a record (null: the command is reported and does nothing).
int RunMirrorRow(lua_State* L, PeerMirrorRecord* record, const MirrorRow& row);

// The command table of a member. M gives `static constexpr auto kRows` (an
// array of MirrorRow) and `static PeerMirrorRecord* Record()`.
template <class M, size_t I>
int MirrorRowHandler(lua_State* L) {
  return RunMirrorRow(L, M::Record(), M::kRows[I]);
}
template <class M, size_t... I>
constexpr std::array<RciTableEntry, sizeof...(I) + 1> MirrorRciTable(std::index_sequence<I...>) {
  return {{{M::kRows[I].command, &MirrorRowHandler<M, I>}..., {nullptr, nullptr}}};
}
template <class M>
constexpr auto MirrorRciTable() {
  return MirrorRciTable<M>(std::make_index_sequence<M::kRows.size()>{});
}

// Takes one peer message of a member's block on the command thread; false
// when the code is to be reported as unknown.
bool HandleMirrorMessage(PeerMirrorRecord* record, const PeerMirrorSpec& spec, DispatcherSlot* slot,
                         uint32_t code, uint32_t length);

ServiceConfig MirrorServiceConfig(const PeerMirrorSpec& spec);

// The service of a member: owns the record (reached through `global`); the
// member's constructor calls Begin(), which starts the command thread and
// subscribes to the block, and its destructor calls Stop() first, so the
// thread never sees a half-built or half-destroyed object. A second object of
// a member (reported) owns its own record and takes over the pointer.
template <class Derived, class Record>
class PeerMirrorService : public Service<Derived> {
 protected:
  PeerMirrorService(const PeerMirrorSpec& spec, Record*& global)
      : Service<Derived>(MirrorServiceConfig(spec)), spec_(spec), global_(global) {
    record_ = new (std::nothrow) Record;
    if (record_ == nullptr) LogPrint(LOG_ERROR, "ASSERT err, %s:%d\n", spec.service, spec.noRecordLine);
    global_ = record_;
  }
  ~PeerMirrorService() override {
    this->Stop();
    if (global_ == record_) global_ = nullptr;
    delete record_;
  }
  void Begin() { this->Start({RegisterMasked(spec_.blockCode, spec_.blockMask)}); }
  bool HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t*, uint32_t length) override {
    return HandleMirrorMessage(record_, spec_, slot, code, length);
  }

 private:
  const PeerMirrorSpec& spec_;
  Record*& global_;
  Record* record_ = nullptr;
};
