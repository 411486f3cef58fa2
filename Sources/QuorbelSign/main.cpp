// quorbel-sign: the game maker's tool. Makes the development PKI, signs, notarizes, verifies, packs
// and publishes bundles, and signs the release statements that announce them.
#include "QuorbelSign/Pki.h"
#include "QuorbelSign/Publisher.h"
#include "QuorbelSign/Signer.h"

#include "Platform/CodeSigning/CodeSigning.h"
#include "Platform/PropertyList/PropertyList.h"

#include "BuildConfig.h"
#include "LauncherTrust.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QMap>
#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

// Exit status for a wrong command line: main returns it for missing words, an unknown command or
// option, and each std::invalid_argument. It differs from the 0, 1, 3 and 4 that verify returns
// for its own findings, so a script can tell a mistyped call from an invalid bundle.
constexpr int kUsage = 2;

// Goes to stderr after a usage error and, through QLatin1String, into the tool's own --help, so it
// must stay within Latin-1. The text is separate from the option lists given to parse(): an option
// added to a command has to be added here by hand.
const char kUsageText[] =
    "usage:\n"
    "  quorbel-sign pki init <dir> [--team TEAMID] [--root <pki-dir>]\n"
    "                        [--leaf-validity FROM/UNTIL] [--notary-validity FROM/UNTIL]\n"
    "  quorbel-sign pki root <dir> [--name NAME]\n"
    "  quorbel-sign pki request <dir> [--team TEAMID] [--name NAME]\n"
    "  quorbel-sign pki sign-request --root <root-dir> <dir>\n"
    "  quorbel-sign pki revoke <list> <certificate>...\n"
    "  quorbel-sign sign (--pki <dir> | --self-signed [--team TEAMID]) [--identifier ID] <bundle>\n"
    "  quorbel-sign notarize --pki <dir> [--as-leaf] [--signing-time TIME | --no-signing-time] <bundle>\n"
    "  quorbel-sign verify [--anchors <pem>] [--revoked <pem>] [--requirement <text>] [--flags N] <bundle>\n"
    "  quorbel-sign pack <bundle> <zip>\n"
    "  quorbel-sign publish --pki <dir> <bundle> <site-dir> [--version V] [--base-url URL]\n"
    "                       [--no-announce | [--expires-in-days N] [--sequence N]]\n"
    "  quorbel-sign announce <site-dir> <version> [--base-url URL]\n"
    "                        [--pki <dir> [--expires-in-days N] [--sequence N]]\n"
    "  quorbel-sign statement --pki <dir> <site-dir> [--expires-in-days N] [--sequence N]\n"
    "Times are ISO 8601 (2024-05-01T12:00:00Z).\n";

// Text leaves in the encoding of the locale, so a character the locale lacks does not come out as
// written. Results go to stdout; warnings and failed checks go to stderr, which keeps them out of
// piped output.
void print(FILE *stream, const QString &text)
{
    // The temporary byte array lives until the end of the whole call, so the pointer from
    // constData() stays valid while fputs reads it.
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fputc('\n', stream);
}

// One option of a command: with a value (--name value or --name=value) when
// `valueName` is set, otherwise a switch (--name).
struct OptionSpec {
    // Without the dashes. The same text is the key under which parse() stores what was given, so
    // the commands must look it up with exactly this spelling.
    const char *name;
    const char *valueName; // nullptr: a switch
    const char *help;
};

// A command's options, switches and positional words, as QCommandLineParser
// found them.
struct Arguments {
    // In the order typed, and not counted by parse(): each command checks the number itself before
    // it uses an index.
    QStringList positional;
    // Holds only options that were given and take a value, keyed by name without the dashes.
    QMap<QString, QString> options;
    QStringList switches;

    // Nothing means the option was not given; an option given with an empty value, as in
    // --version=, comes back as an empty string. publish relies on that difference.
    std::optional<QString> option(const QString &name) const
    {
        const auto it = options.find(name);
        return it == options.end() ? std::nullopt : std::optional<QString>(*it);
    }
    // Knows switches only. An option that takes a value is never found here, because parse() files
    // it under `options`; ask option() for it.
    bool has(const QString &name) const { return switches.contains(name); }
};

// A command's positional words, for its --help.
struct WordSpec {
    const char *name;
    const char *help;
};

