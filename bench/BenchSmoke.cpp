// The short run of every benchmark that scripts/test makes, so that none stops working unseen
// (QUILLVANE_BENCH_SMOKE=1, set by the bench-smoke tests of bench/CMakeLists.txt): each case runs one
// iteration, whatever count or minimum time the benchmark asks for. Linked into every benchmark, which
// reaches Google Benchmark's Iterations() and MinTime() through these wrappers (the linker's --wrap), so no
// benchmark has to know about it. Without the variable they pass the benchmark's own values through.

#include "BenchSmoke.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

bool benchSmokeRun() {
    static const bool smoke = [] {
        const char* value = std::getenv("QUILLVANE_BENCH_SMOKE");
        return value && std::strcmp(value, "1") == 0;
    }();
    return smoke;
}

using benchmark::internal::Benchmark;

// The mangled names of Benchmark::Iterations(IterationCount) and Benchmark::MinTime(double): a member
// function takes `this` as its first argument.
extern "C" {
Benchmark* __real__ZN9benchmark8internal9Benchmark10IterationsEl(Benchmark* self,
                                                                 benchmark::IterationCount n);
Benchmark* __real__ZN9benchmark8internal9Benchmark7MinTimeEd(Benchmark* self, double seconds);

Benchmark* __wrap__ZN9benchmark8internal9Benchmark10IterationsEl(Benchmark* self,
                                                                 benchmark::IterationCount n) {
    return __real__ZN9benchmark8internal9Benchmark10IterationsEl(self, benchSmokeRun() ? 1 : n);
}

Benchmark* __wrap__ZN9benchmark8internal9Benchmark7MinTimeEd(Benchmark* self, double seconds) {
    // One iteration: a fixed count overrides any minimum time.
    return benchSmokeRun() ? __real__ZN9benchmark8internal9Benchmark10IterationsEl(self, 1)
                           : __real__ZN9benchmark8internal9Benchmark7MinTimeEd(self, seconds);
}
}
