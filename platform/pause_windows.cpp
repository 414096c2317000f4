// pause_windows.cpp: the pause on a high-resolution waitable timer.
//
// Sleep and an ordinary timer wake on the system tick, 15.6 ms by default,
// which would put a dial's gaps up to that far off. Where the system has no
// high-resolution timer (before Windows 10 1803), the tick is raised to 1 ms
// for the length of the pause only.
#include "platform/pause.h"

#include <windows.h>

namespace platform {

namespace {

// CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, which not every SDK's headers name.
constexpr DWORD high_resolution_timer = 0x00000002;

constexpr long long ticks_per_millisecond = 10000;  // 100 ns each
constexpr UINT finest_tick_ms = 1;

void wait_on(HANDLE timer, std::chrono::milliseconds length)
{
    LARGE_INTEGER due{};
    due.QuadPart = -length.count() * ticks_per_millisecond;  // negative: relative to now
    if (SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) != 0) {
        WaitForSingleObject(timer, INFINITE);
    } else {
        Sleep(static_cast<DWORD>(length.count()));
    }
}

}  // namespace

void pause_for(std::chrono::milliseconds length)
{
    HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, high_resolution_timer, TIMER_ALL_ACCESS);
    if (timer != nullptr) {
        wait_on(timer, length);
        CloseHandle(timer);
        return;
    }
    timeBeginPeriod(finest_tick_ms);
    timer = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    if (timer != nullptr) {
        wait_on(timer, length);
        CloseHandle(timer);
    } else {
        Sleep(static_cast<DWORD>(length.count()));
    }
    timeEndPeriod(finest_tick_ms);
}

}  // namespace platform
