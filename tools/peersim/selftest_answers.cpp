// What the peer answers to the self tests: the button battery state, its
// processor load. A test changes an answer with
// SetAnswerText(query code, text): the battery state as an integer, the load
// as a number. (The temperature queries are answered with the setup rows.)
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/peersim/peer_sim.h"

namespace peersim {

namespace {

uint32_t FloatBits(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}

float TextFloat(const PeerSimulator& s, uint32_t code, const char* fallback) {
  return std::strtof(s.AnswerText(code, fallback).c_str(), nullptr);
}

}  // namespace

void InstallSelfTestAnswers(PeerSimulator& sim) {
  sim.SetAnswer(0x10075, [](PeerSimulator& s, const Message&) {
    s.Send(0x10076, {static_cast<uint32_t>(std::atoi(s.AnswerText(0x10075, "0").c_str()))});
  });
  sim.SetAnswer(0x200073, [](PeerSimulator& s, const Message&) {
    s.Send(0x200073, {FloatBits(TextFloat(s, 0x200073, "12.5"))});
  });
}

}  // namespace peersim
