#include "QuorbelSign/Publisher.h"

#include "QuorbelSign/Pki.h"
#include "QuorbelSign/Signer.h"

#include "Platform/CodeSigning/CodeSigning.h"
#include "Platform/PropertyList/PropertyList.h"
#include "QuorbelLauncher/Core/GameVersion.h"

#include "LauncherTrust.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <utility>
#include <variant>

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
    // A build signed through a certificate the launcher revokes is signed again.
    return CodeSigning::checkValidity(*code, flags, requirement.get(), {anchors, QByteArray(LauncherTrust::revokedPem)}).passed();
}

void writeAtomically(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw std::runtime_error("cannot write " + path.toStdString());
    QFile::setPermissions(path,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
}

// Room for a version, a statement and its signature, with the JSON around them.
constexpr qint64 kMaxAnswerSize = 64 * 1024;

// What the site's api/version says now.
struct Announcement {
    QString version;                     // empty when it names none
    std::optional<QByteArray> statement; // the statement's text, when there is a "statement"
};

Announcement readAnnouncement(const QString &site)
{
    Announcement announcement;
    QFile file(QDir(site).absoluteFilePath(QStringLiteral("api/version")));
    if (!file.open(QIODevice::ReadOnly))
        return announcement;
    const QJsonObject body = QJsonDocument::fromJson(file.read(kMaxAnswerSize)).object();
    announcement.version = body.value(QStringLiteral("version")).toString().trimmed();
    if (body.contains(QStringLiteral("statement")))
        announcement.statement =
            body.value(QStringLiteral("statement")).toObject().value(QStringLiteral("text")).toString().toUtf8();
    return announcement;
}

// The sequence of the next statement. Launchers keep the highest sequence they
// accepted and refuse anything at or below it, so one that is not above the
// site's current statement would be refused by every player who saw that one.
int64_t nextSequence(const Announcement &now, const StatementOptions &options, int64_t currentTime)
{
    int64_t floor = 0;
    if (now.statement) {
        const ReleaseStatement::Result<ReleaseStatement::Statement> current = ReleaseStatement::parse(*now.statement);
        if (const QString *why = std::get_if<QString>(&current))
            throw std::runtime_error("the site's api/version holds a release statement that cannot be read (" + why->toStdString()
                                     + "), so the sequence to sign above is unknown: restore it, or remove its \"statement\"");
        floor = std::get<ReleaseStatement::Statement>(current).sequence;
    }
    if (options.sequence) {
        if (*options.sequence <= floor)
            throw std::runtime_error("sequence " + std::to_string(*options.sequence) + " is not above " + std::to_string(floor)
                                     + ", the sequence of the statement the site announces now: launchers that accepted "
                                       "that one would refuse it");
        return *options.sequence;
    }
    return std::max(currentTime, floor + 1);
}

// Size and SHA-256 of an archive that may be gigabytes, read a piece at a time.
std::pair<int64_t, QByteArray> sizeAndSha256(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray piece(4 * 1024 * 1024, Qt::Uninitialized);
    int64_t size = 0;
    for (;;) {
        const qint64 got = file.read(piece.data(), piece.size());
        if (got < 0)
            throw std::runtime_error("cannot read " + path.toStdString());
        if (got == 0)
            break;
        hash.addData(QByteArrayView(piece.constData(), got));
        size += got;
    }
    return {size, hash.result()};
}

struct SignedStatement {
    ReleaseStatement::Statement statement;
    QByteArray text;
    QByteArray signature; // base64
};

// A statement of `archive` as `version`, signed by the PKI's team certificate.
SignedStatement makeStatement(const QString &pkiFolder, const QString &site, const QString &version, const QString &archive,
                              const StatementOptions &options)
{
    if (options.expiresInDays < 1)
        throw std::runtime_error("a release statement expires at least a day after it is signed");
    const Identity identity = loadIdentity(pkiFolder, QStringLiteral("leaf"));
    const int64_t now = QDateTime::currentSecsSinceEpoch();
    SignedStatement made;
    made.statement.version = version;
    std::tie(made.statement.archiveSize, made.statement.archiveSha256) = sizeAndSha256(archive);
    made.statement.sequence = nextSequence(readAnnouncement(site), options, now);
    made.statement.expires = QDateTime::fromSecsSinceEpoch(now + int64_t(options.expiresInDays) * 24 * 3600, Qt::UTC);
    made.text = ReleaseStatement::serialize(made.statement);
    // Launchers read the text through this parser before anything else: what
    // it refuses, or reads as another statement, is not worth signing.
    const ReleaseStatement::Result<ReleaseStatement::Statement> readBack = ReleaseStatement::parse(made.text);
    if (const QString *why = std::get_if<QString>(&readBack))
        throw std::runtime_error("cannot make a release statement of " + version.toStdString() + ": " + why->toStdString());
    if (std::get<ReleaseStatement::Statement>(readBack) != made.statement)
        throw std::runtime_error("cannot make a release statement of " + version.toStdString()
                                 + ": launchers would read another one");
    made.signature = signStatement(identity, made.text).toBase64();
    if (made.signature.size() > ReleaseStatement::kMaxSignatureSize)
        throw std::runtime_error("the release statement's signature (" + std::to_string(made.signature.size())
                                 + " bytes in base64) is larger than launchers read ("
                                 + std::to_string(ReleaseStatement::kMaxSignatureSize)
                                 + "): the team certificate's chain is too long");
    return made;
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
    result.previous = readAnnouncement(site).version;
    return result;
}

} // namespace

PublishResult publishBundle(const QString &pkiFolder, const QString &bundle, const QString &site, const QString &version,
                            const QString &baseUrl, bool announce, const StatementOptions &statement)
{
    if (!version.isEmpty())
        checkVersionText(version);
    if (!QFileInfo(bundle).isDir())
        throw std::runtime_error("not a bundle: " + bundle.toStdString());
    // A sequence the site rules out is refused before the build is put in
    // place, where it would pass for published.
    if (announce)
        nextSequence(readAnnouncement(site), statement, QDateTime::currentSecsSinceEpoch());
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
    PublishResult result = announceVersion(site, published, baseUrl, pkiFolder, statement);
    result.archive = archive;
    return result;
}

PublishResult announceVersion(const QString &site, const QString &version, const QString &baseUrl, const QString &pkiFolder,
                              const StatementOptions &statement)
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
    if (!pkiFolder.isEmpty()) {
        const SignedStatement made = makeStatement(pkiFolder, site, version, archive, statement);
        body.insert(QStringLiteral("statement"), QJsonObject{{QStringLiteral("text"), QString::fromUtf8(made.text)},
                                                             {QStringLiteral("signature"), QString::fromLatin1(made.signature)}});
        result.statement = made.statement;
    }
    writeAtomically(QDir(site).absoluteFilePath(QStringLiteral("api/version")),
                    QJsonDocument(body).toJson(QJsonDocument::Compact) + '\n');
    result.announced = true;
    return result;
}

PublishResult restateVersion(const QString &pkiFolder, const QString &site, const StatementOptions &statement)
{
    const QString version = readAnnouncement(site).version;
    if (version.isEmpty())
        throw std::runtime_error("the site announces no version ("
                                 + QDir(site).absoluteFilePath(QStringLiteral("api/version")).toStdString()
                                 + "): publish or announce one first");
    return announceVersion(site, version, QString(), pkiFolder, statement);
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
