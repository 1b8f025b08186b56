/*
 * Classifies the strongest tone of each 40 ms block as a symbol 0..15 and builds a text of those
 * symbols for the peer. The decode thread of the ToneDecoder base calls DecodeBlock. DecodeBlock
 * measures the block and maps the frequency through run_decode, using either a fixed window table
 * or windows built from the user tables. It then appends a new symbol or a '-' separator to text_.
 * Bus threads change the protocol, the user tables and the clear request only through atomics,
 * while text_ and its counters belong to the decode thread alone; one instance at a time is
 * registered in g_ToneSequentialDecode.
 */
#include "signaling/tone_sequential_decode.h"

#include <cmath>
#include <string>

#include "framework/dispatcher_tool.h"
#include "framework/log.h"
#include "framework/message.h"
#include "framework/thread.h"
#include "signaling/decoder_codes.h"

// Set by the constructor and cleared by the destructor of the registered decoder; nullptr while
// none is registered.
std::atomic<TONE_SEQUENTIAL_DECODE*> g_ToneSequentialDecode{nullptr};

namespace {

// Settings handed to the ToneDecoder base; the 40 ms block time repeats kBlockMs, which
// DecodeBlock adds to the silence count on each block without a symbol.
DecoderSetup ToneSequentialSetup() {
  DecoderSetup s{};
  s.name = "TONE_SEQUENTIAL_DECODE";
  s.takeError = "TONE_SEQUENTIAL::PostProcessTDM err";
  s.takeErrorBits = LOG_TRACE;
  s.kind = DecoderKind::TONE_SEQUENTIAL;
  s.gate = GATE_TONE_SEQUENTIAL_DECODE;
  s.priority = kPriorityService;
  s.blockWords = 2048;
  s.sources = 2;
  s.blockMs = 40.0f;
  s.stateQueryTrace = "Inside TONE_SEQUENTIAL_DECODE::GetStateQ (Value): %d \n";
  s.sourceQueryTrace = "Inside TONE_SEQUENTIAL_DECODE::GetSourceQ (Value): %d \n";
  return s;
}

// Bin width of the measurement (Hz).
constexpr double kBinHz = 24.4140696;

// One symbol's inclusive frequency window; a negative low marks a symbol the set lacks, and
// run_decode skips it.
struct Window {
  int16_t low;  // -1: the set has no such tone
  int16_t high;
};
struct WindowSet {
  Window w[16];
};

// Windows (Hz, inclusive) of protocols 0..13 by symbol: the two bins next to
// each nominal tone of the set.
constexpr WindowSet kWindows[14] = {
    // 0
    {{{2392, 2417}, {1049, 1074}, {1147, 1172}, {1269, 1294}, {1391, 1417}, {1513, 1539}, {1660, 1685}, {1806, 1832}, {1977, 2002}, {2197, 2222}, {2783, 2808}, {805, 831}, {952, 977}, {878, 904}, {2587, 2613}, {659, 684}}},
    // 1
    {{{2392, 2417}, {1049, 1074}, {1147, 1172}, {1269, 1294}, {1391, 1417}, {1513, 1539}, {1660, 1685}, {1806, 1832}, {1977, 2002}, {2197, 2222}, {878, 904}, {805, 831}, {732, 757}, {659, 684}, {952, 977}, {2587, 2613}}},
    // 2
    {{{2197, 2222}, {952, 977}, {1049, 1074}, {1147, 1172}, {1269, 1294}, {1391, 1417}, {1513, 1539}, {1660, 1685}, {1806, 1832}, {1977, 2002}, {878, 904}, {-1, -1}, {-1, -1}, {-1, -1}, {2392, 2417}, {-1, -1}}},
    // 3
    {{{2392, 2417}, {1049, 1074}, {1147, 1172}, {1269, 1294}, {1391, 1417}, {1513, 1539}, {1660, 1685}, {1806, 1832}, {1977, 2002}, {2197, 2222}, {952, 977}, {805, 831}, {2783, 2808}, {878, 904}, {2587, 2613}, {659, 684}}},
    // 4
    {{{2197, 2222}, {952, 977}, {1049, 1074}, {1147, 1172}, {1269, 1294}, {1391, 1417}, {1513, 1539}, {1660, 1685}, {1806, 1832}, {1977, 2002}, {805, 831}, {732, 757}, {2587, 2613}, {878, 904}, {2392, 2417}, {659, 684}}},
    // 5
    {{{2197, 2222}, {952, 977}, {1049, 1074}, {1147, 1172}, {1269, 1294}, {1391, 1417}, {1513, 1539}, {1660, 1685}, {1806, 1832}, {1977, 2002}, {805, 831}, {878, 904}, {2587, 2613}, {854, 879}, {2392, 2417}, {-1, -1}}},
    // 6
    {{{1977, 2002}, {1123, 1148}, {1196, 1221}, {1269, 1294}, {1342, 1368}, {1440, 1465}, {1538, 1563}, {1635, 1661}, {1733, 1758}, {1855, 1880}, {2392, 2417}, {927, 953}, {2246, 2271}, {976, 1001}, {2099, 2125}, {1049, 1075}}},
    // 7
    {{{1977, 2002}, {1123, 1148}, {1196, 1221}, {1269, 1294}, {1342, 1368}, {1440, 1465}, {1538, 1563}, {1635, 1661}, {1733, 1758}, {1855, 1880}, {2392, 2417}, {927, 953}, {2246, 2271}, {976, 1001}, {2099, 2125}, {1049, 1075}}},
    // 8
    {{{1977, 2002}, {1123, 1148}, {1196, 1221}, {1269, 1294}, {1342, 1368}, {1440, 1465}, {1538, 1563}, {1635, 1661}, {1733, 1758}, {1855, 1880}, {1049, 1075}, {927, 953}, {2392, 2417}, {976, 1001}, {2099, 2125}, {-1, -1}}},
    // 9
    {{{1977, 2002}, {1123, 1148}, {1196, 1221}, {1269, 1294}, {1342, 1368}, {1440, 1465}, {1538, 1563}, {1635, 1661}, {1733, 1758}, {1855, 1880}, {1049, 1075}, {927, 953}, {2392, 2417}, {976, 1001}, {2099, 2125}, {2246, 2271}}},
    // 10
    {{{976, 1001}, {878, 904}, {830, 855}, {756, 782}, {683, 709}, {634, 660}, {585, 611}, {537, 562}, {488, 513}, {463, 489}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {1049, 1075}, {-1, -1}}},
    // 11
    {{{1611, 1636}, {610, 635}, {683, 709}, {756, 782}, {830, 855}, {927, 953}, {1025, 1050}, {1196, 1221}, {1318, 1343}, {1464, 1490}, {1977, 2002}, {561, 586}, {2197, 2222}, {2416, 2442}, {1782, 1807}, {2685, 2710}}},
    // 12
    {{{585, 611}, {732, 757}, {878, 904}, {1000, 1026}, {1147, 1172}, {1293, 1319}, {1440, 1465}, {1586, 1612}, {1708, 1734}, {1855, 1880}, {2148, 2173}, {2416, 2442}, {2001, 2027}, {2270, 2295}, {439, 464}, {1074, 1099}}},
    // 13
    {{{634, 660}, {781, 806}, {927, 953}, {1074, 1099}, {1220, 1246}, {1367, 1392}, {1513, 1539}, {1660, 1685}, {1831, 1856}, {1977, 2002}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {463, 489}, {-1, -1}}},
};

// Symbols 0..9 map to '0'..'9' and 10..15 to 'a'..'f'; for example 12 gives 'c'.
char SymbolChar(int s) { return static_cast<char>(s < 10 ? '0' + s : 'a' + (s - 10)); }

}  // namespace

