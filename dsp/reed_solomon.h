// Shortened Reed-Solomon codes RS(n, k) over GF(2^m), n = k + p <= 2^m - 1,
// with the p generator roots alpha^1 .. alpha^p.
//
// The field arithmetic runs on log and antilog tables supplied by the user
// (dsp/reed_solomon_tables.h holds those of GF(32) and GF(64)); the object
// keeps only pointers to them. Symbols are held one per int, 0 .. q-1.
#pragma once

#include <cstdint>

// Generator of a code, for Encode. Coefficient j (j = 0 .. p-1) is stored as
// log(g_j) - (q - 1), a negative number, where
// g(x) = x^p + g_0 x^(p-1) + ... + g_(p-1) = (x - alpha^1) ... (x - alpha^p).
struct RS_GENERATOR_DEF {
  const int32_t* coefficients;  // p entries
  int32_t n;
  int32_t k;
  int32_t p;
  int32_t qMinus1;
};

class REED_SOLOMON_CODES {
 public:
  // Size of the per-call work area: the longest code (n) accepted.
  static constexpr int kMaxSymbols = 255;

  // log: q entries, log[x] for x = 1 .. q-1 (log[0] unused).
  // doubledAntilog: 2(q-1)+2 entries, alpha^i for i = 0 .. 2(q-1)+1.
  // antilog: q entries, alpha^i for i = 0 .. q-1.
  // A code that the work area or the field cannot hold (n > kMaxSymbols,
  // n > q - 1, k or p < 1, m outside 2 .. 16, a missing table) is refused with
  // an error print: Encode and Decode then fail without touching the caller's
  // arrays.
  REED_SOLOMON_CODES(int k, int p, int m, const int* log, const int* doubledAntilog,
                     const int* antilog);
  virtual ~REED_SOLOMON_CODES();

  REED_SOLOMON_CODES(const REED_SOLOMON_CODES&) = delete;
  REED_SOLOMON_CODES& operator=(const REED_SOLOMON_CODES&) = delete;

  // True when the constructor accepted the code.
  bool Valid() const { return m_Valid; }

  // symbols: n entries in descending order of degree (entry 0 is the first
  // symbol sent); entries 0 .. k-1 hold the data on entry. On return entries
  // k .. n-1 hold the parity, highest degree first, and entries 0 .. k-1 hold
  // the quotient of the division, not the data: callers copy the data aside
  // and put it back. Returns 0, or -1 (symbols untouched) when the generator
  // does not belong to this code or a data symbol is outside 0 .. q-1.
  int Encode(int* symbols, const RS_GENERATOR_DEF* gen);

  // received: n symbols in ascending order of degree (entry i is the
  // coefficient of x^i). out: the k data symbols in the same order (out[j] is
  // position p + j). erasureValues (n entries, or null): position i is erased
  // when its value is >= threshold (sense non-zero) or <= threshold (sense
  // zero); more than p erasures count as none.
  // Returns p - 2L - e (L errors, e erasures), or -1 when the word is
  // uncorrectable (out then holds the received data symbols unchanged).
  // received is never changed.
  int Decode(int* out, const int* received, const int* erasureValues, int threshold, int sense);

  int K() const { return m_K; }
  int P() const { return m_P; }
  int N() const { return m_N; }
  int M() const { return m_M; }
  // True when the last Decode found the word uncorrectable.
  bool Failed() const { return m_Failure != 0; }

 private:
  struct Work;

  int Mul(int a, int b) const;
  int Div(int a, int b) const;
  void Syndromes(Work& w) const;
  void ErasureLocator(Work& w) const;
  bool BerlekampMassey(Work& w) const;
  bool ChienSearch(Work& w) const;
  bool ErrorValues(Work& w) const;

  int m_K;
  int m_P;
  int m_ErasureThreshold = 0;
  int m_ErasureSense = 0;
  int m_N;
  int m_QMinus1;
  int m_M;
  int m_Q;
  int m_FirstRoot;
  const int* m_Log;
  const int* m_DoubledAntilog;
  const int* m_Antilog;
  int m_Result = 0;
  int m_Failure = 0;
  int m_ErasureCount = 0;
  int m_LocatorDegree = 0;
  bool m_Valid = false;
};
