// A release statement arrives in the version endpoint's answer, which any
// host on the way can write, and is parsed before its signature is checked:
// any bytes reach its reader. An accepted text is exactly the one form the
// maker's tool writes for what it says.
#include "FuzzSupport.h"

#include "QuorbelLauncher/Core/GameVersion.h"
#include "QuorbelLauncher/Core/ReleaseStatement.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text = Fuzz::bytes(data, size);
    const auto result = ReleaseStatement::parse(text);
    const auto *statement = std::get_if<ReleaseStatement::Statement>(&result);
    if (!statement)
        return 0;
    FUZZ_REQUIRE(text.size() <= ReleaseStatement::kMaxTextSize);
    FUZZ_REQUIRE(GameVersion::parse(statement->version).has_value());
    FUZZ_REQUIRE(statement->archiveSize >= 0 && statement->sequence >= 0);
    FUZZ_REQUIRE(statement->archiveSha256.size() == 32);
    FUZZ_REQUIRE(statement->expires.isValid());
    FUZZ_REQUIRE(ReleaseStatement::serialize(*statement) == text);
    return 0;
}
