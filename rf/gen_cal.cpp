// GENERATOR: the calibration tables of the three ports, their splines, the
// TCXO code, and the database requests and replies.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "framework/dispatcher_tool.h"
#include "framework/log.h"
#include "framework/message.h"
#include "hardware/spi.h"
#include "platform/sleeper.h"
#include "rf/gen_codes.h"
#include "rf/generator.h"

using namespace gen;

namespace {

// Every database message is followed by this 1000-microsecond pause. A batch of begin, three
// recalls and end therefore takes at least 5 ms.
constexpr uint64_t kDatabasePauseMicros = 1000;

// Database table number of each port table.
constexpr int kDbTableOf[GENERATOR::kTables] = {GENERATOR::kDbTableTr, GENERATOR::kDbTableAnt,
                                                GENERATOR::kDbTableVswr};

void SendLocal(uint32_t code) {
  DISPATCHERTOOL(DEST_LOCAL).SendMsg(code);
  platform::SleepMicros(kDatabasePauseMicros);
}

void Recall(int table, uint32_t replyCode) {
  DISPATCHERTOOL(DEST_LOCAL).SendMsg_2uint(DATABASE_RECALL, static_cast<uint32_t>(table), replyCode);
  platform::SleepMicros(kDatabasePauseMicros);
}

}  // namespace

// SetCalArraySize does not reset counts_, so counts_ can exceed the allocation. Readers therefore
// go through Count: with capacity 10 and a stored count of 12, it gives 10.
int GENERATOR::Count(int table) const { return std::min<int>(counts_[table], capacity_); }

// Returns null when nothing is allocated. Otherwise the index is clamped: with capacity 10, index
// 15 gives point 9 and -3 gives point 0. Callers take calLock_ first.
GenCalPoint* GENERATOR::Point(int table, int index) {
  if (capacity_ <= 0 || !tables_[table]) return nullptr;
  return &tables_[table][std::clamp(index, 0, capacity_ - 1)];
}

// Unlike Count, returns the stored count without clipping it to the allocation. Returns 0 for a
// table number outside 0..kTables-1.
int GENERATOR::GetPointCount(int table) {
  std::lock_guard<std::recursive_mutex> hold(calLock_);
  return table >= 0 && table < kTables ? counts_[table] : 0;
}

// capacity_ is 0 while the tables are replaced, so Point returns null in the meantime. Either all
// three tables get n zeroed points, or none is kept and capacity stays 0. The old points are
// dropped, but counts_ is kept. Returns n on success, -1 for a size outside 1..kMaxCalPoints, and
// -2 when allocation fails.
int GENERATOR::SetCalArraySize(int n) {
  if (n < 1 || n > kMaxCalPoints) {
    ERR_PRINT("GENERATOR::SetCalArraySize size err %d\n", n);
    return -1;
  }
  std::lock_guard<std::recursive_mutex> hold(calLock_);
  capacity_ = 0;
  bool all = true;
  for (auto& table : tables_) {
    table.reset(new (std::nothrow) GenCalPoint[n]());
    if (!table) all = false;
  }
  if (!all) {
    for (auto& table : tables_) table.reset();
    ERR_PRINT("GENERATOR::SetCalArraySize Allocation failed");
    return -2;
  }
  capacity_ = n;
  return n;
}

int GENERATOR::GetCalArraySize() {
  std::lock_guard<std::recursive_mutex> hold(calLock_);
  return capacity_;
}

// DecodeCal resplines only on the TR reply, and the ANT reply resets the error count. With replies
// in request order, a load therefore starts its error count afresh and builds the splines only
// after all three tables have arrived.
void GENERATOR::LoadCals() {
  SendLocal(DATABASE_BATCH_BEGIN);
  Recall(kDbTableAnt, GEN_CAL_ANT_DATA);
  Recall(kDbTableVswr, GEN_CAL_VSWR_DATA);
  Recall(kDbTableTr, GEN_CAL_TR_DATA);
  SendLocal(DATABASE_BATCH_END);
}

void GENERATOR::SaveTable(int table) {
  std::lock_guard<std::recursive_mutex> hold(calLock_);
  // With no allocation, the message carries a count of 0 and a null pointer. Otherwise it carries
  // the table's address, the clipped count and the size of one point.
  const int count = tables_[table] ? Count(table) : 0;
  DISPATCHERTOOL(DEST_LOCAL).SendMsg_1int_2uint_1vptr(DATABASE_SAVE, kDbTableOf[table], static_cast<uint32_t>(count),
                                                     sizeof(GenCalPoint), tables_[table].get());
  platform::SleepMicros(kDatabasePauseMicros);
}

void GENERATOR::SaveCals() {
  SendLocal(DATABASE_BATCH_BEGIN);
  SaveTable(TABLE_ANT);
  SaveTable(TABLE_VSWR);
  SaveTable(TABLE_TR);
  SendLocal(DATABASE_BATCH_END);
}

