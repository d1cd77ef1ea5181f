// The program's one way to write a file: a temporary file created exclusively
// beside the destination, written, synced and renamed over it, so the
// destination always holds either the old bytes or the complete new ones.
//
// One policy for what is found at the destination, kept in this module for
// every writer (`atomic_write_file`, `publish_kept_file` and through it
// `plat_publish_file`, `write_confined_file`, `publish_in_folder`):
// - a folder, and anything else that is not a regular file (a pipe, a
//   socket, a device), is refused and never opened;
// - a regular file without any write permission is read-only by the user's
//   intent and left alone, also for a process that could write it (root);
//   one the process may not write is refused as well;
// - a replaced file keeps its mode (and, for root, its owner); a new file
//   gets the mode its writer names (`kNewFileShared`, under the umask, or
//   `kNewFilePrivate`, read and write for its owner only: memory cards).
// Links follow one of two rules, by what the file is:
// - Files a user keeps (settings, binds, configuration, cards, states): the
//   link is followed to its target and the target written, so the link
//   stays a link.
// - Files a tool or a request names below a folder (debug outputs, present
//   shots, the run report): no link on the way is followed, and a link at
//   the leaf is replaced by the file, its target untouched.
//
// Every failure leaves the destination as it was, removes the temporary file
// and gives a reason that ends with the system's own text (strerror), to be
// said after the file's path ("<path>: <reason>").
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "plat_file.h"