// Only -h and --help: the Qt-specific options that addHelpOption() lists too
// mean nothing to this tool.
QCommandLineOption helpOption()
{
    // The parser does not act on this option by itself: parse() and main each test it with isSet()
    // and print the help themselves.
    return QCommandLineOption({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Displays this help."));
}

// Parses the words after the command name. --help prints the command's
// usage and options and ends the program with status 0; an unknown option or
// one without its value is a usage error.
Arguments parse(const QString &command, const QStringList &words, const char *what, std::initializer_list<WordSpec> positional,
                const std::vector<OptionSpec> &specs)
{
    // Shared by the commands, which call it before anything else, so that neither --help nor a
    // misspelt option can leave work half done. It rejects unknown options, but required options
    // and the number of positional words are left to the command.
    QCommandLineParser parser;
    parser.setApplicationDescription(QLatin1String(what));
    const QCommandLineOption help = helpOption();
    parser.addOption(help);
    for (const OptionSpec &spec : specs) {
        // An option without a value name is a switch to QCommandLineParser. Setting the name is
        // what makes the parser take a value, either after = or as the next word.
        QCommandLineOption option(QLatin1String(spec.name), QLatin1String(spec.help));
        if (spec.valueName)
            option.setValueName(QLatin1String(spec.valueName));
        parser.addOption(option);
    }
    // The usage line names the command before its words.
    QString prefix = command + QLatin1Char(' ');
    for (const WordSpec &word : positional) {
        parser.addPositionalArgument(QLatin1String(word.name), QLatin1String(word.help),
                                     prefix + QLatin1Char('<') + QLatin1String(word.name) + QLatin1Char('>'));
        // Only the first word carries the command name. For pack the two pieces are "pack
        // <bundle>" and "<zip>", which the help joins to "pack <bundle> <zip>"; without the
        // clearing, "pack" would appear twice.
        prefix.clear();
    }
    // parse() rather than process(), which would report an error and end the program by itself.
    // The exception goes to main instead, which adds the usage text and returns kUsage. The parser
    // takes the first word of the list for the program's name and skips it, hence the name put in
    // front.
    if (!parser.parse(QStringList{QStringLiteral("quorbel-sign")} + words))
        throw std::invalid_argument(parser.errorText().toStdString());
    // Comes after a successful parse, so an unknown option beside --help is still an error, but
    // before the command counts its positional words, so "pack --help" works without a bundle.
    if (parser.isSet(help)) {
        std::fputs(parser.helpText().toLocal8Bit().constData(), stdout);
        // Ends the program from inside the command, without unwinding: the application object in
        // main is not destroyed, and no caller has to handle a "help was shown" result.
        std::exit(0);
    }
    Arguments arguments;
    arguments.positional = parser.positionalArguments();
    // Walks the command's own specs, so the help option is not copied. An option that was not
    // given leaves no entry, which is how option() and has() tell absent from empty.
    for (const OptionSpec &spec : specs) {
        const QString name = QLatin1String(spec.name);
        if (!parser.isSet(name))
            continue;
        if (spec.valueName)
            arguments.options[name] = parser.value(name); // the last one counts
        else
            arguments.switches.append(name);
    }
    return arguments;
}

// Compares with plain ASCII ranges, since QChar's own letter and digit tests also accept other
// scripts. "ABCDE12345" passes; "abcde12345" and the nine characters "ABCDE1234" do not.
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

// The identifier built into the tool is the default and goes through the same check, so a build
// configured with a malformed one fails here rather than putting it into a certificate.
QString teamOption(const Arguments &arguments)
{
    const QString team = arguments.option(QStringLiteral("team")).value_or(QString::fromUtf8(Build::signingTeamIdentifier));
    if (!isTeamIdentifier(team))
        throw std::invalid_argument("a team identifier is 10 upper-case letters and digits");
    return team;
}

// The zone matters: "2024-05-01T12:00:00Z" is noon UTC, while the same text without the Z is read
// as noon in the local time of the machine, which gives a different moment elsewhere.
QDateTime timeOption(const QString &text)
{
    const QDateTime time = QDateTime::fromString(text, Qt::ISODate);
    if (!time.isValid())
        throw std::invalid_argument("not an ISO 8601 time: " + text.toStdString());
    return time;
}

// Nothing when the option is absent, so that the caller's field stays unset. Each end goes through
// timeOption(), so one bad time is enough to refuse the pair.
std::optional<QuorbelSign::Validity> validityOption(const Arguments &arguments, const QString &name)
{
    const auto text = arguments.option(name);
    if (!text)
        return std::nullopt;
    const QStringList ends = text->split(u'/');
    // The split must give exactly two ends: "A/B" does, whereas "A" gives one and "A/B/C" gives
    // three.
    if (ends.size() != 2)
        throw std::invalid_argument("--" + name.toStdString() + " takes FROM/UNTIL");
    return QuorbelSign::Validity{timeOption(ends[0]), timeOption(ends[1])};
}

// --leaf-validity and --notary-validity make fixtures: a team or notary certificate that has
// expired or is not valid yet.
int pkiInit(const QStringList &words)
{
    const Arguments arguments = parse(
        QStringLiteral("pki init"), words,
        "Makes a development PKI: a root, a signing CA, the team's code-signing certificate and a notary, every key in "
        "one folder. A release keeps its root offline instead: pki root, pki request, pki sign-request.",
        {{"dir", "the folder to make it in; one that already holds a root is refused"}},
        {{"team", "TEAMID", "the team identifier in the leaf certificate (10 upper-case letters and digits)"},
         {"root", "pki-dir", "reuse the root of that PKI folder, whose key is not copied: the new team shares its root"},
         {"leaf-validity", "FROM/UNTIL", "the team certificate's validity period (ISO 8601 times)"},
         {"notary-validity", "FROM/UNTIL", "the notary certificate's validity period (ISO 8601 times)"}});
    if (arguments.positional.size() != 1)
        throw std::invalid_argument("expected: pki init <dir>");
    QuorbelSign::PkiOptions options;
    options.leaf = validityOption(arguments, QStringLiteral("leaf-validity"));
    options.notary = validityOption(arguments, QStringLiteral("notary-validity"));
    // teamOption() is evaluated as an argument, so a bad team identifier throws before initPki()
    // runs and leaves no half-made folder. Without --root, the root folder is passed as an empty
    // string.
    QuorbelSign::initPki(arguments.positional[0], teamOption(arguments),
                         arguments.option(QStringLiteral("root")).value_or(QString()), options);
    return 0;
}

// Trims before it measures, so a name made only of spaces counts as empty and is refused, and
// spaces around a name neither use up the 64 characters nor reach the certificates.
QString makerName(const Arguments &arguments)
{
    const QString name = arguments.option(QStringLiteral("name")).value_or(QStringLiteral("Quorbel Games")).trimmed();
    if (name.isEmpty() || name.size() > 64)
        throw std::invalid_argument("--name takes the maker's name (1 to 64 characters)");
    return name;
}

int pkiRoot(const QStringList &words)
{
    const Arguments arguments = parse(
        QStringLiteral("pki root"), words,
        "Makes a root to keep offline, with a signing CA under it: root.pem is what launchers trust (QB_TRUST_ANCHORS); "
        "root.key and ca.key never leave this folder.",
        {{"dir", "the folder to make it in; one that already holds a root is refused"}},
        {{"name", "NAME", "the maker's name in the certificates (default: Quorbel Games)"}});
    if (arguments.positional.size() != 1)
        throw std::invalid_argument("expected: pki root <dir>");
    // makerName() throws before initRoot() starts, and the line below is printed only once
    // initRoot() has returned, so the message is never seen for a root that failed.
    QuorbelSign::initRoot(arguments.positional[0], makerName(arguments));
    // %1 stands twice in the text, and a single arg() fills both places.
    print(stdout,
          QStringLiteral("root made in %1: launchers trust %1/root.pem; keep the folder offline").arg(arguments.positional[0]));
    return 0;
}

int pkiRequest(const QStringList &words)
{
    const Arguments arguments = parse(
        QStringLiteral("pki request"), words,
        "Makes a team's signing folder: the team's key and the notary's, and a request for each certificate "
        "(leaf.csr, notary.csr) to sign where the root is kept (pki sign-request). The keys never leave the folder.",
        {{"dir", "the signing folder to make"}},
        {{"team", "TEAMID", "the team identifier in the team certificate (10 upper-case letters and digits)"},
         {"name", "NAME", "the maker's name in the certificates (default: Quorbel Games)"}});
    if (arguments.positional.size() != 1)
        throw std::invalid_argument("expected: pki request <dir>");
    // Both the team and the name are validated while the arguments are evaluated, before any key
    // or request is made.
    QuorbelSign::requestTeam(arguments.positional[0], teamOption(arguments), makerName(arguments));
    print(stdout, QStringLiteral("requests made: %1/leaf.csr and %1/notary.csr; sign them where the root is kept: "
                                 "quorbel-sign pki sign-request --root <root-dir> <dir>")
                      .arg(arguments.positional[0]));
    return 0;
}

int pkiSignRequest(const QStringList &words)
{
    const Arguments arguments = parse(
        QStringLiteral("pki sign-request"), words,
        "Issues the certificates a signing folder requests (leaf.csr, notary.csr) with the signing CA of a root folder, "
        "and writes them beside the requests with the chain (leaf.pem, notary.pem, ca.pem, root.pem). Only certificates "
        "are written: no key is copied.",
        {{"dir", "the signing folder holding the requests (or a copy of its requests)"}},
        {{"root", "root-dir", "the root folder (pki root), holding ca.key"}});
    const auto root = arguments.option(QStringLiteral("root"));
    // --root is an option to the parser, which has no notion of a required one, so its absence is
    // caught here together with the word count. The dereference of `root` below depends on this
    // test.
    if (arguments.positional.size() != 1 || !root)
        throw std::invalid_argument("expected: pki sign-request --root <root-dir> <dir>");
    // signRequests() runs once, before the first pass of the loop. If it throws, no "issued" line
    // is printed at all.
    for (const QString &line : QuorbelSign::signRequests(arguments.positional[0], *root))
        print(stdout, QStringLiteral("issued %1").arg(line));
    return 0;
}

int pkiRevoke(const QStringList &words)
{
    const Arguments arguments = parse(
        QStringLiteral("pki revoke"), words,
        "Adds certificates to a revocation list, made when missing. A launcher built with the list "
        "(QB_REVOKED_CERTIFICATES) refuses every build, ticket and release statement signed through them.",
        {{"list", "the revocation list (PEM)"},
         {"certificate", "PEM files of the certificates to revoke (leaf.pem, notary.pem)"}},
        {});
    if (arguments.positional.size() < 2)
        throw std::invalid_argument("expected: pki revoke <list> <certificate>...");
    // The first word is the list and the rest are certificates: "pki revoke list.pem leaf.pem
    // notary.pem" passes list.pem, then leaf.pem and notary.pem. The order matters, because a
    // certificate named first would be taken for the list to add to.
    for (const QString &line : QuorbelSign::revokeCertificates(arguments.positional[0], arguments.positional.mid(1)))
        print(stdout, line);
    print(stdout, QStringLiteral("build the launcher with -DQB_REVOKED_CERTIFICATES=%1 and ship it; sign the builds "
                                 "players should keep with a certificate that is not revoked first")
                      .arg(arguments.positional[0]));
    return 0;
}

int pki(const QStringList &words)
{
    // value(0) and mid(1) accept an empty list, unlike an index. "quorbel-sign pki" with nothing
    // after it yields an empty command, matches none of the names and ends in the usage error at
    // the bottom.
    const QString command = words.value(0);
    const QStringList rest = words.mid(1);
    if (command == QLatin1String("init"))
        return pkiInit(rest);
    if (command == QLatin1String("root"))
        return pkiRoot(rest);
    if (command == QLatin1String("request"))
        return pkiRequest(rest);
    if (command == QLatin1String("sign-request"))
        return pkiSignRequest(rest);
    if (command == QLatin1String("revoke"))
        return pkiRevoke(rest);
    throw std::invalid_argument("expected: pki init, pki root, pki request, pki sign-request or pki revoke");
}

// Comes before notarize in a release: signBundle() drops a stapled ticket, so a bundle signed
// again has to be notarized again.
int sign(const QStringList &words)
{
    const Arguments arguments = parse(
        QStringLiteral("sign"), words, "Seals every file of a bundle and signs the seal (give --pki or --self-signed).",
        {{"bundle", "the bundle to sign"}},
        {{"pki", "dir", "sign with the team certificate of this PKI folder"},
         {"self-signed", nullptr, "sign with a throw-away self-signed certificate"},
         {"team", "TEAMID", "the team identifier of the self-signed certificate"},
         {"identifier", "ID", "the identifier to seal (default: the bundle's CFBundleIdentifier)"}});
    if (arguments.positional.size() != 1)
        throw std::invalid_argument("expected one bundle");
    const QString bundle = arguments.positional[0];
    const auto pkiFolder = arguments.option(QStringLiteral("pki"));
    // Two truth values that are equal mean that both ways were given or neither was; only exactly
    // one of them passes.
    if (pkiFolder.has_value() == arguments.has(QStringLiteral("self-signed")))
        throw std::invalid_argument("give either --pki <dir> or --self-signed");
    // "leaf" names the team's certificate in the PKI folder, the same name notarize uses for
    // --as-leaf. The team option is read only for the self-signed certificate; with --pki, the
    // identity comes from the folder.
    const QuorbelSign::Identity identity = pkiFolder ? QuorbelSign::loadIdentity(*pkiFolder, QStringLiteral("leaf"))
                                                     : QuorbelSign::makeSelfSigned(teamOption(arguments));
    const QString identifier = arguments.option(QStringLiteral("identifier")).value_or(QuorbelSign::bundleIdentifier(bundle));
    QuorbelSign::signBundle(bundle, identity, identifier);
    return 0;
}

// Needs a bundle that sign has already sealed, since the ticket is made over the current seal. The
// options decide two separate things, which identity signs the ticket and what time it attests,
// and can be combined.
int notarize(const QStringList &words)
{
    // --as-leaf staples a ticket made with the team's own certificate, which is no notary; a
    // ticket dated with --signing-time or without a time (--no-signing-time) is what a notary
    // made at another moment or never dated: fixtures for checking what the launcher accepts.
    const Arguments arguments = parse(
        QStringLiteral("notarize"), words, "Staples a notarization ticket over a signed bundle's seal.",
        {{"bundle", "the signed bundle"}},
        {{"pki", "dir", "notarize with the notary of this PKI folder"},
         {"as-leaf", nullptr, "sign the ticket with the team's certificate instead, which is no notary"},
         {"signing-time", "TIME", "the time the ticket attests (ISO 8601) instead of now"},
         {"no-signing-time", nullptr, "a ticket that attests no time"}});
    const auto pkiFolder = arguments.option(QStringLiteral("pki"));
    if (arguments.positional.size() != 1 || !pkiFolder)
        throw std::invalid_argument("expected: notarize --pki <dir> <bundle>");
    const auto signingTime = arguments.option(QStringLiteral("signing-time"));
    // The two contradict each other, and the chain of tests below would silently prefer the chosen
    // time.
    if (signingTime && arguments.has(QStringLiteral("no-signing-time")))
        throw std::invalid_argument("give --signing-time or --no-signing-time, not both");
    // Starts as Kind::now, which stays when neither time option is given. A malformed
    // --signing-time throws in timeOption() before the bundle is touched.
    QuorbelSign::TicketTime time;
    if (signingTime)
        time = {QuorbelSign::TicketTime::Kind::chosen, timeOption(*signingTime)};
    else if (arguments.has(QStringLiteral("no-signing-time")))
        time.kind = QuorbelSign::TicketTime::Kind::none;
    const QString name = arguments.has(QStringLiteral("as-leaf")) ? QStringLiteral("leaf") : QStringLiteral("notary");
    QuorbelSign::notarizeBundle(arguments.positional[0], QuorbelSign::loadIdentity(*pkiFolder, name), time);
    return 0;
}

// The roots the launcher of this build has built in.
std::optional<QByteArray> launcherAnchors()
{
    // Roots embedded as text win; the path is consulted only when that text is empty, and the file
    // is then read at each call, so its content at that moment counts. Nothing is returned only
    // when the file cannot be opened; an empty file gives empty roots.
    if (*LauncherTrust::anchorsPem)
        return QByteArray(LauncherTrust::anchorsPem);
    QFile file(QString::fromUtf8(LauncherTrust::anchorsPath));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// Gathers roots, revocation list, flags and requirement, then runs one check with them. Their
// defaults differ: the launcher's roots and requirement are used only when none of the four
// options is given, its revocation list and flags whenever their own option is absent. Unusable
// options throw and end as kUsage, while the findings are returned as statuses 0, 1, 3 and 4.
int verify(const QStringList &words)
{
    const Arguments arguments = parse(
        QStringLiteral("verify"), words,
        "Checks a bundle as the launcher of this build does: its built-in roots, the maker's team, the game's "
        "identifier (in the seal and in Info.plist) and notarization. Any option makes it a check of the options "
        "instead, which says what it did not check. Exit status: 0 valid, 1 invalid, 3 not code, 4 bad requirement.",
        {{"bundle", "the bundle to check"}},
        {{"anchors", "pem", "a PEM file of the trusted roots instead of the launcher's"},
         {"revoked", "pem", "a PEM file of revoked certificates instead of the launcher's revocation list"},
         {"requirement", "text", "a code requirement the bundle must meet instead of the launcher's"},
         {"flags", "N", "the check flags as a number instead of the launcher's (25)"}});
    if (arguments.positional.size() != 1)
        throw std::invalid_argument("expected one bundle");
    const QString bundle = arguments.positional[0];
    const QString launcherRequirement = CodeSigning::notarizedTeamRequirement(QString::fromUtf8(Build::gameBundleIdentifier),
                                                                              QString::fromUtf8(Build::signingTeamIdentifier));
    const auto anchorsOption = arguments.option(QStringLiteral("anchors"));
    const auto requirementOption = arguments.option(QStringLiteral("requirement"));
    const auto flagsOption = arguments.option(QStringLiteral("flags"));
    const auto revokedOption = arguments.option(QStringLiteral("revoked"));
    // A single option is enough to leave this mode, even one that repeats the launcher's own
    // value: "--flags 25" alone checks with no roots and no requirement, and the result says so.
    const bool asTheLauncher = !anchorsOption && !requirementOption && !flagsOption && !revokedOption;

    // Stays empty when other options are given without --anchors; the closing message then lists
    // the launcher's roots as not checked.
    QByteArray anchors;
    if (anchorsOption) {
        QFile file(*anchorsOption);
        if (!file.open(QIODevice::ReadOnly))
            throw std::invalid_argument("cannot read " + anchorsOption->toStdString());
        anchors = file.readAll();
    } else if (asTheLauncher) {
        const std::optional<QByteArray> builtIn = launcherAnchors();
        // Stops here instead of going on with empty roots, because the outcome would be reported
        // as the verdict of the launcher.
        if (!builtIn)
            throw std::invalid_argument("cannot read the launcher's roots at " + std::string(LauncherTrust::anchorsPath));
        anchors = *builtIn;
    }
    // A list given with --revoked replaces the built-in one; the two are not merged.
    QByteArray revoked = QByteArray(LauncherTrust::revokedPem);
    if (revokedOption) {
        QFile file(*revokedOption);
        if (!file.open(QIODevice::ReadOnly))
            throw std::invalid_argument("cannot read " + revokedOption->toStdString());
        revoked = file.readAll();
    }
    unsigned flags = CodeSigning::launcherFlags;
    if (flagsOption) {
        bool ok = false;
        // Reads decimal only: "25" is accepted, "0x19" and "-1" are not.
        flags = flagsOption->toUInt(&ok);
        if (!ok)
            throw std::invalid_argument("--flags takes a number");
    }
    // Opened only after the options have been read, so a bad option gives the usage status even
    // when the path is no code either.
    const auto code = CodeSigning::openStaticCode(bundle);
    if (!code) {
        print(stderr, QStringLiteral("%1: cannot be opened as code").arg(bundle));
        return 3;
    }
    // A given requirement wins, even an empty one. An empty text is not compiled, and the pointer
    // below then stays null, which hands checkValidity() no requirement.
    const QString requirementText = requirementOption ? *requirementOption : asTheLauncher ? launcherRequirement : QString();
    std::unique_ptr<CodeSigning::Requirement> requirement;
    if (!requirementText.isEmpty()) {
        QString error;
        requirement = CodeSigning::compileRequirement(requirementText, &error);
        if (!requirement) {
            print(stderr, QStringLiteral("the requirement does not compile: %1").arg(error));
            return 4;
        }
    }
    // The roots come first and the revoked certificates second; both are byte arrays, so swapping
    // them would still compile. `requirement` keeps its ownership here, because the report further
    // down tests it again.
    const CodeSigning::CheckResult result = CodeSigning::checkValidity(*code, flags, requirement.get(), {anchors, revoked});
    if (!result.passed()) {
        print(stderr, QStringLiteral("%1: status %2: %3").arg(bundle).arg(result.status).arg(result.detail.value_or(QString())));
        return 1;
    }
    // A valid seal does not settle this: sign accepts an --identifier of its own, so the sealed
    // identifier and the one in Info.plist need not be the same.
    if (asTheLauncher) {
        // The launcher also reads the game's identifier from Info.plist.
        const std::optional<QVariantMap> info = PropertyList::readDictionary(bundle + QStringLiteral("/Contents/Info.plist"),
                                                                             PropertyList::Links::refuse);
        const std::optional<QString> identifier = info ? PropertyList::stringValue(*info, QStringLiteral("CFBundleIdentifier"))
                                                       : std::nullopt;
        // An optional without a value is unequal to any string, so an unreadable Info.plist and a
        // missing identifier fail here too, and the message then says "no identifier".
        if (identifier != QString::fromUtf8(Build::gameBundleIdentifier)) {
            // arg() with several strings fills the places in one pass, so a percent sign followed
            // by a digit in the path or the identifier is printed as it is and not taken for a
            // place.
            print(stderr,
                  QStringLiteral("%1: Info.plist names %2, not the game %3")
                      .arg(bundle, identifier ? QStringLiteral("the identifier ") + *identifier : QStringLiteral("no identifier"),
                           QString::fromUtf8(Build::gameBundleIdentifier)));
            return 1;
        }
        print(stdout, QStringLiteral("%1: valid, as the launcher of this build checks it (%2, under its built-in roots and "
                                     "revocation list)")
                          .arg(bundle, launcherRequirement));
        return 0;
    }
    // What the launcher would have checked that this check did not.
    QStringList unchecked;
    // Compares the text, not the meaning: a requirement equal in effect but written differently is
    // still listed. For "--flags 25" alone, the text is empty, so this entry, the roots and the
    // Info.plist entry are listed, while the revocation list and the flags are not.
    if (requirementText != launcherRequirement)
        unchecked.append(QStringLiteral("the launcher's requirement (%1)").arg(launcherRequirement));
    // The roots count as checked only when --anchors and a requirement were both given and the
    // file equals the launcher's roots byte for byte. When the launcher's roots cannot be read for
    // the comparison, they are listed as well.
    if (!anchorsOption || !requirement)
        unchecked.append(QStringLiteral("the launcher's roots"));
    else if (std::optional<QByteArray> builtIn = launcherAnchors(); !builtIn || *builtIn != anchors)
        unchecked.append(QStringLiteral("the launcher's roots (other roots were given)"));
    // A byte comparison again: the same certificates in another order or layout count as a
    // different list.
    if (revoked != QByteArray(LauncherTrust::revokedPem))
        unchecked.append(QStringLiteral("the launcher's revocation list"));
    if (flags != CodeSigning::launcherFlags)
        unchecked.append(QStringLiteral("the launcher's check flags (%1)").arg(CodeSigning::launcherFlags));
    // Added without a test, because only the launcher's mode reads Info.plist. The list is
    // therefore never empty, and the message below always has something to name.
    unchecked.append(QStringLiteral("the game's identifier in Info.plist"));
    print(stdout,
          QStringLiteral("%1: valid under the given check; not checked: %2").arg(bundle, unchecked.join(QStringLiteral("; "))));
    return 0;
}

// Packs the bundle as it stands, without signing or checking it, so sign and notarize have to come
// first for a release. The archive at the second path is overwritten.
int pack(const QStringList &words)
{
    const Arguments arguments = parse(QStringLiteral("pack"), words, "Writes a ZIP of a bundle keeping modes and symlinks.",
                                      {{"bundle", "the bundle to pack"}, {"zip", "the archive to write"}}, {});
    if (arguments.positional.size() != 2)
        throw std::invalid_argument("expected: pack <bundle> <zip>");
    QuorbelSign::packBundle(arguments.positional[0], arguments.positional[1]);
    return 0;
}

// A whole number from 1 to `largest` in plain decimal digits, or nothing when the option is not given.
std::optional<int64_t> countOption(const Arguments &arguments, const QString &name, int64_t largest)
{
    const auto text = arguments.option(name);
    if (!text)
        return std::nullopt;
    bool ok = false;
    const qlonglong value = text->toLongLong(&ok);
    // toLongLong() alone would also accept a sign or surrounding spaces, as in "+7". An empty text
    // passes this test but not the conversion, and a number too large for 64 bits clears `ok`.
    // With a limit of 3660, "3660" is accepted, while "0" and "3661" are refused.
    const bool digitsOnly = std::all_of(text->begin(), text->end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    if (!ok || !digitsOnly || value < 1 || value > largest)
        throw std::invalid_argument("--" + name.toStdString() + " takes a whole number from 1 to " + std::to_string(largest));
    return int64_t(value);
}

// The options of a release statement, shared by the commands that sign one.
const OptionSpec kStatementOptions[] = {
    {"expires-in-days", "N", "the release statement expires N days from now (default 7)"},
    {"sequence", "N",
     "the release statement's sequence, above that of the site's current statement (default: the current Unix time, "
     "or one above the current statement's when that is more)"}};

// A statement's numbers stop at 2^53 - 1, so that any JSON reader holds them
// exactly. An expiry beyond ten years is no expiry, and is taken for a slip.
constexpr int64_t kLargestSequence = (int64_t(1) << 53) - 1;
// Ten years of 366 days. The limit also keeps the value well inside an int, on which the cast in
// statementOptions() depends.
constexpr int64_t kLongestExpiryDays = 3660;

// Turns the two options into what the publisher functions take. Every caller evaluates it as an
// argument, so a number out of range throws before the site is changed.
QuorbelSign::StatementOptions statementOptions(const Arguments &arguments)
{
    QuorbelSign::StatementOptions options;
    // Assigned only when given, so that the default held by StatementOptions survives. The
    // sequence below is assigned either way: nothing there means that the publisher chooses it.
    if (const auto days = countOption(arguments, QStringLiteral("expires-in-days"), kLongestExpiryDays))
        options.expiresInDays = int(*days);
    options.sequence = countOption(arguments, QStringLiteral("sequence"), kLargestSequence);
    return options;
}

// Asks only whether either option was given, not whether its value is valid. publish and announce
// use it to refuse the options where no statement will be signed.
bool hasStatementOptions(const Arguments &arguments)
{
    return arguments.option(QStringLiteral("expires-in-days")) || arguments.option(QStringLiteral("sequence"));
}

// Puts the command's own options first, and the help lists them in that order. The specs are
// copied, but they hold only pointers to string literals, which outlive the copies.
std::vector<OptionSpec> withStatementOptions(std::initializer_list<OptionSpec> specs)
{
    std::vector<OptionSpec> all(specs);
    all.insert(all.end(), std::begin(kStatementOptions), std::end(kStatementOptions));
    return all;
}

QString describe(const ReleaseStatement::Statement &statement)
{
    // Converted to UTC so that the printed time ends in Z and reads the same on every machine.
    return QStringLiteral("sequence %1, expires %2").arg(statement.sequence).arg(statement.expires.toUTC().toString(Qt::ISODate));
}

// What a maker configures and what players now get.
void report(const QuorbelSign::PublishResult &result, const QString &site)
{
    print(stdout, QStringLiteral("download URL template: %1").arg(result.urlTemplate));
    print(stdout, QStringLiteral("version URL: %1").arg(result.versionUrl));
    // With 1.3 put in place by --no-announce on a site that announces 1.2, this says that players
    // still get 1.2 and prints the announce command for 1.3. The return matters: the lines below
    // describe an announcement that did not happen.
    if (!result.announced) {
        print(stdout, QStringLiteral("not announced: players still get %1; announce it with: quorbel-sign announce %2 %3")
                          .arg(result.previous.isEmpty() ? QStringLiteral("no version") : result.previous, site, result.version));
        return;
    }
    print(stdout, QStringLiteral("announced %1").arg(result.version));
    // Empty when announce ran without --pki; announce adds its own warning for that case.
    if (result.statement)
        print(stdout, QStringLiteral("release statement: %1").arg(describe(*result.statement)));
    // Only a warning, since the site already announces the version when this runs. An empty
    // `previous` means that nothing was announced before, so there is nothing to compare with.
    if (!result.previous.isEmpty() && QuorbelSign::isOlder(result.version, result.previous))
        print(stderr, QStringLiteral("warning: %1 is older than %2, which was announced before: every player's launcher now "
                                     "installs %1 in its place")
                          .arg(result.version, result.previous));
}

// The tests up to publishBundle() look at the command line alone, so a refused combination leaves
// both the bundle and the site untouched.
int publish(const QStringList &words)
{
    const Arguments arguments = parse(
        QStringLiteral("publish"), words,
        "Lays out a static release site: the archive of a version and the version query's answer, with a release "
        "statement of the archive signed by the team certificate.",
        {{"bundle", "the bundle to publish (it is not changed)"}, {"site-dir", "the site's folder"}},
        withStatementOptions(
            {{"pki", "dir", "sign and notarize with this PKI folder where the bundle needs it, and sign the statement"},
             {"version", "V", "the version to publish (default: the bundle's own)"},
             {"base-url", "URL", "the site's address, to print the addresses to configure"},
             {"no-announce", nullptr, "put the build in place but keep announcing the version announced before"}}));
    const auto pkiFolder = arguments.option(QStringLiteral("pki"));
    if (arguments.positional.size() != 2 || !pkiFolder)
        throw std::invalid_argument("expected: publish --pki <dir> <bundle> <site-dir>");
    // publishBundle() receives an empty string when --version is absent and then uses the bundle's
    // own version, so an explicit empty value, perhaps from an unset shell variable, has to be
    // stopped here. This --version belongs to the command; the one that prints the tool's version
    // is known only to the parser in main.
    if (const auto version = arguments.option(QStringLiteral("version")); version && version->isEmpty())
        throw std::invalid_argument("--version needs a version number");
    const bool announce = !arguments.has(QStringLiteral("no-announce"));
    // Without an announcement no statement is signed, so an expiry or a sequence would have no
    // effect; refusing them beats ignoring them.
    if (!announce && hasStatementOptions(arguments))
        throw std::invalid_argument("--expires-in-days and --sequence are for an announcement, not with --no-announce");
    const QuorbelSign::PublishResult result = QuorbelSign::publishBundle(
        *pkiFolder, arguments.positional[0], arguments.positional[1],
        arguments.option(QStringLiteral("version")).value_or(QString()),
        arguments.option(QStringLiteral("base-url")).value_or(QString()), announce, statementOptions(arguments));
    print(stdout, QStringLiteral("published %1: %2").arg(result.version, result.archive));
    report(result, arguments.positional[1]);
    return 0;
}

// Unlike publish and statement, works without --pki: the version is then announced without a
// statement, which draws a warning but still returns 0.
int announce(const QStringList &words)
{
    const Arguments arguments = parse(
        QStringLiteral("announce"), words,
        "Announces a version the site already holds (published with --no-announce). With --pki, the answer carries a "
        "release statement of the archive; without, launchers built to require signed releases refuse it.",
        {{"site-dir", "the site's folder"}, {"version", "the version to announce"}},
        withStatementOptions({{"pki", "dir", "sign the release statement with the team certificate of this PKI folder"},
                              {"base-url", "URL", "the site's address, to print the addresses to configure"}}));
    if (arguments.positional.size() != 2)
        throw std::invalid_argument("expected: announce <site-dir> <version>");
    const auto pkiFolder = arguments.option(QStringLiteral("pki"));
    if (!pkiFolder && hasStatementOptions(arguments))
        throw std::invalid_argument("--expires-in-days and --sequence are for a release statement: give --pki <dir>");
    // The order of the words differs from publish: here the site comes first and then the version.
    // A missing --pki is passed on as an empty folder name.
    const QuorbelSign::PublishResult result = QuorbelSign::announceVersion(
        arguments.positional[0], arguments.positional[1], arguments.option(QStringLiteral("base-url")).value_or(QString()),
        pkiFolder.value_or(QString()), statementOptions(arguments));
    report(result, arguments.positional[0]);
    // Printed after the report because the announcement already stands; running the command again
    // with --pki replaces it with a signed one.
    if (!result.statement)
        print(stderr, QStringLiteral("warning: %1 is announced without a release statement (--pki signs one): launchers "
                                     "built to require signed releases will refuse this announcement")
                          .arg(result.version));
    return 0;
}

// A statement expires so that an old one, replayed, stops working; a release
// that should stay announced needs a new one before then.
int statement(const QStringList &words)
{
    const Arguments arguments = parse(
        QStringLiteral("statement"), words,
        "Signs a new release statement of the version the site announces now: its archive hashed again, a higher "
        "sequence and a new expiry, to keep the release alive without a new build.",
        {{"site-dir", "the site's folder"}},
        withStatementOptions({{"pki", "dir", "sign with the team certificate of this PKI folder"}}));
    const auto pkiFolder = arguments.option(QStringLiteral("pki"));
    // --pki is mandatory here, as signing is all that this command does.
    if (arguments.positional.size() != 1 || !pkiFolder)
        throw std::invalid_argument("expected: statement --pki <dir> <site-dir>");
    const QuorbelSign::PublishResult result = QuorbelSign::restateVersion(*pkiFolder, arguments.positional[0],
                                                                          statementOptions(arguments));
    // Reads the statement without a test, unlike report(). It therefore depends on
    // restateVersion() either filling it in or throwing, and a change there must keep to that.
    print(stdout, QStringLiteral("signed the release statement of %1: %2").arg(result.version, describe(*result.statement)));
    return 0;
}

} // namespace

// Collects the words, handles a leading option, then hands the rest to one command and passes its
// status on. The commands report failure by throwing, and the handlers at the end turn that into a
// status and a message on stderr.
int main(int argc, char **argv)
{
    // The application object names the tool and its version in --help and --version.
    QCoreApplication application(argc, argv);
    // Has to be set before showVersion(), which prints both the name and the version.
    QCoreApplication::setApplicationName(QStringLiteral("quorbel-sign"));
    QCoreApplication::setApplicationVersion(QString::fromUtf8(Build::launcherVersion));

    QStringList words;
    // decodeName() because most words are paths: it is the counterpart of the encoding that QFile
    // uses to open them. Starts at 1 to leave out the program's own name.
    for (int i = 1; i < argc; ++i)
        words.append(QFile::decodeName(argv[i]));
    if (words.isEmpty()) {
        std::fputs(kUsageText, stderr);
        return kUsage;
    }
    // Options before the command: only --help and --version.
    if (words.first().startsWith(u'-')) {
        QCommandLineParser parser;
        parser.setApplicationDescription(
            QStringLiteral("The game maker's tool: makes the development PKI, signs, "
                           "notarizes, verifies, packs and publishes bundles and signs their release statements.\n\n")
            + QLatin1String(kUsageText) + QStringLiteral("\n<command> --help describes a command."));
        const QCommandLineOption help = helpOption();
        parser.addOption(help);
        const QCommandLineOption version = parser.addVersionOption();
        // For the help text only; nothing here counts or reads positional words.
        parser.addPositionalArgument(QStringLiteral("command"),
                                     QStringLiteral("pki, sign, notarize, verify, pack, publish, announce or statement"),
                                     QStringLiteral("<command> [<arguments>]"));
        // Only the first word is parsed, so whatever follows --help or --version is ignored. An
        // unknown option fails the parse and falls through to the usage text.
        if (parser.parse({QStringLiteral("quorbel-sign"), words.first()})) {
            // showVersion() prints and ends the program with status 0; it does not return.
            if (parser.isSet(version))
                parser.showVersion();
            if (parser.isSet(help)) {
                std::fputs(parser.helpText().toLocal8Bit().constData(), stdout);
                return 0;
            }
        }
        // Also reached by a lone "-" or "--", which parse without error but set neither option.
        std::fputs(kUsageText, stderr);
        return kUsage;
    }
    // Removed from the list, so a command sees only its own words; kept in a variable because the
    // last handler names it in its message.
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
        if (command == QLatin1String("announce"))
            return announce(words);
        if (command == QLatin1String("statement"))
            return statement(words);
        std::fputs(kUsageText, stderr);
        return kUsage;
    } catch (const std::invalid_argument &error) {
        // std::invalid_argument is itself a std::exception, so its handler must stay first; after
        // the general one it would never be reached, and usage errors would lose both the usage
        // text and their status.
        std::fprintf(stderr, "quorbel-sign: %s\n%s", error.what(), kUsageText);
        return kUsage;
    } catch (const std::exception &error) {
        // The command line was understood but the work failed, so the message names the command
        // and leaves out the usage text. Status 1 is also what verify returns for an invalid
        // bundle.
        std::fprintf(stderr, "quorbel-sign %s: %s\n", command.toLocal8Bit().constData(), error.what());
        return 1;
    }
}
