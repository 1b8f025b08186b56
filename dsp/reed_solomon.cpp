#include "dsp/reed_solomon.h"

#include <algorithm>
#include <cstring>

#include "framework/log.h"

// Work columns of one Decode call. Every polynomial has at most kMaxSymbols
// coefficients beyond its constant term, since p < n <= kMaxSymbols.
struct REED_SOLOMON_CODES::Work {
  const int* received;
  const int* erasureValues;
  int syndromes[kMaxSymbols];           // S_0 .. S_(p-1)
  int forney[kMaxSymbols];              // S(x) * erasure locator mod x^p
  int erasureLocator[kMaxSymbols + 1];  // prod (1 + alpha^i x), degree e
  int locator[kMaxSymbols + 1];         // error locator, degree L
  int previous[kMaxSymbols + 1];        // previous locator of Berlekamp-Massey
  int combined[kMaxSymbols + 1];        // error locator * erasure locator
  int evaluator[kMaxSymbols];           // S(x) * combined mod x^p
  int positions[kMaxSymbols];           // error positions found by the search
  int values[kMaxSymbols];              // their error values
  int erasures;                         // e
  int degree;                           // L
  int combinedDegree;                   // L + e
  int found;                            // positions found
};

REED_SOLOMON_CODES::REED_SOLOMON_CODES(int k, int p, int m, const int* log,
                                       const int* doubledAntilog, const int* antilog)
    : m_K(k),
      m_P(p),
      m_N(k + p),
      m_QMinus1(0),
      m_M(m),
      m_Q(0),
      m_FirstRoot(1),
      m_Log(log),
      m_DoubledAntilog(doubledAntilog),
      m_Antilog(antilog) {
  if (m < 2 || m > 16 || k < 1 || p < 1 || !log || !doubledAntilog || !antilog) {
    ASSERT_ERR("REED_SOLOMON_CODES");
    return;
  }
  m_Q = 1 << m;
  m_QMinus1 = m_Q - 1;
  if (k > kMaxSymbols - p || m_N > m_QMinus1) {
    ASSERT_ERR("REED_SOLOMON_CODES");
    return;
  }
  m_Valid = true;
}

REED_SOLOMON_CODES::~REED_SOLOMON_CODES() {}

inline int REED_SOLOMON_CODES::Mul(int a, int b) const {
  if (a == 0 || b == 0) return 0;
  return m_DoubledAntilog[m_Log[a] + m_Log[b]];
}

inline int REED_SOLOMON_CODES::Div(int a, int b) const {
  if (a == 0) return 0;
  return m_DoubledAntilog[m_Log[a] - m_Log[b] + m_QMinus1];
}

int REED_SOLOMON_CODES::Encode(int* symbols, const RS_GENERATOR_DEF* gen) {
  if (!m_Valid || !gen || !gen->coefficients || gen->p != m_P || gen->k != m_K ||
      gen->n != m_N || gen->qMinus1 != m_QMinus1) {
    return -1;
  }
  for (int j = 0; j < m_P; ++j) {
    if (gen->coefficients[j] < -m_QMinus1 || gen->coefficients[j] > -1) return -1;
  }
  for (int i = 0; i < m_K; ++i) {
    if (symbols[i] < 0 || symbols[i] >= m_Q) return -1;
  }
  // The parity places start empty: the remainder is built in them.
  std::fill(symbols + m_K, symbols + m_N, 0);
  // Synthetic division of d(x) x^p by the monic g(x).
  for (int i = 0; i < m_K; ++i) {
    const int s = symbols[i];
    if (s == 0) continue;
    const int ls = m_Log[s];
    for (int j = 0; j < m_P; ++j) {
      int e = ls + gen->coefficients[j];
      if (e < 0) e += m_QMinus1;
      symbols[i + 1 + j] ^= m_Antilog[e];
    }
  }
  return 0;
}

// S_j = r(alpha^(b+j)), by Horner's rule from the highest position down.
void REED_SOLOMON_CODES::Syndromes(Work& w) const {
  for (int j = 0; j < m_P; ++j) {
    const int step = (m_FirstRoot + j) % m_QMinus1;
    int s = 0;
    for (int i = m_N - 1; i >= 0; --i) {
      if (s != 0) s = m_DoubledAntilog[m_Log[s] + step];
      s ^= w.received[i];
    }
    w.syndromes[j] = s;
  }
}

// Erasure locator and the Forney syndromes (syndromes times the locator,
// mod x^p); only the last p - e of them are used by Berlekamp-Massey.
void REED_SOLOMON_CODES::ErasureLocator(Work& w) const {
  w.erasureLocator[0] = 1;
  w.erasures = 0;
  if (w.erasureValues) {
    int count = 0;
    for (int i = 0; i < m_N; ++i) {
      const int v = w.erasureValues[i];
      if (m_ErasureSense ? v >= m_ErasureThreshold : v <= m_ErasureThreshold) ++count;
    }
    if (count <= m_P) {
      for (int i = 0; i < m_N; ++i) {
        const int v = w.erasureValues[i];
        if (!(m_ErasureSense ? v >= m_ErasureThreshold : v <= m_ErasureThreshold)) continue;
        // Multiply by (1 + alpha^i x).
        const int x = m_Antilog[i % m_QMinus1];
        const int e = ++w.erasures;
        w.erasureLocator[e] = 0;
        for (int d = e; d >= 1; --d) w.erasureLocator[d] ^= Mul(x, w.erasureLocator[d - 1]);
      }
    }
  }
  for (int j = 0; j < m_P; ++j) {
    int t = 0;
    for (int l = 0; l <= std::min(j, w.erasures); ++l) t ^= Mul(w.erasureLocator[l], w.syndromes[j - l]);
    w.forney[j] = t;
  }
}

