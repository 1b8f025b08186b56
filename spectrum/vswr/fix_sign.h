// FIX_SIGN: recovers the sign of the phase of a captured reflection.
//
// The phase detector reports only |phase| (0..180 degrees). As the frequency
// rises the true reflection turns smoothly; the folded one bounces off the
// real axis with a sharp turn where the true phase crosses 0 or 180 degrees.
// FIX_SIGN finds those turns and gives each point a sign. It works in place
// on fixed arrays; nothing is allocated.
#pragma once

#include <cstdint>

class FIX_SIGN {
 public:
  static constexpr int kPoints = 513;
  static constexpr int kMaxInput = 512;

  FIX_SIGN();

  // -1 when n < 0 or n > 512 (nothing written); else 1 when the total phase
  // variation is below 9 degrees, 0 otherwise.
  int CorrectSign(const float* phase, const float* magnitude, float* signedPhase, int n);
  // Adaptive smoothing of the trajectory in place.
  void AverageInputData(int n, int w, float g);
  // Sign tracking over the trajectory.
  void TrackSign(float c, float g, int w, int n);
  // Turning cosines and sines of the trajectory's steps.
  void TurningAngles(int n);

  // The trace kind of the last CorrectSign (2..5; 0 before any).
  int LastKind() const { return lastKind_; }
  int Sign(int i) const { return i >= 0 && i < kPoints ? sign_[i] : 0; }
  // The turning cosine and sine at point k from the last TurningAngles.
  float TurningCos(int k) const { return k >= 0 && k < kPoints ? cosT_[k] : 0.0f; }
  float TurningSin(int k) const { return k >= 0 && k < kPoints ? sinT_[k] : 0.0f; }

 private:
  float re_[kPoints];
  float im_[kPoints];
  int sign_[kPoints];
  float magnitude_[kPoints];
  float phase_[kPoints];
  // Per-call work.
  float stepRe_[kPoints];
  float stepIm_[kPoints];
  float stepLength_[kPoints];
  float cosT_[kPoints];
  float sinT_[kPoints];
  int lastKind_ = 0;
};
