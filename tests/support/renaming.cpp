// renaming.cpp: a new file renamed over an open scratch book, once.
#include "tests/support/renaming.h"

#include <memory>
#include <string>

#include "platform/file_system.h"
#include "tests/support/temp_dir.h"

namespace support {

namespace {

// Tries the replace out in a scratch directory: it creates a book, keeps its handle open, creates
// a second file beside it and renames that over the first, giving true only when every call
// succeeds.
bool ask()
{
    using file_system::Result;
    const TempDir dir("phonebook-rename");
    const std::string book = (dir.path() / "a.txt").string();
    const std::string next = "a.txt.new";
    file_system::Handle open_book;
    file_system::Handle new_file;
    if (file_system::open(book, file_system::Open::create, open_book) != Result::done) {
        return false;
    }
    const std::unique_ptr<file_system::Directory> at = file_system::directory_of(book, open_book);
    return at && at->create(next, new_file) == Result::done && at->rename_over(next, new_file) == Result::done;
}

}  // namespace

bool renames_over_an_open_book()
{
    // Initialised by the first call, even with several threads; later calls reuse that answer.
    static const bool renames = ask();
    return renames;
}

}  // namespace support
