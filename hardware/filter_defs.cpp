/*
 * Gives filter definitions by id. Id 19 returns a mutable pass-through definition built here, and
 * id 25 returns the table's unit entry. Any other id is looked up by linear search of
 * FilterDefTable, with null when it is absent.
 */
#include "hardware/filter_defs.h"

namespace {
constexpr FilterDef PassThrough(uint32_t id) {
  FilterDef d{id, {}};
  // Each section has five coefficients; its third is set to kFilterUnity and the rest stay zero,
  // so section 1 sets index 7.
  for (int s = 0; s < kFilterSections; ++s) d.coefficients[5 * s + 2] = kFilterUnity;
  return d;
}
}  // namespace

FilterDef g_FilterDef19 = PassThrough(19);

const FilterDef& FilterDefFlush() { return FilterDefTable[kFilterDefIndexFlush]; }
const FilterDef& FilterDef25Gain() { return FilterDefTable[kFilterDefIndexGain25]; }
const FilterDef& FilterDef25Short() { return FilterDefTable[kFilterDefIndexShort25]; }
const FilterDef& FilterDef25Unit() { return FilterDefTable[kFilterDefIndexUnit25]; }

const FilterDef* FindFilterDef(uint32_t id) {
  if (id == 19) return &g_FilterDef19;
  if (id == 25) return &FilterDef25Unit();
  for (int i = 0; i < kFilterDefTableSize; ++i) {
    if (FilterDefTable[i].id == id) return &FilterDefTable[i];
  }
  return nullptr;
}
