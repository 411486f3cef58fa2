/*
 * Formats a byte count by integer arithmetic on its magnitude and puts the sign back at the end.
 * The first loop picks a unit by truncating division. The second rounds, and moves up one unit
 * when rounding reaches 1,000.
 */
#include "QuorbelLauncher/Core/ByteCount.h"

#include <array>

QString formatByteCount(int64_t bytes)
{
    const bool negative = bytes < 0;
    // The magnitude of INT64_MIN does not fit in int64_t; it does in uint64_t.
    const uint64_t magnitude = negative ? uint64_t(0) - uint64_t(bytes) : uint64_t(bytes);
    const QString sign = negative ? QStringLiteral("-") : QString();
    if (magnitude < 1000)
        return sign + QString::number(magnitude) + (magnitude == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));

    static constexpr std::array<const char *, 7> units{"bytes", "KB", "MB", "GB", "TB", "PB", "EB"};
    size_t unit = 1;
    uint64_t scale = 1000;
    // The bound on unit stops scale at 10^18 for EB, which still fits in uint64_t.
    while (unit + 1 < units.size() && magnitude / scale >= 1000) {
        scale *= 1000;
        ++unit;
    }
    for (;;) {
        const uint64_t whole = magnitude / scale;
        const int decimals = whole >= 100 ? 0 : whole >= 10 ? 1 : 2;
        const uint64_t factor = decimals == 2 ? 100 : decimals == 1 ? 10 : 1;
        // Integer arithmetic, so that 1,005 bytes rounds to 1.01 KB as written.
        const unsigned __int128 scaled = (static_cast<unsigned __int128>(magnitude) * factor + scale / 2) / scale;
        // 999,999 bytes rounds to 1000 KB here, so the loop runs again with MB and gives "1 MB".
        if (scaled >= 1000 * factor && unit + 1 < units.size()) {
            scale *= 1000;
            ++unit;
            continue;
        }
        QString text = QString::number(static_cast<uint64_t>(scaled / factor));
        // Padding keeps the leading zero: 1,050 bytes gives scaled 105 and remainder 5, which must
        // read "05" for 1.05 KB.
        QString fraction = QString::number(static_cast<uint64_t>(scaled % factor)).rightJustified(decimals, QLatin1Char('0'));
        while (fraction.endsWith(QLatin1Char('0')))
            fraction.chop(1);
        if (decimals > 0 && !fraction.isEmpty())
            text += QLatin1Char('.') + fraction;
        return sign + text + QLatin1Char(' ') + QLatin1String(units[unit]);
    }
}
