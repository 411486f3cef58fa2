#include "BuildConfig.h"
#include "Platform/Bundle/MainBundle.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/PropertyList/PropertyList.h"
#include "QuorbelLauncher/Core/LauncherConfig.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// A real defaults.ini under the test's XDG_CONFIG_HOME and a real Info.plist
// in a resource directory of the test's own.
class Settings : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_resources.isValid());
        QFile::remove(LauncherConfig::userDefaults().filePath());
        MainBundle::setResourceDirectoryForTesting(m_resources.path());
    }
    void TearDown() override
    {
        MainBundle::setResourceDirectoryForTesting(QString());
        QFile::remove(LauncherConfig::userDefaults().filePath());
    }

    void writeInfo(const QVariantMap &info, PropertyList::Format format = PropertyList::Format::xml)
    {
        QFile file(m_resources.filePath(QStringLiteral("Info.plist")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(PropertyList::serialize(info, format).value());
    }
    void writeDefaultsFile(const QByteArray &text)
    {
        QDir().mkpath(QFileInfo(LauncherConfig::userDefaults().filePath()).path());
        QFile file(LauncherConfig::userDefaults().filePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }

    QTemporaryDir m_resources;
};

TEST_F(Settings, DefaultsLiveInTheXdgConfigFolderUnderGeneral)
{
    EXPECT_EQ(LauncherConfig::userDefaults().filePath(), QString::fromLocal8Bit(std::getenv("XDG_CONFIG_HOME")) + QLatin1Char('/')
                                                             + QLatin1String(Build::launcherBundleIdentifier)
                                                             + QStringLiteral("/defaults.ini"));
    EXPECT_EQ(LauncherConfig::userDefaults().stringForKey(QStringLiteral("VersionURL")), std::nullopt);
    LauncherConfig::userDefaults().setString(QStringLiteral("VersionURL"), QStringLiteral("http://127.0.0.1:9/v?a=1,b=2"));
    QFile file(LauncherConfig::userDefaults().filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    EXPECT_TRUE(written.startsWith("[General]\n")) << written.constData();
    EXPECT_EQ(LauncherConfig::userDefaults().stringForKey(QStringLiteral("VersionURL")),
              QStringLiteral("http://127.0.0.1:9/v?a=1,b=2"));
    LauncherConfig::userDefaults().removeKey(QStringLiteral("VersionURL"));
    EXPECT_EQ(LauncherConfig::userDefaults().stringForKey(QStringLiteral("VersionURL")), std::nullopt);
}

TEST_F(Settings, HandWrittenDefaultsAreReadFreshEachTime)
{
    writeDefaultsFile("[General]\nVersionURL=http://a.example/v\nDownloadURLTemplate=\n");
    EXPECT_EQ(LauncherConfig::userDefaults().stringForKey(QStringLiteral("VersionURL")), QStringLiteral("http://a.example/v"));
    EXPECT_EQ(LauncherConfig::userDefaults().stringForKey(QStringLiteral("DownloadURLTemplate")), QString());
    writeDefaultsFile("[General]\nVersionURL=\"http://b.example/version, quoted\"\nOther=x\n");
    EXPECT_EQ(LauncherConfig::userDefaults().stringForKey(QStringLiteral("VersionURL")),
              QStringLiteral("http://b.example/version, quoted"));
    EXPECT_EQ(LauncherConfig::userDefaults().stringForKey(QStringLiteral("DownloadURLTemplate")), std::nullopt);
}

TEST_F(Settings, BundleValuesOfAnotherKindCountAsAbsent)
{
    writeInfo({{QStringLiteral("QBVersionURL"), qlonglong(5)}, {QStringLiteral("Text"), QStringLiteral("t")}},
              PropertyList::Format::binary);
    EXPECT_EQ(LauncherConfig::mainBundle().objectForInfoDictionaryKey(QStringLiteral("QBVersionURL")), QVariant(qlonglong(5)));
    EXPECT_EQ(LauncherConfig::mainBundle().stringForInfoDictionaryKey(QStringLiteral("QBVersionURL")), std::nullopt);
    EXPECT_EQ(LauncherConfig::mainBundle().stringForInfoDictionaryKey(QStringLiteral("Text")), QStringLiteral("t"));
    EXPECT_EQ(LauncherConfig::mainBundle().objectForInfoDictionaryKey(QStringLiteral("Missing")), std::nullopt);
}

TEST(MainBundle, TheRealResourceDirectoryMirrorsTheInstalledTree)
{
    // Test executables live in <build>/tests, so their resource directory is
    // the build tree's share/quorbel-launcher with the generated Info.plist.
    const QString expected = QDir::cleanPath(TestSupport::binaryDir()) + QStringLiteral("/share/quorbel-launcher");
    EXPECT_EQ(LauncherConfig::mainBundle().resourceDirectory(), expected);
    EXPECT_EQ(LauncherConfig::mainBundle().stringForInfoDictionaryKey(QStringLiteral("CFBundleIdentifier")),
              QString::fromUtf8(Build::launcherBundleIdentifier));
}

struct SourceCase {
    const char *name;
    std::optional<const char *> defaults; // user-defaults value, or unset
    std::optional<QVariant> plist;        // Info.plist value, or unset
    std::optional<const char *> versionURL;
    std::optional<const char *> downloadTemplate;
    friend void PrintTo(const SourceCase &c, std::ostream *out) { *out << c.name; }
};

class SettingPrecedence : public Settings, public ::testing::WithParamInterface<SourceCase>
{};

// The same sources drive both settings: versionURL falls back to the build's
// default, the template has no fallback and needs "{version}".
TEST_P(SettingPrecedence, UserFirstThenBundleThenFallback)
{
    const SourceCase &c = GetParam();
    QVariantMap info;
    if (c.plist) {
        info.insert(QStringLiteral("QBVersionURL"), *c.plist);
        info.insert(QStringLiteral("QBDownloadURLTemplate"), *c.plist);
    }
    writeInfo(info);
    if (c.defaults) {
        LauncherConfig::userDefaults().setString(QStringLiteral("VersionURL"), QString::fromUtf8(*c.defaults));
        LauncherConfig::userDefaults().setString(QStringLiteral("DownloadURLTemplate"), QString::fromUtf8(*c.defaults));
    }
    EXPECT_EQ(LauncherConfig::versionURL(), QString::fromUtf8(c.versionURL.value_or(Build::defaultVersionURL)));
    if (c.downloadTemplate)
        EXPECT_EQ(LauncherConfig::downloadURLTemplate(), QString::fromUtf8(*c.downloadTemplate));
    else
        EXPECT_EQ(LauncherConfig::downloadURLTemplate(), std::nullopt);
}

const QVariant kPlistURL(QStringLiteral("http://plist.example/{version}.zip"));

INSTANTIATE_TEST_SUITE_P(
    Sources, SettingPrecedence,
    ::testing::Values(
        SourceCase{"NeitherSource", {}, {}, {}, {}},
        SourceCase{"BundleOnly", {}, kPlistURL, "http://plist.example/{version}.zip", "http://plist.example/{version}.zip"},
        SourceCase{"UserWins", "http://user.example/{version}", kPlistURL, "http://user.example/{version}",
                   "http://user.example/{version}"},
        // An empty user value is no value, and does not fall through.
        SourceCase{"EmptyUserValueBlocksTheBundle", "", kPlistURL, {}, {}},
        SourceCase{"EmptyBundleValue", {}, QVariant(QString()), {}, {}},
        SourceCase{"BundleNumber", {}, QVariant(qlonglong(12)), {}, {}}, SourceCase{"BundleBoolean", {}, QVariant(true), {}, {}},
        SourceCase{"BundleArray", {}, QVariant(QVariantList{kPlistURL}), {}, {}},
        // Kept exactly as stored; the template test is case-sensitive.
        SourceCase{"NotTrimmed", " http://x/{version} ", {}, " http://x/{version} ", " http://x/{version} "},
        SourceCase{"PlaceholderInCapitals", "http://x/{VERSION}.zip", {}, "http://x/{VERSION}.zip", {}},
        SourceCase{"NoPlaceholder", "http://x/game.zip", {}, "http://x/game.zip", {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Settings, InstallDirectoryComesOnlyFromTheUserDefaults)
{
    const QString fallback = QString::fromLocal8Bit(std::getenv("XDG_DATA_HOME")) + QLatin1Char('/')
                             + QLatin1String(Build::launcherBundleIdentifier);
    const QString home = QString::fromLocal8Bit(std::getenv("HOME"));
    const QString cwd = QDir::currentPath();
    writeInfo({{QStringLiteral("InstallDirectory"), QStringLiteral("/from/the/plist")}});
    const struct {
        std::optional<const char *> stored;
        QString expected;
    } cases[] = {
        {{}, fallback},
        {"", fallback},
        {"~/Games/Quorbel", home + QStringLiteral("/Games/Quorbel")},
        {"~", home},
        {"/opt/games//quorbel/", QStringLiteral("/opt/games/quorbel")},
        {"games/quorbel", cwd + QStringLiteral("/games/quorbel")},
        {"   ", cwd + QStringLiteral("/   ")},
        {"/a/~/b", QStringLiteral("/a/~/b")},
    };
    for (const auto &c : cases) {
        if (c.stored)
            LauncherConfig::userDefaults().setString(QStringLiteral("InstallDirectory"), QString::fromUtf8(*c.stored));
        else
            LauncherConfig::userDefaults().removeKey(QStringLiteral("InstallDirectory"));
        EXPECT_EQ(LauncherConfig::installDirectory(), c.expected) << c.stored.value_or("(unset)");
    }
}

// ---- The settings file read as a person writes it.

struct FileCase {
    const char *name;
    QByteArray file;
    std::optional<const char *> versionURL; // absent: the build's default
    friend void PrintTo(const FileCase &c, std::ostream *out) { *out << c.name; }
};

class SettingsFile : public Settings, public ::testing::WithParamInterface<FileCase>
{};

TEST_P(SettingsFile, VersionURLIsReadAsWritten)
{
    const FileCase &c = GetParam();
    writeInfo({});
    writeDefaultsFile(c.file);
    EXPECT_EQ(LauncherConfig::versionURL(), QString::fromUtf8(c.versionURL.value_or(Build::defaultVersionURL)));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SettingsFile,
    ::testing::Values(
        // The text after the first "=", whatever it holds.
        FileCase{"CommaInTheQuery", "[General]\nVersionURL=http://h/v?a=1,2\n", "http://h/v?a=1,2"},
        FileCase{"Semicolon", "[General]\nVersionURL=http://h/a;b\n", "http://h/a;b"},
        FileCase{"HashAndEquals", "[General]\nVersionURL=http://h/v?a=1&b=2#top\n", "http://h/v?a=1&b=2#top"},
        FileCase{"BackslashAndQuoteInside", "[General]\nVersionURL=http://h/a\\b\"c\n", "http://h/a\\b\"c"},
        FileCase{"UnbalancedQuote", "[General]\nVersionURL=\"http://h/v\n", "\"http://h/v"},
        FileCase{"TwoQuotedParts", "[General]\nVersionURL=\"http://h/a\", \"b\"\n", "\"http://h/a\", \"b\""},
        FileCase{"NonAscii", "[General]\nVersionURL=http://h/\xc3\xbc\n", "http://h/\xc3\xbc"},
        FileCase{"LeadingAtSign", "[General]\nVersionURL=@http://h/v\n", "@http://h/v"},
        // Layout: blanks, line ends, byte-order mark, sections, comments, repeats.
        FileCase{"BlanksAroundKeyAndValue", "[General]\n  VersionURL \t=  http://h/v \t\n", "http://h/v"},
        FileCase{"CrLf", "[General]\r\nVersionURL=http://h/v\r\nOther=x\r\n", "http://h/v"},
        FileCase{"CrOnly", "[General]\rVersionURL=http://h/v\r", "http://h/v"},
        FileCase{"NoFinalLineEnd", "[General]\nVersionURL=http://h/v", "http://h/v"},
        FileCase{"ByteOrderMark", "\xef\xbb\xbf[General]\nVersionURL=http://h/v\n", "http://h/v"},
        FileCase{"AboveAnySection", "VersionURL=http://h/v\n[Other]\nX=1\n", "http://h/v"},
        FileCase{"GeneralInOtherLetterCase", "[general]\nVersionURL=http://h/v\n", "http://h/v"},
        FileCase{"OtherSectionIgnored", "[General]\nVersionURL=http://a\n[Other]\nVersionURL=http://b\n", "http://a"},
        FileCase{"OnlyInOtherSection", "[Other]\nVersionURL=http://b\n", {}},
        FileCase{"LastOneCounts", "[General]\nVersionURL=http://a\nVersionURL=http://b\n", "http://b"},
        FileCase{"LastOneCountsAcrossSections", "[General]\nVersionURL=http://a\n[X]\n[General]\nVersionURL=http://c\n",
                 "http://c"},
        FileCase{"CommentLines", "; VersionURL=http://a\n  # VersionURL=http://b\n[General]\n;x\nVersionURL=http://c\n#\n",
                 "http://c"},
        FileCase{"OnlyCommentedOut", "[General]\n;VersionURL=http://a\n#VersionURL=http://b\n", {}},
        FileCase{"KeyLetterCaseMatters", "[General]\nversionurl=http://a\n", {}},
        FileCase{"LineWithoutEquals", "[General]\nVersionURL\n", {}}, FileCase{"EmptyValue", "[General]\nVersionURL=\n", {}},
        FileCase{"BlankValue", "[General]\nVersionURL=   \n", {}},
        // Values as QSettings writes them.
        FileCase{"QuotedWithComma", "[General]\nVersionURL=\"http://h/v?a=1,2\"\n", "http://h/v?a=1,2"},
        FileCase{"QuotedKeepsBlanks", "[General]\nVersionURL=\" http://h/v \"\n", " http://h/v "},
        FileCase{"QuotedEscapes", "[General]\nVersionURL=\"a,\\\"b\\\"\\\\c\\td\\x41\\101\"\n", "a,\"b\"\\c\tdAA"},
        FileCase{"QuotedEmpty", "[General]\nVersionURL=\"\"\n", {}},
        FileCase{"DoubledAtSign", "[General]\nVersionURL=@@http://h/v\n", "@http://h/v"},
        FileCase{"StringForm", "[General]\nVersionURL=@String(http://h/v)\n", "http://h/v"},
        FileCase{"ByteArrayIsNoText", "[General]\nVersionURL=@ByteArray(http://h/v)\n", {}},
        FileCase{"VariantIsNoText", "[General]\nVersionURL=\"@Variant(\\0\\0\\0\\x7f)\"\n", {}},
        FileCase{"InvalidIsNoText", "[General]\nVersionURL=@Invalid()\n", {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Settings, InstallFolderAndTemplateAreReadAsWritten)
{
    writeInfo({});
    writeDefaultsFile("[General]\nInstallDirectory=/games/a,b;c\nDownloadURLTemplate=http://h/{version}.zip?x=1,2\n");
    EXPECT_EQ(LauncherConfig::installDirectory(), QStringLiteral("/games/a,b;c"));
    EXPECT_EQ(LauncherConfig::downloadURLTemplate(), QStringLiteral("http://h/{version}.zip?x=1,2"));
}

// Texts that need care in an INI file, stored and read back.
const QStringList kAwkwardValues = {
    QStringLiteral("http://h/v?a=1,2;b=3#c"),
    QStringLiteral(" blanks around\t"),
    QStringLiteral("say \"hi\""),
    QStringLiteral("back\\slash"),
    QStringLiteral("@at"),
    QStringLiteral("@ByteArray(x)"),
    QStringLiteral("line\nbreak\r"),
    QString(QChar(1)) + QStringLiteral("a1"),
    QStringLiteral("\"quoted\""),
    QStringLiteral("gr\u00fc\u00dfe \U0001F600"),
};

TEST_F(Settings, StoredValuesReadBackExactlyAndKeepTheRestOfTheFile)
{
    writeDefaultsFile("; the launcher's settings\n[General]\nOther=kept\n\n[Elsewhere]\nVersionURL=not this one\n");
    for (const QString &value : kAwkwardValues) {
        LauncherConfig::userDefaults().setString(QStringLiteral("VersionURL"), value);
        EXPECT_EQ(LauncherConfig::userDefaults().stringForKey(QStringLiteral("VersionURL")), value);
    }
    EXPECT_EQ(LauncherConfig::userDefaults().stringForKey(QStringLiteral("Other")), QStringLiteral("kept"));
    LauncherConfig::userDefaults().removeKey(QStringLiteral("VersionURL"));
    EXPECT_EQ(LauncherConfig::userDefaults().stringForKey(QStringLiteral("VersionURL")), std::nullopt);
    QFile file(LauncherConfig::userDefaults().filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "; the launcher's settings\n[General]\nOther=kept\n\n[Elsewhere]\nVersionURL=not this one\n");
}

TEST_F(Settings, ValuesWrittenByQSettingsReadAsQSettingsReadsThem)
{
    // QSettings quotes a value with ",", ";", "=" or blanks at its ends and
    // escapes inside the quotes; plain values it writes as they are.
    const QStringList values = {
        QStringLiteral("http://h/v?a=1,2;b"), QStringLiteral(" blanks "), QStringLiteral("a,\"b\""),
        QStringLiteral("a,back\\slash"),      QStringLiteral("@at"),      QStringLiteral("/games/quorbel"),
        QStringLiteral("gr\u00fc\u00dfe"),
    };
    for (const QString &value : values) {
        QFile::remove(LauncherConfig::userDefaults().filePath());
        {
            QSettings settings(LauncherConfig::userDefaults().filePath(), QSettings::IniFormat);
            settings.setValue(QStringLiteral("VersionURL"), value);
            settings.setValue(QStringLiteral("Bytes"), QByteArray("raw"));
        }
        EXPECT_EQ(LauncherConfig::userDefaults().stringForKey(QStringLiteral("VersionURL")), value);
        EXPECT_EQ(LauncherConfig::userDefaults().stringForKey(QStringLiteral("Bytes")), std::nullopt);
    }
}

} // namespace
