// append.cpp: adding one record line at the end of the data file.
#include <string>

#include "storage/data_file.h"
#include "storage/book_file.h"
#include "storage/storage.h"

namespace storage {

Appended append_record(std::string_view line, std::string_view phone)
{
    std::optional<data_file::File> file = data_file::open(layout::file_name, data_file::Access::create);
    Book now;
    // The book as it stands under the lock, not as this step loaded it:
    // another program may have added meanwhile, or the load failed.
    if (!file || !read_head(*file, now) || !now.whole() || now.count >= static_cast<int>(layout::max_records)) {
        return Appended::failed;
    }
    if (!phone.empty() && holds_phone(now, phone)) {
        return Appended::duplicate;
    }
    // The whole book is its head here: its last byte is the head's.
    std::string bytes;
    if (now.head.empty()) {
        add_book_head(bytes, false);
    } else if (now.head.back() != '\n') {
        bytes += line_end(now.crlf());  // never glued onto an unfinished line
    }
    std::string record(line);
    end_line(record, now.crlf());
    bytes += record;
    return file->append(bytes) ? Appended::done : Appended::failed;
}

}  // namespace storage
