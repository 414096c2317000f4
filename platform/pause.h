// pause.h: a blocking pause, as exact as the platform's timers allow.
//
// pause_for returns once `length` has passed; a signal that interrupts the
// wait does not shorten it. It cannot fail.
#pragma once

#include <chrono>

namespace platform {

void pause_for(std::chrono::milliseconds length);

}  // namespace platform
