// console_binding.h: what every platform's StandardStreams does to the
// console, written once (platform/ only).
#pragma once

#include <optional>

#include "console/charset.h"
#include "console/console.h"

namespace platform {

// Binds the console to `in` and `out`, with the real dial pause.
void bind_console(console::Source& in, console::Sink& out);
// Undoes bind_console: flushes and unbinds, takes the pause back and ends
// a bridged screen (`screen`, when there is one).
void unbind_console(std::optional<console::ConvertingSink>& screen);

}  // namespace platform
