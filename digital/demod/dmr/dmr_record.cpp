// DMR call recording: one packet per MS voice burst; a call ends at an MS
// data sync, at the fourth low-power block in a row after its first whole
// second, or, once recording is disabled, at the first low voice burst or block.
#include "digital/demod/dmr/dmr_demod.h"
#include "framework/log.h"

void DMR_DEMOD::usePacketStorageInterface(PacketStorageInterface* storage) { recorder_.Use(storage); }

int DMR_DEMOD::setRecordThreshold(float dbm) {
  recorder_.threshold = dbm;
  return 0;
}

float DMR_DEMOD::getRecordThreshold() { return recorder_.threshold; }

int DMR_DEMOD::startRecord(double seconds) {
  const platform::TimeOfDay now = platform::NowTimeOfDay();
  TRACE_PRINT("Time: %lld / %d\n", static_cast<long long>(now.seconds), now.micros);
  recorder_.Start(seconds);
  return 0;
}

int DMR_DEMOD::stopRecord() {
  recorder_.Stop();
  const platform::TimeOfDay now = platform::NowTimeOfDay();
  TRACE_PRINT("Time: %lld / %d\n", static_cast<long long>(now.seconds), now.micros);
  return 0;
}

void DMR_DEMOD::RecordStep(const uint32_t* slot_words) {
  if (!recorder_.HasStorage()) return;
  if (!recorder_.Enabled()) {
    if (recorder_.InCall() && power < recorder_.threshold) {
      TRACE_PRINT("inputStreamStopped pwr(%f) dropped after record inactive\n", static_cast<double>(power));
      recorder_.EndCall();
    }
    return;
  }
  unsigned char packet[kPacketBytes];
  BitWordsToBytes(slot_words, kPacketBytes, packet);
  recorder_.StoreCallPacket(packet, kPacketBytes);
}

void DMR_DEMOD::EndCallBySync(int slot) {
  if (!recorder_.InCall()) return;
  TRACE_PRINT("Detected end of call in slot %d\n", slot);
  recorder_.EndCall();
}

void DMR_DEMOD::processRecordPacket() {
  if (!recorder_.InCall()) return;
  const float p = power;
  const float t = recorder_.threshold;
  if (p > t) {
    low_power_count = 0;
    return;
  }
  if (!(p < t)) return;  // exactly at the threshold
  if (platform::NowTimeOfDay().seconds - recorder_.call_start.seconds <= 1) {
    low_power_count = 0;
    if (recorder_.Enabled()) return;
  }
  if (low_power_count >= 3) {
    TRACE_PRINT("DMR_DEMOD::processRecordPacket power (%f) dropped to end call\n", static_cast<double>(p));
    recorder_.EndCall();
    low_power_count = 0;
  } else {
    ++low_power_count;
  }
}
