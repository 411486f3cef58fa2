/*
 * Makes signed test games and archives on disk, and reads folders back as values that can be
 * compared. A test usually lays out a bundle with makeBundle, signs it, packs it, and compares
 * tree snapshots taken before and after an install. External programs run through runProgram,
 * whose failure sign, zipEntries and python turn into a std::runtime_error, so a fixture that
 * could not be made stops the test. Signing comes after the last change to a bundle's contents,
 * because the seal covers them.
 */
#include "InstallFixtures.h"

#include "BuildConfig.h"
#include "Platform/Archive/ZipWriter.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace InstallFixtures {

void writeFile(const QString &path, const QByteArray &bytes, bool executable)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write " + path.toStdString());
    file.write(bytes);
    // Closing writes out what QFile still buffers. The chmod after it sets the exact mode whatever
    // the umask is, and also resets the mode of a file that existed before.
    file.close();
    ::chmod(QFile::encodeName(path).constData(), executable ? 0755 : 0644);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A file that is missing or unreadable gives the same empty array as an empty file, so a
    // caller that must tell them apart has to check for existence itself.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QByteArray infoPlist(const QMap<QString, QString> &strings)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                     "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                     "<plist version=\"1.0\">\n<dict>\n";
    // QMap iterates in key order, so equal maps give equal bytes. Escaping keeps the XML well
    // formed: a value `a<b` is written as `a&lt;b`.
    for (auto it = strings.cbegin(); it != strings.cend(); ++it)
        xml += "\t<key>" + it.key().toHtmlEscaped().toUtf8() + "</key>\n\t<string>" + it.value().toHtmlEscaped().toUtf8()
               + "</string>\n";
    xml += "</dict>\n</plist>\n";
    return xml;
}

void makeBundle(const QString &bundlePath, const BundleSpec &spec)
{
    QMap<QString, QString> strings;
    strings.insert(QStringLiteral("CFBundleIdentifier"),
                   spec.identifier.value_or(QString::fromUtf8(Build::gameBundleIdentifier)));
    // An unset identifier means the game's own, a null QString means no key at all, and any other
    // string is written as it is, even an empty one.
    if (spec.identifier && spec.identifier->isNull())
        strings.remove(QStringLiteral("CFBundleIdentifier"));
    if (spec.version)
        strings.insert(QStringLiteral("CFBundleShortVersionString"), *spec.version);
    strings.insert(QStringLiteral("CFBundleExecutable"), spec.executable);
    writeFile(bundlePath + QStringLiteral("/Contents/Info.plist"), infoPlist(strings));
    writeFile(bundlePath + QStringLiteral("/Contents/Linux/") + spec.executable, "#!/bin/sh\nexit 0\n", true);
    writeFile(bundlePath + QStringLiteral("/Contents/Resources/data.txt"), spec.payload);
}

QString signTool()
{
    return TestSupport::binaryDir() + QStringLiteral("/bin/quorbel-sign");
}

QString developmentPki()
{
    return TestSupport::binaryDir() + QStringLiteral("/pki");
}

int runProgram(const QString &program, const QStringList &arguments, QByteArray *errorOutput)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start();
    // -1 stands for a program that did not start within 30 seconds, ran longer than 120 seconds or
    // crashed. After the kill, the second wait lets the process end before its QProcess is
    // destroyed.
    if (!process.waitForStarted(30000))
        return -1;
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    // Filled only once the program has ended; on the early returns above, the caller's array stays
    // as it was.
    if (errorOutput)
        *errorOutput = process.readAllStandardError() + process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

void sign(const QStringList &arguments)
{
    QByteArray output;
    const int code = runProgram(signTool(), arguments, &output);
    if (code != 0)
        throw std::runtime_error("quorbel-sign " + arguments.join(QLatin1Char(' ')).toStdString()
                                 + " failed: " + output.toStdString());
}

void signAndNotarize(const QString &bundlePath)
{
    sign({QStringLiteral("sign"), QStringLiteral("--pki"), developmentPki(), bundlePath});
    sign({QStringLiteral("notarize"), QStringLiteral("--pki"), developmentPki(), bundlePath});
}

void zipEntries(const QString &folder, const QStringList &names, const QString &zipPath)
{
    QByteArray output;
    QStringList arguments{QStringLiteral("-c"),
                          QStringLiteral("--format"),
                          QStringLiteral("zip"),
                          QStringLiteral("-f"),
                          zipPath,
                          QStringLiteral("-C"),
                          folder};
    // The names come after -C, so bsdtar looks them up inside `folder` and stores
    // `Quorbel!.app/...` without the path leading to it.
    arguments += names;
    if (runProgram(QStringLiteral("/usr/bin/bsdtar"), arguments, &output) != 0)
        throw std::runtime_error("bsdtar failed: " + output.toStdString());
}

void packBundle(const QString &bundlePath, const QString &zipPath)
{
    ZipWriter::packFolder(bundlePath, zipPath);
}

void python(const QString &script, const QString &argument)
{
    QByteArray output;
    if (runProgram(QStringLiteral("python3"), {QStringLiteral("-c"), script, argument}, &output) != 0)
        throw std::runtime_error("python3 failed: " + output.toStdString());
}

QMap<QString, QByteArray> tree(const QString &root)
{
    QMap<QString, QByteArray> result;
    const fs::path base(QFile::encodeName(root).toStdString());
    std::error_code error;
    // A root that does not exist sets `error` at once and gives an empty map. Symlinks to folders
    // are not entered.
    for (fs::recursive_directory_iterator it(base, error), end; !error && it != end; it.increment(error)) {
        const QString relative = QFile::decodeName(fs::relative(it->path(), base).c_str());
        const fs::file_status status = it->symlink_status();
        if (fs::is_symlink(status)) {
            result.insert(relative, "link " + QByteArray(fs::read_symlink(it->path()).c_str()));
        } else if (fs::is_directory(status)) {
            result.insert(relative, "dir");
        } else {
            // Of the mode, only the owner's execute bit is kept: 0755 gives "file x ", while 0644
            // and 0666 both give "file - ". A test about other bits has to call lstat itself.
            const bool executable = (status.permissions() & fs::perms::owner_exec) != fs::perms::none;
            result.insert(relative,
                          QByteArray("file ") + (executable ? "x " : "- ") + readFile(QFile::decodeName(it->path().c_str())));
        }
    }
    return result;
}

QStringList entries(const QString &folder)
{
    // Hidden names are listed so that a leftover `.staging-` folder or `.download-1.0.zip` shows
    // up when a test compares the whole list.
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

} // namespace InstallFixtures
