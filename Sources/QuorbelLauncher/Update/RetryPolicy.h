#pragma once

#include <QString>

#include <chrono>
#include <exception>

// How every fetch of the update rides out a short network failure, the whole
// archive's download and a patch's range requests alike: at most four
// retries, after 2, 4, 6 and 8 seconds, for transient failures only.
// Production code uses the defaults; only code can choose others (tests
// shorten the pauses and the time-out).
struct RetryPolicy {
    // The pause before retry n is n times this.
    std::chrono::milliseconds pauseUnit{2'000};
    // The longest wait for further data within one try.
    std::chrono::milliseconds requestTimeout{60'000};

    static constexpr int maxRetries = 4;

    std::chrono::milliseconds pauseBefore(int retry) const { return retry * pauseUnit; }
    // A transient transport failure (a lost connection, a time-out, a host
    // that cannot be reached for now); never an answer the server gave.
    static bool isRetryable(const std::exception_ptr &error);
    // "Download interrupted (<why>); retry <n>/4 resuming", the one line
    // every retry writes.
    static void logRetry(const QString &why, int retry, bool resuming);
};
