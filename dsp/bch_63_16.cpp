/*
 * Builds the GF(64) tables and the degree-47 generator polynomial at compile time. Encoding is
 * long division of the 16 information bits by that generator. Correction computes the odd
 * syndromes from the code bits and the even ones by squaring; bch_error_locator then yields the
 * locator polynomial, and a Chien search flips the information bits at its roots. The exported
 * tables are macro-expanded copies of the constexpr ones.
 */
#include "dsp/bch_63_16.h"

#include <array>

namespace {

constexpr std::array<uint8_t, 125> MakeAntilog() {
  std::array<uint8_t, 125> t{};
  unsigned v = 1;
  for (int i = 0; i < 63; ++i) {
    t[i] = static_cast<uint8_t>(v);
    v <<= 1;
    if (v & 0x40) v ^= 0x43;  // x^6 = x + 1
  }
  // Repeating the first 62 entries lets Mul index kLog[a] + kLog[b] (at most 62 + 62 = 124) and
  // lets Inv index 63, both without reducing modulo 63.
  for (int i = 63; i < 125; ++i) t[i] = t[i - 63];
  return t;
}
constexpr std::array<uint8_t, 125> kAntilog = MakeAntilog();

constexpr std::array<uint8_t, 64> MakeLog() {
  std::array<uint8_t, 64> t{};
  for (int i = 0; i < 63; ++i) t[kAntilog[i]] = static_cast<uint8_t>(i);
  return t;
}
constexpr std::array<uint8_t, 64> kLog = MakeLog();

constexpr uint8_t Mul(uint8_t a, uint8_t b) {
  if (a == 0 || b == 0) return 0;
  return kAntilog[kLog[a] + kLog[b]];
}
constexpr uint8_t Inv(uint8_t a) { return kAntilog[63 - kLog[a]]; }

// Generator polynomial: product of (x + alpha^j) over the distinct roots of the
// cyclotomic cosets of alpha^1 .. alpha^22; bit k = coefficient of x^k.
constexpr uint64_t MakeGenerator() {
  bool root[63] = {};
  // Marks each exponent j and its doublings modulo 63, so every root's conjugates are roots too.
  // The product then has only 0/1 coefficients, which is why only bit 0 of each is kept below.
  for (int i = 1; i <= 22; ++i) {
    int j = i;
    do {
      root[j] = true;
      j = (2 * j) % 63;
    } while (j != i);
  }
  uint8_t g[64] = {1};
  int deg = 0;
  for (int j = 0; j < 63; ++j) {
    if (!root[j]) continue;
    const uint8_t a = kAntilog[j];
    for (int k = deg + 1; k > 0; --k) g[k] = static_cast<uint8_t>(g[k - 1] ^ Mul(g[k], a));
    g[0] = Mul(g[0], a);
    ++deg;
  }
  uint64_t bits = 0;
  for (int k = 0; k <= deg; ++k) bits |= static_cast<uint64_t>(g[k] & 1) << k;
  return bits;
}
constexpr uint64_t kGenerator = MakeGenerator();
static_assert(kGenerator >> 47 == 1, "BCH(63,16) generator has degree 47");

}  // namespace

const uint8_t kBchAntilog[125] = {
#define A(i) kAntilog[i]
#define A5(i) A(i), A(i + 1), A(i + 2), A(i + 3), A(i + 4)
#define A25(i) A5(i), A5(i + 5), A5(i + 10), A5(i + 15), A5(i + 20)
    A25(0), A25(25), A25(50), A25(75), A25(100)
#undef A25
#undef A5
#undef A
};

const uint8_t kBchLog[64] = {
#define L(i) kLog[i]
#define L8(i) L(i), L(i + 1), L(i + 2), L(i + 3), L(i + 4), L(i + 5), L(i + 6), L(i + 7)
    L8(0), L8(8), L8(16), L8(24), L8(32), L8(40), L8(48), L8(56)
#undef L8
#undef L
};

