// quorbel-sign: the game maker's tool. Makes the development PKI, signs, notarizes, verifies and
// packs bundles.
#include "QuorbelSign/Pki.h"
#include "QuorbelSign/Publisher.h"
#include "QuorbelSign/Signer.h"

#include "Platform/CodeSigning/CodeSigning.h"

#include "BuildConfig.h"

#include <QDateTime>
#include <QFile>
#include <QMap>
#include <QStringList>

#include <cstdio>
#include <exception>
#include <optional>

namespace {

constexpr int kUsage = 2;

const char kUsageText[] = "usage:\n"
                          "  quorbel-sign pki init <dir> [--team TEAMID] [--root <pki dir>]\n"
                          "                        [--leaf-validity FROM/UNTIL] [--notary-validity FROM/UNTIL]\n"
                          "  quorbel-sign sign (--pki <dir> | --self-signed [--team TEAMID]) [--identifier ID] <bundle>\n"
                          "  quorbel-sign notarize --pki <dir> [--as-leaf] [--signing-time TIME | --no-signing-time] <bundle>\n"
                          "  quorbel-sign verify [--anchors <pem>] [--requirement <text>] [--flags N] <bundle>\n"
                          "  quorbel-sign pack <bundle> <zip>\n"
                          "  quorbel-sign publish --pki <dir> <bundle> <site-dir> [--version V] [--base-url URL]\n"
                          "Times are ISO 8601 (2024-05-01T12:00:00Z).\n";

void print(FILE *stream, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fputc('\n', stream);
}

// Options with a value (--name value), switches (--name) and positional words.
struct Arguments {
    QStringList positional;
    QMap<QString, QString> options;
    QStringList switches;

    std::optional<QString> option(const QString &name) const
    {
        const auto it = options.find(name);
        return it == options.end() ? std::nullopt : std::optional<QString>(*it);
    }
    bool has(const QString &name) const { return switches.contains(name); }
};

Arguments parse(const QStringList &words, const QStringList &valued, const QStringList &flags)
{
    Arguments arguments;
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString &word = words[i];
        if (word.startsWith(QLatin1String("--"))) {
            const QString name = word.mid(2);
            if (valued.contains(name) && i + 1 < words.size())
                arguments.options[name] = words[++i];
            else if (flags.contains(name))
                arguments.switches.append(name);
            else
                throw std::invalid_argument("unknown or incomplete option " + word.toStdString());
        } else {
            arguments.positional.append(word);
        }
    }
    return arguments;
}

