/*
 * Turns command messages for the SPI service into calls on the SPI object. HandleCommand checks
 * the code range and copies up to six payload words, then SpiInterpExecute finds the code in
 * kCommands and refuses a message that carries fewer words than the command reads. Most commands
 * pass each word masked to 16 bits. The scheduling commands pass their mode and period words
 * unmasked, and name the function either directly or, for the generic pair, by registry identity.
 * The file also holds the start-up register sequence, run on its own thread and joined by Wait.
 */
#include "hardware/spi_interp.h"

#include <algorithm>

#include "framework/log.h"
#include "framework/message.h"
#include "hardware/a2d_polls.h"
#include "hardware/spi.h"
#include "hardware/spi_fctn_ids.h"

SPI_INTERP* g_SpiInterp = nullptr;

namespace {

using Action = void (*)(SPI& spi, const uint32_t* w);

struct SpiCommand {
  // Codes are compared one by one and the first match wins, so each code must appear once.
  uint32_t code;
  // The minimum payload count; the action reads only w[0] to w[words-1].
  uint32_t words;  // payload words the command reads
  Action run;
};

// Example: 0x12340005 becomes 5, so the high half of a payload word never reaches a register call.
uint32_t Low(uint32_t w) { return w & 0xFFFFu; }

// w[0] is the mode and w[1] the period, both unmasked; the argument is always 0.
void Add(SPI& spi, SpiFctn f, const uint32_t* w) { spi.AddFctn(f, w[0], w[1], 0); }
// The result of DelFctn, -1 when the function was not scheduled, is dropped.
void Remove(SPI& spi, SpiFctn f) { spi.DelFctn(f, 1); }

// Scheduling a function named by its identity (word 2); word 3 is its argument.
void AddById(SPI& spi, const uint32_t* w) {
  SpiFctn f = SpiFctnById(w[2]);
  // SpiFctnById yields null for a wrong high part or an unregistered low part, so only registry
  // functions can be scheduled by message.
  if (f == nullptr) {
    ERR_PRINT("SPI_INTERP::CmdTask err: unknown function identity 0x%X refused\n", w[2]);
    return;
  }
  spi.AddFctn(f, w[0], w[1], w[3]);
}

void RemoveById(SPI& spi, const uint32_t* w) {
  SpiFctn f = SpiFctnById(w[2]);
  if (f == nullptr) {
    ERR_PRINT("SPI_INTERP::CmdTask err: unknown function identity 0x%X refused\n", w[2]);
    return;
  }
  // Only w[2] is read, yet the table entry demands three words, the same layout as AddById without
  // the argument.
  spi.DelFctn(f, 1);
}

// Codes 0x100001 and 0x100004 only trace their word and touch no register.
const SpiCommand kCommands[] = {
    {0x100001, 1, [](SPI&, const uint32_t* w) { TRACE_PRINT("SPI_INTERP::CmdTask SPI_RAW %d\n", static_cast<int>(w[0])); }},
    {0x100002, 1, [](SPI& s, const uint32_t* w) { s.Rec_Port(Low(w[0])); }},
    {0x100003, 2, [](SPI& s, const uint32_t* w) { s.Set_Gen_Switches(Low(w[0]), Low(w[1])); }},
    {0x100004, 1,
     [](SPI&, const uint32_t* w) {
       TRACE_PRINT("SPI_INTERP::CmdTask SPI_RESET_PORT_OVLD %d\n", static_cast<int>(w[0]));
     }},
    {0x100005, 1, [](SPI& s, const uint32_t* w) { s.Rec_If_Bw(Low(w[0])); }},
    {0x100006, 2, [](SPI& s, const uint32_t* w) { s.Rec_ADF4153_N(Low(w[0]), Low(w[1])); }},
    {0x100007, 4, [](SPI& s, const uint32_t* w) { s.Rec_ADF4153_R(Low(w[0]), Low(w[1]), Low(w[2]), Low(w[3])); }},
    {0x100008, 2, [](SPI& s, const uint32_t* w) { s.Rec_ADF4153_Ctrl(Low(w[0]), Low(w[1])); }},
    {0x100009, 2, [](SPI& s, const uint32_t* w) { s.Rec_ADF4153_Noise(Low(w[0]), Low(w[1])); }},
    {0x10000a, 1, [](SPI& s, const uint32_t* w) { s.Rec_ADF4112_Ref(Low(w[0])); }},
    {0x10000b, 2, [](SPI& s, const uint32_t* w) { s.Rec_ADF4112_N(Low(w[0]), Low(w[1])); }},
    {0x10000c, 6,
     [](SPI& s, const uint32_t* w) {
       s.Rec_ADF4112_Fctn(Low(w[0]), Low(w[1]), Low(w[2]), Low(w[3]), Low(w[4]), Low(w[5]));
     }},
    {0x10000d, 1, [](SPI& s, const uint32_t* w) { s.Rec_ADF4112_Init(Low(w[0])); }},
    {0x10000e, 2, [](SPI& s, const uint32_t* w) { s.Gen_ADF4153_N(Low(w[0]), Low(w[1])); }},
    {0x10000f, 4, [](SPI& s, const uint32_t* w) { s.Gen_ADF4153_R(Low(w[0]), Low(w[1]), Low(w[2]), Low(w[3])); }},
    {0x100010, 2, [](SPI& s, const uint32_t* w) { s.Gen_ADF4153_Ctrl(Low(w[0]), Low(w[1])); }},
    {0x100011, 2, [](SPI& s, const uint32_t* w) { s.Gen_ADF4153_Noise(Low(w[0]), Low(w[1])); }},
    {0x100012, 1, [](SPI& s, const uint32_t* w) { s.Gen_ADF4112_Ref(Low(w[0])); }},
    {0x100013, 2, [](SPI& s, const uint32_t* w) { s.Gen_ADF4112_N(Low(w[0]), Low(w[1])); }},
    {0x100014, 6,
     [](SPI& s, const uint32_t* w) {
       s.Gen_ADF4112_Fctn(Low(w[0]), Low(w[1]), Low(w[2]), Low(w[3]), Low(w[4]), Low(w[5]));
     }},
    {0x100015, 1, [](SPI& s, const uint32_t* w) { s.Gen_ADF4112_Init(Low(w[0])); }},
    {0x100016, 1, [](SPI& s, const uint32_t* w) { s.Gen_Step_Atten(Low(w[0])); }},
    {0x100017, 1, [](SPI& s, const uint32_t* w) { s.Gen_Dc(Low(w[0])); }},
    {0x100023, 1, [](SPI& s, const uint32_t* w) { s.Gen_Level_Dac(Low(w[0])); }},
    {0x100026, 1, [](SPI& s, const uint32_t* w) { s.Rec_Step_Atten(Low(w[0])); }},
    {0x100027, 1, [](SPI& s, const uint32_t* w) { s.Rec_If_Amp(Low(w[0])); }},
    {0x100028, 1, [](SPI& s, const uint32_t* w) { s.Rec_Rf_Amp(static_cast<int>(Low(w[0]))); }},
    {0x100029, 1, [](SPI& s, const uint32_t* w) { s.Dac_A(Low(w[0])); }},
    {0x10002b, 1, [](SPI& s, const uint32_t* w) { s.Rec_Dc(Low(w[0])); }},
    {0x10002c, 1, [](SPI& s, const uint32_t* w) { s.Ext_Ref(static_cast<int>(Low(w[0]))); }},
    {0x10003f, 2, [](SPI& s, const uint32_t* w) { Add(s, ReadRfVersion, w); }},
    {0x100040, 2, [](SPI& s, const uint32_t* w) { Add(s, ReadA2dTest, w); }},
    {0x100041, 0, [](SPI& s, const uint32_t*) { Remove(s, ReadA2dTest); }},
    {0x100042, 2, [](SPI& s, const uint32_t* w) { Add(s, ReadRfPowerPair, w); }},
    {0x100043, 0, [](SPI& s, const uint32_t*) { Remove(s, ReadRfPowerPair); }},
    {0x100044, 2, [](SPI& s, const uint32_t* w) { Add(s, ReadVswr, w); }},
    {0x100045, 0, [](SPI& s, const uint32_t*) { Remove(s, ReadVswr); }},
    {0x100046, 2, [](SPI& s, const uint32_t* w) { Add(s, ReadTemperature, w); }},
    {0x100047, 0, [](SPI& s, const uint32_t*) { Remove(s, ReadTemperature); }},
    {0x100048, 2, [](SPI& s, const uint32_t* w) { Add(s, ReadA2dChannel5, w); }},
    {0x100049, 0, [](SPI& s, const uint32_t*) { Remove(s, ReadA2dChannel5); }},
    {0x10004a, 2,
     [](SPI& s, const uint32_t* w) {
       TRACE_PRINT("SPI_READ_CONT_GENLVL_ADD mode: %d rate: %d\n", static_cast<int>(w[0]), static_cast<int>(w[1]));
       Add(s, ReadGenLevelCont, w);
     }},
    {0x10004b, 0, [](SPI& s, const uint32_t*) { Remove(s, ReadGenLevelCont); }},
    {0x10004c, 2,
     [](SPI& s, const uint32_t* w) {
       // A requested period below kRfStatusCheckMinPeriod is raised to it; a longer one is kept as
       // sent.
       s.AddFctn(ReadRfStatusRegister, w[0], std::max(w[1], kRfStatusCheckMinPeriod), 0);
     }},
    {0x10004d, 0, [](SPI& s, const uint32_t*) { Remove(s, ReadRfStatusRegister); }},
    {0x10004e, 4, AddById},
    {0x10004f, 3, RemoveById},
    {0x100052, 1, [](SPI& s, const uint32_t* w) { s.Gen_Port_Protection(static_cast<int>(Low(w[0]))); }},
    {0x100053, 1, [](SPI& s, const uint32_t* w) { s.Rec_Step_Atten_Result(Low(w[0])); }},
    {0x100054, 1, [](SPI& s, const uint32_t* w) { s.Rec_Port_Protection(static_cast<int>(Low(w[0]))); }},
    {0x100055, 1, [](SPI& s, const uint32_t* w) { s.Set_Version(w[0]); }},
    {0x100056, 2, [](SPI& s, const uint32_t* w) { Add(s, ReadVersionRegister, w); }},
    {0x100057, 0, [](SPI& s, const uint32_t*) { Remove(s, ReadVersionRegister); }},
    {0x100060, 2, [](SPI& s, const uint32_t* w) { s.Set_Ctrl_Bits(w[0], w[1]); }},
    {0x100061, 1, [](SPI& s, const uint32_t* w) { s.Gen_Ctrl_Delayed(w[0]); }},
    {0x100062, 1, [](SPI& s, const uint32_t* w) { s.Rec_Ctrl_Delayed(w[0]); }},
    {0x100063, 2,
     [](SPI& s, const uint32_t* w) {
       TRACE_PRINT("SPI_READ_BRST_GENLVL_ADD mode: %d rate: %d\n", static_cast<int>(w[0]), static_cast<int>(w[1]));
       Add(s, ReadGenLevelBurst, w);
     }},
    {0x100064, 0, [](SPI& s, const uint32_t*) { Remove(s, ReadGenLevelBurst); }},
};

// Equals the largest words value in kCommands (the two ADF4112 function-register commands read
// six), so no action reads past the buffer.
constexpr uint32_t kMaxCommandWords = 6;

}  // namespace

