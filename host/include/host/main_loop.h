// Hopping to the GTK main thread.
//
// Only the main thread touches GTK, WebKit and windows. Other threads hand
// it closures through post_to_main(); the closures run in the order they
// were posted, from the default main context.
#pragma once

#include <functional>

namespace host {

// True on the thread that initialised the host (the GTK main thread).
bool is_main_thread();

// Queues fn to run on the main thread and returns at once, from any thread.
// Returns false, and drops fn without running it, once the application's
// loop has ended: a closure that holds a waiter's promise is destroyed then,
// so the waiter learns that no answer will come.
[[nodiscard]] bool post_to_main(std::function<void()> fn);

}  // namespace host
