#include "QuorbelLauncher/Core/GameVersion.h"

#include <QStringList>

#include <limits>

namespace {

// A piece is an optional sign and one or more ASCII digits whose value fits in
// a signed 64-bit integer. Returns nothing for anything else.
std::optional<int64_t> parsePiece(QStringView piece)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < piece.size() && (piece[i] == u'+' || piece[i] == u'-')) {
        negative = piece[i] == u'-';
        ++i;
    }
    if (i == piece.size())
        return std::nullopt;
    // Accumulate towards the negative side, which holds one more value, so
    // that the 64-bit range is checked exactly for both signs.
    int64_t value = 0;
    constexpr int64_t minimum = std::numeric_limits<int64_t>::min();
    for (; i < piece.size(); ++i) {
        const char16_t c = piece[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c - u'0';
        if (value < (minimum + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    if (value == minimum)
        return std::nullopt;
    return -value;
}

} // namespace

GameVersion::GameVersion(std::vector<int64_t> components, QString raw)
    : m_components(std::move(components)), m_raw(std::move(raw))
{}

std::optional<GameVersion> GameVersion::parse(const QString &text)
{
    const QList<QStringView> pieces = QStringView(text).split(u'.');
    if (pieces.size() > 4)
        return std::nullopt;
    std::vector<int64_t> components;
    components.reserve(size_t(pieces.size()));
    for (QStringView piece : pieces) {
        const std::optional<int64_t> value = parsePiece(piece);
        if (!value || *value < 0)
            return std::nullopt;
        components.push_back(*value);
    }
    return GameVersion(std::move(components), text);
}

std::pair<std::vector<int64_t>, std::vector<int64_t>> GameVersion::padded(const GameVersion &a, const GameVersion &b)
{
    const size_t n = std::max(a.m_components.size(), b.m_components.size());
    std::vector<int64_t> left = a.m_components, right = b.m_components;
    left.resize(n, 0);
    right.resize(n, 0);
    return {std::move(left), std::move(right)};
}

bool GameVersion::operator==(const GameVersion &other) const
{
    const auto [left, right] = padded(*this, other);
    return left == right;
}

bool GameVersion::isOlderThan(const GameVersion &other) const
{
    const auto [left, right] = padded(*this, other);
    return left < right;
}
