/*
 * Implements the table-driven peer meter mirror: a record holds one 64-bit atomic per field of a
 * PeerMirrorSpec, the command-thread handler writes peer messages into it through StoreFromPeer,
 * and RunMirrorRow serves the RCI rows built from the same spec. RCI setters go through SetInt or
 * SetDouble, which store first and then send the stored value under the field's code. The record
 * keeps a reference to the spec, so the spec must outlive it, and every field or action index
 * passed in must be valid for the spec's tables.
 */
#include "meters/peer_mirror.h"

#include <bit>

#include "framework/callback.h"
#include "framework/dispatcher_tool.h"
#include "framework/message.h"
#include "rci/rci_args.h"

namespace {

// Payload words a field's message carries.
uint32_t FieldWords(MirrorType type) { return type == MirrorType::Double ? 2 : 1; }

}  // namespace

PeerMirrorRecord::PeerMirrorRecord(const PeerMirrorSpec& spec)
    : spec_(spec), values_(new std::atomic<uint64_t>[spec.fields.size()]) {
  for (size_t i = 0; i < spec.fields.size(); ++i) {
    const MirrorField& field = spec.fields[i];
    // A double keeps its bit pattern. An integer start is truncated to int32 and its 32-bit
    // pattern is zero-extended: a start of -1 is stored as 0x00000000FFFFFFFF, which GetInt reads
    // back as -1.
    values_[i].store(field.type == MirrorType::Double ? std::bit_cast<uint64_t>(field.start)
                                                      : static_cast<uint32_t>(static_cast<int32_t>(field.start)));
  }
}

double PeerMirrorRecord::GetDouble(size_t field) const { return std::bit_cast<double>(values_[field].load()); }

void PeerMirrorRecord::StoreDouble(size_t field, double value) { values_[field].store(std::bit_cast<uint64_t>(value)); }

// Storing before sending means the message carries exactly the value a query would now answer.
void PeerMirrorRecord::SetInt(size_t field, int32_t value) {
  StoreInt(field, value);
  SendField(field);
}

void PeerMirrorRecord::SetDouble(size_t field, double value) {
  StoreDouble(field, value);
  SendField(field);
}

void PeerMirrorRecord::SendField(size_t field) {
  const MirrorField& f = spec_.fields[field];
  // The message goes to the peer only; nothing is sent to local subscribers.
  DISPATCHERTOOL tool(DEST_PEER);
  if (f.type == MirrorType::Double)
    tool.SendMsg_1dbl(f.code, GetDouble(field));
  else
    tool.SendMsg_1int(f.code, GetInt(field));
}

void PeerMirrorRecord::SendAction(size_t action, int32_t argument) {
  const MirrorAction& a = spec_.actions[action];
  // The trace text is used as a format with the argument, which is 0 for actions without one.
  if (a.trace != nullptr) TRACE_PRINT(a.trace, argument);
  DISPATCHERTOOL tool(DEST_PEER);
  if (a.hasArgument)
    tool.SendMsg_1int(a.code, argument);
  else
    tool.SendMsg(a.code);
}

// This is a linear search, so with two fields sharing a code the first in table order wins.
int PeerMirrorRecord::FieldOfCode(uint32_t code) const {
  for (size_t i = 0; i < spec_.fields.size(); ++i)
    if (spec_.fields[i].code == code) return static_cast<int>(i);
  return -1;
}

bool PeerMirrorRecord::StoreFromPeer(uint32_t code, const uint32_t* words, uint32_t count) {
  int index = FieldOfCode(code);
  if (index < 0) return false;
  const MirrorField& field = spec_.fields[index];
  // A short payload still returns true: the code belongs to a field, so it is not reported as
  // unknown, and the stored value stays unchanged.
  if (count < FieldWords(field.type)) {
    ERR_PRINT("%s::CmdTask %s (%X) with %u payload words, %u needed; ignored\n", spec_.service, field.name, code,
              static_cast<unsigned>(count), static_cast<unsigned>(FieldWords(field.type)));
    return true;
  }
  // A double arrives high word first: words {0x3FF00000, 0} become the bits of 1.0.
  if (field.type == MirrorType::Double)
    values_[index].store((static_cast<uint64_t>(words[0]) << 32) | words[1]);
  else
    StoreWord(static_cast<size_t>(index), words[0]);
  return true;
}

