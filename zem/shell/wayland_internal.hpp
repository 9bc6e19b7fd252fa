#pragma once
// Listener set-up shared by start-up and the overlay code.

#include "app_data.hpp"

namespace zem {

void attach_surface_listener(AppData& d, wl_surface* s);
void attach_window_listeners(AppData& d, WindowRole& w);
void attach_popup_listeners(AppData& d, PopupRole& p);
void attach_layer_listeners(AppData& d, LayerRole& l);

// The version a proxy was bound or created with.
uint32_t proxy_version(const void* proxy);

void add_output(AppData& d, uint32_t name, uint32_t version);
void add_seat(AppData& d, uint32_t name, uint32_t version);
void listen_shm(AppData& d);
void listen_wm_base(AppData& d);
void listen_foreign_toplevels(AppData& d);

// Recomputes the buffer scale of every surface from the outputs it is on.
void refresh_surface_scales(AppData& d);

// What a surface that has entered no output yet is first drawn at: the
// largest scale the outputs announced (1 without any), and the first
// output's size in logical pixels once its mode is known. A compositor that
// places a window only after its first buffer tells the window neither.
struct OutputGuess {
    int32_t scale = 1;
    std::optional<std::pair<uint32_t, uint32_t>> logical_size;
};
OutputGuess output_guess(const std::vector<Output>& outputs);

} // namespace zem