uint64_t bch_encode(uint16_t info) {
  // Remainder of info(x) * x^47 divided by g(x).
  uint64_t reg = static_cast<uint64_t>(info) << 47;
  // Divides over the 16 information positions only. For info = 1 the single step XORs in the whole
  // generator, so the parity is the generator's low 47 bits.
  for (int k = 62; k >= 47; --k) {
    if (reg >> k & 1) reg ^= kGenerator << (k - 47);
  }
  const uint64_t parity = reg & ((uint64_t{1} << 47) - 1);
  return parity << 1 | ((info ^ (info >> 1)) & 1u);
}

int bch_error_locator(const uint8_t syndromes[23], uint8_t locator[22]) {
  uint8_t lambda[24] = {1};
  uint8_t b[24] = {1};
  int l = 0;
  int deg_b = 0;
  // Only the odd syndromes S1, S3 .. S21 drive a step. The even step in between has zero
  // discrepancy in a binary code, which is why b is shifted by x^2 per step.
  for (int r = 0; r <= 10; ++r) {
    const int s = 2 * r + 1;
    uint8_t delta = 0;
    for (int j = 0; j <= l && j <= s; ++j) delta ^= Mul(lambda[j], syndromes[s - j]);
    if (delta == 0) {
      for (int k = 23; k >= 2; --k) b[k] = b[k - 2];
      b[0] = b[1] = 0;
      deg_b += 2;
      continue;
    }
    uint8_t next[24] = {};
    for (int k = 0; k < 24; ++k) next[k] = lambda[k];
    for (int k = 0; k + 1 < 24; ++k) next[k + 1] ^= Mul(delta, b[k]);
    const int new_l = deg_b < l ? l : deg_b + 1;
    if (r >= l) {
      const uint8_t inv = Inv(delta);
      for (int k = 23; k >= 1; --k) b[k] = Mul(inv, lambda[k - 1]);
      b[0] = 0;
      deg_b = l + 1;
    } else {
      for (int k = 23; k >= 2; --k) b[k] = b[k - 2];
      b[0] = b[1] = 0;
      deg_b += 2;
    }
    for (int k = 0; k < 24; ++k) lambda[k] = next[k];
    l = new_l;
  }
  const int n = l < 21 ? l : 21;
  for (int k = 0; k <= n; ++k) locator[k] = lambda[k];
  return l;
}

int bch_decode(uint32_t* info, uint32_t hi, uint32_t lo) {
  const uint32_t received = hi >> 16;
  *info = received;
  // Dropping the trailing bit makes code bit k equal to code position k.
  const uint64_t code = (static_cast<uint64_t>(hi) << 32 | lo) >> 1;

  uint8_t syn[23] = {1};
  bool any = false;
  for (int i = 1; i <= 21; i += 2) {
    uint8_t v = 0;
    for (int k = 0; k < 63; ++k) {
      if (code >> k & 1) v ^= kAntilog[(i * k) % 63];
    }
    syn[i] = v;
    any = any || v != 0;
  }
  if (!any) return 0;
  // In a binary code S(2j) = S(j)^2, which gives S2 .. S22 from the odd values.
  for (int j = 1; j <= 11; ++j) syn[2 * j] = Mul(syn[j], syn[j]);

  uint8_t locator[22] = {};
  const int l = bch_error_locator(syn, locator);
  if (l > 11) return -1;

  uint8_t reg[12] = {};
  for (int j = 0; j <= l; ++j) reg[j] = locator[j];
  int roots = 0;
  uint32_t corrected = received;
  for (int i = 0; i < 63; ++i) {
    uint8_t sum = 0;
    for (int j = 0; j <= l; ++j) sum ^= reg[j];
    if (sum == 0) {
      ++roots;
      // A root at alpha^i marks an error at position 63 - i, and only positions 47..62 are
      // information bits. For example, a root at i = 13 means position 50 and flips information
      // bit 3.
      const int pos = i == 0 ? 0 : 63 - i;
      if (pos >= 47) corrected ^= 1u << (pos - 47);
    }
    for (int j = 1; j <= l; ++j) reg[j] = Mul(reg[j], kAntilog[j]);
  }
  // A locator with fewer roots than its degree means the word cannot be corrected; *info then
  // stays as received.
  if (roots != l) return -1;
  *info = corrected;
  return l;
}