void SpiInterpExecute(SPI& spi, uint32_t code, const uint32_t* words, uint32_t count) {
  for (const SpiCommand& c : kCommands) {
    if (c.code != code) continue;
    // Example: code 0x100007 reads four words; a message with count 3 is logged and nothing is
    // written.
    if (count < c.words) {
      ERR_PRINT("SPI_INTERP::CmdTask err: command %X needs %u words, got %u\n", code, c.words, count);
      return;
    }
    c.run(spi, words);
    return;
  }
  TRACE_PRINT("SPI_INTERP::CmdTask err: no such command %X \n", code);
}

void SpiStartupConfig(SPI& spi) {
  // The order matters: the DC bits go on, both protection relays pulse to 1 and then to 2 around
  // the attenuator and synthesizer control writes, then the relays return to 0 and the DC bits go
  // off.
  spi.Set_Ctrl_Bits(0x20, 1);
  spi.Gen_Dc(1);
  spi.Rec_Dc(1);
  spi.Rec_Port_Protection(1);
  spi.Gen_Port_Protection(1);
  // RecStepAttenCode maps 30 dB to code 3, since only 20 to 29 dB give 2.
  spi.Rec_Step_Atten(30);
  spi.Rec_Port_Protection(2);
  spi.Gen_Port_Protection(2);
  // Current 7 and power-down 1 go to the ADF4153 control register of each side.
  spi.Rec_ADF4153_Ctrl(7, 1);
  spi.Gen_ADF4153_Ctrl(7, 1);
  spi.Rec_Port_Protection(0);
  spi.Gen_Port_Protection(0);
  spi.Gen_Dc(0);
  spi.Rec_Dc(0);
}

