/*
 * Strips the secret parts from the address, then adds back marks showing that a query or fragment
 * was there.
 */
#include "QuorbelLauncher/Core/UrlLogForm.h"

#include <QUrlQuery>

QString urlLogForm(const QUrl &url)
{
    QString text = url.adjusted(QUrl::RemovePassword | QUrl::RemoveQuery | QUrl::RemoveFragment).toString(QUrl::FullyEncoded);
    if (url.hasQuery()) {
        QStringList fields;
        const QUrlQuery query(url);
        // A field without a value keeps its bare name: "a=1&b&c=" becomes "a=…&b&c".
        for (const auto &[name, value] : query.queryItems(QUrl::FullyEncoded))
            fields.append(value.isEmpty() ? name : name + QStringLiteral("=…"));
        text += QLatin1Char('?') + fields.join(QLatin1Char('&'));
    }
    if (url.hasFragment())
        text += QStringLiteral("#…");
    return text;
}
