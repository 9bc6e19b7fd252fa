#include "disks/contents.hpp"

#include <base/utf8.hpp>

#include <blkid/blkid.h>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace disks {

namespace {

struct ContentsProbeFree {
    void operator()(blkid_probe p) const { blkid_free_probe(p); }
};
using ContentsProbe = std::unique_ptr<std::remove_pointer_t<blkid_probe>, ContentsProbeFree>;

std::optional<std::string> probe_value(blkid_probe p, const char* name) {
    const char* v = nullptr;
    if (blkid_probe_lookup_value(p, name, &v, nullptr) != 0 || v == nullptr) return std::nullopt;
    std::string t = base::utf8::lossy(v);
    if (t.empty()) return std::nullopt;
    return t;
}

// File-system superblocks and partition tables, each with its magic, as
// wipefs looks for them.
void enable_probing(blkid_probe p) {
    blkid_probe_enable_superblocks(p, 1);
    blkid_probe_set_superblocks_flags(p, BLKID_SUBLKS_TYPE | BLKID_SUBLKS_MAGIC | BLKID_SUBLKS_BADCSUM);
    blkid_probe_enable_partitions(p, 1);
    blkid_probe_set_partitions_flags(p, BLKID_PARTS_MAGIC);
}

} // namespace

std::string Contents::signature_text() const {
    std::string out;
    for (const auto& s : signatures) {
        if (!out.empty()) out += ", ";
        out += s;
    }
    return out;
}

Contents probe_contents(const std::string& node) {
    const int fd = ::open(node.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        Contents c;
        c.unread = true;
        return c;
    }
    Contents c = probe_contents(fd, 0, 0);
    ::close(fd);
    return c;
}

Contents probe_contents(int fd, std::uint64_t offset, std::uint64_t size) {
    Contents c;
    ContentsProbe p(blkid_new_probe());
    if (!p || blkid_probe_set_device(p.get(), fd, blkid_loff_t(offset), blkid_loff_t(size)) != 0) {
        c.unread = true;
        return c;
    }
    enable_probing(p.get());
    // The safe probe names a type only where exactly one file system claims
    // the bytes; -2 is "ambivalent".
    const int safe = blkid_do_safeprobe(p.get());
    if (safe == 0)
        if (auto t = probe_value(p.get(), "TYPE")) c.type = t;
    c.ambivalent = safe == -2;
    if (safe == -1) c.unread = true;
    if (!c.type) {
        // Every signature, each probe finding the next one.
        blkid_reset_probe(p.get());
        enable_probing(p.get());
        while (blkid_do_probe(p.get()) == 0) {
            auto t = probe_value(p.get(), "TYPE");
            if (!t) t = probe_value(p.get(), "PTTYPE");
            c.signatures.push_back(t.value_or("unknown"));
        }
    }
    return c;
}

} // namespace disks
