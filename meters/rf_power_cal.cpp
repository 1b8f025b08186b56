// The RF power meter's calibration: linearity tables 13 (low path) and 14
// (high path), the response table 12 with its pending offsets, the curves
// built from them, capture, storage, recall and the zero/offset procedure.
#include <algorithm>
#include <cstring>

#include "framework/command_codes.h"
#include "framework/dispatcher_tool.h"
#include "framework/log.h"
#include "framework/message.h"
#include "meters/rf_power.h"

namespace {

// Tolerance handed to every CleanUpForSpline call in this file, for the two linearity curves and
// the response curve alike.
constexpr float kSplineTolerance = 0.1f;
// Table sizes beyond this are refused (the peer's tables hold a few dozen points).
constexpr int kMaxTableEntries = 1000;

}  // namespace

// --- curves from tables ------------------------------------------------------------

int RFPOWER::BuildLinCurve(bool high) {
  // Rebuilds a linearity curve from its table, with counts as x and dBm as y, so the curve maps
  // detector counts to power. The caller must already hold calMutex_; taking it here would
  // deadlock, because every caller locks the non-recursive std::mutex first.
  std::vector<RfPowerLinPoint>& t = high ? highTable_ : lowTable_;
  INTERPOLATION& c = high ? highCurve_ : lowCurve_;
  const size_t n = t.size();
  std::vector<float> x(n), y(n);
  for (size_t i = 0; i < n; ++i) {
    x[i] = static_cast<float>(t[i].counts);
    y[i] = t[i].power;
  }
  int r = c.ReCreate(x.data(), y.data(), static_cast<int>(n), 0);
  // A ReCreate result of -1 is reported as -2, and any other nonzero code is passed on unchanged.
  // On failure the curve is not cleaned up.
  if (r != 0) return r == -1 ? -2 : r;
  c.CleanUpForSpline(kSplineTolerance, 0);
  return 0;
}

// Builds the response curve from table 12, with MHz as x and the dB correction as y. Like
// BuildLinCurve, it expects calMutex_ to be held and returns ReCreate's code unmapped.
int RFPOWER::SplineLinearityData() {
  const size_t n = respTable_.size();
  std::vector<float> x(n), y(n);
  for (size_t i = 0; i < n; ++i) {
    x[i] = respTable_[i].mhz;
    y[i] = respTable_[i].correction;
  }
  int r = respCurve_.ReCreate(x.data(), y.data(), static_cast<int>(n), 0);
  if (r != 0) return r;
  respCurve_.CleanUpForSpline(kSplineTolerance, 0);
  return 0;
}

// --- storage -----------------------------------------------------------------------

void RFPOWER::RecallCals() {
  // Clears any capture state before asking the database for tables 13, 14 and 12. Each request
  // carries the answer code that DecodeCal2 switches on.
  calState_.store(0);
  DISPATCHERTOOL tool(DEST_LOCAL);
  tool.SendMsg(cmd::DATABASE_BATCH_BEGIN);
  tool.SendMsg_2int(cmd::DATABASE_RECALL, rfpow::kTableLow, static_cast<int32_t>(rfpow::kLowTableAnswer));
  tool.SendMsg_2int(cmd::DATABASE_RECALL, rfpow::kTableHigh, static_cast<int32_t>(rfpow::kHighTableAnswer));
  tool.SendMsg_2int(cmd::DATABASE_RECALL, rfpow::kTableResponse, static_cast<int32_t>(rfpow::kResponseTableAnswer));
  tool.SendMsg(cmd::DATABASE_BATCH_END);
}

// `which` selects the tables: 0 saves all three, 1 the low table, 2 the high table and 3 the
// response table. Any other value sends an empty batch.
void RFPOWER::SaveCals(int which) {
  std::vector<RfPowerLinPoint> low, high;
  std::vector<RfPowerRespPoint> resp;
  {
    // Snapshots the tables under the lock so the messages are built without holding calMutex_
    // while other threads edit the tables.
    std::lock_guard<std::mutex> lock(calMutex_);
    low = lowTable_;
    high = highTable_;
    resp = respTable_;
  }
  DISPATCHERTOOL tool(DEST_LOCAL);
  tool.SendMsg(cmd::DATABASE_BATCH_BEGIN);
  if (which == 0 || which == 1)
    tool.SendMsg_1int_2uint_1vptr(cmd::DATABASE_SAVE, rfpow::kTableLow, static_cast<uint32_t>(low.size()),
                                  sizeof(RfPowerLinPoint), low.data());
  if (which == 0 || which == 2)
    tool.SendMsg_1int_2uint_1vptr(cmd::DATABASE_SAVE, rfpow::kTableHigh, static_cast<uint32_t>(high.size()),
                                  sizeof(RfPowerLinPoint), high.data());
  if (which == 0 || which == 3)
    tool.SendMsg_1int_2uint_1vptr(cmd::DATABASE_SAVE, rfpow::kTableResponse, static_cast<uint32_t>(resp.size()),
                                  sizeof(RfPowerRespPoint), resp.data());
  tool.SendMsg(cmd::DATABASE_BATCH_END);
}

