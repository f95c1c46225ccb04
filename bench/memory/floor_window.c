/* The floor under the program's window: a GTK window with one web view
 * showing a blank page, made with the program's own WebKit settings (those
 * of src/app/shell/gtk_shell.cpp: the script compiler's bound, the small
 * script heap, no optimising compilers, a later JIT, memory pressure at
 * 40 MB polled every 5 s, the document viewer's caches, no proxy, no page cache,
 * WebGL, audio or media, drawn by the CPU, the GL probes turned away, the
 * X shared-memory block of its window-sized uploads kept whole) and
 * the size of its main window, whose pixels both processes hold.
 * bench/memory/run builds it and measures it beside the program, so the
 * difference is what the program adds.
 *
 *   floor_window <data folder> [page.html | http://...]
 *
 * With a page, its text is shown instead of the blank page: the bench gives
 * one that only renders a heading with the interface's own React, the floor
 * under any screen of ours. An http:// address is loaded from there instead,
 * as the program loads its interface, so a page gets an origin of its own
 * (local storage, say, which a page given as text does not have).
 * Prints "floor ready" once the page has loaded; runs until killed. */
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#include <stdio.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

static void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)view;
  (void)data;
  if (event == WEBKIT_LOAD_FINISHED) {
    printf("floor ready\n");
    fflush(stdout);
  }
}

/* As the program's window does (gtk_shell.cpp says why): a small image taken
 * from cairo's shared-memory pool while a window-sized one holds the block
 * the window-sized uploads use, so that small uploads never split it. */
static void reserve_window_upload_block(GtkWidget* window, gpointer data) {
  (void)data;
#ifdef GDK_WINDOWING_X11
  GdkWindow* w = gtk_widget_get_window(window);
  if (!GDK_IS_X11_WINDOW(w)) return;
  cairo_surface_t* whole = gdk_window_create_similar_image_surface(
      w, CAIRO_FORMAT_ARGB32, gdk_window_get_width(w), gdk_window_get_height(w), 1);
  cairo_surface_t* small =
      gdk_window_create_similar_image_surface(w, CAIRO_FORMAT_ARGB32, 16, 16, 1);
  cairo_surface_destroy(whole);
  g_object_set_data_full(G_OBJECT(window), "small-upload-block", small,
                         (GDestroyNotify)cairo_surface_destroy);
#else
  (void)window;
#endif
}

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    fprintf(stderr, "usage: floor_window <data folder> [page.html | http://...]\n");
    return 2;
  }
  gchar* page = NULL;
  const char* address = argc == 3 && g_str_has_prefix(argv[2], "http://") ? argv[2] : NULL;
  if (argc == 3 && !address && !g_file_get_contents(argv[2], &page, NULL, NULL)) {
    fprintf(stderr, "floor_window: cannot read %s\n", argv[2]);
    return 2;
  }
  g_setenv("GDK_GL", "disable", TRUE);
  g_setenv("__EGL_VENDOR_LIBRARY_FILENAMES", "/nonexistent/quorsql-no-egl-vendor.json", TRUE);
  if (!gtk_init_check(NULL, NULL)) {
    fprintf(stderr, "floor_window: no display\n");
    return 1;
  }
  g_setenv("JSC_jitMemoryReservationSize", "16777216", FALSE);
  g_setenv("JSC_forceMiniVMMode", "true", FALSE);
  g_setenv("JSC_useDFGJIT", "false", FALSE);
  g_setenv("JSC_thresholdForJITAfterWarmUp", "2000", FALSE);
  g_setenv("JSC_useJIT", "false", FALSE);

  gchar* data = g_build_filename(argv[1], "data", NULL);
  gchar* cache = g_build_filename(argv[1], "cache", NULL);
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, 40);
  webkit_memory_pressure_settings_set_poll_interval(pressure, 5);
  webkit_website_data_manager_set_memory_pressure_settings(pressure);
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data, "base-cache-directory", cache, NULL);
  webkit_website_data_manager_set_network_proxy_settings(manager,
                                                         WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, NULL);
  WebKitWebContext* context =
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                      "memory-pressure-settings", pressure, NULL));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(manager);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  WebKitWebView* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, NULL));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, FALSE);
  webkit_settings_set_enable_media(settings, FALSE);
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect_after(window, "realize", G_CALLBACK(reserve_window_upload_block), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  /* The web process needs EGL to start: it inherits the environment as it was. */
  g_unsetenv("GDK_GL");
  g_unsetenv("__EGL_VENDOR_LIBRARY_FILENAMES");
  if (address)
    webkit_web_view_load_uri(view, address);
  else
    webkit_web_view_load_html(view, page ? page : "<!DOCTYPE html><html><body></body></html>",
                              NULL);
  gtk_main();
  g_free(page);
  g_free(data);
  g_free(cache);
  return 0;
}
