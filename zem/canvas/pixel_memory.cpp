#include <zem/canvas/pixel_memory.hpp>

#include <base/error.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>
#include <sys/mman.h>
#include <unistd.h>

namespace zem {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Anonymous memory whose start, and length rounded up, fall on huge-page
// boundaries, so the kernel can back all of it with huge pages: the last
// one, partly used, costs less than the small pages' faults over its rest.
// Small regions are left in small pages.
std::expected<std::pair<std::uint8_t*, std::size_t>, std::string> private_map(std::size_t bytes) {
    if (bytes < kHugePage / 2) {
        void* map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED) return std::unexpected("mmap: " + base::errno_text(errno));
        return std::pair{static_cast<std::uint8_t*>(map), bytes};
    }
    if (bytes > SIZE_MAX - 2 * kHugePage) return std::unexpected("mmap: " + base::errno_text(ENOMEM));
    const std::size_t length = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* raw = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return std::unexpected("mmap: " + base::errno_text(errno));
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
    if (aligned > start) munmap(raw, aligned - start);
    if (const std::uintptr_t end = start + length + kHugePage; end > aligned + length)
        munmap(reinterpret_cast<void*>(aligned + length), end - aligned - length);
    auto* map = reinterpret_cast<std::uint8_t*>(aligned);
    // Only advice: a kernel without huge pages gives small ones.
    (void)madvise(map, length, MADV_HUGEPAGE);
    return std::pair{map, length};
}

}  // namespace

std::expected<PixelMemory, std::string> PixelMemory::create(std::size_t bytes, PixelSharing sharing) {
    if (bytes == 0) bytes = 1;
    PixelMemory m;
    if (sharing == PixelSharing::Private) {
        auto map = private_map(bytes);
        if (!map) return std::unexpected(map.error());
        m.map_ = map->first;
        m.size_ = bytes;
        m.mapped_ = map->second;
        return m;
    }
    m.fd_.reset(memfd_create("zem-pixels", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!m.fd_) return std::unexpected("memfd_create: " + base::errno_text(errno));
    if (ftruncate(m.fd_.get(), static_cast<off_t>(bytes)) != 0)
        return std::unexpected("ftruncate: " + base::errno_text(errno));
    void* map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, m.fd_.get(), 0);
    if (map == MAP_FAILED) return std::unexpected("mmap: " + base::errno_text(errno));
    m.map_ = static_cast<std::uint8_t*>(map);
    m.size_ = bytes;
    m.mapped_ = bytes;
    return m;
}

PixelMemory::PixelMemory(PixelMemory&& o) noexcept
    : fd_(std::move(o.fd_)),
      map_(std::exchange(o.map_, nullptr)),
      size_(std::exchange(o.size_, 0)),
      mapped_(std::exchange(o.mapped_, 0)) {}

PixelMemory& PixelMemory::operator=(PixelMemory&& o) noexcept {
    if (this != &o) {
        if (map_) munmap(map_, mapped_);
        fd_ = std::move(o.fd_);
        map_ = std::exchange(o.map_, nullptr);
        size_ = std::exchange(o.size_, 0);
        mapped_ = std::exchange(o.mapped_, 0);
    }
    return *this;
}

PixelMemory::~PixelMemory() {
    if (map_) munmap(map_, mapped_);
}

void PixelMemory::touch() {
    // One write a page, and no pre-faulting request to the kernel
    // (MADV_POPULATE_WRITE): that request holds the process's memory map
    // lock over the range it covers, and the loop thread, which allocates
    // and frees a picture's memory while it builds the view these pages
    // are made for, waited behind it (at a phone's full screen, the frame
    // at the new size came tens of milliseconds later, measured). A write's
    // fault holds that lock for its one page at most, none where the
    // kernel locks each mapping on its own.
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    auto write = [this, page](std::size_t from, std::size_t to) {
        for (std::size_t at = from; at < to; at += page) *reinterpret_cast<volatile std::uint8_t*>(map_ + at) = 0;
    };
    const std::size_t half = size_ / 2 / page * page;
    if (half == 0) {
        write(0, size_);
        return;
    }
    std::thread second;
    try {
        second = std::thread(write, half, size_);
    } catch (const std::system_error&) {
        write(0, size_);
        return;
    }
    write(0, half);
    second.join();
}

PixelMemory::Parts PixelMemory::release() && {
    Parts p{std::move(fd_), std::exchange(map_, nullptr), std::exchange(size_, 0)};
    mapped_ = 0;
    return p;
}

namespace pixel_reserve {
namespace {

struct Slot {
    std::size_t bytes = 0;
    PixelSharing sharing = PixelSharing::Shared;
    bool done = false;
    std::optional<PixelMemory> memory;  // empty when done: its making failed
};

// Shared with the writing threads, which may outlive a drop (or the run).
struct Store {
    std::mutex lock;
    std::condition_variable done;
    std::vector<std::shared_ptr<Slot>> slots;
};

const std::shared_ptr<Store>& store() {
    static const auto* s = new std::shared_ptr<Store>(std::make_shared<Store>());
    return *s;
}

}  // namespace

void prepare(std::size_t bytes, PixelSharing sharing) {
    std::shared_ptr<Store> s = store();
    auto slot = std::make_shared<Slot>();
    slot->bytes = bytes;
    slot->sharing = sharing;
    try {
        std::thread([s, slot] {
            auto m = PixelMemory::create(slot->bytes, slot->sharing);
            if (m) m->touch();
            std::lock_guard guard(s->lock);
            if (m) slot->memory = std::move(*m);
            slot->done = true;
            s->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return;  // no thread: the frame makes its own
    }
    std::lock_guard guard(s->lock);
    s->slots.push_back(std::move(slot));
}

std::optional<PixelMemory> take(std::size_t bytes, PixelSharing sharing) {
    const std::shared_ptr<Store>& s = store();
    std::unique_lock guard(s->lock);
    for (auto it = s->slots.begin(); it != s->slots.end(); ++it) {
        if ((*it)->bytes != bytes || (*it)->sharing != sharing) continue;
        std::shared_ptr<Slot> slot = *it;
        s->slots.erase(it);
        s->done.wait(guard, [&] { return slot->done; });
        return std::move(slot->memory);
    }
    return std::nullopt;
}

void drop(std::size_t bytes) {
    std::vector<std::shared_ptr<Slot>> gone;
    {
        const std::shared_ptr<Store>& s = store();
        std::lock_guard guard(s->lock);
        std::erase_if(s->slots, [&](std::shared_ptr<Slot>& slot) {
            if (slot->bytes != bytes) return false;
            gone.push_back(std::move(slot));
            return true;
        });
    }
    // A slot still being written is held by its thread and goes with it.
}

}  // namespace pixel_reserve

}  // namespace zem
