// The requirement compiler on any text, and every compiled requirement judged
// against facts the input chooses: never a crash, and a refusal always says why.
#include "FuzzSupport.h"

#include "Platform/CodeSigning/CodeSigning.h"
#include "Platform/CodeSigning/Requirement.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The first byte picks the facts; the rest is the requirement's text.
    const unsigned facts = size > 0 ? data[0] : 0;
    const QString text = QString::fromUtf8(Fuzz::bytes(data + (size > 0), size > 0 ? size - 1 : 0));
    QString error;
    const auto requirement = CodeSigning::compileRequirement(text, &error);
    if (!requirement) {
        FUZZ_REQUIRE(!error.isEmpty());
        return 0;
    }
    CodeSigning::RequirementFacts given;
    given.identifier = (facts & 1) ? QStringLiteral("com.quorbel.game") : QString();
    given.leafOrganizationalUnit = [facts]() -> std::optional<QString> {
        if (facts & 2)
            return QStringLiteral("QRB7L4T3AM");
        return std::nullopt;
    };
    given.anchored = [facts](QString *why) {
        if (facts & 4)
            return true;
        *why = QStringLiteral("no anchor");
        return false;
    };
    given.notarized = [facts](QString *why) {
        if (facts & 8)
            return true;
        *why = QStringLiteral("no ticket");
        return false;
    };
    QString why;
    if (!requirement->isSatisfiedBy(given, &why))
        FUZZ_REQUIRE(!why.isEmpty());
    return 0;
}