// Copies curve points back into the tables, then saves them. The table sizes stay fixed: table
// entries past the curve's point count are zeroed, and curve points past the table size are
// dropped.
void RFPOWER::SaveCalCurves() {
  {
    std::lock_guard<std::mutex> lock(calMutex_);
    auto fromLin = [](INTERPOLATION& c, std::vector<RfPowerLinPoint>& t) {
      const unsigned n = c.GetN();
      for (size_t i = 0; i < t.size(); ++i) {
        if (i < n) {
          // Curve arrays are 1-based, so table entry i reads curve element i + 1. Negative x
          // values are stored as 0 counts, and fractions are truncated.
          float x = c.GetXdata()[i + 1];
          t[i] = {c.GetYdata()[i + 1], x > 0.0f ? static_cast<uint32_t>(x) : 0u};
        } else {
          t[i] = {0.0f, 0};
        }
      }
    };
    fromLin(lowCurve_, lowTable_);
    fromLin(highCurve_, highTable_);
    const unsigned n = respCurve_.GetN();
    for (size_t i = 0; i < respTable_.size(); ++i)
      respTable_[i] = i < n ? RfPowerRespPoint{respCurve_.GetXdata()[i + 1], respCurve_.GetYdata()[i + 1]}
                            : RfPowerRespPoint{0.0f, 0.0f};
  }
  // Called after the lock scope closes, because SaveCals locks calMutex_ itself.
  SaveCals(0);
}

void RFPOWER::DecodeCal2(uint32_t code, uint32_t count, const uint32_t* entries, uint32_t carried) {
  uint32_t status = 0;
  // Only the entries the message carries are taken.
  const uint32_t carriedEntries = carried / 2;
  if (count > carriedEntries) {
    ERR_PRINT("RFPOWER::DecodeCal2 %x announces %u entries and carries %u\n", code, count, carriedEntries);
    count = carriedEntries;
  }
  switch (code) {
    case rfpow::kLowTableAnswer:
    case rfpow::kHighTableAnswer: {
      const bool high = code == rfpow::kHighTableAnswer;
      std::lock_guard<std::mutex> lock(calMutex_);
      std::vector<RfPowerLinPoint>& t = high ? highTable_ : lowTable_;
      // The table is zero-filled and grown only when more entries arrive than it holds. A shorter
      // answer overwrites the front and keeps the old tail.
      if (count > t.size()) t.assign(count, RfPowerLinPoint{0.0f, 0});
      for (uint32_t i = 0; i < count; ++i) {
        // The first word holds the dBm value as float bits and the second holds the raw counts.
        t[i] = {WordFloat(entries[2 * i]), entries[2 * i + 1]};
        if (high)
          TRACE_PRINT("RFPOWER::DecodeCal2  %x %d:  %f\t %d \n", code, static_cast<int>(i),
                      static_cast<double>(t[i].power), static_cast<int>(t[i].counts));
      }
      // The build result is not checked here, and no answer message goes out for the linearity
      // tables.
      BuildLinCurve(high);
      return;
    }
    case rfpow::kResponseTableAnswer: {
      {
        std::lock_guard<std::mutex> lock(calMutex_);
        if (count > respTable_.size()) {
          respTable_.assign(count, RfPowerRespPoint{0.0f, 0.0f});
          // pending_ is reassigned together with respTable_, which keeps both vectors the same
          // length. ResponseCalStatusMsg and the zero/offset procedure index one by the other.
          pending_.assign(count, 0);
        }
        for (uint32_t i = 0; i < count; ++i) respTable_[i] = {WordFloat(entries[2 * i]), WordFloat(entries[2 * i + 1])};
        // Bit 0x20 in the load answer marks a response curve that could not be built. The answer
        // is sent after the lock is released, even when status is 0.
        if (SplineLinearityData() != 0) status |= 0x20;
      }
      DISPATCHERTOOL(DEST_LOCAL).SendMsg_1int(rfpow::kLoadAnswer, static_cast<int32_t>(status));
      return;
    }
    default:
      ERR_PRINT("RFPOWER::DecodeCal type err %d", static_cast<int>(code));
  }
}

