#pragma once
// Failures as values: what went wrong (a kind and the values its sentence
// names), made where it happens and carried unchanged to where it is shown.
// Only the edges make text: the English sentence for the log and for older
// peers (`Failure::text`), and the wizard's sentence in its user's language
// from the kind and values. No one reads a kind back out of a text.
//
//   std::expected<void, ipc::Failure> unmount(...) {
//       return std::unexpected(ipc::Failure(ipc::RefusalKind::StillMounted, {node, point}));
//   }
//   if (auto r = unmount(...); !r) return std::unexpected(std::move(r.error()).in("wipe disk"));

#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ipc {

// Every kind the back end produces or the wizard's side makes up. A new
// kind needs its word, its sentence (refusal.cpp) and its words in every
// catalogue ("refusal.<word>", checked by a test).
enum class RefusalKind {
    Mounted,           // node, point
    StillMounted,      // node, point
    DiskChanged,       // disk, what
    PartitionChanged,  // number, disk, what
    PartitionMoved,    // part, number, disk
    SizeChanged,       // part, bytes, expected
    NoTable,           // disk
    InUse,             // node: mounted or held open where the daemon cannot see
    HeldBy,            // node, holder: a device built on it (a map, a RAID)
    DiskLocked,        // disk: another program holds its advisory lock
    NotAllowed,        // request: the caller may not ask it (neither root nor the seat's user)
    TooLate,           // none: a cancel the install can no longer honour
    Untouched,         // none: the failed install wrote nothing to the disk
    Signal,            // program, signal: a program the work ran was ended by a signal
    Unidentified,      // part, found: signatures without a certain type; never resized
    ResizeInterrupted, // part: a resize of it was under way when a daemon ended
    CopyFailed,        // detail, cause, code, errno: the copy's failure line, the
                       // cause rsync gave before its last lines, rsync's exit code
                       // (empty when a signal ended it) and the cause's errno
    Other,             // text: a failure without a kind of its own
    ConnectionLost,    // none; made up by the wizard's side, never sent
    HeldOpen,          // node, process ("<pid> (<name>)"): a process holds the node open
    LoopBacking,       // node, loop: the node backs a loop device
    NotPending,        // none: the system is not waiting to be installed
    Busy,              // work: what keeps the request out ("install", "disk-batch",
                       // a full queue's request kind); empty from an older daemon
    Cancelled,         // none: the install was cancelled
    NoDaemon,          // none; made up by the wizard's side, never sent
    // An install step that failed in a program's or the system's own words:
    // what the installer was doing, and those words as the detail (the
    // English text is the detail alone, as it was before the step had a kind).
    MountFailed,      // node, point, detail
    FormatFailed,     // node, detail: the file system on the node could not be made
    BootLoaderFailed, // detail
    ProgramFailed,    // program, status (the exit status, or how it ended), detail
    ConfigureFailed,  // detail: the installed system's files and account
    ProgramsLeft,     // root, programs: programs run in the target that would not end
    // The kernel does not follow a table written: it keeps a partition the
    // table no longer has (the inner failure says what holds it), or lacks
    // one the table has (the inner failure is why).
    KernelKeeps,   // node; inner
    KernelMissing, // start (a byte); inner
    // A grown partition whose file system could not follow (detail: the
    // tool's words): its table entry was put back to `bytes`, or putting it
    // back failed too (the inner failure).
    GrowPutBack,    // part, detail, number, bytes
    GrowNotPutBack, // part, detail, number, bytes; inner
    // What keeps a device from being released, as the running system
    // uses it: its root, its boot files, its swap.
    RunningSystem, // node: the running system's root rests on it
    RunningBoot,   // node, point: the running system's boot files are mounted from it
    Swap,          // node: the node is active swap
    SwapFile,      // node, file: the node holds an active swap file
    // The system needs more room than the root it is to be installed on.
    RootTooSmall, // node, have, need (in GB, one decimal)
    // Steps of the install failing in the system's own words (the detail,
    // which is the English text, as for the steps above).
    MountPointFailed, // point, detail: the install's place to mount the target
    WritebackFailed,  // disk, detail: the target's data could not be written to the disk
    UnmountFailed,    // point, detail
    CryptCloseFailed, // detail: the encrypted container could not be closed
    Unexpected,       // detail: an exception the work met, its what(), or why its thread did not start
    PrepareFailed,    // disk, detail: its table, container or nodes for the install
    AccountRefused,   // fault, detail: the account's names or password, refused before the disk is touched;
                      // the fault's code ("user-taken") says which rule, the detail is the English
    // A change of a disk batch that failed in the system's own words.
    ChangeFailed, // disk, detail
    // What a disk batch met in the system's own words while it checked
    // its disks, before it changed any.
    ChangeRefused, // disk, detail
    // The copy of the system failing in rsync's or the system's words
    // with no cause to name (rsync would not start, could not be waited
    // for, or ended without saying why).
    CopyError, // detail
    // The copy of the system failing without rsync naming a cause, and the
    // target's own state saying it: no room left even for root, its file
    // system gone read-only, or its device gone. The errno is the one the
    // state stands for (ENOSPC, EROFS, or why the target could not be read);
    // the English text is rsync's line alone, as it was before.
    TargetFull,     // point, code, errno, detail
    TargetReadOnly, // point, code, errno, detail
    TargetGone,     // point, code, errno, detail
    // The configure scenario's staging of an encryption of the running
    // root, refused after the account was staged: the root is not on a
    // device, is already encrypted, or is a device without a PARTUUID
    // for crypttab to name.
    RootUnresolved, // none
    RootEncrypted,  // none
    NoPartuuid,     // node
    // What the next boot reads (the staged account and encryption, crypttab)
    // could not be written, in the system's words.
    StageWriteFailed, // file, detail
    // The initramfs (and a board's uInitrd) could not be rebuilt for the
    // staged encryption; the staged files stay.
    InitramfsFailed, // detail
    // The configure scenario's end could not be recorded: the system goes
    // on configuring.
    FinishConfigureFailed, // file, detail
    // A language the system's table lacks; nothing was changed.
    UnknownLanguage, // language, quoted as the log reads it
    // A language of the table that could not be applied to the running
    // system, in the system's or locale-gen's words.
    LocaleFailed, // detail
    // A request line the daemon could not read as a request (too long, not
    // JSON, a request it does not know): a peer of another version.
    BadRequest, // detail
    // An install that keeps no EFI system partition on its disk, on a
    // machine that starts through EFI: it could never boot, so nothing is
    // written.
    NoEsp, // disk
    // A partition table no write may be made from, as its disk holds it
    // (sfdisk --verify names each): two entries claim the same sectors, one
    // runs past the end of the space the table gives partitions, one ends
    // before it starts, the table is written for a sector size the kernel
    // does not use (it sees none of its partitions), or a GPT's backup lies
    // past the disk's end (the disk shrank). Only a new table replaces it.
    TableOverlap,       // disk, first, second (partition numbers)
    TablePastEnd,       // disk, number
    TableInverted,      // disk, number
    TableSectorSize,    // disk, table, kernel (sector sizes in bytes)
    TableBackupPastEnd, // disk
    // A loop device whose backing the kernel would not name (detail: why):
    // it may lie over any disk, so none is written while it is bound.
    LoopUnknown, // loop, detail
    // The kernel's partition node a write would use lies elsewhere than
    // the table's entry of its number (a re-read of the table failed):
    // the node, the kernel's start and size, the table's (bytes).
    KernelStale, // node, start, size, table_start, table_size
    // The ending of a disk batch that wrote before it stopped: another
    // program rewrote a table the batch had already changed, then each
    // change that stands on the disk, and the operations never tried.
    TableRewritten,    // disk
    DiskWiped,         // disk
    PartitionsDeleted, // disk, numbers ("2, 3")
    PartitionAdded,    // disk, number, bytes
    PartitionResized,  // disk, number, bytes: the table and the file system
    FsResizedAlone,    // disk, number, bytes, table: the file system, not the table
    TableResizedAlone, // disk, number, bytes: the table, not the file system
    // The install's target is held by programs the install did not start
    // (a working directory, an open or mapped file on it): its file systems
    // cannot be let go cleanly, so the install does not say it finished.
    TargetHeld, // root, programs
    // A stretch of the disk written outside the partition table (a boot
    // loader's image at its head) meets a partition or the table's own
    // records; nothing was written there.
    AreaTaken, // disk, start, end (bytes), what
    // A target's file system that the running kernel cannot mount (its
    // type, as the disk holds it, is not among the kernel's): installing
    // again from this system fails the same way. The detail is mount's.
    FsUnsupported, // node, point, type, detail
    // The wizard's own side, never sent: the daemon went silent past the
    // request's deadline, or took no connection in time (span: "1 min").
    DaemonSilent,       // span
    ConnectionNotTaken, // span
    // A disk batch the wizard's side could not carry out (no thread to run
    // it on, an exception met on the way): what it met, or nothing.
    BatchFailed, // detail
    // An install as a caller who did not start it hears its failure: that
    // it failed, and nothing of what it names.
    InstallFailed, // none
    // The restart the finished setup asked for, refused: systemctl's words.
    RestartFailed, // detail
    // What the install's room check could not read: the running system's
    // size (its tree could not be opened), or the size the kernel gives
    // the root made. Not knowing is never "it fits".
    SystemUnmeasured, // none
    RootSizeUnread,   // node
    // What a write's check of the disk's users could not read (detail:
    // which entry, and why): the kernel's partitions of a disk (its node),
    // or whether a device is in use (an exclusive open that neither
    // succeeded nor was refused as busy). Not knowing is never "not in use".
    KernelUnread, // disk, detail
    UseUnknown,   // node, detail
};