// Registers by compare-and-swap, so a second live instance reaches ASSERT_ERR instead of replacing
// the first; the thread starts only after registration.
TONE_SEQUENTIAL_DECODE::TONE_SEQUENTIAL_DECODE(bool startThread)
    : ToneDecoder(ToneSequentialSetup(), Pick::EverySecondWord, kBlockMs) {
  TONE_SEQUENTIAL_DECODE* expected = nullptr;
  if (!g_ToneSequentialDecode.compare_exchange_strong(expected, this)) ASSERT_ERR("TONE_SEQUENTIAL_DECODE");
  if (startThread) StartDecoding();
}

// Stops the decode thread before unregistering, and clears the global only if it still points at
// this instance.
TONE_SEQUENTIAL_DECODE::~TONE_SEQUENTIAL_DECODE() {
  StopDecoding();
  TONE_SEQUENTIAL_DECODE* self = this;
  g_ToneSequentialDecode.compare_exchange_strong(self, nullptr);
}

// The trace prints 0 or 1, but StoreState receives the raw value, so a state of 2 is stored as 2
// and leaves the other decoders running.
void TONE_SEQUENTIAL_DECODE::SetState(int state) {
  TRACE_PRINT("Inside TONE_SEQUENTIAL_DECODE::SetState (state ? 1 : 0): %d \n", state != 0 ? 1 : 0);
  StoreState(state);
  if (state == 1) TurnOtherDecodersOff(DecoderKind::TONE_SEQUENTIAL);
}

