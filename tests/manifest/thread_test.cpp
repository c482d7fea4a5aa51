/*
 * Builds the application context on a thread of its own and checks that the result arrives
 * complete. A second test starves a child process of address space, so that the thread's stack
 * cannot be allocated and the process must end with a message.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <fstream>

#include "manifest/manifest.h"

namespace {

TEST(ManifestThread, BuildsTheWholeContext)
{
    host::AppContext context = manifest::build_on_manifest_thread(manifest::make_asset_table());
    EXPECT_EQ(context.config.identifier, "io.kelmo.desktop.dravik");
    EXPECT_EQ(context.authority.allowed.size(), 112u);
    ASSERT_NE(context.assets, nullptr);
    EXPECT_EQ(context.assets->get("/index.html").value().bytes.size(), 472u);
    EXPECT_EQ(context.default_window_icon.rgba.size(), 4096u);
}

// Leaves room for a few small allocations but not for an 8 MiB stack.
[[maybe_unused]] void limit_address_space()
{
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    // The first field of statm is the process's size in pages. With 1000 pages of 4096 bytes the
    // limit is 4,096,000 + 2,097,152 = 6,193,152 bytes.
    const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (2u << 20);
    const rlimit r{limit, limit};
    setrlimit(RLIMIT_AS, &r);
}

TEST(ManifestThreadDeathTest, ThreadThatCannotBeCreatedStopsTheProcess)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's reserved shadow memory leaves no address space to limit";
#else
    auto assets = manifest::make_asset_table();
    // The statement runs in a child process, so the limit never applies to the test program
    // itself.
    EXPECT_DEATH(
        {
            limit_address_space();
            (void)manifest::build_on_manifest_thread(std::move(assets));
        },
        "^unable to create thread with 8MiB stack: .+");
#endif
}

}  // namespace
