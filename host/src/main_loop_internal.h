#pragma once

namespace host::detail {

// Marks the calling thread as the main thread and accepts posts.
void open_main_queue();
// Refuses further posts and drops the closures not yet run.
void close_main_queue();

}  // namespace host::detail
