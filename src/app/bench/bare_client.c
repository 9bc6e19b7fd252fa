/* The baseline every start of the wizard's bench is divided by: a Wayland
   client built for the bench alone, linking libwayland-client and nothing
   else (no toolkit, no C++ run-time), that shows one xdg toplevel filled with
   one colour from shared memory. Started by wizard_bench as a child with
   "full" or "window" and a width and a height (full screen, or a window of
   that fixed size), it prints the moment of its first commit and of its
   first commit at that size (sway makes a window full screen only once it
   is mapped, so a first frame may have the size the client chose), both as
   nanoseconds of CLOCK_MONOTONIC, and its peak resident memory in KiB, then
   ends. */

#define _GNU_SOURCE
#include <wayland-client.h>

#include "bench_child.h"
#include "xdg-shell-client-protocol.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

struct client {
    struct wl_display* display;
    struct wl_compositor* compositor;
    struct wl_shm* shm;
    struct xdg_wm_base* wm;
    struct wl_output* output;
    struct wl_surface* surface;
    int32_t mode_width, mode_height, output_scale;
    int32_t pending_width, pending_height, width, height;
    int configured;
    long long first_commit, last_commit;
};

static void die(const char* why) {
    fprintf(stderr, "bare_client: %s\n", why);
    exit(1);
}

/* One whole frame at the pending size: a fresh buffer filled, attached,
   damaged and committed. */
static void draw(struct client* c) {
    const int32_t w = c->pending_width, h = c->pending_height;
    const size_t bytes = (size_t)w * (size_t)h * 4;
    int fd = memfd_create("bare-client", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, (off_t)bytes) != 0) die("no shared memory");
    uint32_t* px = mmap(NULL, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (px == MAP_FAILED) die("no shared memory");
    for (size_t i = 0; i < (size_t)w * (size_t)h; ++i) px[i] = 0xff2060a0u;
    struct wl_shm_pool* pool = wl_shm_create_pool(c->shm, fd, (int32_t)bytes);
    struct wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, w, h, w * 4, WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);
    close(fd);
    munmap(px, bytes);
    wl_surface_attach(c->surface, buffer, 0, 0);
    wl_surface_damage_buffer(c->surface, 0, 0, w, h);
    wl_surface_commit(c->surface);
    wl_display_flush(c->display);
    const long long at = now_ns();
    if (c->first_commit < 0) c->first_commit = at;
    c->last_commit = at;
    c->width = w;
    c->height = h;
}

static void ping(void* data, struct xdg_wm_base* wm, uint32_t serial) {
    (void)data;
    xdg_wm_base_pong(wm, serial);
}
static const struct xdg_wm_base_listener wm_listener = {.ping = ping};

static void surface_configure(void* data, struct xdg_surface* s, uint32_t serial) {
    struct client* c = data;
    xdg_surface_ack_configure(s, serial);
    c->configured = 1;
}
static const struct xdg_surface_listener surface_listener = {.configure = surface_configure};

static void toplevel_configure(void* data, struct xdg_toplevel* t, int32_t w, int32_t h, struct wl_array* states) {
    struct client* c = data;
    (void)t;
    (void)states;
    if (w > 0 && h > 0) {
        c->pending_width = w;
        c->pending_height = h;
    }
}
static void toplevel_close(void* data, struct xdg_toplevel* t) {
    (void)data;
    (void)t;
}
static const struct xdg_toplevel_listener toplevel_listener = {.configure = toplevel_configure,
                                                               .close = toplevel_close};

static void output_geometry(void* data, struct wl_output* o, int32_t x, int32_t y, int32_t pw, int32_t ph,
                            int32_t subpixel, const char* make, const char* model, int32_t transform) {
    (void)data, (void)o, (void)x, (void)y, (void)pw, (void)ph, (void)subpixel, (void)make, (void)model, (void)transform;
}
static void output_mode(void* data, struct wl_output* o, uint32_t flags, int32_t w, int32_t h, int32_t refresh) {
    struct client* c = data;
    (void)o, (void)refresh;
    if (flags & WL_OUTPUT_MODE_CURRENT) c->mode_width = w, c->mode_height = h;
}
static void output_done(void* data, struct wl_output* o) { (void)data, (void)o; }
static void output_scale(void* data, struct wl_output* o, int32_t f) {
    struct client* c = data;
    (void)o;
    c->output_scale = f > 1 ? f : 1;
}
static const struct wl_output_listener output_listener = {
    .geometry = output_geometry, .mode = output_mode, .done = output_done, .scale = output_scale};

