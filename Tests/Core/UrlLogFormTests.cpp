#include "QuorbelLauncher/Core/UrlLogForm.h"

#include <gtest/gtest.h>

namespace {

// What reaches the log of each kind of configured address: where the request went, never a
// secret it carries.
TEST(UrlLogForm, KeepsWhereARequestWentAndNoSecret)
{
    const struct {
        const char *url;
        const char *logged;
    } cases[] = {
        {"https://games.example/api/version", "https://games.example/api/version"},
        {"http://127.0.0.1:8080/builds/1.0/Quorbel.zip", "http://127.0.0.1:8080/builds/1.0/Quorbel.zip"},
        {"https://player:hunter2@games.example/v", "https://player@games.example/v"},
        {"https://cdn.example/q.zip?token=s3cr3t&expires=1766000000", "https://cdn.example/q.zip?token=…&expires=…"},
        {"https://cdn.example/q.zip?flag&sig=abc%20def", "https://cdn.example/q.zip?flag&sig=…"},
        {"https://cdn.example/q.zip#s3cr3t", "https://cdn.example/q.zip#…"},
        {"https://games.example/api/version?channel=beta,stable", "https://games.example/api/version?channel=…"},
        {"https://games.example/a%20b/v?na%20me=x", "https://games.example/a%20b/v?na%20me=…"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        const QString logged = urlLogForm(QUrl(QString::fromUtf8(c.url), QUrl::StrictMode));
        EXPECT_EQ(logged, QString::fromUtf8(c.logged));
        EXPECT_FALSE(logged.contains(QLatin1String("s3cr3t")) || logged.contains(QLatin1String("hunter2")));
        EXPECT_FALSE(logged.contains(QLatin1Char('\n')));
    }
}

} // namespace
