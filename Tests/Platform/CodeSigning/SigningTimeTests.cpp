// Signatures over time: the team's certificate is judged at the moment the notary's ticket
// attests, the notary's own certificate today. Each case makes its own PKI with the maker's
// tool, dated as the case needs, signs and notarizes a bundle and checks it.
#include "CodeSigningFixture.h"

#include "Platform/CodeSigning/CodeSigning.h"
#include "Platform/CodeSigning/OpenSsl.h"

#include <QDateTime>

#include <ctime>
#include <optional>
#include <utility>

using namespace CodeSigning;
using namespace CodeSigningTest;

namespace {

constexpr unsigned kLauncherFlags = checkAllArchitectures | checkNestedCode | strictValidate;
constexpr int kYear = 365;

QString s(const char *text)
{
    return QString::fromUtf8(text);
}

QDateTime daysFromNow(int days)
{
    return QDateTime::currentDateTimeUtc().addDays(days);
}

QString validity(std::pair<int, int> days)
{
    return daysFromNow(days.first).toString(Qt::ISODate) + u'/' + daysFromNow(days.second).toString(Qt::ISODate);
}

// Adds a signingTime outside the signed attributes: anyone holding the file can do this
// without the notary's key, and the signature still verifies.
void addUnsignedSigningTime(const QString &ticketPath, std::time_t time)
{
    const QByteArray der = readFile(ticketPath);
    const auto *cursor = reinterpret_cast<const unsigned char *>(der.constData());
    Ssl::Cms cms(d2i_CMS_ContentInfo(nullptr, &cursor, long(der.size())));
    ASSERT_TRUE(cms);
    CMS_SignerInfo *signer = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0);
    ASSERT_NE(signer, nullptr);
    std::unique_ptr<ASN1_TIME, Ssl::Deleter<ASN1_TIME_free>> value(ASN1_TIME_set(nullptr, time));
    ASSERT_EQ(CMS_unsigned_add1_attr_by_NID(signer, NID_pkcs9_signingTime, value->type, value.get(), -1), 1);
    unsigned char *encoded = nullptr;
    const int length = i2d_CMS_ContentInfo(cms.get(), &encoded);
    ASSERT_GT(length, 0);
    writeFile(ticketPath, QByteArray(reinterpret_cast<const char *>(encoded), length));
    OPENSSL_free(encoded);
}

enum class Ticket {
    none,             // signed, never notarized
    now,              // notarized today, as the tool does by default
    atDay,            // notarized at `ticketDay` days from now
    withoutTime,      // a ticket with no signed time at all
    unsignedTimeOnly, // the same, with a time added outside the signature
};

struct TimeCase {
    const char *name;
    std::optional<std::pair<int, int>> leafDays;   // the team certificate's validity, days from now
    std::optional<std::pair<int, int>> notaryDays; // the notary certificate's
    Ticket ticket;
    int ticketDay;
    const char *requirement; // nullptr: the launcher's
    int status;
    const char *detail; // a piece of the expected detail
};

// The launcher's requirement without its notarized clause.
QString teamRequirement()
{
    return s("identifier \"") + s(kIdentifier) + s("\" and anchor apple generic and certificate leaf[subject.OU] = \"") + s(kTeam)
           + s("\"");
}

const std::pair<int, int> kExpiredYearAgo{-3 * kYear, -kYear};

const TimeCase kTimeCases[] = {
    // A build notarized while the team's certificate was valid outlives that certificate.
    {"LeafExpiredAfterNotarization", kExpiredYearAgo, {}, Ticket::atDay, -2 * kYear, nullptr, passed, ""},
    {"TicketMadeAfterTheLeafExpired", kExpiredYearAgo, {}, Ticket::now, 0, nullptr, requirementFailed, "certificate has expired"},
    // The leaf is valid today, but was not yet when the notary saw the seal.
    {"TicketMadeBeforeTheLeafWasValid",
     std::pair{-30, kYear},
     {},
     Ticket::atDay,
     -60,
     nullptr,
     requirementFailed,
     "certificate is not yet valid"},
    // The notarized clause alone holds the ticket's time against the signing certificate.
    {"NotarizedClauseAloneRefusesATicketAfterTheLeafExpired",
     kExpiredYearAgo,
     {},
     Ticket::now,
     0,
     "notarized",
     requirementFailed,
     "outside the signing certificate's validity"},
    {"TicketWithoutSignedTime",
     {},
     {},
     Ticket::withoutTime,
     0,
     nullptr,
     requirementFailed,
     "not notarized (the ticket carries no signed time)"},
    {"TicketWithTheTimeOnlyUnsigned",
     {},
     {},
     Ticket::unsignedTimeOnly,
     -30,
     nullptr,
     requirementFailed,
     "not notarized (the ticket carries no signed time)"},
    // An undated ticket cannot date the team's chain either: it is judged today.
    {"LeafExpiredWithUndatedTicket",
     kExpiredYearAgo,
     {},
     Ticket::withoutTime,
     0,
     nullptr,
     requirementFailed,
     "certificate has expired"},
    // The notary's own certificate must be valid today, whatever its ticket says.
    {"NotaryCertificateExpired",
     {},
     kExpiredYearAgo,
     Ticket::atDay,
     -2 * kYear,
     nullptr,
     requirementFailed,
     "the ticket's signer does not lead to a trusted anchor: certificate has expired"},
    // Without the notarized clause a genuine ticket still dates the team's chain; without a
    // ticket the chain is judged today.
    {"TeamClausesWithGenuineTicket", kExpiredYearAgo, {}, Ticket::atDay, -2 * kYear, "team", passed, ""},
    {"TeamClausesWithoutTicket", kExpiredYearAgo, {}, Ticket::none, 0, "team", requirementFailed, "certificate has expired"},
};

