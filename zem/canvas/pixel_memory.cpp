#include <zem/canvas/pixel_memory.hpp>

#include <base/error.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <condition_variable>
#include <deque>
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

} // namespace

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
    : fd_(std::move(o.fd_)), map_(std::exchange(o.map_, nullptr)), size_(std::exchange(o.size_, 0)),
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

void PixelMemory::touch(std::size_t from, std::size_t to) {
    // One write a page, and no pre-faulting request to the kernel
    // (MADV_POPULATE_WRITE): that request holds the process's memory map
    // lock over the range it covers, and the loop thread, which allocates
    // and frees a picture's memory while it builds the view these pages
    // are made for, waited behind it (at a phone's full screen, the frame
    // at the new size came tens of milliseconds later, measured). A write's
    // fault holds that lock for its one page at most, none where the
    // kernel locks each mapping on its own.
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    to = std::min(to, size_);
    for (std::size_t at = from / page * page; at < to; at += page)
        *reinterpret_cast<volatile std::uint8_t*>(map_ + at) = 0;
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
    int halves_left = 2;
    std::optional<PixelMemory> memory; // empty when done: its making failed
};

// Shared with the writing threads, which outlive any run.
struct Store {
    std::mutex lock;
    std::condition_variable done;
    std::vector<std::shared_ptr<Slot>> slots;
    // The writers' work: one half of a slot's region each.
    std::condition_variable work;
    std::deque<std::pair<std::shared_ptr<Slot>, int>> halves;
    int writers = 0;
};

constexpr int kWriters = 4;

const std::shared_ptr<Store>& store() {
    static const auto* s = new std::shared_ptr<Store>(std::make_shared<Store>());
    return *s;
}

// Writes half `which` of the slot's region; the second half done marks the
// slot done. Called without the lock.
void write_half(Store& s, const std::shared_ptr<Slot>& slot, int which) {
    PixelMemory* m = slot->memory ? &*slot->memory : nullptr;
    if (m) {
        const std::size_t half = m->size() / 2;
        if (which == 0) m->touch(0, half);
        else m->touch(half, m->size());
    }
    std::lock_guard guard(s.lock);
    if (--slot->halves_left == 0) {
        slot->done = true;
        s.done.notify_all();
    }
}

void writer(std::shared_ptr<Store> s) {
    std::unique_lock guard(s->lock);
    while (true) {
        s->work.wait(guard, [&] { return !s->halves.empty(); });
        auto [slot, which] = std::move(s->halves.front());
        s->halves.pop_front();
        guard.unlock();
        write_half(*s, slot, which);
        slot.reset();
        guard.lock();
    }
}

// Called with the lock held; false when not one writer could be started.
bool start_writers(const std::shared_ptr<Store>& s) {
    for (; s->writers < kWriters; ++s->writers) {
        try {
            std::thread(writer, s).detach();
        } catch (const std::system_error&) {
            break;
        }
    }
    return s->writers > 0;
}

} // namespace

void start() {
    const std::shared_ptr<Store>& s = store();
    std::lock_guard guard(s->lock);
    (void)start_writers(s);
}

void prepare(std::size_t bytes, PixelSharing sharing) {
    const std::shared_ptr<Store>& s = store();
    {
        std::lock_guard guard(s->lock);
        if (!start_writers(s)) return; // no thread: the frame makes its own
    }
    // Made here (a few system calls); its pages are what takes long.
    auto slot = std::make_shared<Slot>();
    slot->bytes = bytes;
    slot->sharing = sharing;
    if (auto m = PixelMemory::create(bytes, sharing)) slot->memory = std::move(*m);
    std::lock_guard guard(s->lock);
    s->slots.push_back(slot);
    s->halves.emplace_back(slot, 0);
    s->halves.emplace_back(slot, 1);
    s->work.notify_all();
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

} // namespace pixel_reserve

} // namespace zem
