// renaming.h: whether this system renames a new file over a book that is
// held open, as a replace asks it to. The Windows build never does: there
// every replace is written in place, and one that would move the bytes past
// the table fails.
#pragma once

namespace support {

// Asked once, of the calls a replace makes, on a scratch book of its own.
bool renames_over_an_open_book();

}  // namespace support
