/*
 * Drives the FIFO read node against the simulated FPGA and checks the exact words written to the
 * slot-select and interrupt-control registers. Both registers hold one byte per FIFO, FIFO n in
 * byte n: slot select holds the input slot or 0x3F, and interrupt control is kept in a class-wide
 * shadow that starts at 0x1C in each byte. Setters write the whole shadow word after changing one
 * byte, while acknowledgements write extra bits without storing them in the shadow. The HeldFifo
 * fixture gives a node a chosen FIFO by having other nodes take the lower ones first. TakeTrace
 * between steps empties the write log, so each expectation sees only the writes of the step under
 * test.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "framework/log_capture.h"
#include "hardware/tdm_dwn_cnvtr.h"
#include "hardware/tdm_fifo_read.h"
#include "hardware/tdm_route.h"
#include "hw_fixture.h"

namespace {

using hwtest::HwTest;
using hwtest::Trace;
using FIFO = TDM_FIFO_READ_DEF;

constexpr uint32_t kSlotSelect = 0x29200000;
constexpr uint32_t kIrqCtrl = 0x29200004;

// A FIFO read node holding FIFO `n` (the FIFOs below it taken by a route of
// unconnected FIFO nodes), fed by a down-converter on `slot`.
class HeldFifo : public HwTest {
 protected:
  // The filler route is enabled first, so its n nodes take FIFOs 0 to n-1 and the route's node
  // gets FIFO n; the down-converter then feeds it, e.g. Hold(2, 28) leaves FIFO 2 on slot 28,
  // written as 0x3F1C3F3F.
  FIFO* Hold(int n, int slot) {
    for (int i = 0; i < n; ++i) filler.ManageSet<FIFO>();
    filler.Enable();
    auto* ddc = route.ManageSet<TDM_DWN_CNVTR_DEF>(0u, slot);
    FIFO* fifo = route.ManageSet<FIFO>();
    route.Connect(ddc, fifo);
    route.Enable();
    return fifo;
  }
  // Both routes are disabled so their FIFOs are released before the base fixture tears down.
  void TearDown() override {
    route.Disable();
    filler.Disable();
    HwTest::TearDown();
  }
  LogCapture quiet{0};
  TDM_ROUTE filler, route;
};

// Construction writes only slot select, 0x3F in every byte; the interrupt shadow is set to 0x1C
// per byte without any write to the interrupt register.
TEST_F(HwTest, FirstFifoNodeTurnsAllFifosOff) {
  FIFO a;
  EXPECT_EQ(TakeTrace(), (Trace{{kSlotSelect, 0x3F3F3F3F}}));
  EXPECT_EQ(FIFO::IrqCtrlShadow(), 0x1C1C1C1Cu);
  FIFO b;
  EXPECT_TRUE(TakeTrace().empty()) << "only the first node of the process sets the FIFOs up";
  // A node that never took a FIFO reports -1 for both its FIFO and its slot.
  EXPECT_EQ(a.FifoIndex(), -1);
  EXPECT_EQ(a.InputSlot(), -1);
}

TEST_F(HeldFifo, FifoTwoOnSlot28) {
  FIFO* fifo = Hold(2, 28);
  EXPECT_EQ(fifo->FifoIndex(), 2);
  EXPECT_EQ(sim->Trace().back(), (platform::FpgaWriteRecord{kSlotSelect, 0x3F1C3F3F}));
  route.Disable();
  // Releasing the FIFO writes its byte back to 0x3F, and the node again reports no FIFO.
  EXPECT_EQ(sim->Trace().back(), (platform::FpgaWriteRecord{kSlotSelect, 0x3F3F3F3F}));
  EXPECT_EQ(fifo->FifoIndex(), -1);
}

TEST_F(HeldFifo, InterruptControlWritesTheWholeShadow) {
  FIFO* fifo = Hold(1, 27);
  TakeTrace();
  // Threshold 2 on FIFO 1 turns byte 1 from 0x1C into 0x18; the other bytes go out from the shadow
  // unchanged.
  EXPECT_EQ(fifo->SetIrqThreshold(2), 0);
  EXPECT_EQ(TakeTrace(), (Trace{{kIrqCtrl, 0x1C1C181C}}));

  FIFO::AckIrqAll();
  // The write is the shadow with 0x02 set in every byte: 0x1C1C181C | 0x02020202 = 0x1E1E1A1E.
  EXPECT_EQ(TakeTrace(), (Trace{{kIrqCtrl, 0x1E1E1A1E}}));
  EXPECT_EQ(FIFO::IrqCtrlShadow(), 0x1C1C181Cu) << "acknowledging leaves the shadow";

  EXPECT_EQ(fifo->SetIrqEnable(5), 0);
  EXPECT_EQ(fifo->SetIrqStatus(3), 0);
  EXPECT_EQ(fifo->SetIrqEnable(-1), 0);
  // Each setter changes only FIFO 1's byte: enable 5 sets 0x01 (0x18 to 0x19), status 3 sets 0x02
  // (0x1B), and enable -1 clears 0x01 again (0x1A).
  EXPECT_EQ(TakeTrace(), (Trace{{kIrqCtrl, 0x1C1C191C}, {kIrqCtrl, 0x1C1C1B1C}, {kIrqCtrl, 0x1C1C1A1C}}));
  // The mask picks the bits the value replaces, so only the top byte becomes 0x01.
  FIFO::UpdateIrqCtrl(0xFF000000u, 0x01000000u);
  EXPECT_EQ(TakeTrace(), (Trace{{kIrqCtrl, 0x011C1A1C}}));
}

TEST_F(HwTest, AckIrqAllWithTheStartShadow) {
  FIFO node;
  TakeTrace();
  FIFO::AckIrqAll();
  // With no FIFO held, the acknowledgement still writes 0x02 in every byte, and the shadow keeps
  // its starting value.
  EXPECT_EQ(TakeTrace(), (Trace{{kIrqCtrl, 0x1E1E1E1E}}));
  EXPECT_EQ(FIFO::IrqCtrlShadow(), 0x1C1C1C1Cu);
}

// The hardware sets a FIFO's overflow flag at any moment, also between an
// acknowledgement's read of the register and its write. Writing 1 clears a
// flag: an acknowledgement writes 1 only to the flags its read showed set
// (kept for the FIFO's own reader, which may not be the writer), so one
// raised after the read stays set for the next read to find.
TEST_F(HwTest, AcknowledgementsClearOnlyTheOverflowsTheirReadShowed) {
  FIFO node;
  struct Case {
    const char* name;
    std::function<void()> acknowledge;
  } cases[] = {
      {"the capture service's", [] { FIFO::AckIrqAll(); }},
      {"a block read outside the capture service", [] { FIFO::AcknowledgeBlock(FpgaRead(kIrqCtrl) | 0x03000000u); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 0x22000000 raises both 0x20 and 0x02 in FIFO 3's byte; the acknowledgement must clear both
    // and record FIFO 3's overflow.
    ASSERT_TRUE(sim->RaiseBits(kIrqCtrl, 0x22000000u));
    c.acknowledge();
    EXPECT_EQ(FpgaRead(kIrqCtrl) & 0x22000000u, 0u);
    EXPECT_TRUE(FIFO::TakeClearedOverflow(3)) << "an overflow the read showed is kept for the FIFO's reader";

    ASSERT_TRUE(sim->RaiseBits(kIrqCtrl, 0x02000000u));
    bool raised = false;
    // The hook runs just before the acknowledgement's write and raises the overflow once, after
    // the read, so that write carries no 1 for it.
    sim->SetBeforeWrite([&](uint32_t address, uint32_t value) {
      if (address == kIrqCtrl && (value & 0x02000000u) != 0 && !raised) raised = sim->RaiseBits(kIrqCtrl, 0x20000000u);
    });
    c.acknowledge();
    sim->SetBeforeWrite(nullptr);
    ASSERT_TRUE(raised);
    EXPECT_EQ(FpgaRead(kIrqCtrl) & 0x22000000u, 0x20000000u) << "the overflow raised after the read is still flagged";
    EXPECT_FALSE(FIFO::TakeClearedOverflow(3));
    c.acknowledge();
    EXPECT_EQ(FpgaRead(kIrqCtrl) & 0x20000000u, 0u);
    EXPECT_TRUE(FIFO::TakeClearedOverflow(3)) << "the next acknowledgement finds it";
  }
  EXPECT_EQ(FIFO::IrqCtrlShadow(), 0x1C1C1C1Cu);
}

TEST_F(HwTest, TwoSlotsInOneWrite) {
  FIFO node;
  TakeTrace();
  LogCapture log(LOG_TRACE);
  // Both pairs go out in one write: FIFO 0 gets 28 (0x1C) and FIFO 1 gets 27 (0x1B).
  EXPECT_EQ(node.Set2Slots(0, 28, 1, 27), 0);
  EXPECT_EQ(TakeTrace(), (Trace{{kSlotSelect, 0x3F3F1B1C}}));
  EXPECT_EQ(node.Clr2Slots(1, 0), 0);
  EXPECT_EQ(TakeTrace(), (Trace{{kSlotSelect, 0x3F3F3F3F}}));
  // Index 4 is outside the four bytes, so the call returns -1 and writes nothing, not even the
  // valid pair; the log names the bad index.
  EXPECT_EQ(node.Set2Slots(0, 28, 4, 27), -1);
  EXPECT_EQ(node.Clr2Slots(-1, 2), -1);
  EXPECT_TRUE(TakeTrace().empty());
  EXPECT_EQ(log.Take(),
            "Set2Slots::fifo.rawdata 0x3F3F3F3F\n"
            "Set2Slots::fifo.rawdata now 0x3F3F1B1C\n"
            "Clr2Slots::fifo.rawdata 0x3F3F1B1C\n"
            "Clr2Slots::fifo.rawdata now 0x3F3F3F3F\n"
            "TDM_FIFO_READ_DEF::Set2Slots  err 4\n"
            "TDM_FIFO_READ_DEF::Clr2Slots  err -1\n");
}

TEST_F(HwTest, OperationsOnANodeWithoutAFifoWriteNothing) {
  FIFO node;
  TakeTrace();
  struct Case {
    std::function<int()> op;
    const char* message;
  } cases[] = {
      {[&] { return node.SlotEnable(1); }, "TDM_FIFO_READ_DEF::SlotEnable  err -1\n"},
      {[&] { return node.SetIrqEnable(1); }, "TDM_FIFO_READ_DEF::SetIrqEnable err -1\n"},
      {[&] { return node.SetIrqStatus(1); }, "TDM_FIFO_READ_DEF::SetIrqStatus err -1\n"},
      {[&] { return node.SetIrqThreshold(1); }, "TDM_FIFO_READ_DEF::SetIrqThreshold err -1\n"},
  };
  // Each setter is refused with -1 and exactly one log line, and the text, spacing included, must
  // match exactly.
  for (const Case& c : cases) {
    LogCapture log(LOG_TRACE);
    EXPECT_EQ(c.op(), -1);
    EXPECT_EQ(log.Take(), c.message);
  }
  LogCapture log(LOG_TRACE);
  // These two return 0 rather than an error code, and neither writes a register or touches the
  // shadow.
  EXPECT_EQ(node.ReadIRQStatus(), 0u);
  EXPECT_EQ(node.GetReadDataAddr(), 0u) << "no FIFO: no address to read";
  EXPECT_NE(log.Take().find("TDM_FIFO_READ_DEF::GetReadDataAddr no FIFO held"), std::string::npos);
  EXPECT_TRUE(TakeTrace().empty());
  EXPECT_EQ(FIFO::IrqCtrlShadow(), 0x1C1C1C1Cu);
}

// The capture service's sequence on a held FIFO, with the simulated hardware
// raising and clearing the interrupt status.
TEST_F(HeldFifo, CaptureSequenceReadsSamplesAndAcknowledges) {
  FIFO* fifo = Hold(1, 31);
  TakeTrace();
  ASSERT_EQ(fifo->SetIrqThreshold(1), 0);
  ASSERT_EQ(fifo->SlotEnable(1), 0);
  ASSERT_EQ(fifo->SetIrqEnable(1), 0);
  // Threshold 1 makes byte 1 0x14, SlotEnable(1) puts the input slot 31 (0x1F) in byte 1, and
  // enable adds 0x01 to give 0x15.
  EXPECT_EQ(TakeTrace(), (Trace{{kIrqCtrl, 0x1C1C141C}, {kSlotSelect, 0x3F3F1F3F}, {kIrqCtrl, 0x1C1C151C}}));

  uint32_t data = fifo->GetReadDataAddr();
  ASSERT_EQ(data, 0x29200014u);
  const uint32_t words[3] = {0x100, 0xFFFFFFF8, 0x7C};
  sim->PushFifo(data, words, 3);
  ASSERT_TRUE(sim->RaiseBits(kIrqCtrl, 0x00000200));  // FIFO 1 interrupt
  EXPECT_EQ(fifo->ReadIRQStatus(), 1u);
  int32_t samples[3] = {};
  // Each expected sample is its word shifted right by two with the sign kept: 0x100 gives 0x40,
  // 0xFFFFFFF8 (-8) gives -2, and 0x7C gives 0x1F.
  FpgaReadFifo(data, samples, 3);
  EXPECT_EQ(samples[0], 0x40);
  EXPECT_EQ(samples[1], -2);
  EXPECT_EQ(samples[2], 0x1F);
  FIFO::AckIrqAll();
  EXPECT_EQ(fifo->ReadIRQStatus(), 0u) << "the acknowledge cleared the status";
  EXPECT_EQ(FIFO::IrqCtrlShadow(), 0x1C1C151Cu);

  TakeTrace();
  ASSERT_EQ(fifo->SetIrqEnable(0), 0);
  ASSERT_EQ(fifo->SlotEnable(0), 0);
  EXPECT_EQ(TakeTrace(), (Trace{{kIrqCtrl, 0x1C1C141C}, {kSlotSelect, 0x3F3F3F3F}}));

  // Deactivation turns the slot off and keeps the interrupt bits as they were set.
  ASSERT_EQ(fifo->SetIrqEnable(1), 0);
  // Release leaves FIFO 1's shadow byte at 0x15, and the node then has no data address.
  route.Disable();
  EXPECT_EQ(FIFO::IrqCtrlShadow(), 0x1C1C151Cu);
  EXPECT_EQ(fifo->GetReadDataAddr(), 0u);
}

}  // namespace
