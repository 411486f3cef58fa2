// Times the check an installed game gets at every start, against the least any
// such check must do, in the same process and run:
//  - ours: InstallCheck::quick of the bundle (read and parse the seal and the
//    size record, one status call per sealed entry, a folder opened per folder);
//  - peer: a walk of the same bundle with nftw(3), one status call per entry,
//    reading nothing.
// Both on a warm cache, alternating, `rounds` times each; prints every round
// and the medians in milliseconds, and the ratio.
//   qb_check_bench <bundle> [rounds]
#include "QuorbelLauncher/Install/InstallCheck.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <ftw.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

long long s_entries = 0;

int countEntry(const char *, const struct stat *, int, struct FTW *)
{
    ++s_entries;
    return 0;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <bundle> [rounds]\n", argv[0]);
        return 2;
    }
    const QString bundle = QString::fromLocal8Bit(argv[1]);
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 21;
    InstallCheck::remember(bundle);
    // Warm both: the first pass of either reads the folders from disk.
    const InstallCheck::Damage first = InstallCheck::quick(bundle);
    if (first.any()) {
        std::fprintf(stderr, "the bundle is damaged: %zu paths %s\n", first.paths.size(), qPrintable(first.why));
        return 1;
    }
    ::nftw(argv[1], countEntry, 64, FTW_PHYS);
    std::vector<double> ours;
    std::vector<double> peer;
    QElapsedTimer clock;
    for (int round = 0; round < rounds; ++round) {
        clock.start();
        const InstallCheck::Damage damage = InstallCheck::quick(bundle);
        ours.push_back(clock.nsecsElapsed() / 1e6);
        if (damage.any())
            return 1;
        s_entries = 0;
        clock.start();
        ::nftw(argv[1], countEntry, 64, FTW_PHYS);
        peer.push_back(clock.nsecsElapsed() / 1e6);
        std::printf("round %d: quick check %.2f ms, nftw walk %.2f ms (%lld entries)\n", round + 1, ours.back(), peer.back(),
                    s_entries);
    }
    const double o = median(ours);
    const double p = median(peer);
    std::printf("median quick check: %.2f ms\nmedian nftw walk:   %.2f ms\nratio: %.3f\n", o, p, o / p);
    return 0;
}
