// Reed-Solomon codes over GF(2^m): checked against a small reference written
// here from the field definition and against IT++.
#include <gtest/gtest.h>
#include <itpp/comm/reedsolomon.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "dsp/reed_solomon.h"
#include "dsp/reed_solomon_tables.h"
#include "framework/log.h"

namespace {

using Poly = std::vector<int>;  // coefficient i is that of x^i

// GF(2^m) by shift-and-add multiplication modulo the field polynomial: shares
// nothing with the table arithmetic under test.
struct RefField {
  // Field degree m, so symbols run 0 .. 2^m - 1; poly includes the x^m bit, which is what lets Mul
  // clear bit m after a shift.
  int m;
  int poly;
  int q() const { return 1 << m; }
  // Shift-and-add product: each set bit of b, lowest first, adds the current a, and a is doubled
  // and reduced as soon as it reaches bit m, so a stays below q(). Example in m = 5: Mul(16, 2)
  // shifts 16 to 32, which has bit 5 set, so it becomes 32 ^ 0x25 = 5.
  int Mul(int a, int b) const {
    int r = 0;
    while (b) {
      if (b & 1) r ^= a;
      b >>= 1;
      a <<= 1;
      if (a & q()) a ^= poly;
    }
    return r;
  }
  // Power of the element 2. The exponent is first brought into 0 .. q-2, so negative and large
  // exponents work; e.g. in m = 5, Alpha(-1) is Alpha(30) and Alpha(31) is 1.
  int Alpha(long e) const {
    e %= q() - 1;
    if (e < 0) e += q() - 1;
    int r = 1;
    for (long i = 0; i < e; ++i) r = Mul(r, 2);
    return r;
  }
  // Discrete log found by walking the powers of 2. Zero is never such a power, so Log(0) returns
  // -1.
  int Log(int a) const {
    int x = 1;
    for (int e = 0; e < q() - 1; ++e, x = Mul(x, 2)) {
      if (x == a) return e;
    }
    return -1;
  }
  // Horner's rule from the highest coefficient down; an empty polynomial evaluates to 0.
  int Eval(const Poly& p, int x) const {
    int v = 0;
    for (size_t i = p.size(); i-- > 0;) v = Mul(v, x) ^ p[i];
    return v;
  }
};

const RefField kF32{5, 0x25};
const RefField kF64{6, 0x43};
const RefField kF256{8, 0x11D};

// g(x) = (x - alpha^1) ... (x - alpha^p).
Poly Generator(const RefField& f, int p) {
  // Each step multiplies g by (x + alpha^i), since subtraction is XOR. Shifting g up one place
  // adds x*g, and adding root*g in place gives the constant part. The result has p + 1
  // coefficients with g[p] = 1, which Divide relies on.
  Poly g = {1};
  for (int i = 1; i <= p; ++i) {
    Poly next(g.size() + 1, 0);
    const int root = f.Alpha(i);
    for (size_t j = 0; j < g.size(); ++j) {
      next[j + 1] ^= g[j];
      next[j] ^= f.Mul(g[j], root);
    }
    g = next;
  }
  return g;
}

// Stored form: coefficient j is that of x^(p-1-j), as log - (q - 1).
std::vector<int32_t> StoredGenerator(const RefField& f, int p) {
  // Drops the leading 1 and writes the rest highest degree first, each as its log shifted down by
  // q - 1. A non-zero coefficient therefore lands in -(q-1) .. -1; e.g. in m = 5 a coefficient of
  // 1 is stored as -31.
  const Poly g = Generator(f, p);
  std::vector<int32_t> out;
  for (int j = 0; j < p; ++j) out.push_back(f.Log(g[p - 1 - j]) - (f.q() - 1));
  return out;
}

// Quotient and remainder of a(x) / g(x), g monic.
void Divide(const RefField& f, Poly a, const Poly& g, Poly* quotient, Poly* remainder) {
  // Long division from the top degree down. The leading coefficient c becomes quotient entry i -
  // dg, and c * x^(i-dg) * g is subtracted, which clears a[i] because g is monic. What is left
  // below degree dg is the remainder; if a is shorter than g, the quotient is {0} and the
  // remainder is a padded with zeros.
  const size_t dg = g.size() - 1;
  Poly q(a.size() > dg ? a.size() - dg : 1, 0);
  for (size_t i = a.size(); i-- > dg;) {
    const int c = a[i];
    q[i - dg] = c;
    if (c == 0) continue;
    for (size_t j = 0; j <= dg; ++j) a[i - dg + j] ^= f.Mul(c, g[j]);
  }
  a.resize(dg);
  *quotient = q;
  *remainder = a;
}

// Systematic codeword, ascending order: parity in 0 .. p-1, data in p .. n-1.
Poly RefEncode(const RefField& f, const Poly& data, int p) {
  // x^p * data leaves p free low places. Putting the remainder of its division by g there (adding
  // equals subtracting) makes the word a multiple of g, so alpha^1 .. alpha^p are roots of it.
  Poly shifted(p, 0);
  shifted.insert(shifted.end(), data.begin(), data.end());
  Poly quotient, remainder;
  Divide(f, shifted, Generator(f, p), &quotient, &remainder);
  for (int i = 0; i < p; ++i) shifted[i] = remainder[i];
  return shifted;
}

// One row of the suite: the field and the table pointers handed to the object, with k data symbols
// and p parity symbols, so n = k + p.
struct CodeUnderTest {
  const char* name;
  const RefField* field;
  int k;
  int p;
  const int* log;
  const int* doubledAntilog;
  const int* antilog;
  const RS_GENERATOR_DEF* fixedGenerator;  // null: built from the reference
};

// Makes gtest print a row by its name.
void PrintTo(const CodeUnderTest& c, std::ostream* os) { *os << c.name; }

// The 256-element code has no precomputed tables here, so they are built once at start-up from the
// same poly as kF256.
const RsFieldTables<8> kGf256 = MakeRsFieldTables<8>(0x11D);

// The two rows without a fixed generator run on the reference coefficients built in SetUp. For
// them StoredGeneratorMatchesTheRoots compares the reference with itself, and only encoding and
// decoding exercise the object.
const CodeUnderTest kCodes[] = {
    {"RS24_16_GF32", &kF32, 16, 8, kRsGf32.log.data(), kRsGf32.doubledAntilog.data(),
     kRsGf32.antilog.data(), &g_RsGen24_16Gf32},
    {"RS24_16_GF64", &kF64, 16, 8, kRsGf64.log.data(), kRsGf64.doubledAntilog.data(),
     kRsGf64.antilog.data(), &g_RsGen24_16Gf64},
    {"RS24_12_GF64", &kF64, 12, 12, kRsGf64.log.data(), kRsGf64.doubledAntilog.data(),
     kRsGf64.antilog.data(), &g_RsGen24_12Gf64},
    {"RS36_20_GF64", &kF64, 20, 16, kRsGf64.log.data(), kRsGf64.doubledAntilog.data(),
     kRsGf64.antilog.data(), nullptr},
    {"RS255_223_GF256", &kF256, 223, 32, kGf256.log.data(), kGf256.doubledAntilog.data(),
     kGf256.antilog.data(), nullptr},
};

class ReedSolomonTest : public ::testing::TestWithParam<CodeUnderTest> {
 protected:
  // f must be set before StoredGenerator runs. The ASSERT ends the test before any encode or
  // decode when the object rejects the code.
  void SetUp() override {
    const CodeUnderTest& c = GetParam();
    f = c.field;
    k = c.k;
    p = c.p;
    n = k + p;
    rs = std::make_unique<REED_SOLOMON_CODES>(k, p, f->m, c.log, c.doubledAntilog, c.antilog);
    ASSERT_TRUE(rs->Valid());
    coefficients = StoredGenerator(*f, p);
    if (c.fixedGenerator) {
      gen = *c.fixedGenerator;
    } else {
      // Fields in the order used for badGen below: coefficients, n, k, p and q - 1. gen points
      // into the member coefficients, which lives as long as the fixture.
      gen = {coefficients.data(), n, k, p, f->q() - 1};
    }
  }

