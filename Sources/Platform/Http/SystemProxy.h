#pragma once

#include <QNetworkProxyFactory>

namespace Http {

// Asks the system for the proxy of every request (on Linux the http_proxy,
// https_proxy and no_proxy variables), without touching Qt's process-wide
// proxy settings.
class SystemProxyFactory : public QNetworkProxyFactory
{
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override { return systemProxyForQuery(query); }
};

} // namespace Http
