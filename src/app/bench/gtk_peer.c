/* The peer the wizard's start is shown beside: a minimal GTK 4 window (one
   label), full screen, drawn by GTK's Cairo renderer as the wizard draws in
   software. Started by wizard_bench as a child, it prints the moment its
   first frame was painted, the moment its first frame at `width` x `height`
   (logical pixels) and at least at buffer scale `scale` (1 unless given)
   was, both as nanoseconds of CLOCK_MONOTONIC, and its peak resident memory
   in KiB, then ends. Built only where GTK 4's development files are. */

#include <gtk/gtk.h>

#include "bench_child.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static int want_width, want_height, want_scale = 1;
static long long first_paint = -1;

static void after_paint(GdkFrameClock* clock, gpointer data) {
    (void)clock;
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(data));
    const long long at = now_ns();
    if (first_paint < 0) first_paint = at;
    if (gdk_surface_get_width(surface) != want_width || gdk_surface_get_height(surface) != want_height ||
        gdk_surface_get_scale_factor(surface) < want_scale)
        return;
    printf("%lld %lld %ld\n", first_paint, at, peak_kib());
    fflush(stdout);
    _exit(0);
}

static void activate(GtkApplication* app, gpointer data) {
    (void)data;
    GtkWidget* window = gtk_application_window_new(app);
    gtk_window_set_child(GTK_WINDOW(window), gtk_label_new("Tavix"));
    gtk_window_fullscreen(GTK_WINDOW(window));
    gtk_window_present(GTK_WINDOW(window));
    g_signal_connect(gtk_widget_get_frame_clock(window), "after-paint", G_CALLBACK(after_paint), window);
}

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    want_width = atoi(argv[1]);
    want_height = atoi(argv[2]);
    if (argc > 3) want_scale = atoi(argv[3]);
    GtkApplication* app = gtk_application_new("net.tavix.BenchPeer", G_APPLICATION_NON_UNIQUE);
    g_signal_connect(app, "activate", G_CALLBACK(activate), NULL);
    char* args[] = {argv[0], NULL};
    return g_application_run(G_APPLICATION(app), 1, args);
}