// Flat index into the 64-entry user arrays: for example table 1, path 0, tone 5 gives 32 + 0 + 5 =
// 37. Out-of-range arguments print an error and give -1, which each caller treats as no entry.
int TONE_SEQUENTIAL_DECODE::UserEntry(int table, int path, int tone) const {
  if (table < 0 || table > 1 || path < 0 || path > 1 || tone < 0 || tone > 15) {
    ERR_PRINT("TONE_SEQUENTIAL_DECODE user tone table %d path %d tone %d: no such entry\n", table, path, tone);
    return -1;
  }
  return table * 32 + path * 16 + tone;
}

void TONE_SEQUENTIAL_DECODE::SetUserFrequency(int table, int path, int tone, float hz) {
  const int i = UserEntry(table, path, tone);
  if (i < 0) return;
  // NaN has to be stopped here, because both comparisons in the clamp below are false for NaN and
  // it would be stored unchanged.
  if (std::isnan(hz)) {
    ERR_PRINT("TONE_SEQUENTIAL_DECODE user frequency is not a number; kept\n");
    return;
  }
  // Clamps rather than refuses: -5 Hz is stored as 0, which UserSymbol treats as an unused tone,
  // and 25000 Hz is stored as 20000.
  userHz_[i].store(hz < 0.0f ? 0.0f : (hz > kMaxHz ? kMaxHz : hz));
}

void TONE_SEQUENTIAL_DECODE::SetUserDuration(int table, int path, int tone, int ms) {
  const int i = UserEntry(table, path, tone);
  // Clamped to 0..1000 ms; for example 1500 becomes 1000 and -3 becomes 0.
  if (i >= 0) userMs_[i].store(ms < 0 ? 0 : (ms > kMaxUserMs ? kMaxUserMs : ms));
}

void TONE_SEQUENTIAL_DECODE::SetUserPause(int table, int path, int tone, int ms) {
  const int i = UserEntry(table, path, tone);
  if (i >= 0) userPauseMs_[i].store(ms < 0 ? 0 : (ms > kMaxUserMs ? kMaxUserMs : ms));
}

// An invalid entry reads as 0, after UserEntry's print.
float TONE_SEQUENTIAL_DECODE::GetUserFrequency(int table, int path, int tone) const {
  const int i = UserEntry(table, path, tone);
  return i < 0 ? 0.0f : userHz_[i].load();
}

int TONE_SEQUENTIAL_DECODE::GetUserDuration(int table, int path, int tone) const {
  const int i = UserEntry(table, path, tone);
  return i < 0 ? 0 : userMs_[i].load();
}

int TONE_SEQUENTIAL_DECODE::GetUserPause(int table, int path, int tone) const {
  const int i = UserEntry(table, path, tone);
  return i < 0 ? 0 : userPauseMs_[i].load();
}

// Searches the 16 tones of the table and path in index order and returns the first whose window
// contains hz. Each window runs from the bin edge at or below the tone to the bin edge at or above
// it, widened outward to whole hertz. For example, a 1000 Hz tone lies between bins 40 and 41
// (976.56 and 1000.98 Hz), so it accepts 976..1001 Hz.
int TONE_SEQUENTIAL_DECODE::UserSymbol(int table, float hz) const {
  // Source 0 is the demodulated audio (the modulation path's tones), 1 the
  // external audio input (the audio path's).
  const int selector = Selector();
  // A selector other than 0 or 1 selects no path, so nothing is classified.
  if (selector != 0 && selector != 1) return -1;
  const int path = selector == 0 ? 1 : 0;
  for (int tone = 0; tone < 16; ++tone) {
    const double f = userHz_[table * 32 + path * 16 + tone].load();
    // Zero entries are skipped; zero is both the default and what a negative input is clamped to.
    if (f <= 0.0) continue;
    const double low = std::floor(std::floor(f / kBinHz) * kBinHz);
    const double high = std::ceil(std::ceil(f / kBinHz) * kBinHz);
    if (low <= hz && hz <= high) return tone;
  }
  return -1;
}

