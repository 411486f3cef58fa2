/*
 * Opens two stores under different domains and checks that each maps to its own defaults.ini below
 * XDG_CONFIG_HOME, and that writing or removing a key in one leaves the other alone.
 */
#include "Platform/Defaults/UserDefaults.h"

#include <QString>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Two programs on one account: each store lives under the domain its caller
// names, and neither sees the other's keys.
TEST(UserDefaults, EachDomainIsAStoreOfItsOwn)
{
    const UserDefaults first(QStringLiteral("org.example.first"));
    const UserDefaults second(QStringLiteral("org.example.second"));
    // The variable must be set before this runs: an unset one gives an empty string, and the
    // expected paths would start at the root.
    const QString config = QString::fromLocal8Bit(std::getenv("XDG_CONFIG_HOME"));
    EXPECT_EQ(first.filePath(), config + QStringLiteral("/org.example.first/defaults.ini"));
    EXPECT_EQ(second.filePath(), config + QStringLiteral("/org.example.second/defaults.ini"));

    first.setString(QStringLiteral("Key"), QStringLiteral("first's"));
    EXPECT_EQ(first.stringForKey(QStringLiteral("Key")), QStringLiteral("first's"));
    EXPECT_EQ(second.stringForKey(QStringLiteral("Key")), std::nullopt);
    second.setString(QStringLiteral("Key"), QStringLiteral("second's"));
    // Both stores hold the same key by now, so this removal would expose shared storage.
    first.removeKey(QStringLiteral("Key"));
    EXPECT_EQ(first.stringForKey(QStringLiteral("Key")), std::nullopt);
    EXPECT_EQ(second.stringForKey(QStringLiteral("Key")), QStringLiteral("second's"));
}

} // namespace