namespace psx {

// The mode a new file is made with (the umask applies).
constexpr unsigned kNewFileShared = 0666;
constexpr unsigned kNewFilePrivate = 0600;

// Where a publish stopped. The steps without a system error are the
// policy's refusals.
enum class PublishStep : unsigned char {
    done,
    no_filename,       // the destination names no file
    too_long,          // a path does not fit the writer's buffers (ENAMETOOLONG)
    link_chain,        // more than 16 links in a row
    look,              // the destination cannot be looked at (error)
    folder,            // a folder is there
    not_regular,       // a pipe, socket or device is there
    read_only,         // a regular file without write permission (mode)
    not_writable,      // a regular file the process may not write (error)
    exists,            // a file is there and the publish may not replace one
    open_folder,       // the folder cannot be opened (error)
    create_temporary,  // no temporary file could be made beside it (error)
    write,             // writing or syncing the temporary failed (error)
    replace,           // the temporary could not be moved into place (error)
};

struct PublishOutcome {
    PublishStep step = PublishStep::done;
    int error = 0;      // the system's errno, for the steps that have one
    unsigned mode = 0;  // the file's mode, for read_only
    bool ok() const { return step == PublishStep::done; }
};

// The outcome in words, as the writers say it after the path: "is read-only
// (mode 0444)", "is not a regular file", "cannot write it: File too large".
std::string publish_reason(const PublishOutcome &outcome);
// The errno that stands for it (EACCES for read-only, EINVAL for not a regular
// file, EEXIST, EISDIR, ELOOP, or the system's own).
int publish_errno(const PublishOutcome &outcome);

// Publishes the parts, in order, as the file a user keeps at `path`, by the
// kept-file rule (links followed). The temporary "<leaf>.vx-<pid>-<n>.tmp"
// takes n from ++*sequence (a counter shared by all writers when null); up to
// 32 names are tried. With replace false a file that is there (or appears
// meanwhile) is never replaced: `exists`. A new file is made with
// `new_mode`. With `lock_fd` the published file
// keeps an exclusive advisory lock (flock), taken on the temporary before the
// move so the file is never without it: the locked descriptor, or -1 on a file
// system without locks; untouched on failure. Uses no heap and only
// async-signal-safe calls.
PublishOutcome publish_kept_file(const char *path, const PlatFilePart *parts, int part_count, unsigned *sequence,
                                 bool replace, unsigned new_mode, int *lock_fd = nullptr);

// Publishes the parts as `leaf` in the folder open as `folder_fd` (AT_FDCWD for
// the working folder), by the confined rule (a link at the leaf is replaced);
// a new file is kNewFileShared.
// Uses no heap and only async-signal-safe calls, for a crash handler.
PublishOutcome publish_in_folder(int folder_fd, const char *leaf, const PlatFilePart *parts, int part_count);

// Moves `from` to `to` only when nothing is at `to` (never replaces); false
// with errno set (EEXIST when `to` is taken).
bool move_no_replace(const char *from, const char *to);

// Writes bytes to the file a user keeps at `destination` (publish_kept_file,
// replacing).
bool atomic_write_file(const std::filesystem::path &destination, std::string_view bytes, std::string *error = nullptr);

// Where atomic_write_file would put the bytes: the destination with every
// link followed (the path itself when it is no link, or when a hop fails).
std::filesystem::path kept_file_target(const std::filesystem::path &destination);

// Writes bytes to `name` (relative, no "..", no backslash) below `folder`,
// making the missing folders on the way, by the confined rule: no link on the
// way is followed; a link at the leaf is replaced by the file, its target
// untouched. A file the program keeps (kept_files.h) and the running
// program's executable and loaded libraries (program_files.h) are refused. A
// name the system cannot take whole is refused by name before anything is
// made ("longer than 4,095 bytes", "a name longer than 255 bytes").
bool write_confined_file(const std::filesystem::path &folder, std::string_view name, const void *data, std::size_t size,
                         std::string *error = nullptr);
// A file's bytes as they are made: the producer hands each piece to the sink,
// which answers false once writing failed (the producer may stop then).
using ConfinedStreamSink = std::function<bool(std::string_view bytes)>;
using ConfinedStreamProducer = std::function<void(const ConfinedStreamSink &sink)>;
// What a stream holds before it is written out.
constexpr std::size_t kConfinedStreamBufferBytes = 1u << 20;
// Writes what `produce` makes to `name` below `folder` by write_confined_file's
// rules, through a buffer of kConfinedStreamBufferBytes that the write takes
// for itself, so the whole file is never held. No memory for the buffer, or
// std::bad_alloc from the producer, refuses the write; the destination is
// replaced only once every byte is written.
bool write_confined_stream(const std::filesystem::path &folder, std::string_view name,
                           const ConfinedStreamProducer &produce, std::string *error = nullptr);
// A debug output (a screenshot, a dump, an export a debug command names) by
// the rules of write_confined_file and write_confined_stream, refused by
// default: it is written at a name where nothing is, or over a file a debug
// output was and nobody changed since (kept_files.h keeps the record, across
// runs); every other file there, a link among them, is refused with its
// reason, the words of its owner's claim when it has one.
bool write_debug_output(const std::filesystem::path &folder, std::string_view name, const void *data, std::size_t size,
                        std::string *error = nullptr);
bool write_debug_output_stream(const std::filesystem::path &folder, std::string_view name,
                               const ConfinedStreamProducer &produce, std::string *error = nullptr);
// Makes `name` (and its missing parents) below `folder` by the same rule.
bool make_confined_folder(const std::filesystem::path &folder, std::string_view name, std::string *error = nullptr);

// The temporary name the writers use for `leaf` in this process:
// "<leaf>.vx-<pid>-<n>.tmp". Exposed for tests and for the sweep below.
std::string temporary_name_for(std::string_view leaf, unsigned long pid, unsigned sequence);

// Whether `leaf` names a file the caller's module writes in the folder it sweeps.
using WrittenLeaf = std::function<bool(std::string_view leaf)>;

// Removes from `folder` the temporary files our writers left when their
// process was killed: regular files named as a writer names the temporary of
// a file the module writes there ("<leaf>.vx-<pid>-<n>.tmp", or the older
// "<leaf>.<pid>.tmp", "<leaf>.tmp.<pid>.<n>" and "<leaf>.tmp.<pid>"), with
// `leaf` exactly one that `written` accepts, of a process that is gone. A
// number at or above the system's pid_max was never a pid: that file stays,
// as does any other, whatever its name. Returns how many were removed; -1
// when memory ran out, said on standard error (what was removed stays
// removed). A folder that cannot be listed for any other reason holds nothing
// to remove.
int remove_stale_temporaries(const std::filesystem::path &folder, const WrittenLeaf &written);
// The same for a module that writes the files named `leaves` there.
int remove_stale_temporaries(const std::filesystem::path &folder, std::initializer_list<std::string_view> leaves);

}  // namespace psx
