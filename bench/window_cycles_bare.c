// The baseline of the window cycles benchmark, never part of the product: a
// plain GTK and WebKitGTK program that does what the shell is asked to do in
// each cycle (open a batch of windows, each with a webview on the given
// address, wait until every page has loaded, destroy them all and wait
// until every webview is gone) and prints its own anonymous resident memory
// after each cycle, as "cycle N anon KIB".
//
//   kelmo-window-cycles-bare ADDRESS WINDOWS CYCLES
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

static int loaded;
static int alive;

static void load_changed_cb(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
  (void)view;
  (void)data;
  if (event == WEBKIT_LOAD_FINISHED) loaded++;
}

static void view_gone(gpointer data, GObject *view) {
  (void)data;
  (void)view;
  alive--;
}

static long anon_kib(void) {
  FILE *f = fopen("/proc/self/status", "r");
  char line[256];
  long value = -1;
  while (f != NULL && fgets(line, sizeof line, f) != NULL) {
    if (strncmp(line, "RssAnon:", 8) == 0) value = strtol(line + 8, NULL, 10);
  }
  if (f != NULL) fclose(f);
  return value;
}

static void spin_until(int (*done)(void)) {
  while (!done()) g_main_context_iteration(NULL, TRUE);
}

static int windows;
static int all_loaded(void) { return loaded >= windows; }
static int none_alive(void) { return alive == 0; }

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s ADDRESS WINDOWS CYCLES\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);
  const char *address = argv[1];
  windows = atoi(argv[2]);
  int cycles = atoi(argv[3]);
  GtkWidget **made = g_new0(GtkWidget *, windows);
  for (int cycle = 0; cycle < cycles; cycle++) {
    loaded = 0;
    for (int i = 0; i < windows; i++) {
      GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      GtkWidget *view = webkit_web_view_new();
      gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
      gtk_container_add(GTK_CONTAINER(window), view);
      g_signal_connect(view, "load-changed", G_CALLBACK(load_changed_cb), NULL);
      g_object_weak_ref(G_OBJECT(view), view_gone, NULL);
      alive++;
      webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), address);
      gtk_widget_show_all(window);
      made[i] = window;
    }
    spin_until(all_loaded);
    for (int i = 0; i < windows; i++) gtk_widget_destroy(made[i]);
    spin_until(none_alive);
    printf("cycle %d anon %ld\n", cycle, anon_kib());
    fflush(stdout);
  }
  g_free(made);
  return 0;
}
