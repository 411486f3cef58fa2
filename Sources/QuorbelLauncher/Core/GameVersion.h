#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

// One to four non-negative integers written with dots. The launcher only asks
// sameness: equal when the lists match after padding the shorter with zeros.
class GameVersion
{
public:
    // Nothing when the text is not a valid version. The text is not trimmed.
    static std::optional<GameVersion> parse(const QString &text);

    const std::vector<int64_t> &components() const { return m_components; }
    // The text the version was made from, exactly as passed in.
    const QString &raw() const { return m_raw; }

    bool operator==(const GameVersion &other) const;
    // Order, component by component after the same padding: the maker's tool
    // asks it, to warn of a roll-back; the launcher follows the server either way.
    bool isOlderThan(const GameVersion &other) const;

private:
    GameVersion(std::vector<int64_t> components, QString raw);
    static std::pair<std::vector<int64_t>, std::vector<int64_t>> padded(const GameVersion &a, const GameVersion &b);

    std::vector<int64_t> m_components;
    QString m_raw;
};
