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
    std::function<std::optional<QString>()> leafOrganizationalUnit;  // nothing: none or ambiguous
    std::function<bool(QString *why)> anchored;    // chain ends in a trusted anchor
    std::function<bool(QString *why)> notarized;   // a valid ticket from a notary
};

class Requirement
{
public:
    struct Node;

    ~Requirement();
    // Whether the facts satisfy the requirement; on failure `why` names a clause that failed.
    bool isSatisfiedBy(const RequirementFacts &facts, QString *why) const;

private:
    friend std::unique_ptr<Requirement> compileRequirement(const QString &text, QString *error);
    explicit Requirement(std::unique_ptr<Node> root);
    std::unique_ptr<Node> m_root;
};

} // namespace CodeSigning
