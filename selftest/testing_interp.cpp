/*
 * Runs the self-test service. The constructor creates the test manager and then registers the
 * 0x200000 block plus the individual reading and answer codes. HandleCommand sorts each message in
 * turn. Start codes map to test members and are queued on the manager's thread. Manager commands
 * and peer answers are handled directly. Any other code goes to the RF reading router and, if that
 * router does not claim it, to the audio router.
 */
#include "selftest/testing_interp.h"

#include "framework/callback.h"
#include "framework/log.h"
#include "framework/message.h"
#include "selftest/testing.h"

Testing_interp* g_TestingInterp = nullptr;

namespace {

// The test a start code runs (null: not a start code).
BASE_LIST* TestOfStartCode(TESTING& t, uint32_t code) {
  // buttonBattery, fgen, scope, analyzer, swr, dtmf and dcs have no start code here and return
  // null.
  switch (code) {
    case 0x200010: return &t.genLock;
    case 0x200011: return &t.afcounter;
    case 0x200014: return &t.genServo;
    case 0x200016: return &t.recLock;
    case 0x200024: return &t.fpga;
    case 0x200026: return &t.rferror;
    case 0x200028: return &t.rssi;
    case 0x20002A: return &t.spi;
    case 0x20002C: return &t.amMod;
    case 0x20002D: return &t.fmMod;
    case 0x200030: return &t.pwterm;
    case 0x200032: return &t.i2c;
    case 0x200034: return &t.dispatcher;
    case 0x200036: return &t.tdm;
    case 0x200038: return &t.cpld;
    case 0x20003A: return &t.temp;
    case 0x20003C: return &t.sinad;
    case 0x20003D: return &t.dist;
    default: return nullptr;
  }
}

}  // namespace

Testing_interp::Testing_interp()
    : Service(ServiceConfig{"Testing_interp", "Testing_interp_callback", GATE_TESTING_INTERP}) {
  // The manager is created before any code is registered, so messages that arrive after
  // registration find it.
  g_Testing.store(new TESTING);
  Start({RegisterBlock(0x200000), RegisterCode(0x102), RegisterCode(0x803), RegisterCode(0x2000002),
         RegisterCode(0x2000012), RegisterCode(0x202), RegisterCode(0x400009), RegisterCode(0x400003),
         RegisterCode(0x800019), RegisterCode(0x10044), RegisterCode(0x10046), RegisterCode(0x10076),
         RegisterCode(0x20002), RegisterCode(0x800003D), RegisterCode(0x800003E), RegisterCode(0x800003F),
         RegisterCode(0x100003B), RegisterCode(0x1000037), RegisterCode(0x1000001E), RegisterCode(0x8044),
         RegisterCode(0x1000009)});
}

Testing_interp::~Testing_interp() {
  Stop();
  // exchange clears g_Testing before the delete, so a later lookup sees null rather than a freed
  // manager.
  if (TESTING* t = g_Testing.exchange(nullptr)) {
    ERR_PRINT("delete Testing \n");
    delete t;
  }
}

bool Testing_interp::HandleCommand(DispatcherSlot* slot, uint32_t code, const uint8_t* data, uint32_t length) {
  TESTING* t = g_Testing.load();
  if (t == nullptr) {
    ERR_PRINT("Testing_interp::CmdTask ptr err %p\n", static_cast<void*>(slot));
    return true;
  }
  const CommandPayload p("Testing_interp", slot, code, length);
  // Start codes are checked before the switch. Queuing the test, instead of running it here, keeps
  // this thread free to deliver the readings the test waits for. If the queue is full, the start
  // is dropped with a log.
  if (BASE_LIST* test = TestOfStartCode(*t, code)) {
    t->RunOnTestThread(test);
    return true;
  }
  switch (code) {
    case 0x200003: t->Start(); break;
    case 0x200004: t->Stop(); break;
    case 0x200070:
      if (p.Need(1)) t->SetTestMode(p.Word(0));
      break;
    case 0x200072:
      if (p.Need(2)) t->EnableTests(p.Int(0), p.Word(1));
      break;
    case 0x200073:
      if (p.Need(1)) t->PutPeerLoad(p.Word(0));
      break;
    case 0x10076:
      // The answer wakes the waiting battery run. If no run is waiting, it is dropped.
      if (p.Need(1)) t->buttonBattery.PutReply(p.Int(0));
      break;
    default:
      // Readings go to the tests that wait for them; the rest of the block is released.
      if (RouteRfTestReading(*t, code, data, length)) break;
      RouteAudioTestReading(*t, code, data, length);
      break;
  }
  return true;
}
