// append.cpp: adding one record line at the end of the data file.
#include "platform/data_file.h"
#include "storage/storage.h"

namespace storage {

bool append_record(std::string_view line)
{
    return data_file::append(layout::file_name, line, book_head());
}

}  // namespace storage