// Port 0 is TR, 1 is ANT and 2 is VSWR. Any other port sends an empty batch.
void GENERATOR::SavePortCal(int port) {
  SendLocal(DATABASE_BATCH_BEGIN);
  if (port == 0) SaveTable(TABLE_TR);
  if (port == 1) SaveTable(TABLE_ANT);
  if (port == 2) SaveTable(TABLE_VSWR);
  SendLocal(DATABASE_BATCH_END);
}

void GENERATOR::LoadTcxoCal() {
  SendLocal(DATABASE_BATCH_BEGIN);
  Recall(kDbTableTcxo, GEN_TCXO_DATA);
  SendLocal(DATABASE_BATCH_END);
}

void GENERATOR::SaveTcxoCal() {
  SendLocal(DATABASE_BATCH_BEGIN);
  const uint32_t code = static_cast<uint32_t>(tcxoDac_.load());
  // Saved as one 4-byte entry holding the current TCXO DAC code.
  DISPATCHERTOOL(DEST_LOCAL).SendMsg_1int_2uint_1vptr(DATABASE_SAVE, kDbTableTcxo, 1, 4, &code);
  platform::SleepMicros(kDatabasePauseMicros);
  SendLocal(DATABASE_BATCH_END);
}

// Stores the code and passes it to the SPI service. SaveTcxoCal writes this stored value.
void GENERATOR::SetTcxoDac(uint32_t code) {
  tcxoDac_.store(static_cast<int>(code));
  DISPATCHERTOOL(DEST_LOCAL).SendMsg_1int(SPI_TCXO_DAC, static_cast<int32_t>(code));
}

void GENERATOR::DecodeCal(int code, uint32_t count, const uint32_t* words, uint32_t available) {
  // For the TCXO reply, the count word is the DAC code itself, not a point count. The load
  // sequencer is answered with the current error count.
  if (code == static_cast<int>(GEN_TCXO_DATA)) {
    SetTcxoDac(count);
    DISPATCHERTOOL(DEST_LOCAL).SendMsg_1int(GENERAL_TRIG_RESPONSE_2F, loadErrorCount_.load());
    return;
  }
  std::lock_guard<std::recursive_mutex> hold(calLock_);
  // A negative capacity is treated as 0.
  const uint32_t capacity = static_cast<uint32_t>(std::max(capacity_, 0));
  if (count > capacity) {
    TRACE_PRINT("GENERATOR::DecodeCal cal length clipped!! %d bigger than %d allocation\n", static_cast<int>(count),
                capacity_);
    count = capacity;
  }
  // Each point takes three words: the float frequency bits, the DAC code and the detector reading.
  // For example, a count of 8 with 20 words available is cut to 6.
  const uint32_t carried = words != nullptr ? available / 3 : 0;
  if (count > carried) {
    ERR_PRINT("GENERATOR::DecodeCal reply %X counts %u points but carries %u\n", static_cast<unsigned>(code), count,
              carried);
    count = carried;
  }
  int table;
  switch (code) {
    case GEN_CAL_ANT_DATA: table = TABLE_ANT; break;
    case GEN_CAL_VSWR_DATA: table = TABLE_VSWR; break;
    case GEN_CAL_TR_DATA: table = TABLE_TR; break;
    default: table = -1; break;
  }
  // An empty ANT or VSWR reply leaves its table untouched and counts no error. An empty reply with
  // an unknown code also returns here, before the error count. An empty TR reply still goes on to
  // respline.
  if (count == 0 && code != static_cast<int>(GEN_CAL_TR_DATA)) return;
  if (table < 0) {
    loadErrorCount_.fetch_add(1);
    return;
  }
  if (count > 0) {
    // The count is stored only for a nonempty reply, so an empty TR reply keeps the previous TR
    // points.
    counts_[table] = static_cast<uint8_t>(count);
    for (uint32_t i = 0; i < count; ++i) {
      GenCalPoint& p = tables_[table][i];
      std::memcpy(&p.freq, &words[3 * i], 4);
      p.dac = words[3 * i + 1];
      p.det = words[3 * i + 2];
    }
    // LoadCals recalls ANT first, so its reply restarts the error count for a new load.
    if (table == TABLE_ANT) loadErrorCount_.store(0);
  }
  if (table != TABLE_TR) return;
  // Resplines all three tables and adds the failures to the error count. It then sets the servo
  // target from the detector spline at the tuned frequency and reports to the load sequencer.
  loadErrorCount_.fetch_add(Respline());
  SelectSplines();
  servoTarget_.store(static_cast<int16_t>(DetectorSplineAt(tunedFreq_.load())));
  DISPATCHERTOOL(DEST_LOCAL).SendMsg_1int(GENERAL_TRIG_RESPONSE_32, loadErrorCount_.load());
}

