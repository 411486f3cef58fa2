// The seal reader sees a downloaded bundle's manifest before its signature is
// checked, so any bytes reach it. An accepted seal is in its one canonical
// form: it writes back to the same bytes and names only paths inside the bundle.
#include "FuzzSupport.h"

#include "Platform/CodeSigning/Seal.h"

#include <QList>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = Fuzz::bytes(data, size);
    QString error;
    const auto seal = CodeSigning::Seal::parse(input, &error);
    if (!seal) {
        FUZZ_REQUIRE(!error.isEmpty());
        return 0;
    }
    FUZZ_REQUIRE(seal->serialize() == input);
    FUZZ_REQUIRE(!seal->identifier.isEmpty());
    for (size_t i = 0; i < seal->entries.size(); ++i) {
        const CodeSigning::SealEntry &entry = seal->entries[i];
        FUZZ_REQUIRE(!entry.path.isEmpty() && !entry.path.startsWith('/') && !entry.path.contains('\0'));
        FUZZ_REQUIRE(!CodeSigning::isSignatureFolderPath(entry.path));
        for (const QByteArray &part : entry.path.split('/'))
            FUZZ_REQUIRE(!part.isEmpty() && part != "." && part != "..");
        if (entry.kind == CodeSigning::SealEntry::Kind::file)
            FUZZ_REQUIRE(entry.sha256.size() == 32);
        else
            FUZZ_REQUIRE(!entry.target.isEmpty() && !entry.target.contains('\0'));
        if (i > 0)
            FUZZ_REQUIRE(seal->entries[i - 1].path < entry.path);
    }
    QString again;
    const auto reread = CodeSigning::Seal::parse(seal->serialize(), &again);
    FUZZ_REQUIRE(reread && reread->identifier == seal->identifier && reread->entries == seal->entries);
    return 0;
}
