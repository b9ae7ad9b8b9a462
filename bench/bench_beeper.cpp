// The caller's cost of starting a melody: it must never wait for the speaker.
#include "notify/btOdeum.h"
#include "platform/ToneService.h"

#include <benchmark/benchmark.h>

namespace {
// A speaker that takes no time, so the queue drains as fast as the caller fills it.
class SilentTone : public ToneService {
public:
    void playTone(int, int) override {}
};
} // namespace

static void BM_PlayPreset(benchmark::State &state)
{
    SilentTone tone;
    TbtBeeper beeper(&tone);
    for (auto _ : state)
        beeper.PlayPreset(psOfficial);
}
BENCHMARK(BM_PlayPreset);

static void BM_PresetNotes(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(PresetNotes(psHanging));
}
BENCHMARK(BM_PresetNotes);
