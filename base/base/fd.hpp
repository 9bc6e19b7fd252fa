#pragma once
// An owned file descriptor: closed when its owner goes away, handed over by
// moving or by release().

#include <utility>

namespace base {

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) reset(std::exchange(o.fd_, -1));
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }
    // Closes the descriptor held now and takes `fd` in its place.
    void reset(int fd = -1);
    // Closes the descriptor now, for a caller that wants to know how the
    // close went (a file system may report a failed write-back only there):
    // 0, or the errno of the failure. EINTR is none: the descriptor is gone
    // all the same.
    [[nodiscard]] int close();
    // Hands the descriptor over; this one no longer owns it.
    [[nodiscard]] int release() { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

} // namespace base