// Error locator from the p - e Forney syndromes T_e .. T_(p-1).
bool REED_SOLOMON_CODES::BerlekampMassey(Work& w) const {
  const int e = w.erasures;
  const int len = m_P - e;
  std::fill(w.locator, w.locator + len + 1, 0);
  std::fill(w.previous, w.previous + len + 1, 0);
  w.locator[0] = 1;
  w.previous[0] = 1;
  int L = 0;
  int shift = 1;
  int lastDiscrepancy = 1;
  int saved[kMaxSymbols + 1];
  for (int r = 0; r < len; ++r) {
    int d = w.forney[e + r];
    for (int i = 1; i <= L; ++i) d ^= Mul(w.locator[i], w.forney[e + r - i]);
    if (d == 0) {
      ++shift;
      continue;
    }
    const int coef = Div(d, lastDiscrepancy);
    if (2 * L <= r) {
      std::copy(w.locator, w.locator + len + 1, saved);
      for (int i = 0; i + shift <= len; ++i) w.locator[i + shift] ^= Mul(coef, w.previous[i]);
      L = r + 1 - L;
      std::copy(saved, saved + len + 1, w.previous);
      lastDiscrepancy = d;
      shift = 1;
    } else {
      for (int i = 0; i + shift <= len; ++i) w.locator[i + shift] ^= Mul(coef, w.previous[i]);
      ++shift;
    }
  }
  w.degree = L;
  if (2 * L > len) return false;
  // Combined locator: errors and erasures.
  w.combinedDegree = L + e;
  std::fill(w.combined, w.combined + w.combinedDegree + 1, 0);
  for (int a = 0; a <= L; ++a) {
    if (w.locator[a] == 0) continue;
    for (int b = 0; b <= e; ++b) w.combined[a + b] ^= Mul(w.locator[a], w.erasureLocator[b]);
  }
  return true;
}

// Every position i = 0 .. n-1 with combined(alpha^-i) = 0 is an error
// position; the count must equal the degree L + e.
bool REED_SOLOMON_CODES::ChienSearch(Work& w) const {
  w.found = 0;
  const int deg = w.combinedDegree;
  for (int i = 0; i < m_N; ++i) {
    const int xinv = m_Antilog[(m_QMinus1 - i % m_QMinus1) % m_QMinus1];
    int v = w.combined[deg];
    for (int d = deg - 1; d >= 0; --d) v = Mul(v, xinv) ^ w.combined[d];
    if (v == 0) {
      if (w.found == deg) return false;
      w.positions[w.found++] = i;
    }
  }
  return w.found == deg;
}

// Forney's formula: Y = X^(1-b) * omega(X^-1) / combined'(X^-1), X = alpha^i.
bool REED_SOLOMON_CODES::ErrorValues(Work& w) const {
  const int deg = w.combinedDegree;
  for (int j = 0; j < m_P; ++j) {
    int v = 0;
    for (int a = 0; a <= std::min(j, deg); ++a) v ^= Mul(w.syndromes[j - a], w.combined[a]);
    w.evaluator[j] = v;
  }
  for (int f = 0; f < w.found; ++f) {
    const int i = w.positions[f];
    const int xinv = m_Antilog[(m_QMinus1 - i % m_QMinus1) % m_QMinus1];
    int num = w.evaluator[m_P - 1];
    for (int d = m_P - 2; d >= 0; --d) num = Mul(num, xinv) ^ w.evaluator[d];
    // Formal derivative: only the odd-degree terms survive in GF(2^m).
    int den = 0;
    int xpow = 1;  // xinv^(d-1) for odd d
    const int xinv2 = Mul(xinv, xinv);
    for (int d = 1; d <= deg; d += 2) {
      den ^= Mul(w.combined[d], xpow);
      xpow = Mul(xpow, xinv2);
    }
    if (den == 0) return false;
    int y = Div(num, den);
    int e = ((1 - m_FirstRoot) * i) % m_QMinus1;
    if (e < 0) e += m_QMinus1;
    w.values[f] = Mul(y, m_Antilog[e]);
  }
  return true;
}

int REED_SOLOMON_CODES::Decode(int* out, const int* received, const int* erasureValues,
                               int threshold, int sense) {
  m_Failure = 1;
  m_Result = -1;
  if (!m_Valid) return -1;
  m_ErasureThreshold = threshold;
  m_ErasureSense = sense;
  for (int j = 0; j < m_K; ++j) out[j] = received[m_P + j];
  for (int i = 0; i < m_N; ++i) {
    if (received[i] < 0 || received[i] >= m_Q) return -1;
  }

  Work w;
  w.received = received;
  w.erasureValues = erasureValues;
  Syndromes(w);
  ErasureLocator(w);
  m_ErasureCount = w.erasures;
  if (!BerlekampMassey(w)) return -1;
  m_LocatorDegree = w.degree;
  if (!ChienSearch(w) || !ErrorValues(w)) return -1;

  for (int f = 0; f < w.found; ++f) {
    const int i = w.positions[f];
    if (i >= m_P) out[i - m_P] ^= w.values[f];
  }
  m_Failure = 0;
  m_Result = m_P - 2 * w.degree - w.erasures;
  return m_Result;
}
