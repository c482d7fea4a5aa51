// The application manifest: the constant identity, settings, window icon,
// stub page, page API script and capability table of the shell, assembled
// into one host::AppContext.
//
// Example (the entry point):
//   host::AppContext context = manifest::build_on_manifest_thread(manifest::make_asset_table());
#pragma once

#include <cstddef>
#include <memory>

#include "host/app_context.h"

namespace manifest {

// The stack size of the thread that builds the context.
inline constexpr std::size_t MANIFEST_THREAD_STACK_SIZE = 8 * 1024 * 1024;

// The embedded asset table: one entry, "/index.html", kept Brotli-compressed
// and decompressed on each get().
[[nodiscard]] std::unique_ptr<host::AssetTable> make_asset_table();

// Assembles the whole context around the given asset table. A built-in
// constant that fails to parse or compile ends the process: a message on
// standard error, then abort. Any thread may call it.
[[nodiscard]] host::AppContext build_app_context(std::unique_ptr<host::AssetTable> assets);

// Runs build_app_context on a thread of its own with an 8 MiB stack, waits
// for it at once and returns its result. When the thread cannot be created
// the process ends: "unable to create thread with 8MiB stack: " and the
// system's error on standard error, then abort.
[[nodiscard]] host::AppContext build_on_manifest_thread(std::unique_ptr<host::AssetTable> assets);

}  // namespace manifest