// --- capture -----------------------------------------------------------------------

int RFPOWER::SetRangeDbm(int index, float power) {
  // The point goes into the table of the path in use, where path_ 1 is the high path. The latest
  // zero-corrected counts become its x. Only the table changes: the curve stays as it was until it
  // is rebuilt.
  const bool high = path_.load() == 1;
  std::lock_guard<std::mutex> lock(calMutex_);
  std::vector<RfPowerLinPoint>& t = high ? highTable_ : lowTable_;
  if (index < 0 || static_cast<size_t>(index) >= t.size()) {
    ERR_PRINT("RFPOWER::SetRangeDbm  err %d  %d\n", index, static_cast<int>(t.size()));
    return -1;
  }
  float counts = high ? countsHigh_.load() : countsLow_.load();
  t[static_cast<size_t>(index)] = {power, counts > 0.0f ? static_cast<uint32_t>(counts) : 0u};
  for (size_t i = 0; i < t.size(); ++i)
    TRACE_PRINT("RFPOWER::SetRangeDbm  %d:  %f\t %d  \t %f\t %d \n", static_cast<int>(i),
                static_cast<double>(t[i].power), static_cast<int>(t[i].counts), static_cast<double>(power), index);
  return 0;
}

int RFPOWER::SetCurvePoint(int which, int index, float x, float y, const char* who) {
  std::lock_guard<std::mutex> lock(calMutex_);
  INTERPOLATION& c = which == 0 ? lowCurve_ : which == 1 ? highCurve_ : respCurve_;
  int r = 0;
  // Writes straight into the curve, not the table. Y is still attempted when X fails, and -1 is
  // returned if either write is refused.
  if (c.SetXdata(static_cast<unsigned>(index), x) != 0) {
    TRACE_PRINT("RFPOWER::%s Xindex err %d\n", who, index);
    r = -1;
  }
  if (c.SetYdata(static_cast<unsigned>(index), y) != 0) {
    TRACE_PRINT("RFPOWER::%s Yindex err %d\n", who, index);
    r = -1;
  }
  return r;
}

int RFPOWER::SetLinearityLowCal(int index, float power) {
  // calState_ 1 marks a linearity capture in progress; RecalculateCals sets it back to 0.
  calState_.store(1);
  return SetCurvePoint(0, index, countsLow_.load(), power, "SetLinearityLowCal");
}

int RFPOWER::SetLinearityHighCal(int index, float power) {
  calState_.store(1);
  return SetCurvePoint(1, index, countsHigh_.load(), power, "SetLinearityHighCal");
}

int RFPOWER::SetResponseCal(int index, float mhz, float db) {
  // calState_ 2 marks a response capture.
  calState_.store(2);
  return SetCurvePoint(2, index, mhz, db, "SetResponseCal");
}

int RFPOWER::LinearityCalStatusMsg(int index) {
  const int path = path_.load();
  RfPowerLinPoint p;
  {
    std::lock_guard<std::mutex> lock(calMutex_);
    const std::vector<RfPowerLinPoint>& t = path == 1 ? highTable_ : lowTable_;
    if (index < 0 || static_cast<size_t>(index) >= t.size()) {
      ERR_PRINT("RFPOWER::LinearityCalStatusMsg  err %d  %d\n", index, static_cast<int>(t.size()));
      return -10;
    }
    p = t[static_cast<size_t>(index)];
  }
  // Five words: index, path, counts, a zero word and the power as float bits. They are built from
  // a copy taken under the lock.
  const int32_t words[5] = {index, path, static_cast<int32_t>(p.counts), 0, static_cast<int32_t>(FloatWord(p.power))};
  DISPATCHERTOOL(DEST_PEER).SendMsg_1intptr(rfpow::kLinearityStatus, 5, words);
  return 0;
}

int RFPOWER::ResponseCalStatusMsg(int index) {
  RfPowerRespPoint p;
  uint32_t pending;
  {
    std::lock_guard<std::mutex> lock(calMutex_);
    if (index < 0 || static_cast<size_t>(index) >= respTable_.size()) {
      ERR_PRINT("RFPOWER::ResponseCalStatusMsg  err %d  %d\n", index, static_cast<int>(respTable_.size()));
      return -10;
    }
    p = respTable_[static_cast<size_t>(index)];
    pending = pending_[static_cast<size_t>(index)];
  }
  // Tunes the receiver to the point's frequency before reporting the point's status.
  DISPATCHERTOOL(DEST_BOTH).SendMsg_1dbl(rfpow::kRecSetFreq, static_cast<double>(p.mhz));
  const int32_t words[6] = {index,
                            path_.load(),
                            static_cast<int32_t>(FloatWord(p.correction)),
                            static_cast<int32_t>(FloatWord(p.mhz)),
                            static_cast<int32_t>(pending),
                            0};
  DISPATCHERTOOL(DEST_PEER).SendMsg_1intptr(rfpow::kResponseStatus, 6, words);
  return 0;
}

