#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>

namespace InstallFixtures {

// Writes a file, making its folders; `executable` sets mode 0755.
void writeFile(const QString &path, const QByteArray &bytes, bool executable = false);
QByteArray readFile(const QString &path);

// An XML Info.plist with the given text keys (a key with no value is left out).
QByteArray infoPlist(const QMap<QString, QString> &strings);

struct BundleSpec {
    std::optional<QString> identifier; // CFBundleIdentifier; default: the game's
    std::optional<QString> version = QStringLiteral("1.0");
    QString executable = QStringLiteral("game");
    QByteArray payload = "payload"; // Contents/Resources/data.txt
};
// Lays out Name.app/Contents/{Info.plist, Linux/<executable>, Resources/data.txt}.
void makeBundle(const QString &bundlePath, const BundleSpec &spec);

// quorbel-sign of this build tree and its development PKI.
QString signTool();
QString developmentPki();
// Runs a program to its end; returns its exit code, stderr into `errorOutput`.
int runProgram(const QString &program, const QStringList &arguments, QByteArray *errorOutput = nullptr);
// Runs quorbel-sign and fails the current test unless it exits 0.
void sign(const QStringList &arguments);
// Signs with the development PKI and notarizes.
void signAndNotarize(const QString &bundlePath);
// A ZIP of the named entries of `folder` (top-level names), modes and symlinks
// kept, as bsdtar writes it: deflated entries with their sizes after the data.
void zipEntries(const QString &folder, const QStringList &entries, const QString &zipPath);
// The bundle packed as the maker's tool packs it (sizes in the local headers).
void packBundle(const QString &bundlePath, const QString &zipPath);
// Runs a python3 snippet with argv[1] = `argument`.
void python(const QString &script, const QString &argument);

// Everything below `root`: relative path -> "file <mode> <bytes>" / "link <target>" / "dir".
QMap<QString, QByteArray> tree(const QString &root);
// The direct entries of a folder, hidden ones included, sorted.
QStringList entries(const QString &folder);

} // namespace InstallFixtures
