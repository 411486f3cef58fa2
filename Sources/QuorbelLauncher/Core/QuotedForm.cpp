/*
 * Walks the text one UTF-16 unit at a time and builds the quoted copy, so that a line feed or
 * quote inside it can't break or end the value in the log.
 */
#include "QuorbelLauncher/Core/QuotedForm.h"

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