static void global(void* data, struct wl_registry* r, uint32_t name, const char* interface, uint32_t version) {
    struct client* c = data;
    if (strcmp(interface, wl_compositor_interface.name) == 0) {
        c->compositor = wl_registry_bind(r, name, &wl_compositor_interface, 4);
    } else if (strcmp(interface, wl_shm_interface.name) == 0) {
        c->shm = wl_registry_bind(r, name, &wl_shm_interface, 1);
    } else if (strcmp(interface, xdg_wm_base_interface.name) == 0) {
        c->wm = wl_registry_bind(r, name, &xdg_wm_base_interface, 1);
        xdg_wm_base_add_listener(c->wm, &wm_listener, c);
    } else if (strcmp(interface, wl_output_interface.name) == 0 && !c->output) {
        c->output = wl_registry_bind(r, name, &wl_output_interface, version < 2 ? version : 2);
        wl_output_add_listener(c->output, &output_listener, c);
    }
}
static void global_remove(void* data, struct wl_registry* r, uint32_t name) { (void)data, (void)r, (void)name; }
static const struct wl_registry_listener registry_listener = {.global = global, .global_remove = global_remove};

int main(int argc, char** argv) {
    struct client c = {.output_scale = 1, .first_commit = -1};
    if (argc < 4) die("usage: bare_client full|window WIDTH HEIGHT");
    const int windowed = strcmp(argv[1], "window") == 0;
    const int32_t want_w = atoi(argv[2]), want_h = atoi(argv[3]);
    struct wl_display* display = wl_display_connect(NULL);
    if (!display) die("cannot connect");
    c.display = display;
    struct wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, &c);
    if (wl_display_roundtrip(display) < 0 || !c.compositor || !c.shm || !c.wm)
        die("the compositor lacks wl_compositor, wl_shm or xdg_wm_base");
    c.surface = wl_compositor_create_surface(c.compositor);
    struct xdg_surface* xsurface = xdg_wm_base_get_xdg_surface(c.wm, c.surface);
    xdg_surface_add_listener(xsurface, &surface_listener, &c);
    struct xdg_toplevel* toplevel = xdg_surface_get_toplevel(xsurface);
    xdg_toplevel_add_listener(toplevel, &toplevel_listener, &c);
    xdg_toplevel_set_app_id(toplevel, "net.tavix.BareBench");
    if (windowed) {
        xdg_toplevel_set_min_size(toplevel, want_w, want_h);
        xdg_toplevel_set_max_size(toplevel, want_w, want_h);
    } else {
        xdg_toplevel_set_fullscreen(toplevel, NULL);
    }
    wl_surface_commit(c.surface);
    /* The first configure may leave the size to the client: then the
       window's size, or the output's logical size, as the toolkit takes. */
    for (;;) {
        if (wl_display_dispatch(display) < 0) die("connection lost");
        if (!c.configured) continue;
        if (c.pending_width <= 0 || c.pending_height <= 0) {
            if (windowed) {
                c.pending_width = want_w;
                c.pending_height = want_h;
            } else {
                const int known = c.mode_width / c.output_scale > 0 && c.mode_height / c.output_scale > 0;
                c.pending_width = known ? c.mode_width / c.output_scale : 800;
                c.pending_height = known ? c.mode_height / c.output_scale : 600;
            }
        }
        if (c.pending_width != c.width || c.pending_height != c.height) draw(&c);
        if (c.width == want_w && c.height == want_h) break;
    }
    printf("%lld %lld %ld\n", c.first_commit, c.last_commit, peak_kib());
    fflush(stdout);
    _exit(0);
}
