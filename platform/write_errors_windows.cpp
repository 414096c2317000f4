// write_errors_windows.cpp: nothing to do; a write to a closed pipe or a
// full disk already fails by its result on Windows.
#include "platform/write_errors.h"

namespace platform {

void report_write_errors() {}

}  // namespace platform