// Builds a detector spline and a DAC spline for each table from its clipped points, both over
// frequency. A table with no allocation gives empty inputs. The ReCreate results are summed, and
// DecodeCal adds the sum to the load errors.
int GENERATOR::Respline() {
  std::lock_guard<std::recursive_mutex> hold(calLock_);
  int sum = 0;
  for (int table : {TABLE_TR, TABLE_VSWR, TABLE_ANT}) {
    const int n = tables_[table] ? Count(table) : 0;
    std::vector<float> x(n), dac(n), det(n);
    for (int i = 0; i < n; ++i) {
      x[i] = tables_[table][i].freq;
      dac[i] = static_cast<float>(tables_[table][i].dac);
      det[i] = static_cast<float>(tables_[table][i].det);
    }
    sum += detSpline_[table].ReCreate(x.data(), det.data(), n, 0);
    sum += dacSpline_[table].ReCreate(x.data(), dac.data(), n, 0);
  }
  return sum;
}

int GENERATOR::CalPointCapture(int index, float mhz) {
  // The tuned frequency, the level DAC and the live level reading (0 without an SPI service) are
  // taken before the lock is acquired.
  const float f = static_cast<float>(tunedFreq_.load());
  const uint32_t c = levelDac_.load();
  SPI* spi = g_Spi.load();
  const uint32_t r = spi != nullptr ? spi->Read_Gen_Level() : 0;
  std::lock_guard<std::recursive_mutex> hold(calLock_);
  // Rejected unless mhz is within 0.001 MHz of the tuned frequency: 100.0005 against 100.0 passes,
  // 100.002 fails.
  if (std::fabs(mhz - f) > 0.001f) return -1;
  GenCalPoint* p = Point(TableOfPort(port_.load()), index);
  if (p == nullptr) return -1;
  *p = {f, c, r};
  const int i = std::clamp(index, 0, capacity_ - 1);
  // Every table's count becomes index+1, clamped to the allocation, so capturing index 4 leaves
  // all three tables with 5 points. capacity_ is at least 1 here because Point returned non-null.
  for (uint8_t& n : counts_) n = static_cast<uint8_t>(i + 1);
  return 0;
}

// Works like a capture, but uses readingA_ as the detector value, leaves counts_ alone, and
// returns 0 even when nothing is allocated.
int GENERATOR::StoreCalPoint(int index) {
  std::lock_guard<std::recursive_mutex> hold(calLock_);
  if (GenCalPoint* p = Point(TableOfPort(port_.load()), index)) {
    *p = {static_cast<float>(tunedFreq_.load()), levelDac_.load(),
          static_cast<uint32_t>(static_cast<int32_t>(readingA_.load()))};
  }
  return 0;
}

int GENERATOR::RecallCalPoint(int index) {
  GenCalPoint point;
  int count;
  int i;
  {
    std::lock_guard<std::recursive_mutex> hold(calLock_);
    const int table = TableOfPort(port_.load());
    count = tables_[table] ? Count(table) : 0;
    if (count == 0) {
      ERR_PRINT("GENERATOR::RecallCalPoint table of port %u is empty\n", port_.load());
      return -1;
    }
    // Clamped to the points stored, not to the allocation.
    i = std::clamp(index, 0, count - 1);
    point = tables_[table][i];
  }
  // Applied outside the lock, using the copy taken above.
  SetFreqNotify(point.freq);
  // Only the low 16 bits of the stored DAC code are used, capped at kDacMax.
  SetLevelDac(std::min<uint32_t>(point.dac & 0xFFFFu, kDacMax));
  // The ALC target is sent in tenths as a signed integer; for example, -12.3 becomes -123, since
  // the conversion truncates toward zero.
  DISPATCHERTOOL(DEST_PEER).SendMsg_6uint(GEN_DEBUG_CAL_POINT, static_cast<uint32_t>(count), static_cast<uint32_t>(i),
                                          point.dac, point.det,
                                          static_cast<uint32_t>(static_cast<int32_t>(alcTarget_.load() * 10.0f)),
                                          static_cast<uint32_t>(levelState_.load()));
  return 0;
}

// The table keeps the full code. Only the output receives the 16-bit value capped at kDacMax.
void GENERATOR::SetCalPointAlc(int index, uint32_t code) {
  {
    std::lock_guard<std::recursive_mutex> hold(calLock_);
    if (GenCalPoint* p = Point(TableOfPort(port_.load()), index)) p->dac = code;
  }
  SetLevelDac(std::min<uint32_t>(code & 0xFFFFu, kDacMax));
}

// This getter and the two below return 0 when no table is allocated, and clamp the index as Point
// does.
float GENERATOR::GetCalFreq(int index) {
  std::lock_guard<std::recursive_mutex> hold(calLock_);
  GenCalPoint* p = Point(TableOfPort(port_.load()), index);
  return p != nullptr ? p->freq : 0.0f;
}

uint32_t GENERATOR::GetCalAlc(int index) {
  std::lock_guard<std::recursive_mutex> hold(calLock_);
  GenCalPoint* p = Point(TableOfPort(port_.load()), index);
  return p != nullptr ? p->dac : 0;
}

uint32_t GENERATOR::GetCalLvlDet(int index) {
  std::lock_guard<std::recursive_mutex> hold(calLock_);
  GenCalPoint* p = Point(TableOfPort(port_.load()), index);
  return p != nullptr ? p->det : 0;
}
