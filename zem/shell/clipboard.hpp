#pragma once
// The clipboard and dropped text: the latest clipboard text the toolkit
// knows, and the data device with our copy source and the transfers in
// flight (clipboard.cpp).

#include <cstdint>
#include <memory>
#include <string>

namespace zem {

struct AppData;

struct Clipboard {
    // Set by our own Copy, replaced by each text the clipboard reader brings.
    std::string clipboard_text;
    struct Device;
    struct DeviceDeleter {
        void operator()(Device* c) const;
    };
    std::unique_ptr<Device, DeviceDeleter> device;
};

// The data device on the first seat, once there is a manager and a seat.
void clipboard_start(AppData& d);
// Keyboard and menu copy hand `clipboard_text` to the compositor, with the
// serial of the event that asked.
void offer_clipboard_text(AppData& d, std::uint32_t serial);
// Whether a selection is still being read.
bool clipboard_read_pending(const AppData& d);

} // namespace zem