  // k symbols drawn from 0 .. q-1, zero included.
  Poly RandomData() {
    Poly d(k);
    for (int& s : d) s = static_cast<int>(rng() % f->q());
    return d;
  }

  // Distinct random positions with random non-zero error values.
  Poly AddErrors(Poly word, int count) {
    // Shuffling all n positions and taking the first count gives distinct places, and XOR with 1
    // .. q-1 always changes the symbol. count must not exceed n.
    std::vector<int> pos(n);
    for (int i = 0; i < n; ++i) pos[i] = i;
    std::shuffle(pos.begin(), pos.end(), rng);
    for (int e = 0; e < count; ++e) word[pos[e]] ^= 1 + static_cast<int>(rng() % (f->q() - 1));
    return word;
  }

  // Encode with the object under test: data in ascending order in, whole
  // codeword in ascending order out.
  Poly EncodeWithObject(const Poly& data) {
    // The object takes its word highest degree first: entry t is the coefficient of x^(n-1-t), so
    // data[k-1] goes to entry 0. Encode leaves the quotient in the first k entries (see the next
    // test), so the data is written back before the array is reversed into ascending order.
    std::vector<int> sym(n, 0);
    for (int t = 0; t < k; ++t) sym[t] = data[k - 1 - t];
    EXPECT_EQ(rs->Encode(sym.data(), &gen), 0);
    for (int t = 0; t < k; ++t) sym[t] = data[k - 1 - t];  // put the data back
    return Poly(sym.rbegin(), sym.rend());
  }

