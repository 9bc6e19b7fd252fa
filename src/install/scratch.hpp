#pragma once
// Work on a scratch copy of the running system, done while the system is
// copied onto the target.
//
// locale-gen and ssh-keygen -A read nothing but the system's own files, and
// the target is a copy of those files: run in an overlay of the running
// system (its changes kept in a tmpfs, the system itself untouched), they
// make what they would make in the target. The configuration steps then put
// those results into the target at the very point where they would have run
// the program there, so the target sees the same changes in the same order,
// without seconds of compiling and key generation at the end of the install.
// Where the scratch could not be made, its program failed or its input
// differs from the target's, the step runs the program in the target as
// before.

#include "install/command.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace install {

class Scratch {
public:
    Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    ~Scratch();

    // Mounts a tmpfs at SystemPaths::scratch_root and over it an overlay of
    // SystemPaths::host_root, then starts there locale-gen for the language
    // `locale_code` (after adding its line to etc/locale.gen as the locale
    // step does; nothing for a code outside the table) and, after removing
    // the copied host keys as the key step does, ssh-keygen -A. Nothing is
    // started when the overlay cannot be made.
    void start(const std::string& locale_code);

    // Waits for locale-gen and puts the locale data it made below `root`
    // (usr/lib/locale), when its etc/locale.gen is the same as the one below
    // `root`. False when the program must run in `root` instead.
    [[nodiscard]] bool put_locale(const std::string& root);

    // Waits for ssh-keygen -A and puts the host keys it made into
    // `root`/etc/ssh. False when the program must run in `root` instead.
    [[nodiscard]] bool put_host_keys(const std::string& root);

    // Stops what still runs, unmounts the scratch and removes its directory.
    void finish();

    // Made, and nothing of it put anywhere yet: another install may still
    // take it as if it were its own.
    bool unspent() const { return !spent_ && !mounts_.empty(); }

private:
    struct Job;
    std::unique_ptr<Job> locale_, keys_;
    std::vector<std::string> mounts_; // mount order
    std::string dir_;
    bool spent_ = false;
};

// Makes the entries of directory `from` (an overlay's upper layer) the
// entries of directory `to`: directories, regular files (contents, mode and
// owner) and symbolic links are made over what `to` holds; a whiteout
// removes the entry. At the top level only names starting with `prefix`
// are taken. A missing `from` changes nothing. False, possibly half done,
// when something cannot be made or is of a kind it does not take (device
// nodes, an opaque directory).
// The language is known long before the install starts (the wizard's first
// page), while a small system copies in less time than a locale compiles:
// the scratch is made as soon as the language is, kept for the install, and
// handed to it. One prepared scratch at a time, each used by one install at
// most (its host keys belong to one machine). The daemon owns the shelf.
class ScratchShelf {
public:
    ScratchShelf();
    ScratchShelf(const ScratchShelf&) = delete;
    ScratchShelf& operator=(const ScratchShelf&) = delete;

    // Starts a scratch for `locale_code`, replacing a prepared one for
    // another code; nothing while an install holds the scratch or when one
    // for the same code is prepared already. False when nothing was
    // prepared because an install holds it.
    bool prepare(const std::string& locale_code);

    struct State {
        std::mutex mutex;
        std::unique_ptr<Scratch> scratch; // under mutex, as the rest
        std::string code;
        bool leased = false;
    };

private:
    friend class ScratchLease;
    // Shared with the lease, which may outlive the shelf's owner.
    std::shared_ptr<State> state_;
};

// The scratch for one install: the shelf's prepared one when it was made
// for `locale_code`, otherwise one started now (also without a shelf). While
// it lives the shelf prepares nothing. An install that ends before putting
// anything of it into a target (refused, failed or cancelled before the
// copy was configured) gives it back to the shelf: the user's next try
// keeps the head start.
class ScratchLease {
public:
    ScratchLease(ScratchShelf* shelf, const std::string& locale_code);
    ScratchLease(const ScratchLease&) = delete;
    ScratchLease& operator=(const ScratchLease&) = delete;
    ~ScratchLease();
    Scratch& operator*() const { return *scratch_; }
    // Whether it was prepared ahead (for tests and the log).
    bool prepared() const { return prepared_; }

private:
    std::shared_ptr<ScratchShelf::State> shelf_;
    std::unique_ptr<Scratch> scratch_;
    std::string code_;
    bool prepared_ = false;
};

[[nodiscard]] bool mirror_changes(const std::string& from, const std::string& to, const std::string& prefix = "");

} // namespace install
