// The receiver and SPI services on a bus, with the simulated FPGA window and
// SPI devices, PORTS and the virtual bench, which decodes the receive chain
// from what the services wrote. The AGC's two threads are parked, the gain
// control is manual with the pre-amplifier off, and fixed waits return at once.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "bus/bus_fixture.h"
#include "bus/local_recorder.h"
#include "framework/dispatcher_tool.h"
#include "framework/fpga.h"
#include "framework/thread.h"
#include "hardware/ports.h"
#include "hardware/spi.h"
#include "hardware/spi_interp.h"
#include "platform/sim/sim_bench.h"
#include "platform/sim/sim_fpga.h"
#include "platform/sim/sim_spi.h"
#include "platform/sleeper.h"
#include "rf/agc.h"
#include "rf/agc_mode.h"
#include "rf/rec_interp.h"
#include "rf/receiver.h"

namespace rectest {

class RecBench : public BusFixture {
 protected:
  void SetUp() override {
    BusFixture::SetUp();
    Connect();
    ASSERT_EQ(FPGA_init(), 0);
    platform::ResetSimSpi();
    model = platform::CurrentSimSpi();
    previousSleep_ = platform::SetSleepFunction(&NoWait);
    thread_control_state(GATE_AGC_THREAD, 0);
    thread_control_state(GATE_AGC_COMPRESSION, 0);
    RECEIVER::RearmInitLo();
    spiService = std::make_unique<SPI_INTERP>();
    g_AgcMode.store(&g_AutoAgcPreampOff);
    recService = std::make_unique<REC_INTERP>();
    g_Ports = new PORTS;
    rec = g_Receiver.load();
    agc = g_Agc.load();
    ASSERT_NE(rec, nullptr);
    ASSERT_NE(agc, nullptr);
    bench = std::make_unique<platform::VirtualBench>(*platform::CurrentSimFpga(), platform::CurrentSimSpiShared());
    // Manual gain, pre-amplifier off: the top of scale moves in 10 dB steps.
    agc->set_amp_mode(1);
    agc->set_mode(0, 0);
  }
  void TearDown() override {
    bench.reset();
    recService.reset();
    delete g_Ports;
    g_Ports = nullptr;
    spiService.reset();
    g_AgcMode.store(&g_AutoAgcPreampOff);
    thread_control_state(GATE_AGC_THREAD, 1);
    thread_control_state(GATE_AGC_COMPRESSION, 1);
    platform::SetSleepFunction(previousSleep_);
    platform::ResetSimSpi();
    FPGA_close();
    BusFixture::TearDown();
  }

  // Every message sent so far has reached the SPI model once a DAC A marker
  // sent after them shows there.
  void SyncSpi() {
    marker_ = marker_ % 4000 + 1;
    ASSERT_EQ(DISPATCHERTOOL(0).SendMsg_1int(0x100029, static_cast<int32_t>(marker_)), 0);
    ASSERT_TRUE(bustest::Eventually([&] { return model->DacA() == marker_; }));
  }

  std::unique_ptr<SPI_INTERP> spiService;
  std::unique_ptr<REC_INTERP> recService;
  std::unique_ptr<platform::VirtualBench> bench;
  platform::SimSpi* model = nullptr;
  RECEIVER* rec = nullptr;
  AGC* agc = nullptr;

 private:
  static void NoWait(uint64_t) {}

  platform::SleepFunction previousSleep_ = nullptr;
  uint32_t marker_ = 0;
};

}  // namespace rectest
