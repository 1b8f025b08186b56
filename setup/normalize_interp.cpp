/*
 * Routes each message of the subscribed blocks to the worker NORMALIZE held in g_Normalize. The
 * constructor creates the worker before the subscriptions start, and the destructor stops the
 * service before deleting it. HandleCommand copies up to six payload words and sends detector
 * readings, the table 23 reply and start/stop requests to their own worker methods after a length
 * check. Every other code goes to MirrorSetting.
 */
#include "setup/normalize_interp.h"

#include "framework/command_codes.h"
#include "framework/log.h"
#include "framework/message.h"

NORMALIZE_INTERP* g_NormalizeInterp = nullptr;

namespace {
// Payload words that any handled message needs at most.
constexpr uint32_t kMaxWords = 6;
}  // namespace

NORMALIZE_INTERP::NORMALIZE_INTERP()
    : Service(ServiceConfig{"NORMALIZE_INTERP", "normalize_interp:callback", GATE_NORMALIZE_INTERP}) {
  // The worker exists before Start subscribes, so messages that arrive right after the
  // subscription reach it.
  g_Normalize = new NORMALIZE;
  // Each registration takes the whole block of 256 codes of its value.
  Start({RegisterMasked(0x2000, 0x3FFFFFC0), RegisterMasked(0x1000, 0x3FFFFFC0), RegisterMasked(0x400, 0x3FFFFFC0),
         RegisterMasked(0x40000, 0x3FFFFFC0), RegisterMasked(0x80000, 0x3FFFFFE0),
         RegisterMasked(0x80100, 0x3FFFFF00)});
}

NORMALIZE_INTERP::~NORMALIZE_INTERP() {
  // The service is stopped before the worker is deleted, and the global is then cleared so that
  // HandleCommand and the RCI commands, which both check for null, find no worker.
  Stop();
  delete g_Normalize;
  g_Normalize = nullptr;
}

bool NORMALIZE_INTERP::HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t*, uint32_t length) {
  NORMALIZE* worker = g_Normalize;
  if (worker == nullptr) return true;
  // Payload words after the header: a length of kMsgHeaderWords + 2 gives 2, and a length at or
  // below the header gives 0.
  const uint32_t count = length > kMsgHeaderWords ? length - kMsgHeaderWords : 0;
  uint32_t words[kMaxWords] = {};
  // Words past the sixth are not copied; unfilled entries stay 0, so a short message leaves its
  // trailing words zero.
  for (uint32_t i = 0; i < count && i < kMaxWords; ++i) words[i] = DISPATCHER_CALLBACK::GetMessageWord(slot, i);
  auto need = [&](uint32_t n, const char* what) {
    if (count >= n) return true;
    ERR_PRINT("NORMALIZE_INTERP::CmdTask %s (%X) with %u payload words, %u needed; ignored\n", what, code,
              static_cast<unsigned>(count), static_cast<unsigned>(n));
    return false;
  };
  switch (code) {
    case cmd::GEN_POST_LEVEL_DET:
      // The reading is payload word 1, not word 0, so two words are needed.
      if (need(2, "detector reading")) worker->SetAdcReading(static_cast<int32_t>(words[1]));
      return true;
    case cmd::REC_NORMALIZE_TABLE:
      if (need(6, "normalisation table")) worker->DecodeNormalize(words);
      return true;
    case cmd::REC_NORMALIZE_PRE_STATE:
      if (need(1, "reference state")) worker->SetPreState(static_cast<int32_t>(words[0]));
      return true;
    case cmd::REC_NORMALIZE_RUN_STATE:
      if (need(1, "run state")) worker->SetRunState(static_cast<int32_t>(words[0]));
      return true;
    // The count handed on is capped at six so that it never exceeds the words actually copied.
    default:
      // Settings are mirrored; every other code of the blocks needs nothing.
      worker->MirrorSetting(code, words, count < kMaxWords ? count : kMaxWords);
      return true;
  }
}
