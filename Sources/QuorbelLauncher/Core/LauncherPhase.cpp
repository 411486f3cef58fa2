/*
 * Writes a phase as text by visiting its variant with one overload for each case; a new case needs
 * an overload here before std::visit compiles.
 */
#include "QuorbelLauncher/Core/LauncherPhase.h"

#include "QuorbelLauncher/Core/QuotedForm.h"

namespace {
struct TextForm {
    QString operator()(const LauncherPhase::Downloading &d) const
    {
        // Chaining arg() works because the first argument is a number and cannot bring in a "%2"
        // of its own.
        return QStringLiteral("downloading(received: %1, total: %2)").arg(d.received).arg(d.total);
    }
    QString operator()(const LauncherPhase::Installing &i) const
    {
        return QStringLiteral("installing(%1)").arg(quotedForm(i.status));
    }
    QString operator()(const LauncherPhase::Ready &r) const { return QStringLiteral("ready(%1)").arg(quotedForm(r.message)); }
    QString operator()(const LauncherPhase::Failed &f) const { return QStringLiteral("failed(%1)").arg(quotedForm(f.message)); }
    QString operator()(const LauncherPhase::Checking &) const { return QStringLiteral("checking"); }
    QString operator()(const LauncherPhase::Launching &) const { return QStringLiteral("launching"); }
};
} // namespace

QString LauncherPhase::text() const
{
    return std::visit(TextForm{}, m_value);
}
