// pause_posix.cpp: the pause as nanosleep, resumed after a signal.
#include "platform/pause.h"

#include <cerrno>
#include <ctime>

namespace platform {

void pause_for(std::chrono::milliseconds length)
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(length);
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(length - seconds);
    timespec left{static_cast<time_t>(seconds.count()), static_cast<long>(nanoseconds.count())};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace platform