bool isTeamIdentifier(const QString &team)
{
    if (team.size() != 10)
        return false;
    for (QChar c : team) {
        if (!((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')))
            return false;
    }
    return true;
}

QString teamOption(const Arguments &arguments)
{
    const QString team = arguments.option(QStringLiteral("team")).value_or(QString::fromUtf8(Build::signingTeamIdentifier));
    if (!isTeamIdentifier(team))
        throw std::invalid_argument("a team identifier is 10 upper-case letters and digits");
    return team;
}

QDateTime timeOption(const QString &text)
{
    const QDateTime time = QDateTime::fromString(text, Qt::ISODate);
    if (!time.isValid())
        throw std::invalid_argument("not an ISO 8601 time: " + text.toStdString());
    return time;
}

std::optional<QuorbelSign::Validity> validityOption(const Arguments &arguments, const QString &name)
{
    const auto text = arguments.option(name);
    if (!text)
        return std::nullopt;
    const QStringList ends = text->split(u'/');
    if (ends.size() != 2)
        throw std::invalid_argument("--" + name.toStdString() + " takes FROM/UNTIL");
    return QuorbelSign::Validity{timeOption(ends[0]), timeOption(ends[1])};
}

// --leaf-validity and --notary-validity make fixtures: a team or notary certificate that has
// expired or is not valid yet.
int pki(const QStringList &words)
{
    const Arguments arguments = parse(
        words,
        {QStringLiteral("team"), QStringLiteral("root"), QStringLiteral("leaf-validity"), QStringLiteral("notary-validity")}, {});
    if (arguments.positional.size() != 2 || arguments.positional[0] != QLatin1String("init"))
        throw std::invalid_argument("expected: pki init <dir>");
    QuorbelSign::PkiOptions options;
    options.leaf = validityOption(arguments, QStringLiteral("leaf-validity"));
    options.notary = validityOption(arguments, QStringLiteral("notary-validity"));
    QuorbelSign::initPki(arguments.positional[1], teamOption(arguments),
                         arguments.option(QStringLiteral("root")).value_or(QString()), options);
    return 0;
}

int sign(const QStringList &words)
{
    const Arguments arguments = parse(words, {QStringLiteral("pki"), QStringLiteral("identifier"), QStringLiteral("team")},
                                      {QStringLiteral("self-signed")});
    if (arguments.positional.size() != 1)
        throw std::invalid_argument("expected one bundle");
    const QString bundle = arguments.positional[0];
    const auto pkiFolder = arguments.option(QStringLiteral("pki"));
    if (pkiFolder.has_value() == arguments.has(QStringLiteral("self-signed")))
        throw std::invalid_argument("give either --pki <dir> or --self-signed");
    const QuorbelSign::Identity identity = pkiFolder ? QuorbelSign::loadIdentity(*pkiFolder, QStringLiteral("leaf"))
                                                     : QuorbelSign::makeSelfSigned(teamOption(arguments));
    const QString identifier = arguments.option(QStringLiteral("identifier")).value_or(QuorbelSign::bundleIdentifier(bundle));
    QuorbelSign::signBundle(bundle, identity, identifier);
    return 0;
}

int notarize(const QStringList &words)
{
    // --as-leaf staples a ticket made with the team's own certificate, which is no notary; a
    // ticket dated with --signing-time or without a time (--no-signing-time) is what a notary
    // made at another moment or never dated: fixtures for checking what the launcher accepts.
    const Arguments arguments = parse(words, {QStringLiteral("pki"), QStringLiteral("signing-time")},
                                      {QStringLiteral("as-leaf"), QStringLiteral("no-signing-time")});
    const auto pkiFolder = arguments.option(QStringLiteral("pki"));
    if (arguments.positional.size() != 1 || !pkiFolder)
        throw std::invalid_argument("expected: notarize --pki <dir> <bundle>");
    const auto signingTime = arguments.option(QStringLiteral("signing-time"));
    if (signingTime && arguments.has(QStringLiteral("no-signing-time")))
        throw std::invalid_argument("give --signing-time or --no-signing-time, not both");
    QuorbelSign::TicketTime time;
    if (signingTime)
        time = {QuorbelSign::TicketTime::Kind::chosen, timeOption(*signingTime)};
    else if (arguments.has(QStringLiteral("no-signing-time")))
        time.kind = QuorbelSign::TicketTime::Kind::none;
    const QString name = arguments.has(QStringLiteral("as-leaf")) ? QStringLiteral("leaf") : QStringLiteral("notary");
    QuorbelSign::notarizeBundle(arguments.positional[0], QuorbelSign::loadIdentity(*pkiFolder, name), time);
    return 0;
}

int verify(const QStringList &words)
{
    const Arguments arguments = parse(words, {QStringLiteral("anchors"), QStringLiteral("requirement"), QStringLiteral("flags")},
                                      {});
    if (arguments.positional.size() != 1)
        throw std::invalid_argument("expected one bundle");
    QByteArray anchors;
    if (const auto path = arguments.option(QStringLiteral("anchors"))) {
        QFile file(*path);
        if (!file.open(QIODevice::ReadOnly))
            throw std::invalid_argument("cannot read " + path->toStdString());
        anchors = file.readAll();
    }
    unsigned flags = CodeSigning::checkAllArchitectures | CodeSigning::checkNestedCode | CodeSigning::strictValidate;
    if (const auto text = arguments.option(QStringLiteral("flags"))) {
        bool ok = false;
        flags = text->toUInt(&ok);
        if (!ok)
            throw std::invalid_argument("--flags takes a number");
    }
    const auto code = CodeSigning::openStaticCode(arguments.positional[0]);
    if (!code) {
        print(stderr, QStringLiteral("%1: cannot be opened as code").arg(arguments.positional[0]));
        return 3;
    }
    std::unique_ptr<CodeSigning::Requirement> requirement;
    if (const auto text = arguments.option(QStringLiteral("requirement"))) {
        QString error;
        requirement = CodeSigning::compileRequirement(*text, &error);
        if (!requirement) {
            print(stderr, QStringLiteral("the requirement does not compile: %1").arg(error));
            return 4;
        }
    }
    const CodeSigning::CheckResult result = CodeSigning::checkValidity(*code, flags, requirement.get(), anchors);
    if (!result.passed()) {
        print(stderr, QStringLiteral("%1: status %2: %3")
                          .arg(arguments.positional[0])
                          .arg(result.status)
                          .arg(result.detail.value_or(QString())));
        return 1;
    }
    print(stdout, QStringLiteral("%1: valid").arg(arguments.positional[0]));
    return 0;
}

int pack(const QStringList &words)
{
    const Arguments arguments = parse(words, {}, {});
    if (arguments.positional.size() != 2)
        throw std::invalid_argument("expected: pack <bundle> <zip>");
    QuorbelSign::packBundle(arguments.positional[0], arguments.positional[1]);
    return 0;
}

int publish(const QStringList &words)
{
    const Arguments arguments = parse(words, {QStringLiteral("pki"), QStringLiteral("version"), QStringLiteral("base-url")}, {});
    const auto pkiFolder = arguments.option(QStringLiteral("pki"));
    if (arguments.positional.size() != 2 || !pkiFolder)
        throw std::invalid_argument("expected: publish --pki <dir> <bundle> <site-dir>");
    if (const auto version = arguments.option(QStringLiteral("version")); version && version->isEmpty())
        throw std::invalid_argument("--version needs a version number");
    const QuorbelSign::PublishResult result = QuorbelSign::publishBundle(
        *pkiFolder, arguments.positional[0], arguments.positional[1],
        arguments.option(QStringLiteral("version")).value_or(QString()),
        arguments.option(QStringLiteral("base-url")).value_or(QString()));
    print(stdout, QStringLiteral("published %1: %2").arg(result.version, result.archive));
    print(stdout, QStringLiteral("download URL template: %1").arg(result.urlTemplate));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QStringList words;
    for (int i = 1; i < argc; ++i)
        words.append(QFile::decodeName(argv[i]));
    if (words.isEmpty()) {
        std::fputs(kUsageText, stderr);
        return kUsage;
    }
    const QString command = words.takeFirst();
    try {
        if (command == QLatin1String("pki"))
            return pki(words);
        if (command == QLatin1String("sign"))
            return sign(words);
        if (command == QLatin1String("notarize"))
            return notarize(words);
        if (command == QLatin1String("verify"))
            return verify(words);
        if (command == QLatin1String("pack"))
            return pack(words);
        if (command == QLatin1String("publish"))
            return publish(words);
        std::fputs(kUsageText, stderr);
        return kUsage;
    } catch (const std::invalid_argument &error) {
        std::fprintf(stderr, "quorbel-sign: %s\n%s", error.what(), kUsageText);
        return kUsage;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "quorbel-sign %s: %s\n", command.toLocal8Bit().constData(), error.what());
        return 1;
    }
}
