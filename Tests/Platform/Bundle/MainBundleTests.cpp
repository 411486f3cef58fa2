#include "Platform/Bundle/MainBundle.h"
#include "Support/TestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

// The resource folder is the caller's: the same executable finds another
// program's resources under share/<its folder>, never a name of its own.
TEST(MainBundle, TheResourceFolderIsTheCallersUnderShare)
{
    // Test executables live in <build>/tests, so share/ is the build tree's.
    const QString share = QDir::cleanPath(TestSupport::binaryDir()) + QStringLiteral("/share/");
    const MainBundle other(QStringLiteral("qb-no-such-program"));
    EXPECT_EQ(other.resourceDirectory(), share + QStringLiteral("qb-no-such-program"));
    EXPECT_EQ(other.infoPlistPath(), share + QStringLiteral("qb-no-such-program/Info.plist"));
    // Nothing is there, so it has no Info.plist values.
    EXPECT_EQ(other.objectForInfoDictionaryKey(QStringLiteral("CFBundleIdentifier")), std::nullopt);
}

} // namespace