void PrintTo(const TimeCase &value, std::ostream *out)
{
    *out << value.name;
}

class SigningTime : public SigningFixture, public ::testing::WithParamInterface<TimeCase>
{};

TEST_P(SigningTime, TeamChainIsJudgedWhenTheNotarySawTheSeal)
{
    const TimeCase &c = GetParam();
    const QString dated = m_work->filePath(s("dated-pki"));
    QStringList init = {s("pki"), s("init"), dated, s("--team"), s(kTeam)};
    if (c.leafDays)
        init << s("--leaf-validity") << validity(*c.leafDays);
    if (c.notaryDays)
        init << s("--notary-validity") << validity(*c.notaryDays);
    tool(init);
    if (HasFatalFailure())
        return;

    const QString bundle = makeBundle();
    tool({s("sign"), s("--pki"), dated, bundle});
    const QString ticket = bundle + s("/Contents/_CodeSignature/CodeTicket");
    switch (c.ticket) {
    case Ticket::none: break;
    case Ticket::now: tool({s("notarize"), s("--pki"), dated, bundle}); break;
    case Ticket::atDay:
        tool({s("notarize"), s("--pki"), dated, s("--signing-time"), daysFromNow(c.ticketDay).toString(Qt::ISODate), bundle});
        break;
    case Ticket::withoutTime: tool({s("notarize"), s("--pki"), dated, s("--no-signing-time"), bundle}); break;
    case Ticket::unsignedTimeOnly:
        tool({s("notarize"), s("--pki"), dated, s("--no-signing-time"), bundle});
        addUnsignedSigningTime(ticket, std::time_t(daysFromNow(c.ticketDay).toSecsSinceEpoch()));
        break;
    }
    if (HasFatalFailure())
        return;

    const QString text = !c.requirement                        ? launcherRequirement()
                         : QByteArray(c.requirement) == "team" ? teamRequirement()
                                                               : s(c.requirement);
    const auto code = openStaticCode(bundle);
    ASSERT_NE(code, nullptr);
    const auto requirement = compileRequirement(text);
    ASSERT_NE(requirement, nullptr) << text.toStdString();
    const CheckResult result = checkValidity(*code, kLauncherFlags, *requirement, readFile(dated + s("/root.pem")));
    EXPECT_EQ(result.status, c.status) << result.detail.value_or(QString()).toStdString();
    if (c.status != passed) {
        EXPECT_TRUE(result.detail.value_or(QString()).contains(s(c.detail)))
            << "detail: " << result.detail.value_or(QString()).toStdString() << "\nexpected to contain: " << c.detail;
    }
}

INSTANTIATE_TEST_SUITE_P(Times, SigningTime, ::testing::ValuesIn(kTimeCases),
                         [](const ::testing::TestParamInfo<TimeCase> &info) { return std::string(info.param.name); });

// The tool refuses dates that make no certificate or ticket, rather than making a surprising one.
TEST_F(SigningFixture, ToolRefusesMalformedDates)
{
    const QString bundle = makeBundle();
    tool({s("sign"), s("--pki"), pki(), bundle});
    EXPECT_EQ(runTool({s("notarize"), s("--pki"), pki(), s("--signing-time"), s("yesterday"), bundle}).exitCode, 2);
    EXPECT_EQ(runTool({s("notarize"), s("--pki"), pki(), s("--signing-time"), daysFromNow(0).toString(Qt::ISODate),
                       s("--no-signing-time"), bundle})
                  .exitCode,
              2);
    EXPECT_FALSE(QFile::exists(bundle + s("/Contents/_CodeSignature/CodeTicket")));

    EXPECT_EQ(runTool({s("pki"), s("init"), m_work->filePath(s("a")), s("--leaf-validity"), daysFromNow(0).toString(Qt::ISODate)})
                  .exitCode,
              2);
    EXPECT_EQ(runTool({s("pki"), s("init"), m_work->filePath(s("b")), s("--leaf-validity"), validity({10, -10})}).exitCode, 1);
    EXPECT_FALSE(QFile::exists(m_work->filePath(s("b/root.pem"))));
}

} // namespace
