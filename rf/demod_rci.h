// The ":demod:" command table.
#pragma once

#include "rci/rci_registry.h"

extern const RciTableEntry g_DemodRciTable[];