bool HandleMirrorMessage(PeerMirrorRecord* record, const PeerMirrorSpec& spec, DispatcherSlot* slot,
                         uint32_t code, uint32_t length) {
  if (spec.reportOtherCodes) TRACE_PRINT("%s::CmdTask %x\n", spec.service, code);
  // Without a record the message is taken and dropped, so it is never reported as unknown.
  if (record == nullptr) return true;
  // The payload length is the message length less the header; a length at or below the header
  // gives 0, which StoreFromPeer refuses for any field. At most two words are copied, enough for a
  // double.
  const uint32_t count = length > kMsgHeaderWords ? length - kMsgHeaderWords : 0;
  uint32_t words[2] = {};
  for (uint32_t i = 0; i < count && i < 2; ++i) words[i] = DISPATCHER_CALLBACK::GetMessageWord(slot, i);
  if (record->StoreFromPeer(code, words, count)) return true;
  // When reporting is off, every code is taken silently, whether it belongs to a field or not.
  if (!spec.reportOtherCodes) return true;
  // A finished action (the sensor zeroing) may come back from the peer.
  for (const MirrorAction& action : spec.actions)
    if (action.code == code && !action.hasArgument) return true;
  // Returning false lets the caller report the code as unknown.
  return false;
}

ServiceConfig MirrorServiceConfig(const PeerMirrorSpec& spec) {
  ServiceConfig config{spec.service, spec.callbackName, spec.gate};
  config.queuePlaces = 30;
  config.slotCount = 64;
  config.slotWords = 64;
  config.assertLines = spec.assertLines;
  return config;
}

int RunMirrorRow(lua_State* L, PeerMirrorRecord* record, const MirrorRow& row) {
  if (record == nullptr) {
    ERR_PRINT("%s err: the meter record does not exist\n", row.command);
    // A missing record still answers a query: the comma expression pushes nil and returns one
    // result, while setters and actions return none.
    return row.kind == MirrorRowKind::Query ? (lua_pushnil(L), 1) : 0;
  }
  const PeerMirrorSpec& spec = record->Spec();
  switch (row.kind) {
    case MirrorRowKind::Set: {
      const MirrorField& field = spec.fields[row.index];
      switch (field.type) {
        case MirrorType::Double:
          record->SetDouble(row.index, RciNumberArg(L, 1));
          break;
        case MirrorType::U32:
          // The argument is kept as its 32-bit pattern, so values above 2^31 survive the cast to
          // int32.
          record->SetInt(row.index, static_cast<int32_t>(RciWordArg(L, 1)));
          break;
        case MirrorType::I32: {
          // With rciLow -10 and rciHigh 10 the span is 20. For -11 the unsigned difference is
          // 0xFFFFFFFF, above 20, so the call returns without storing or sending anything.
          int32_t value = RciInt32Arg(L, 1);
          // Compared as unsigned after taking the low end off: below it wraps high.
          if (field.rciRanged && static_cast<uint32_t>(value) - static_cast<uint32_t>(field.rciLow) >
                                     static_cast<uint32_t>(field.rciHigh - field.rciLow))
            return 0;
          record->SetInt(row.index, value);
          break;
        }
      }
      return 0;
    }
    case MirrorRowKind::Query: {
      const MirrorField& field = spec.fields[row.index];
      switch (field.type) {
        case MirrorType::Double:
          lua_pushnumber(L, record->GetDouble(row.index));
          break;
        case MirrorType::U32:
          // The word is answered as an unsigned number, so 0xFFFFFFFF reads 4294967295 and not -1.
          lua_pushnumber(L, static_cast<lua_Number>(record->GetWord(row.index)));
          break;
        case MirrorType::I32:
          lua_pushinteger(L, record->GetInt(row.index));
          break;
      }
      return 1;
    }
    case MirrorRowKind::Action:
      // Actions without an argument read no Lua argument and pass 0.
      record->SendAction(row.index, spec.actions[row.index].hasArgument ? RciInt32Arg(L, 1) : 0);
      return 0;
  }
  return 0;
}
