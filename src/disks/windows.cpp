#include "disks/windows.hpp"

#include <algorithm>
#include <cerrno>
#include <linux/aio_abi.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace disks::detail {

namespace {

// Direct reads want their buffer aligned to the logical sector.
constexpr std::size_t ALIGN = 4096;
constexpr std::uint64_t SLOT = AreaWindows::HEAD + AreaWindows::TAIL;

} // namespace

AreaWindows::AreaWindows() {
    void* b = nullptr;
    if (::posix_memalign(&b, ALIGN, BATCH * SLOT) == 0) buffer_.reset(static_cast<std::uint8_t*>(b));
    // A listing waits mostly for its reads: with all of a batch's requests in
    // flight it waits once per batch, not once per request. Without the
    // kernel's asynchronous reads, they are made one by one.
    aio_context_t ctx = 0;
    if (::syscall(SYS_io_setup, long(2 * BATCH), &ctx) == 0) context_ = ctx;
}

AreaWindows::~AreaWindows() {
    if (context_) (void)::syscall(SYS_io_destroy, aio_context_t(context_));
}

std::vector<std::optional<AreaWindows::Window>>
AreaWindows::read(int direct, const std::vector<std::pair<std::uint64_t, std::uint64_t>>& areas, std::uint32_t sector) {
    std::vector<std::optional<Window>> out(areas.size());
    if (direct < 0 || !buffer_ || areas.size() > BATCH || sector == 0 || sector > ALIGN || ALIGN % sector != 0)
        return out;
    // Each area's requests: its head, and its tail where the area is larger
    // than the head, in whole sectors.
    struct Request {
        std::size_t area;
        std::uint8_t* into;
        std::uint64_t at, len;
    };
    std::vector<Request> requests;
    std::vector<Window> windows(areas.size());
    for (std::size_t i = 0; i < areas.size(); ++i) {
        const auto [offset, size] = areas[i];
        if (offset % sector != 0) continue;
        std::uint8_t* slot = buffer_.get() + i * SLOT;
        const std::uint64_t head = std::min(size, HEAD) / sector * sector;
        const std::uint64_t tail = size > HEAD ? std::min(size - HEAD, TAIL) / sector * sector : 0;
        windows[i] = {slot, head, slot + HEAD, tail};
        if (head) requests.push_back({i, slot, offset, head});
        if (tail) requests.push_back({i, slot + HEAD, offset + size - tail, tail});
    }
    std::vector<bool> failed(areas.size());
    std::vector<int> pending(areas.size());
    for (const Request& r : requests) ++pending[r.area];

    std::size_t done = 0; // the requests answered, in order of submission where read one by one
    if (context_) {
        std::vector<iocb> blocks(requests.size());
        std::vector<iocb*> list(requests.size());
        for (std::size_t k = 0; k < requests.size(); ++k) {
            blocks[k] = {};
            blocks[k].aio_fildes = std::uint32_t(direct);
            blocks[k].aio_lio_opcode = IOCB_CMD_PREAD;
            blocks[k].aio_buf = reinterpret_cast<std::uint64_t>(requests[k].into);
            blocks[k].aio_nbytes = requests[k].len;
            blocks[k].aio_offset = std::int64_t(requests[k].at);
            blocks[k].aio_data = k;
            list[k] = &blocks[k];
        }
        std::size_t submitted = 0;
        while (submitted < list.size()) {
            const long n = ::syscall(SYS_io_submit, aio_context_t(context_), long(list.size() - submitted),
                                     list.data() + submitted);
            if (n <= 0) {
                if (n < 0 && errno == EINTR) continue;
                break;
            }
            submitted += std::size_t(n);
        }
        std::vector<io_event> events(list.size());
        std::size_t answered = 0;
        while (answered < submitted) {
            const long n = ::syscall(SYS_io_getevents, aio_context_t(context_), long(submitted - answered),
                                     long(submitted - answered), events.data(), nullptr);
            if (n < 0) {
                if (errno == EINTR) continue;
                // The requests still out would write into the buffer later:
                // a context that lost them is not used again.
                (void)::syscall(SYS_io_destroy, aio_context_t(context_));
                context_ = 0;
                return out;
            }
            for (long e = 0; e < n; ++e) {
                const Request& r = requests[events[e].data];
                if (events[e].res != std::int64_t(r.len)) failed[r.area] = true;
                --pending[r.area];
            }
            answered += std::size_t(n);
        }
        done = submitted;
    }
    for (std::size_t k = done; k < requests.size(); ++k) {
        const Request& r = requests[k];
        if (::pread(direct, r.into, r.len, off_t(r.at)) != ssize_t(r.len)) failed[r.area] = true;
        --pending[r.area];
    }
    for (std::size_t i = 0; i < areas.size(); ++i)
        if (windows[i].head && !failed[i] && pending[i] == 0) out[i] = windows[i];
    return out;
}

} // namespace disks::detail
