#include <pthread.h>

#include <cstring>
#include <optional>
#include <string>

#include "fatal.h"
#include "manifest/manifest.h"

namespace manifest {

namespace {

struct Job {
    std::unique_ptr<host::AssetTable> assets;
    std::optional<host::AppContext> context;
};

void* run_job(void* arg) noexcept
{
    pthread_setname_np(pthread_self(), "kelmo-manifest");
    auto* job = static_cast<Job*>(arg);
    // noexcept: an allocation failure while building ends the process.
    job->context.emplace(build_app_context(std::move(job->assets)));
    return nullptr;
}

}  // namespace

host::AppContext build_on_manifest_thread(std::unique_ptr<host::AssetTable> assets)
{
    // std::thread cannot choose its stack size, so this is a plain pthread.
    Job job{std::move(assets), std::nullopt};
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc == 0) {
        rc = pthread_attr_setstacksize(&attr, MANIFEST_THREAD_STACK_SIZE);
        pthread_t thread{};
        if (rc == 0) {
            rc = pthread_create(&thread, &attr, run_job, &job);
        }
        pthread_attr_destroy(&attr);
        if (rc == 0) {
            rc = pthread_join(thread, nullptr);
            if (rc != 0) {
                // The thread may still be using the job: nothing can be taken.
                detail::fatal(std::string("unable to join the manifest thread: ") + std::strerror(rc));
            }
            if (!job.context.has_value()) {
                detail::fatal("manifest thread ended without a context");
            }
            return std::move(*job.context);
        }
    }
    detail::fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
}

}  // namespace manifest