int RFPOWER::RecalculateCals() {
  std::lock_guard<std::mutex> lock(calMutex_);
  const unsigned n = respCurve_.GetN();
  // Every correction becomes the third point's value divided by its own. For example, with ref 2.0
  // a point at 4.0 becomes 0.5. With two points or fewer, ref is 0 and every point becomes 0.
  const float ref = n > 2 ? respCurve_.GetYdata()[3] : 0.0f;
  for (unsigned k = 1; k <= n; ++k) {
    float y = respCurve_.GetYdata()[k];
    // A value below 1e-5 stops the pass with -1. Points before it stay divided, no curve is
    // cleaned up and calState_ is left unchanged.
    if (y < 1e-5f) {
      ERR_PRINT("RFPOWER::RecalculateCal ratio err %d %f\n", static_cast<int>(k - 1), static_cast<double>(y));
      return -1;
    }
    // GetYdata is read 1-based while SetYdata takes the 0-based index, so k and k - 1 refer to the
    // same point.
    if (respCurve_.SetYdata(k - 1, ref / y) != 0) ERR_PRINT("RFPOWER::RecalculateCals Yindex err %d\n", static_cast<int>(k));
  }
  lowCurve_.CleanUpForSpline(kSplineTolerance, 0);
  highCurve_.CleanUpForSpline(kSplineTolerance, 0);
  respCurve_.CleanUpForSpline(kSplineTolerance, 0);
  calState_.store(0);
  return 0;
}

// --- resizing ----------------------------------------------------------------------

int RFPOWER::ResizeLin(bool high, int n) {
  // Sizes from 0 to kMaxTableEntries are accepted. Resizing keeps existing points and zero-fills
  // new ones.
  if (n < 0 || n > kMaxTableEntries) {
    ERR_PRINT("RFPOWER::%s err, size %d refused\n", high ? "SetHighRangeDataSize" : "SetLowRangeDataSize", n);
    return -1;
  }
  std::lock_guard<std::mutex> lock(calMutex_);
  std::vector<RfPowerLinPoint>& t = high ? highTable_ : lowTable_;
  t.resize(static_cast<size_t>(n), RfPowerLinPoint{0.0f, 0});
  if (BuildLinCurve(high) != 0) {
    if (high)
      ERR_PRINT("SetUpdateMeter();HighRangeDataSize err 0x20");
    else
      ERR_PRINT("SetLowRangeDataSize err 0x20");
  }
  // Returns 0 even when the curve cannot be rebuilt; that failure is only logged.
  return 0;
}

int RFPOWER::SetLowRangeDataSize(int n) { return ResizeLin(false, n); }
int RFPOWER::SetHighRangeDataSize(int n) { return ResizeLin(true, n); }

int RFPOWER::SetResponseData(int n) {
  if (n < 0 || n > kMaxTableEntries) {
    ERR_PRINT("RFPOWER::SetResponseData err, size %d refused\n", n);
    return -1;
  }
  std::lock_guard<std::mutex> lock(calMutex_);
  respTable_.resize(static_cast<size_t>(n), RfPowerRespPoint{0.0f, 0.0f});
  // Unlike respTable_, which keeps its existing points, every pending offset is cleared on any
  // resize.
  pending_.assign(static_cast<size_t>(n), 0);
  if (SplineLinearityData() != 0) TRACE_PRINT("SetResponseData err 0x20");
  return 0;
}

// --- the response zero/offset procedure ---------------------------------------------

int RFPOWER::SetResponseOffset(int index, uint32_t value) {
  // Stores the value as a raw word. SaveOffsetResponse later reads it back as float bits.
  std::lock_guard<std::mutex> lock(calMutex_);
  if (index < 0 || static_cast<size_t>(index) >= pending_.size()) return -1;
  pending_[static_cast<size_t>(index)] = value;
  return 0;
}

