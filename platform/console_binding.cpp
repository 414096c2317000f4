// console_binding.cpp: binding the console, the same on every platform.
#include "platform/console_binding.h"

#include "platform/pause.h"

namespace platform {

void bind_console(console::Source& in, console::Sink& out)
{
    console::bind(in, out);
    console::set_pause([] { pause_for(console::dial_pause); });
}

void unbind_console(std::optional<console::ConvertingSink>& screen)
{
    console::unbind();
    console::set_pause({});
    if (screen) {
        screen->finish();
    }
}

}  // namespace platform
