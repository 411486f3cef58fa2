// A compiled code requirement and the facts it is judged against.
#pragma once

#include "Platform/CodeSigning/CodeSigning.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace CodeSigning {

// What a requirement asks about one signed bundle. Chain and notarization are costly to
// establish, so they are asked for only when a requirement mentions them.
struct RequirementFacts {
    QString identifier;
    std::function<std::optional<QString>()> leafOrganizationalUnit; // nothing: none or ambiguous
    std::function<bool(QString *why)> anchored;                     // chain ends in a trusted anchor
    std::function<bool(QString *why)> notarized;                    // a valid ticket from a notary
};

} // namespace CodeSigning
