// pause.h: a blocking pause, as exact as the platform's timers allow.
//
// pause_for returns once `length` has passed, a signal notwithstanding. It
// cannot fail.
#pragma once

#include <chrono>

namespace platform {

void pause_for(std::chrono::milliseconds length);

}  // namespace platform
