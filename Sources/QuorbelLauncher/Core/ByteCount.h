#pragma once

#include <QString>

#include <cstdint>

// A short size for people, in decimal units (1 KB = 1,000 bytes): "0 bytes",
// "1 byte", "999 bytes", "1 KB", "1.23 KB", "500 MB", "1.2 GB", "2 GB". At most
// three significant digits, rounded half away from zero, trailing zeros of the
// fraction dropped; units bytes, KB, MB, GB, TB, PB, EB. Negative counts keep
// their sign.
QString formatByteCount(int64_t bytes);
