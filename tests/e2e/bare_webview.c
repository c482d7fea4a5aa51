// A plain WebKitGTK program: one window of a given size, maximised, showing
// one page, either from a scheme of its own ("bare:") or from an address.
// It is the yardstick the shell is measured against, and the harness's own
// proof that a webview inside it loads the service's pages over verified TLS.
//
//   kelmo-bare-webview [--size WIDTHxHEIGHT] [--title TEXT] [--no-maximize]
//                      [--exit-after-load] [ADDRESS]
//
// Without an address it shows bare:page. When the main frame's load finishes
// it prints "loaded ADDRESS" on standard output; when it fails, "load-failed
// ADDRESS" on standard output and the reason on standard error, and the exit
// status becomes 1. Closing the window ends the program.
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char BARE_PAGE[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>bare</title></head>"
    "<body><p>bare page</p></body></html>";

typedef struct {
  gboolean exit_after_load;
  int status;
} RunState;

static void serve_bare_scheme_cb(WebKitURISchemeRequest *request, gpointer user_data) {
  (void)user_data;
  GInputStream *stream = g_memory_input_stream_new_from_data(BARE_PAGE, sizeof BARE_PAGE - 1, NULL);
  webkit_uri_scheme_request_finish(request, stream, sizeof BARE_PAGE - 1, "text/html");
  g_object_unref(stream);
}

static void load_changed_cb(WebKitWebView *view, WebKitLoadEvent event, gpointer user_data) {
  RunState *run = user_data;
  if (event != WEBKIT_LOAD_FINISHED || run->status != 0) return;
  printf("loaded %s\n", webkit_web_view_get_uri(view));
  fflush(stdout);
  if (run->exit_after_load) gtk_main_quit();
}

static gboolean load_failed_cb(WebKitWebView *view, WebKitLoadEvent event, const char *uri, GError *error,
                               gpointer user_data) {
  (void)view;
  (void)event;
  RunState *run = user_data;
  run->status = 1;
  printf("load-failed %s\n", uri);
  fflush(stdout);
  fprintf(stderr, "kelmo-bare-webview: %s\n", error->message);
  gtk_main_quit();
  return FALSE;
}

static gboolean parse_size(const char *text, int *width, int *height) {
  char *end = NULL;
  long w = strtol(text, &end, 10);
  if (end == text || *end != 'x') return FALSE;
  const char *rest = end + 1;
  long h = strtol(rest, &end, 10);
  if (end == rest || *end != '\0' || w <= 0 || h <= 0 || w > 16384 || h > 16384) return FALSE;
  *width = (int)w;
  *height = (int)h;
  return TRUE;
}

int main(int argc, char **argv) {
  // The same two settings as the shell, kept when the caller set them.
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);

  int width = 1280;
  int height = 800;
  const char *title = "bare";
  const char *address = "bare:page";
  gboolean maximize = TRUE;
  RunState run = {FALSE, 0};
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
      if (!parse_size(argv[++i], &width, &height)) {
        fprintf(stderr, "kelmo-bare-webview: bad size: %s\n", argv[i]);
        return 2;
      }
    } else if (strcmp(argv[i], "--title") == 0 && i + 1 < argc) {
      title = argv[++i];
    } else if (strcmp(argv[i], "--no-maximize") == 0) {
      maximize = FALSE;
    } else if (strcmp(argv[i], "--exit-after-load") == 0) {
      run.exit_after_load = TRUE;
    } else if (argv[i][0] != '-') {
      address = argv[i];
    } else {
      fprintf(stderr, "kelmo-bare-webview: unknown option: %s\n", argv[i]);
      return 2;
    }
  }

  gtk_init(&argc, &argv);
  WebKitWebContext *context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "bare", serve_bare_scheme_cb, NULL, NULL);

  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  if (maximize) gtk_window_maximize(GTK_WINDOW(window));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

  GtkWidget *view = webkit_web_view_new_with_context(context);
  g_signal_connect(view, "load-changed", G_CALLBACK(load_changed_cb), &run);
  g_signal_connect(view, "load-failed", G_CALLBACK(load_failed_cb), &run);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), address);
  gtk_widget_show_all(window);

  gtk_main();
  return run.status;
}