void* SpiStartupConfigThread::Run(void* spi) {
  SpiStartupConfig(*static_cast<SPI*>(spi));
  return nullptr;
}

void SpiStartupConfigThread::Start(SPI& spi) {
  // Any earlier run, whether threaded or still pending inline, completes before a new one is set
  // up.
  Wait();
  spi_ = &spi;
  // The priority start-up itself runs at, where real-time scheduling is used.
  threadRunning_ = StartThread(&thread_, Run, spi_, kPriorityService) == 0;
  if (!threadRunning_) ERR_PRINT("SpiStartupConfigThread: no thread; the SPI set-up runs in its place\n");
}

void SpiStartupConfigThread::Wait() {
  if (threadRunning_) {
    // Joined, never cancelled: a relay pulse always ends with its clearing write.
    pthread_join(thread_, nullptr);
    threadRunning_ = false;
  } else if (spi_ != nullptr) {
    // Runs the sequence on the caller's thread when no thread could be started.
    SpiStartupConfig(*spi_);
  }
  // Cleared so that a second Wait neither joins again nor repeats the sequence.
  spi_ = nullptr;
}

SPI_INTERP::SPI_INTERP()
    : Service(ServiceConfig{"SPI_INTERP", "spi_interp:callback", GATE_SPI_INTERP, kSpiInterpQueuePlaces,
                            kSpiInterpSlots, kSpiInterpSlotWords, true, -2}) {
  SpiPreInit();
  // The SPI constructor opens the device and starts its three threads; g_Spi is set and the
  // service started only after it returns, so no command finds spi_ unset.
  spi_ = new SPI;
  if (spi_ == nullptr) ASSERT_ERR("SPI_INTERP");
  g_Spi.store(spi_);
  Start({RegisterBlock(0x100000)});
}

