// The boundary between kelmo-dravik and its window module.
//
// The executable links no GTK or WebKitGTK library, so that whatever runs
// before a window is needed starts fast. Everything that builds windows
// lives in a private shared module of ours, loaded with dlopen once the
// executable knows that a window is wanted; this is its one C entry point.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// What the entry hands the setup step: the main window's title and the start
// address, each as UTF-8 bytes with their length. The module copies both
// before the call returns.
struct KelmoSetupCapture {
    const char* title;
    size_t title_size;
    const char* start_url;
    size_t start_url_size;
};

// Builds the application from the manifest, runs it on the calling (main)
// thread and returns the event loop's exit code. Every failure is a fatal
// stop inside (a message on standard error, then abort).
int kelmo_window_main(const struct KelmoSetupCapture* capture);

typedef int (*KelmoWindowMain)(const struct KelmoSetupCapture* capture);

#ifdef __cplusplus
}
#endif

// The module's file name, and the name of its entry point.
#define KELMO_WINDOW_MODULE_FILE "kelmo-dravik-window.so"
#define KELMO_WINDOW_MAIN_SYMBOL "kelmo_window_main"
