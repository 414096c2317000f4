// write_errors_posix.cpp: the two signals a failed write would raise.
#include "platform/write_errors.h"

#include <signal.h>

namespace platform {

void report_write_errors()
{
    ::signal(SIGPIPE, SIG_IGN);  // a reader that went away
    ::signal(SIGXFSZ, SIG_IGN);  // the file size limit
}

}  // namespace platform
