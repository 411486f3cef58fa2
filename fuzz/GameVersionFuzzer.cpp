// Version texts come from the server and from the installed game's Info.plist.
// The input holds two texts split at the first NUL byte, read as UTF-8, and
// then the whole input once more as raw UTF-16 (lone surrogates included).
#include "FuzzSupport.h"

#include "QuorbelLauncher/Core/GameVersion.h"

#include <QString>
#include <QStringList>

#include <cstring>

namespace {

void check(const QString &text)
{
    const auto version = GameVersion::parse(text);
    if (!version)
        return;
    FUZZ_REQUIRE(version->raw() == text);
    FUZZ_REQUIRE(!version->components().empty() && version->components().size() <= 4);
    QStringList pieces;
    for (const int64_t component : version->components()) {
        FUZZ_REQUIRE(component >= 0);
        pieces.append(QString::number(component));
    }
    // The plain spelling of the same numbers is the same version.
    const auto plain = GameVersion::parse(pieces.join(QLatin1Char('.')));
    FUZZ_REQUIRE(plain && *plain == *version && *version == *plain);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = Fuzz::bytes(data, size);
    const qsizetype split = input.indexOf('\0');
    const QString first = QString::fromUtf8(split < 0 ? input : input.left(split));
    const QString second = split < 0 ? QString() : QString::fromUtf8(input.mid(split + 1));
    check(first);
    check(second);
    const auto a = GameVersion::parse(first);
    const auto b = GameVersion::parse(second);
    if (a && b)
        FUZZ_REQUIRE((*a == *b) == (*b == *a));
    // Copied: the input need not be aligned for 16-bit units.
    QString units(qsizetype(size / 2), Qt::Uninitialized);
    std::memcpy(units.data(), data, size / 2 * 2);
    check(units);
    return 0;
}
