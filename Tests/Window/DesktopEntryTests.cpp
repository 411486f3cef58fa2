// `cmake --install` of this build into a throw-away prefix: the desktop entry
// and its icon land where desktops look for them, next to the launcher and
// its resources.
#include "Support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

int runTool(const QString &program, const QStringList &arguments, QByteArray *errors = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    if (errors)
        *errors = process.readAllStandardError();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

} // namespace

TEST(DesktopEntry, InstallAddsEntryIconAndAWorkingLauncher)
{
    QTemporaryDir prefix;
    ASSERT_TRUE(prefix.isValid());
    QByteArray errors;
    ASSERT_EQ(runTool(QStringLiteral(QB_CMAKE_COMMAND),
                      {QStringLiteral("--install"), TestSupport::binaryDir(), QStringLiteral("--prefix"), prefix.path()},
                      &errors),
              0)
        << errors.toStdString();

    const QString entryPath = prefix.path() + QStringLiteral("/share/applications/quorbel-launcher.desktop");
    ASSERT_TRUE(QFile::exists(entryPath));
    QSettings entry(entryPath, QSettings::IniFormat);
    entry.beginGroup(QStringLiteral("Desktop Entry"));
    EXPECT_EQ(entry.value(QStringLiteral("Type")).toString(), QStringLiteral("Application"));
    EXPECT_EQ(entry.value(QStringLiteral("Name")).toString(), QStringLiteral("Quorbel! Launcher"));
    EXPECT_EQ(entry.value(QStringLiteral("Exec")).toString(), QStringLiteral("quorbel-launcher"));
    const QString icon = entry.value(QStringLiteral("Icon")).toString();
    EXPECT_EQ(icon, QStringLiteral("quorbel-launcher"));
    // The executable the entry names is installed in the prefix's games (on
    // the PATH of every user on Debian), the maker's tool in its bin.
    EXPECT_TRUE(QFileInfo(prefix.path() + QStringLiteral("/games/quorbel-launcher")).isExecutable());
    EXPECT_TRUE(QFileInfo(prefix.path() + QStringLiteral("/bin/quorbel-sign")).isExecutable());

    // The icon theme looks the name up as <size>x<size>/apps/<name>.png.
    const QString iconPath = prefix.path() + QStringLiteral("/share/icons/hicolor/256x256/apps/") + icon + QStringLiteral(".png");
    const QImage image(iconPath);
    ASSERT_FALSE(image.isNull()) << iconPath.toStdString();
    EXPECT_EQ(image.size(), QSize(256, 256));

    // Beside it, the resources it finds relative to its own executable.
    for (const char *file : {"Info.plist", "Images/bg.png", "Images/hero.png", "Images/logo.png", "Translations/quorbel_de.qm",
                             "Translations/quorbel_ja.qm"})
        EXPECT_TRUE(QFile::exists(prefix.path() + QStringLiteral("/share/quorbel-launcher/") + QLatin1String(file))) << file;

    // The menu's words in the player's language, from the translation files;
    // the program's name stays a name.
    QFile text(entryPath);
    ASSERT_TRUE(text.open(QIODevice::ReadOnly));
    const QString lines = QString::fromUtf8(text.readAll());
    EXPECT_TRUE(lines.contains(QStringLiteral("\nComment=Keeps Quorbel! up to date and starts it\n")));
    EXPECT_TRUE(lines.contains(QStringLiteral("\nComment[de]=Hält Quorbel! aktuell und startet es\n"))) << lines.toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("\nGenericName[ja]=")));
    EXPECT_FALSE(lines.contains(QStringLiteral("Name[de]=Quorbel"))) << lines.toStdString();
    QFile metainfo(prefix.path() + QStringLiteral("/share/metainfo/com.quorbel.launcher.metainfo.xml"));
    ASSERT_TRUE(metainfo.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(metainfo.readAll()).contains(QStringLiteral("<summary xml:lang=\"pt_BR\">")));
}
