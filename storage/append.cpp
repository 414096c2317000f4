// append.cpp: adding one record line at the end of the data file.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "platform/posix_io.h"
#include "storage.h"

bool append_record(std::string_view line)
{
    posix_io::UniqueFd fd =
        posix_io::open_file(layout::file_name, O_RDWR | O_APPEND | O_CREAT);
    if (!fd.valid()) {
        return false;
    }
    std::string bytes;
    const off_t size = ::lseek(fd.get(), 0, SEEK_END);
    if (size > 0) {
        char last = '\n';
        if (::pread(fd.get(), &last, 1, size - 1) == 1 && last != '\n') {
            bytes += '\n';  // never glue a record onto an unfinished line
        }
    }
    bytes += line;
    const bool written = posix_io::write_all(fd.get(), bytes);
    return fd.close() && written;
}