int RFPOWER::DoResponseZeroCal() {
  int previous;
  // When the task never lets go of the sampling, the tables stay untouched and -1 is returned. The
  // meter is restarted with its previous state either way.
  bool stopped = StopForProcedure("RFPOWER::DoResponseZeroCal", &previous);
  if (stopped) {
    std::lock_guard<std::mutex> lock(calMutex_);
    for (size_t i = 0; i < respTable_.size(); ++i) {
      // Parks each correction's float bits in pending_ and zeroes the correction, so the readings
      // run uncorrected. SaveOffsetResponse moves them back, together with any values set through
      // SetResponseOffset in the meantime.
      pending_[i] = FloatWord(respTable_[i].correction);
      respTable_[i].correction = 0.0f;
      TRACE_PRINT("RFPOWER::DoResponseZeroCal %d\n", static_cast<int>(i));
    }
    SplineLinearityData();
  }
  RestartAfterProcedure(previous);
  return stopped ? 0 : -1;
}

int RFPOWER::SaveOffsetResponse() {
  int previous;
  bool stopped = StopForProcedure("RFPOWER::SaveOffsetResponse", &previous);
  if (stopped) {
    std::lock_guard<std::mutex> lock(calMutex_);
    for (size_t i = 0; i < respTable_.size(); ++i) {
      // Pending words become the corrections, and the response curve is then rebuilt from them.
      respTable_[i].correction = WordFloat(pending_[i]);
      TRACE_PRINT("RFPOWER::SaveOffsetResponse %d %f\n", static_cast<int>(i),
                  static_cast<double>(respTable_[i].correction));
    }
    SplineLinearityData();
  }
  RestartAfterProcedure(previous);
  return stopped ? 0 : -1;
}

// --- queries -----------------------------------------------------------------------

int RFPOWER::LowCount() {
  std::lock_guard<std::mutex> lock(calMutex_);
  return static_cast<int>(lowTable_.size());
}

int RFPOWER::HighCount() {
  std::lock_guard<std::mutex> lock(calMutex_);
  return static_cast<int>(highTable_.size());
}

int RFPOWER::ResponseCount() {
  std::lock_guard<std::mutex> lock(calMutex_);
  return static_cast<int>(respTable_.size());
}

// The return type is int64_t so that any uint32_t count and the -1 for an out-of-range index both
// fit.
int64_t RFPOWER::LinCounts(bool high, int index) {
  std::lock_guard<std::mutex> lock(calMutex_);
  const std::vector<RfPowerLinPoint>& t = high ? highTable_ : lowTable_;
  if (index < 0 || static_cast<size_t>(index) >= t.size()) return -1;
  return t[static_cast<size_t>(index)].counts;
}

float RFPOWER::LinPower(bool high, int index) {
  std::lock_guard<std::mutex> lock(calMutex_);
  const std::vector<RfPowerLinPoint>& t = high ? highTable_ : lowTable_;
  if (index < 0 || static_cast<size_t>(index) >= t.size()) return -1.0f;
  return t[static_cast<size_t>(index)].power;
}

float RFPOWER::ResponseCorrection(int index) {
  std::lock_guard<std::mutex> lock(calMutex_);
  if (index < 0 || static_cast<size_t>(index) >= respTable_.size()) return -1.0f;
  return respTable_[static_cast<size_t>(index)].correction;
}

float RFPOWER::ResponseFreq(int index) {
  std::lock_guard<std::mutex> lock(calMutex_);
  if (index < 0 || static_cast<size_t>(index) >= respTable_.size()) return -1.0f;
  return respTable_[static_cast<size_t>(index)].mhz;
}

uint32_t RFPOWER::PendingOffset(int index) {
  std::lock_guard<std::mutex> lock(calMutex_);
  // Unlike the other table queries, an index outside the table gives 0 here.
  if (index < 0 || static_cast<size_t>(index) >= pending_.size()) return 0;
  return pending_[static_cast<size_t>(index)];
}

std::vector<float> RFPOWER::CurveY(int which) {
  std::lock_guard<std::mutex> lock(calMutex_);
  INTERPOLATION& c = which == 0 ? lowCurve_ : which == 1 ? highCurve_ : respCurve_;
  // Element 0 of the curve array is skipped, so the result is 0-based. A curve with no points
  // gives an empty vector.
  if (c.GetN() == 0 || c.GetYdata() == nullptr) return {};
  return std::vector<float>(c.GetYdata() + 1, c.GetYdata() + 1 + c.GetN());
}

std::vector<float> RFPOWER::CurveX(int which) {
  std::lock_guard<std::mutex> lock(calMutex_);
  INTERPOLATION& c = which == 0 ? lowCurve_ : which == 1 ? highCurve_ : respCurve_;
  if (c.GetN() == 0 || c.GetXdata() == nullptr) return {};
  return std::vector<float>(c.GetXdata() + 1, c.GetXdata() + 1 + c.GetN());
}