  const RefField* f = nullptr;
  int k = 0, p = 0, n = 0;
  std::unique_ptr<REED_SOLOMON_CODES> rs;
  std::vector<int32_t> coefficients;
  RS_GENERATOR_DEF gen{};
  // Fixed seed, so every run draws the same data and error patterns.
  std::mt19937 rng{1234};
};

TEST_P(ReedSolomonTest, StoredGeneratorMatchesTheRoots) {
  // For the rows with a fixed generator, this checks the stored table against the product of (x -
  // alpha^i).
  for (int j = 0; j < p; ++j) EXPECT_EQ(gen.coefficients[j], coefficients[j]) << "coefficient " << j;
}

TEST_P(ReedSolomonTest, EncodeLeavesQuotientAndParity) {
  for (int trial = 0; trial < 20; ++trial) {
    const Poly data = RandomData();
    std::vector<int> sym(n, 0);
    for (int t = 0; t < k; ++t) sym[t] = data[k - 1 - t];
    // Stale parity entries do not leak into the result.
    for (int t = k; t < n; ++t) sym[t] = static_cast<int>(rng() % f->q());
    ASSERT_EQ(rs->Encode(sym.data(), &gen), 0);

    Poly shifted(p, 0);
    shifted.insert(shifted.end(), data.begin(), data.end());
    Poly quotient, remainder;
    Divide(*f, shifted, Generator(*f, p), &quotient, &remainder);
    // In the object's descending layout, data entry t holds quotient coefficient k-1-t and parity
    // entry t holds remainder coefficient n-1-t. E.g. with k = 16 and p = 8, entry 16 holds
    // remainder[7], the highest one.
    for (int t = 0; t < k; ++t) ASSERT_EQ(sym[t], quotient[k - 1 - t]) << "quotient entry " << t;
    for (int t = k; t < n; ++t) ASSERT_EQ(sym[t], remainder[n - 1 - t]) << "parity entry " << t;

    const Poly cw = EncodeWithObject(data);
    ASSERT_EQ(cw, RefEncode(*f, data, p));
    for (int j = 1; j <= p; ++j) ASSERT_EQ(f->Eval(cw, f->Alpha(j)), 0) << "root alpha^" << j;
  }
  // All-zero data: all-zero parity.
  std::vector<int> zeros(n, 0);
  // Zero data divides to a zero quotient and a zero remainder, so the whole word must stay zero.
  ASSERT_EQ(rs->Encode(zeros.data(), &gen), 0);
  EXPECT_EQ(zeros, std::vector<int>(n, 0));
}

TEST_P(ReedSolomonTest, CorrectsUpToHalfTheParity) {
  const int t = p / 2;
  for (int errors = 0; errors <= t; ++errors) {
    for (int trial = 0; trial < 25; ++trial) {
      const Poly data = RandomData();
      const Poly rx = AddErrors(RefEncode(*f, data, p), errors);
      const Poly copy = rx;
      std::vector<int> out(k, -1);
      // The return value is the parity left unused, p minus twice the errors: p = 8 with 3 errors
      // gives 2. No quality array means no erasures. The received word must come back unchanged,
      // and out holds the data in ascending order.
      ASSERT_EQ(rs->Decode(out.data(), rx.data(), nullptr, 0, 0), p - 2 * errors) << errors << " errors";
      ASSERT_EQ(Poly(out.begin(), out.end()), data);
      ASSERT_EQ(rx, copy);
      ASSERT_FALSE(rs->Failed());
    }
  }
}

// Beyond the capacity a bounded-distance decoder either gives up (data as
// received) or lands on a codeword within t places of the received word.
TEST_P(ReedSolomonTest, BeyondCapacityFailsOrFindsANearCodeword) {
  const int t = p / 2;
  int failures = 0;
  for (int trial = 0; trial < 200; ++trial) {
    const Poly data = RandomData();
    // Between t + 1 and t + 3 errors, cycling with the trial number.
    const Poly rx = AddErrors(RefEncode(*f, data, p), t + 1 + trial % 3);
    std::vector<int> out(k, -1);
    const int result = rs->Decode(out.data(), rx.data(), nullptr, 0, 0);
    if (result < 0) {
      ++failures;
      // On giving up, Decode returns -1, reports Failed() and copies the data part of rx (entries
      // p .. n-1) to out.
      ASSERT_EQ(result, -1);
      ASSERT_TRUE(rs->Failed());
      ASSERT_TRUE(std::equal(out.begin(), out.end(), rx.begin() + p)) << "data as received";
    } else {
      // A success still encodes the distance: the decoder found a codeword (p - result) / 2 places
      // from rx. E.g. p = 8 and result 2 means 3 places, so p - result must be even.
      ASSERT_EQ((p - result) % 2, 0);
      const Poly cw = RefEncode(*f, Poly(out.begin(), out.end()), p);
      int distance = 0;
      for (int i = 0; i < n; ++i) distance += cw[i] != rx[i];
      ASSERT_EQ(distance, (p - result) / 2);
    }
  }
  // Most of the 200 words beyond capacity must be refused rather than miscorrected.
  EXPECT_GT(failures, 100);
}

TEST_P(ReedSolomonTest, ErasuresAndErrors) {
  // Erasure counts go 1, 2, 3 and then every third, e.g. 1, 2, 3, 6 for p = 8. Each erasure costs
  // one parity symbol and each error two, so maxErrors is (p - erasures) / 2, which is 2 for p = 8
  // and 3 erasures.
  for (int erasures = 1; erasures <= p; erasures += (erasures < 3 ? 1 : 3)) {
    const int maxErrors = (p - erasures) / 2;
    for (int errors = 0; errors <= maxErrors; ++errors) {
      const Poly data = RandomData();
      const Poly cw = RefEncode(*f, data, p);
      std::vector<int> pos(n);
      for (int i = 0; i < n; ++i) pos[i] = i;
      std::shuffle(pos.begin(), pos.end(), rng);
      Poly rx = cw;
      // Reliability per position: low values mark erasures (sense zero).
      std::vector<int> quality(n, 50);
      // The first shuffled places become erasures with quality 3 and a random value; the places
      // after them get a non-zero error added.
      for (int e = 0; e < erasures + errors; ++e) {
        const int i = pos[e];
        if (e < erasures) {
          quality[i] = 3;
          rx[i] = static_cast<int>(rng() % f->q());  // may even be right
        } else {
          rx[i] ^= 1 + static_cast<int>(rng() % (f->q() - 1));
        }
      }
      std::vector<int> out(k, -1);
      // Erasures count in full even when the random value was right: with p = 8, 3 erasures and 2
      // errors the result is 8 - 4 - 3 = 1.
      ASSERT_EQ(rs->Decode(out.data(), rx.data(), quality.data(), 10, 0), p - 2 * errors - erasures)
          << erasures << " erasures, " << errors << " errors";
      ASSERT_EQ(Poly(out.begin(), out.end()), data);

      // The same with sense non-zero: high values mark erasures.
      for (int& v : quality) v = 100 - v;
      // Qualities are now 97 for erasures and 50 otherwise, so with sense 1 only the erasures lie
      // above the threshold 90.
      ASSERT_EQ(rs->Decode(out.data(), rx.data(), quality.data(), 90, 1), p - 2 * errors - erasures);
      ASSERT_EQ(Poly(out.begin(), out.end()), data);
    }
  }
}

TEST_P(ReedSolomonTest, MoreErasuresThanParityCountAsNone) {
  const Poly data = RandomData();
  const Poly rx = AddErrors(RefEncode(*f, data, p), 1);
  std::vector<int> quality(n, 0);  // every position at or below the threshold
  std::vector<int> out(k);
  // With all n positions marked there are more erasures than p, so they are ignored. The one error
  // is then found as an error and costs 2.
  EXPECT_EQ(rs->Decode(out.data(), rx.data(), quality.data(), 0, 0), p - 2);
  EXPECT_EQ(Poly(out.begin(), out.end()), data);
}

// ---- IT++ --------------------------------------------------------------------

// IT++ codes the full length 2^m - 1; the shortened code is its subcode whose
// highest data symbols are zero. IT++ lists a codeword as the data symbols in
// ascending degree followed by the parity in ascending degree, each symbol
// most significant bit first.
class ItppCode {
 public:
  // full_ is the length 2^m - 1 of the unshortened code, e.g. 63 for m = 6. rs_ is IT++'s
  // systematic code correcting p / 2 errors, with roots starting at alpha^1 as in Generator.
  ItppCode(int m, int k, int p) : m_(m), k_(k), p_(p), full_((1 << m) - 1), rs_(m, p / 2, true, 1) {}