SPI_INTERP::~SPI_INTERP() {
  // The command thread stops before the object it calls goes.
  Stop();
  delete spi_;
  spi_ = nullptr;
}

// Returns true in every path, including refused commands.
bool SPI_INTERP::HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t* /*data*/, uint32_t /*length*/) {
  SPI* spi = spi_;
  if (spi == nullptr) {
    ERR_PRINT("SPI_INTERP::CmdTask Spi or ptr err %p\n", static_cast<void*>(spi));
    return true;
  }
  if (code < kSpiInterpFirstCode || code > kSpiInterpLastCode) {
    TRACE_PRINT("SPI_INTERP::CmdTask err: no such command %X \n", code);
    return true;
  }
  // The words the sender filled, without the builders' spare word.
  uint32_t count = MsgRequestWords(DISPATCHER_CALLBACK::GetMessage(slot));
  uint32_t words[kMaxCommandWords] = {};
  // Example: count 2 fills words[0] and words[1] and leaves the rest 0. With count 9 only six
  // words are copied, but 9 is still passed on, which is safe because no command reads more than
  // six.
  for (uint32_t i = 0; i < kMaxCommandWords && i < count; ++i) words[i] = DISPATCHER_CALLBACK::GetMessageWord(slot, i);
  SpiInterpExecute(*spi, code, words, count);
  return true;
}
