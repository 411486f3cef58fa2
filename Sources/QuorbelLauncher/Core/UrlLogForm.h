#pragma once

#include <QString>
#include <QUrl>

// An address as the log shows it. A configured address may carry secrets: a
// password, or a signed CDN link's token in its query. The log is attached to
// bug reports, so it keeps where a request went (scheme, user, host, port,
// path) and the names of the query's fields, never their values, a password
// or a fragment: "https://cdn.example/q.zip?expires=…&token=…". Encoded, on
// one line.
QString urlLogForm(const QUrl &url);