  Poly Encode(const Poly& data) {
    // The message has Kfull() symbols. Only the first k_ are set and the rest stay zero, which
    // gives the shortened code.
    itpp::bvec bits(Kfull() * m_);
    bits.zeros();
    for (int j = 0; j < k_; ++j) Put(bits, j, data[j]);
    const itpp::bvec cw = rs_.encode(bits);
    Poly out(k_ + p_);
    // In IT++'s output the parity follows the Kfull() message symbols and goes to the low places
    // of out. Because the code is systematic, the data is read back from the first k_ symbols.
    for (int i = 0; i < p_; ++i) out[i] = Get(cw, Kfull() + i);
    for (int j = 0; j < k_; ++j) out[p_ + j] = Get(cw, j);
    return out;
  }

  bool Decode(const Poly& rx, Poly* data) {
    // The inverse layout on a full-length word. The shortened data places k_ .. Kfull()-1 stay
    // zero, as in every codeword of the shortened code.
    itpp::bvec bits(full_ * m_);
    bits.zeros();
    for (int i = 0; i < p_; ++i) Put(bits, Kfull() + i, rx[i]);
    for (int j = 0; j < k_; ++j) Put(bits, j, rx[p_ + j]);
    itpp::bvec decoded, valid;
    const bool ok = rs_.decode(bits, decoded, valid);
    data->assign(k_, 0);
    for (int j = 0; j < k_; ++j) (*data)[j] = Get(decoded, j);
    // ok is IT++'s own success flag; data is filled in either way.
    return ok;
  }

