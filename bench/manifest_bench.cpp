// Times the building of the application context. The bare thread start and
// join with the same stack size is measured alongside as the floor of the
// threaded run.
#include <benchmark/benchmark.h>
#include <pthread.h>

#include "manifest/manifest.h"

namespace {

void BM_BuildAppContext(benchmark::State& state)
{
    for (auto _ : state) {
        host::AppContext context = manifest::build_app_context(manifest::make_asset_table());
        benchmark::DoNotOptimize(context.authority.allowed.size());
    }
}
BENCHMARK(BM_BuildAppContext)->Unit(benchmark::kMicrosecond);

void BM_BuildOnManifestThread(benchmark::State& state)
{
    for (auto _ : state) {
        host::AppContext context = manifest::build_on_manifest_thread(manifest::make_asset_table());
        benchmark::DoNotOptimize(context.authority.allowed.size());
    }
}
BENCHMARK(BM_BuildOnManifestThread)->Unit(benchmark::kMicrosecond);

void* nothing(void*)
{
    return nullptr;
}

void BM_EmptyThreadSameStack(benchmark::State& state)
{
    for (auto _ : state) {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, manifest::MANIFEST_THREAD_STACK_SIZE);
        pthread_t thread;
        if (pthread_create(&thread, &attr, nothing, nullptr) != 0) {
            state.SkipWithError("pthread_create failed");
            break;
        }
        pthread_join(thread, nullptr);
        pthread_attr_destroy(&attr);
    }
}
BENCHMARK(BM_EmptyThreadSameStack)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
