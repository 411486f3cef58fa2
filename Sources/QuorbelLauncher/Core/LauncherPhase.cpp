#include "QuorbelLauncher/Core/LauncherPhase.h"

QString quotedForm(const QString &text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    for (QChar c : text) {
        const char16_t u = c.unicode();
        switch (u) {
        case u'\\': out += QLatin1String("\\\\"); break;
        case u'"': out += QLatin1String("\\\""); break;
        case u'\'': out += QLatin1String("\\'"); break;
        case u'\n': out += QLatin1String("\\n"); break;
        case u'\r': out += QLatin1String("\\r"); break;
        case u'\t': out += QLatin1String("\\t"); break;
        case u'\0': out += QLatin1String("\\0"); break;
        default:
            if (u < 0x20 || u == 0x7F)
                out += QStringLiteral("\\u{%1}").arg(
                    QString::number(unsigned(u), 16).toUpper().rightJustified(2, QLatin1Char('0')));
            else
                out += c;
        }
    }
    out += QLatin1Char('"');
    return out;
}

namespace {
struct TextForm {
    QString operator()(const LauncherPhase::Downloading &d) const
    {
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