// Every kind, in order: what a catalogue must word.
std::span<const RefusalKind> all_refusal_kinds();

struct Refusal {
    RefusalKind kind = RefusalKind::Other;
    // In the order the kind names them; a missing value reads as empty.
    std::vector<std::pair<std::string, std::string>> values;
    // The failure this one was met with, where its kind carries one
    // (worded inside its sentence as "{inner}"): none or one.
    std::vector<Refusal> inner = {};
    bool operator==(const Refusal&) const = default;

    // The value named `name`, or an empty text.
    std::string value(std::string_view name) const;
};

// The kind's word on the wire: "mounted", "still-mounted", "disk-changed",
// "partition-changed", "partition-moved", "size-changed", "no-table",
// "in-use", "held-by", "disk-locked", "not-allowed", "too-late", "untouched",
// "signal", "unidentified", "resize-interrupted", "copy-failed", "other",
// "connection-lost", "held-open", "loop-backing", "not-pending", "busy",
// "cancelled", "no-daemon", "mount-failed", "format-failed",
// "boot-loader-failed", "program-failed", "configure-failed", "programs-left",
// "kernel-keeps", "kernel-missing", "grow-put-back", "grow-not-put-back",
// "running-system", "running-boot", "swap", "swap-file", "root-too-small",
// "mount-point-failed", "writeback-failed", "unmount-failed",
// "crypt-close-failed", "unexpected", "prepare-failed", "account-refused",
// "change-failed", "change-refused", "copy-error", "target-full",
// "target-read-only", "target-gone", "root-unresolved",
// "root-encrypted", "no-partuuid", "stage-write-failed", "initramfs-failed",
// "finish-configure-failed", "unknown-language", "locale-failed",
// "bad-request", "no-esp", "table-overlap", "table-past-end",
// "table-inverted", "table-sector-size", "table-backup-past-end",
// "loop-unknown", "kernel-stale", "table-rewritten", "disk-wiped", "partitions-deleted",
// "partition-added", "partition-resized", "fs-resized-alone",
// "table-resized-alone", "target-held", "area-taken", "fs-unsupported",
// "daemon-silent", "connection-not-taken", "batch-failed", "install-failed",
// "restart-failed", "system-unmeasured", "root-size-unread", "kernel-unread",
// "use-unknown".
std::string_view refusal_word(RefusalKind k);
std::optional<RefusalKind> refusal_kind(std::string_view word);
// The value names of a kind, in order.
std::span<const std::string_view> refusal_value_names(RefusalKind k);

