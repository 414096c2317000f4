// append.cpp: adding one record line at the end of the data file.
#include <string>

#include "platform/data_file.h"
#include "storage/storage.h"

namespace storage {

bool append_record(std::string_view line)
{
    std::string head;
    add_book_head(head);
    return data_file::append(layout::file_name, line, head);
}

}  // namespace storage
