#pragma once

// Whether this is the short run of scripts/test (QUILLVANE_BENCH_SMOKE=1; BenchSmoke.cpp): a benchmark
// whose set-up alone takes long (thousands of entries) makes it smaller then.
bool benchSmokeRun();