 private:
  // Message length of the full code, e.g. 63 - 8 = 55 for m = 6 and p = 8.
  int Kfull() const { return full_ - p_; }
  void Put(itpp::bvec& bits, int symbol, int value) const {
    // Most significant bit first: the value 5 with m = 5 becomes the bits 0 0 1 0 1.
    for (int b = 0; b < m_; ++b) bits(symbol * m_ + b) = (value >> (m_ - 1 - b)) & 1;
  }
  int Get(const itpp::bvec& bits, int symbol) const {
    int v = 0;
    for (int b = 0; b < m_; ++b) v = (v << 1) | static_cast<int>(bits(symbol * m_ + b).value());
    return v;
  }
  int m_, k_, p_, full_;
  itpp::Reed_Solomon rs_;
};

TEST_P(ReedSolomonTest, AgreesWithItpp) {
  ItppCode ref(f->m, k, p);
  const int t = p / 2;
  // Four trials per error count for the 255-symbol code and fifteen for the others.
  const int trials = n > 100 ? 4 : 15;
  for (int errors = 0; errors <= t; ++errors) {
    for (int trial = 0; trial < trials; ++trial) {
      const Poly data = RandomData();
      const Poly cw = EncodeWithObject(data);
      // The object's codeword must match IT++'s symbol for symbol, parity included.
      ASSERT_EQ(cw, ref.Encode(data));
      const Poly rx = AddErrors(cw, errors);

      std::vector<int> out(k);
      ASSERT_EQ(rs->Decode(out.data(), rx.data(), nullptr, 0, 0), p - 2 * errors);
      Poly refData;
      ASSERT_TRUE(ref.Decode(rx, &refData));
      ASSERT_EQ(Poly(out.begin(), out.end()), refData);
      ASSERT_EQ(refData, data);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Codes, ReedSolomonTest, ::testing::ValuesIn(kCodes),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Fixed examples and the field tables ------------------------------------

TEST(ReedSolomon, FieldTables) {
  // antilog[5] = 5 is alpha^5 in the m = 5 field, the first power that needs reduction; see
  // RefField::Mul.
  EXPECT_EQ(kRsGf32.antilog[5], 5);
  EXPECT_EQ(kRsGf32.log[3], 18);
  EXPECT_EQ(kRsGf64.antilog[6], 3);
  EXPECT_EQ(kRsGf64.log[3], 6);
  // log[0] holds a value outside every real logarithm 0 .. q-2.
  EXPECT_EQ(kRsGf32.log[0], 64);
  EXPECT_EQ(kRsGf64.log[0], 128);
  // The first 2(q-1) + 2 entries of doubledAntilog equal alpha^i, which covers any sum of two logs
  // below q - 1 without reduction.
  for (int i = 0; i < 2 * 31 + 2; ++i) ASSERT_EQ(kRsGf32.doubledAntilog[i], kF32.Alpha(i)) << i;
  for (int i = 0; i < 2 * 63 + 2; ++i) ASSERT_EQ(kRsGf64.doubledAntilog[i], kF64.Alpha(i)) << i;
  for (int x = 1; x < 64; ++x) {
    ASSERT_EQ(kRsGf64.antilog[kRsGf64.log[x]], x);
    if (x < 32) {
      ASSERT_EQ(kRsGf32.antilog[kRsGf32.log[x]], x);
    }
  }
  // The antilog table reaches index q - 1, where alpha^(q-1) is 1 again.
  EXPECT_EQ(kRsGf32.antilog[31], 1);
  EXPECT_EQ(kRsGf64.antilog[63], 1);
}

TEST(ReedSolomon, ArcFrameRoundTripGf32) {
  // One object used both ways: encode, reverse the word, decode.
  REED_SOLOMON_CODES rs(16, 8, 5, kRsGf32.log.data(), kRsGf32.doubledAntilog.data(), kRsGf32.antilog.data());
  // Data symbols (7i + 3) mod 32, placed in the first 16 entries, highest degree first.
  std::vector<int> data(16);
  for (int i = 0; i < 16; ++i) data[i] = (i * 7 + 3) % 32;
  std::vector<int> word(24, 0);
  std::copy(data.begin(), data.end(), word.begin());
  ASSERT_EQ(rs.Encode(word.data(), &g_RsGen24_16Gf32), 0);
  // Encode overwrote them with the quotient, so they are written back and the whole word is
  // reversed into the ascending order Decode reads.
  EXPECT_FALSE(std::equal(data.begin(), data.end(), word.begin())) << "the data entries hold the quotient";
  std::copy(data.begin(), data.end(), word.begin());
  std::vector<int> rx(word.rbegin(), word.rend());

  std::vector<int> out(16);
  // The data went in highest degree first, so Decode, which returns ascending order, gives it back
  // reversed.
  const std::vector<int> expected(data.rbegin(), data.rend());
  EXPECT_EQ(rs.Decode(out.data(), rx.data(), nullptr, 0, 0), 8);
  EXPECT_EQ(out, expected);

  // One error in a data place (index 20 is at or above p = 8) leaves 8 - 2 = 6.
  rx[20] ^= 9;
  EXPECT_EQ(rs.Decode(out.data(), rx.data(), nullptr, 0, 0), 6);
  EXPECT_EQ(out, expected);

  // Three more errors make four, exactly t = p / 2, which uses all 8 parity symbols and returns 0.
  rx[0] ^= 1;
  rx[7] ^= 31;
  rx[23] ^= 16;
  EXPECT_EQ(rs.Decode(out.data(), rx.data(), nullptr, 0, 0), 0);
  EXPECT_EQ(out, expected);
}

TEST(ReedSolomon, RefusesCodesThatDoNotFit) {
  const int* l = kRsGf64.log.data();
  const int* d = kRsGf64.doubledAntilog.data();
  const int* a = kRsGf64.antilog.data();
  const struct {
    int k, p, m;
    const int* log;
  } cases[] = {
      {20, 16, 5, l},   // n = 36 > 31
      {60, 4, 6, l},    // n = 64 > 63
      {250, 10, 9, l},  // n = 260: beyond the work area
      {0, 8, 6, l},     // no data
      {16, 0, 6, l},    // no parity
      {-4, 8, 6, l},    // negative size
      {1, 1, 1, l},     // m out of range
      {16, 8, 17, l},   // m out of range
      {16, 8, 6, nullptr},
  };
  const uint32_t saved = g_LogLevel;
  // Silences the log while each invalid object reports itself; the saved level is restored
  // afterwards.
  g_LogLevel = 0;
  for (const auto& c : cases) {
    // Every case yields an object that refuses both calls with -1 and leaves both buffers as they
    // were.
    REED_SOLOMON_CODES rs(c.k, c.p, c.m, c.log, d, a);
    EXPECT_FALSE(rs.Valid()) << c.k << "," << c.p << "," << c.m;
    std::vector<int> out(64, 7), rx(64, 1);
    EXPECT_EQ(rs.Decode(out.data(), rx.data(), nullptr, 0, 0), -1);
    EXPECT_EQ(out, std::vector<int>(64, 7)) << "out untouched";
    std::vector<int> sym(64, 5);
    EXPECT_EQ(rs.Encode(sym.data(), &g_RsGen24_16Gf64), -1);
    EXPECT_EQ(sym, std::vector<int>(64, 5));
  }
  g_LogLevel = saved;
  // The longest code the work area holds is accepted.
  EXPECT_TRUE(REED_SOLOMON_CODES(223, 32, 8, kGf256.log.data(), kGf256.doubledAntilog.data(),
                                 kGf256.antilog.data())
                  .Valid());
}

TEST(ReedSolomon, EncodeRefusesAForeignGeneratorOrBadSymbols) {
  // A valid 24/16 object over the 64-element field. None of the refused Encode calls changes sym.
  REED_SOLOMON_CODES rs(16, 8, 6, kRsGf64.log.data(), kRsGf64.doubledAntilog.data(), kRsGf64.antilog.data());
  std::vector<int> sym(24, 1);
  EXPECT_EQ(rs.Encode(sym.data(), &g_RsGen24_12Gf64), -1);  // other p and k
  EXPECT_EQ(rs.Encode(sym.data(), &g_RsGen24_16Gf32), -1);  // other field
  EXPECT_EQ(rs.Encode(sym.data(), nullptr), -1);
  // All these values are negative except the final 0, which lies outside -(q-1) .. -1, the range
  // StoredGenerator produces for non-zero coefficients.
  const int32_t bad[8] = {-20, -4, -32, -53, -23, -49, -56, 0};
  const RS_GENERATOR_DEF badGen = {bad, 24, 16, 8, 63};
  EXPECT_EQ(rs.Encode(sym.data(), &badGen), -1);
  EXPECT_EQ(sym, std::vector<int>(24, 1));
  // Symbols must lie in 0 .. 63: 64 and -1 are refused, and 1 is accepted.
  sym[3] = 64;
  EXPECT_EQ(rs.Encode(sym.data(), &g_RsGen24_16Gf64), -1);
  sym[3] = -1;
  EXPECT_EQ(rs.Encode(sym.data(), &g_RsGen24_16Gf64), -1);
  sym[3] = 1;
  EXPECT_EQ(rs.Encode(sym.data(), &g_RsGen24_16Gf64), 0);
}

TEST(ReedSolomon, SymbolOutOfRangeIsUncorrectable) {
  REED_SOLOMON_CODES rs(16, 8, 6, kRsGf64.log.data(), kRsGf64.doubledAntilog.data(), kRsGf64.antilog.data());
  std::vector<int> rx(24, 0);
  // A symbol of 64 in a parity place makes the word uncorrectable: the result is -1, and out gets
  // the data places as received, all zero here.
  rx[2] = 64;
  std::vector<int> out(16, 9);
  EXPECT_EQ(rs.Decode(out.data(), rx.data(), nullptr, 0, 0), -1);
  EXPECT_EQ(out, std::vector<int>(16, 0));
  rx[2] = 0;
  // A negative symbol in data place 20 is refused the same way and copied to out[12], since data
  // starts at entry p = 8.
  rx[20] = -3;
  EXPECT_EQ(rs.Decode(out.data(), rx.data(), nullptr, 0, 0), -1);
  EXPECT_EQ(out[20 - 8], -3) << "data as received";
}

}  // namespace