// Returns the first matching symbol in index order; the test rejects zero, negative and NaN
// measurements. Windows of one set can overlap: in protocol 5, 878.5 Hz lies in symbol 11
// (878..904) and in symbol 13 (854..879), and 11 wins.
int TONE_SEQUENTIAL_DECODE::run_decode(float hz) const {
  if (!(hz > 0.0f)) return -1;
  const int protocol = protocol_.load();
  if (protocol >= 0 && protocol < 14) {
    for (int s = 0; s < 16; ++s) {
      const Window& w = kWindows[protocol].w[s];
      if (w.low >= 0 && w.low <= hz && hz <= w.high) return s;
    }
    return -1;
  }
  // Protocols 14 and 15 select user table 0 or 1; any other value, such as -1 or 16, reaches the
  // trace and classifies nothing.
  if (protocol == kUserProtocol0 || protocol == kUserProtocol0 + 1) return UserSymbol(protocol - kUserProtocol0, hz);
  TRACE_PRINT("TONE_SEQUENTIAL_DECODE::run_decode unhandled case\n");
  return -1;
}

// Copies text_ into the message after every change, including clears and separators, whereas the
// peer message in DecodeBlock goes out only on a new symbol.
void TONE_SEQUENTIAL_DECODE::Publish() { message_.Set(std::string(text_)); }

// Runs once per block on the decode thread. Example: a tone '3' held for three blocks, then three
// silent blocks. The first block appends '3' and the next two match previous_ and add nothing. The
// silent blocks raise gapMs_ to 40, 80 and 120, and only the third, being over 80, appends '-'.
void TONE_SEQUENTIAL_DECODE::DecodeBlock() {
  // exchange consumes the request atomically, so a ClearMessage from a bus thread empties the text
  // once; a request arriving during a block is taken at the next one.
  if (clearRequest_.exchange(false)) {
    text_[0] = '\0';
    index_ = 0;
    Publish();
  }
  const int s = run_decode(static_cast<float>(DetectTone(Samples())));
  if (s < 0) {
    gapMs_ += kBlockMs;
    // separated_ allows one '-' per silence; an empty message gets no '-' but the silence is still
    // marked as separated.
    if (gapMs_ > kSeparatorMs && !separated_) {
      if (index_ > 0) {
        text_[index_++] = '-';
        text_[index_] = '\0';
        // A '-' written at position 20 leaves index_ at 21, past the last symbol slot, so it wraps
        // to 0 as a symbol would.
        if (index_ > kMessageSymbols - 1) index_ = 0;
        Publish();
      }
      separated_ = true;
    }
    // Forgetting the last symbol lets the same tone count again after any silent block.
    previous_ = -1;
    return;
  }
  // A tone held across blocks counts once; gapMs_ is already 0 here, because the symbol that set
  // previous_ reset it.
  if (s == previous_) return;
  text_[index_] = SymbolChar(s);
  // After a wrap to 0, this terminator cuts the text to the single new symbol, so the published
  // message restarts rather than being overwritten in place.
  text_[index_ + 1] = '\0';
  // index_ stays within 0..20, so the index_ + 1 write above never passes the terminator slot at
  // 21.
  if (++index_ == kMessageSymbols) index_ = 0;
  Publish();
  DISPATCHERTOOL(DEST_PEER).SendMsg_1string(cmd::SIGNALING_TONESEQ_DECODE_MESSAGE, text_);
  previous_ = s;
  separated_ = false;
  gapMs_ = 0;
}

// Empties text_ and restarts the index; unlike a clear request, it does not call Publish.
void TONE_SEQUENTIAL_DECODE::ClearWhileOff() {
  SignalDecoder::ClearWhileOff();
  text_[0] = '\0';
  index_ = 0;
}
