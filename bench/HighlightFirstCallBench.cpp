// The highlighter's first call in a fresh process (nothing warmed up: ICU's tables, the keyword set,
// fresh heap pages), then a second call, over a generated script; with the heap bytes the span
// list holds per input byte. Run by bench/run-highlight.sh, a fresh process each round.
//   HighlightFirstCallBench [SCRIPT-BYTES]
#include "GeneratedScript.h"
#include "QueryTools/SQLHighlight.h"

#include <malloc.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::size_t heapInUse() {
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The CPU time of this thread: on a busy machine the wall time also counts waiting for a core.
double threadCPUMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t size = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : std::size_t(1) << 20;
    const std::string script = velm::bench::generatedScript(size);

    const std::size_t heapBefore = heapInUse();
    const double cpuStart = threadCPUMilliseconds();
    auto start = std::chrono::steady_clock::now();
    auto spans = velm::SQLHighlight::spans(script);
    const double first = millisecondsSince(start);
    const double firstCPU = threadCPUMilliseconds() - cpuStart;
    const std::size_t held = heapInUse() - heapBefore;

    start = std::chrono::steady_clock::now();
    auto again = velm::SQLHighlight::spans(script);
    const double second = millisecondsSince(start);
    if (again.size() != spans.size())
        return 1;

    std::printf("first %.1f ms  cpu %.1f ms  second %.1f ms  %zu spans  held %.2f bytes per input byte\n", first,
                firstCPU, second, spans.size(), double(held) / double(script.size()));
    return 0;
}
