// data_file.h: every file system call made on the book, one function per
// use. One implementation file per platform.
//
// The functions know nothing of the book's format: they move the bytes the
// caller gives them. `path` names the data file; it may be a symlink, and
// every function then works on the file at its end. Each opens the file,
// does its work and closes it again; each reports failure by its result
// and leaves printing to the caller. Only a plain file is a book: anything
// else in its place (a FIFO, a device, a directory) is refused without
// waiting on it. Programs that share the file through these functions take
// turns: a read, a create, an append and a replace's check and rename each
// happen as one step for all of them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace data_file {

// The whole file's bytes. nullopt when it cannot be opened or read.
std::optional<std::string> read(std::string_view path);

// Creates the file anew holding exactly `bytes`: whatever it held is lost.
// False when it cannot be created or written.
bool create(std::string_view path, std::string_view bytes);

// Appends `record` at the end of the file, creating it when it is missing.
// Written before the record: `head` when the file is missing or empty, else
// a line feed when the file's last byte is not one, so that a record is
// never glued onto an unfinished line. On true the bytes are on disk. False
// when the file cannot be opened or written; the file then ends where it
// ended before (a write cut short by a full disk is taken back).
bool append(std::string_view path, std::string_view record, std::string_view head);

// Replaces the file's content with `bytes`, never leaving it half written:
// the bytes go to a new file of this process's own next to the real file
// (behind a symlink), which gets the real file's permission bits, is
// synced and then renamed over it. `as_loaded` is the content the caller
// read and made `bytes` from. False, and nothing written, when the real
// file cannot be found (a symlink that does not resolve), is not a plain
// file, may not be written by the user (a rename would replace it all the
// same), or no longer holds `as_loaded` (another program changed it). On
// true the new content is in place; on false the file is as it was and the
// new file is gone. Once the rename has happened the result is true.
bool replace(std::string_view path, std::string_view as_loaded, std::string_view bytes);

// Removes the new files replaces left behind when their program was killed
// in the middle (plain files of the new files' names only), but none that a
// replace in progress still holds. Called once at start.
void remove_stale_new_file(std::string_view path);

}  // namespace data_file
