// Downloads one URL with the launcher's Downloader and prints what a caller
// sees: time, throughput, progress reports reaching the caller, peak memory.
// With QB_BENCH_KEEP=1 the download is kept across restarts as the launcher
// keeps it: a resume record beside the destination at every checkpoint.
//   qb-download-bench <url> <destination>
#include "QuorbelLauncher/Update/Downloader.h"
#include "QuorbelLauncher/Update/ResumeStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>

#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <exception>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <url> <destination>\n", argv[0]);
        return 2;
    }
    const QUrl url(QString::fromLocal8Bit(argv[1]));
    const QString destination = QString::fromLocal8Bit(argv[2]);

    std::atomic<long long> reports{0};
    std::atomic<long long> lastReceived{0};
    int status = 0;
    double seconds = 0;
    Downloader downloader;
    if (qEnvironmentVariableIntValue("QB_BENCH_KEEP") == 1) {
        const ResumeStore store(QFileInfo(destination).absolutePath());
        downloader.keepAcrossRestarts(Downloader::Keeping{
            ResumeStore::partialPrefix(QStringLiteral("1.0")), std::nullopt,
            [store, url](const Http::ResumeData &data) { return store.save(QStringLiteral("1.0"), url, data); },
            [store] { store.forgetRecord(); }});
    }

    auto job = [&]() -> QCoro::Task<> {
        QElapsedTimer clock;
        clock.start();
        try {
            co_await downloader.download(url, destination, std::nullopt, [&](int64_t received, int64_t) {
                ++reports;
                lastReceived = received;
            });
        } catch (const std::exception &error) {
            std::fprintf(stderr, "download failed: %s\n", error.what());
            status = 1;
        }
        seconds = double(clock.nsecsElapsed()) / 1e9;
        QCoreApplication::quit();
    };
    QTimer::singleShot(0, [&] { job(); });
    app.exec();

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const long long bytes = QFileInfo(destination).size();
    std::printf("bytes=%lld seconds=%.3f mib_per_s=%.1f reports=%lld reports_per_s=%.2f last_report=%lld peak_rss_mib=%.1f\n",
                bytes, seconds, double(bytes) / 1048576.0 / seconds, reports.load(), double(reports.load()) / seconds,
                lastReceived.load(), double(usage.ru_maxrss) / 1024.0);
    return status;
}
