// Preloaded into the shell and into the bare webview by the start-up
// benchmark, never part of the product: prints "probe gtk-ready" when GTK
// has been initialised and "probe loaded URI" on standard output when a
// webview's main frame has finished loading, so that both programs are
// timed to the same moments.
//
// It links GObject only. The webview type is looked up in the WebKitGTK
// library that the program has already loaded, so preloading adds no
// library that the program would not load anyway.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <glib-object.h>
#include <stdio.h>
#include <stdlib.h>

typedef const char *(*GetUri)(gpointer view);

static gboolean hooked;
static GetUri get_uri;

static gboolean load_changed_hook(GSignalInvocationHint *hint, guint n_values, const GValue *values, gpointer data) {
  (void)hint;
  (void)data;
  // WEBKIT_LOAD_FINISHED is 3.
  if (n_values >= 2 && g_value_get_enum(&values[1]) == 3) {
    printf("probe loaded %s\n", get_uri(g_value_get_object(&values[0])));
    fflush(stdout);
  }
  return TRUE;
}

static void install_hook(void) {
  if (hooked) return;
  void *webkit = dlopen("libwebkit2gtk-4.1.so.0", RTLD_LAZY | RTLD_NOLOAD);
  if (webkit == NULL) {
    fprintf(stderr, "probe: WebKitGTK is not loaded\n");
    return;
  }
  GType (*view_type)(void) = (GType(*)(void))dlsym(webkit, "webkit_web_view_get_type");
  get_uri = (GetUri)dlsym(webkit, "webkit_web_view_get_uri");
  if (view_type == NULL || get_uri == NULL) {
    fprintf(stderr, "probe: WebKitGTK symbols not found\n");
    return;
  }
  hooked = TRUE;
  // The signal exists once the class is initialised; the reference is kept.
  GType type = view_type();
  g_type_class_ref(type);
  g_signal_add_emission_hook(g_signal_lookup("load-changed", type), 0, load_changed_hook, NULL, NULL);
}

// The real GTK function. The shell loads GTK as a dependency of a module
// opened with RTLD_LOCAL, where RTLD_NEXT does not look, so the library is
// asked by name as well.
static void *real_gtk(const char *name) {
  void *fn = dlsym(RTLD_NEXT, name);
  if (fn == NULL) {
    void *gtk = dlopen("libgtk-3.so.0", RTLD_LAZY | RTLD_NOLOAD);
    fn = gtk ? dlsym(gtk, name) : NULL;
  }
  if (fn == NULL) {
    fprintf(stderr, "probe: %s not found\n", name);
    abort();
  }
  return fn;
}

// The web and network processes are not probed: they start without it.
__attribute__((constructor)) static void forget_preload(void) {
  unsetenv("LD_PRELOAD");
}

gboolean gtk_init_check(int *argc, char ***argv) {
  gboolean (*real)(int *, char ***) = (gboolean(*)(int *, char ***))real_gtk("gtk_init_check");
  gboolean ok = real(argc, argv);
  if (ok) install_hook();
  printf("probe gtk-ready\n");
  fflush(stdout);
  return ok;
}

void gtk_init(int *argc, char ***argv) {
  void (*real)(int *, char ***) = (void (*)(int *, char ***))real_gtk("gtk_init");
  real(argc, argv);
  install_hook();
  printf("probe gtk-ready\n");
  fflush(stdout);
}
