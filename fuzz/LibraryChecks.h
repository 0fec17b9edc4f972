#pragma once

// Invariants of a SampleLibrary after any load, for the fuzz targets that
// feed it files.

#include "engine/SampleLibrary.h"
#include "fuzz/FuzzSupport.h"
#include "tests/support/SampleFixtures.h"

namespace KovraFuzz
{
// The library's invariants after any load (see findInconsistency).
inline void checkLibrary (const SampleLibrary& library)
{
    const auto problem = SampleFixtures::findInconsistency (library);
    check (problem.isEmpty(), problem.toRawUTF8());
}
}
