// Runs a test's body once at every vector level this processor has (scalar
// first): the kernels of each level checked against the same definition or
// compared word for word, where the processor's widest level would otherwise
// leave the narrower forms only the tails of blocks.
#pragma once

#include <gtest/gtest.h>

#include "dsp/vector_path.h"

namespace vector_levels {

template <class Body>
void AtEveryLevel(Body body) {
  for (vector_path::Level level : vector_path::Levels()) {
    SCOPED_TRACE(vector_path::LevelName(level));
    vector_path::ScopedCeiling ceiling(level);
    body();
  }
}

}  // namespace vector_levels