// A refusal from its values in the kind's order.
Refusal make_refusal(RefusalKind k, std::vector<std::string> values);
// The English sentence of a refusal (an Other is its text; "busy",
// "not-pending", "cancelled" are their words, as older peers compare them).
std::string refusal_text(const Refusal& r);

// A failure of the back end: its reason, and in English what was being done
// when it came ("delete partitions: "), kept for the log and older peers.
struct Failure {
    Refusal reason;
    std::string context;

    Failure() = default;
    Failure(Refusal r) : reason(std::move(r)) {}
    Failure(RefusalKind k, std::vector<std::string> values = {}) : reason(make_refusal(k, std::move(values))) {}
    // A failure without a kind of its own: a program's or the system's
    // text. Explicit: a text never becomes a failure unnoticed, since the
    // wizard can word only a kind.
    explicit Failure(std::string text) : reason(make_refusal(RefusalKind::Other, {std::move(text)})) {}
    explicit Failure(const char* text) : Failure(std::string(text)) {}

    RefusalKind kind() const { return reason.kind; }
    // The same failure met while doing `what`: the log reads "what: ...".
    Failure in(std::string_view what) const&;
    Failure in(std::string_view what) &&;
    // The failure as a step's kind `k` when it came without a kind of its
    // own (a program's or the system's text): `values` are the kind's
    // values before its last, the text is that last one (its detail). A
    // failure of a kind already keeps it. The English text stays the same.
    Failure as_step(RefusalKind k, std::vector<std::string> values) &&;
    // The failure carrying `met`, the one it was met with, as its inner
    // failure (a kind whose sentence names "{inner}").
    Failure with_inner(Failure met) &&;
    // The English text: the context, then the reason's sentence.
    std::string text() const;
    bool operator==(const Failure&) const = default;
};

// The English text, as test messages and the log print it.
std::ostream& operator<<(std::ostream& out, const Failure& f);

// The English texts of several failures, one a line: the message older
// peers read.
std::string failure_lines(const std::vector<Failure>& failures);

} // namespace ipc
