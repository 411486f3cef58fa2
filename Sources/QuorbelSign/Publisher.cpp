#include "QuorbelSign/Publisher.h"

#include "QuorbelSign/Pki.h"
#include "QuorbelSign/Signer.h"

#include "Platform/CodeSigning/CodeSigning.h"
#include "Platform/PropertyList/PropertyList.h"
#include "QuorbelLauncher/Core/GameVersion.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;

namespace QuorbelSign {

namespace {

fs::path toPath(const QString &path)
{
    return fs::path(QFile::encodeName(path).toStdString());
}

// The version names a folder of the site, so it must be a plain version number:
// nothing that could climb out of builds/ or need escaping in a URL.
void checkVersionText(const QString &version)
{
    static const QRegularExpression grammar(QStringLiteral("^[+-]?[0-9]+(\\.[+-]?[0-9]+){0,3}$"));
    if (!grammar.match(version).hasMatch())
        throw std::runtime_error("not a version number: " + version.toStdString());
}

// Reads Contents/Info.plist, optionally sets the version, and returns the version it holds.
QString bundleVersion(const fs::path &bundle, const QString &newVersion)
{
    const QString infoPath = QFile::decodeName((bundle / "Contents" / "Info.plist").c_str());
    QFile file(infoPath);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + infoPath.toStdString());
    const QByteArray bytes = file.read(PropertyList::maximumSize + 1);
    file.close();
    const std::optional<QVariantMap> info = PropertyList::parseDictionary(bytes);
    if (!info)
        throw std::runtime_error("the bundle's Info.plist is not a dictionary");
    QString version;
    if (!newVersion.isEmpty()) {
        const auto xml = PropertyList::withStringValue(bytes, QStringLiteral("CFBundleShortVersionString"), newVersion);
        QSaveFile out(infoPath);
        if (!xml || !out.open(QIODevice::WriteOnly) || out.write(*xml) != xml->size() || !out.commit())
            throw std::runtime_error("cannot write " + infoPath.toStdString());
        version = newVersion;
    } else {
        version = PropertyList::stringValue(*info, QStringLiteral("CFBundleShortVersionString")).value_or(QString());
    }
    if (version.isEmpty())
        throw std::runtime_error("the bundle has no CFBundleShortVersionString; pass --version");
    return version;
}

// True when the bundle is sealed, signed under the PKI's root for its own
// identifier, and notarized: then publishing does not need to sign again.
bool isSignedAndNotarized(const QString &bundle, const QString &pkiFolder, const QString &identifier)
{
    QFile rootFile(pkiFolder + QStringLiteral("/root.pem"));
    if (!rootFile.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read the PKI's root.pem in " + pkiFolder.toStdString());
    const QByteArray anchors = rootFile.readAll();
    QString quoted = identifier;
    quoted.replace(QLatin1String("\\"), QLatin1String("\\\\")).replace(QLatin1String("\""), QLatin1String("\\\""));
    const auto requirement = CodeSigning::compileRequirement(
        QStringLiteral("identifier \"%1\" and anchor apple generic and notarized").arg(quoted));
    const auto code = CodeSigning::openStaticCode(bundle);
    if (!requirement || !code)
        return false;
    const unsigned flags = CodeSigning::checkAllArchitectures | CodeSigning::checkNestedCode | CodeSigning::strictValidate;
    return CodeSigning::checkValidity(*code, flags, requirement.get(), anchors).passed();
}

void writeAtomically(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw std::runtime_error("cannot write " + path.toStdString());
    QFile::setPermissions(path,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
}

// The addresses to configure in the launcher, and what the site announces now.
PublishResult addresses(const QString &site, const QString &baseUrl)
{
    QString base = baseUrl;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    if (base.isEmpty())
        base = QStringLiteral("<the site's address>");
    PublishResult result;
    result.urlTemplate = base + QStringLiteral("/builds/{version}/Quorbel.zip");
    result.versionUrl = base + QStringLiteral("/api/version");
    QFile announced(QDir(site).absoluteFilePath(QStringLiteral("api/version")));
    if (announced.open(QIODevice::ReadOnly))
        result.previous = QJsonDocument::fromJson(announced.read(4096)).object().value(QStringLiteral("version")).toString();
    return result;
}

} // namespace

PublishResult publishBundle(const QString &pkiFolder, const QString &bundle, const QString &site, const QString &version,
                            const QString &baseUrl, bool announce)
{
    if (!version.isEmpty())
        checkVersionText(version);
    if (!QFileInfo(bundle).isDir())
        throw std::runtime_error("not a bundle: " + bundle.toStdString());
    if (!QDir().mkpath(site))
        throw std::runtime_error("cannot create " + site.toStdString());

    // Work on a copy beside the site so the maker's bundle stays as it is.
    QTemporaryDir work(QDir(site).absoluteFilePath(QStringLiteral(".publish-XXXXXX")));
    if (!work.isValid())
        throw std::runtime_error("cannot create a work folder in " + site.toStdString());
    const fs::path copy = toPath(work.path()) / toPath(QFileInfo(bundle).fileName());
    std::error_code ec;
    fs::copy(toPath(bundle), copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec)
        throw std::runtime_error("cannot copy the bundle: " + ec.message());
    const QString copyPath = QFile::decodeName(copy.c_str());

    const QString published = bundleVersion(copy, version);
    checkVersionText(published);
    const QString identifier = bundleIdentifier(copyPath);
    if (!isSignedAndNotarized(copyPath, pkiFolder, identifier)) {
        signBundle(copyPath, loadIdentity(pkiFolder, QStringLiteral("leaf")), identifier);
        notarizeBundle(copyPath, loadIdentity(pkiFolder, QStringLiteral("notary")));
    }

    const QString buildDir = QDir(site).absoluteFilePath(QStringLiteral("builds/") + published);
    if (!QDir().mkpath(buildDir) || !QDir().mkpath(QDir(site).absoluteFilePath(QStringLiteral("api"))))
        throw std::runtime_error("cannot create the site's folders in " + site.toStdString());
    // Pack next to the final name and rename, so the host never serves half an archive.
    const QString archive = buildDir + QStringLiteral("/Quorbel.zip");
    const QString partial = work.path() + QStringLiteral("/Quorbel.zip");
    packBundle(copyPath, partial);
    fs::rename(toPath(partial), toPath(archive), ec);
    if (ec)
        throw std::runtime_error("cannot place " + archive.toStdString() + ": " + ec.message());
    QFile::setPermissions(archive,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);

    if (!announce) {
        PublishResult result = addresses(site, baseUrl);
        result.version = published;
        result.archive = archive;
        return result;
    }
    // The archive is in place before the version that names it is announced.
    PublishResult result = announceVersion(site, published, baseUrl);
    result.archive = archive;
    return result;
}

PublishResult announceVersion(const QString &site, const QString &version, const QString &baseUrl)
{
    checkVersionText(version);
    const QString archive = QDir(site).absoluteFilePath(QStringLiteral("builds/") + version + QStringLiteral("/Quorbel.zip"));
    if (!QFileInfo(archive).isFile())
        throw std::runtime_error("the site holds no archive of " + version.toStdString() + " (" + archive.toStdString() + ")");
    PublishResult result = addresses(site, baseUrl);
    result.version = version;
    result.archive = archive;
    if (!QDir().mkpath(QDir(site).absoluteFilePath(QStringLiteral("api"))))
        throw std::runtime_error("cannot create the site's folders in " + site.toStdString());
    QJsonObject body;
    body.insert(QStringLiteral("version"), version);
    writeAtomically(QDir(site).absoluteFilePath(QStringLiteral("api/version")),
                    QJsonDocument(body).toJson(QJsonDocument::Compact) + '\n');
    result.announced = true;
    return result;
}

bool isOlder(const QString &a, const QString &b)
{
    const std::optional<GameVersion> older = GameVersion::parse(a);
    const std::optional<GameVersion> newer = GameVersion::parse(b);
    if (!older || !newer)
        return false;
    return older->isOlderThan(*newer);
}

} // namespace QuorbelSign
