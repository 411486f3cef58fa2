/*
 * Tells by an exception's type whether a failed fetch may be tried again, and words the log line
 * for a retry.
 */
#include "QuorbelLauncher/Update/RetryPolicy.h"

#include "Platform/Http/UrlError.h"
#include "QuorbelLauncher/Core/Log.h"

bool RetryPolicy::isRetryable(const std::exception_ptr &error)
{
    try {
        // An exception_ptr shows its type only when rethrown; it must not be null here.
        std::rethrow_exception(error);
    } catch (const Http::UrlError &urlError) {
        return urlError.isTransient();
    } catch (...) {
        return false;
    }
}

void RetryPolicy::logRetry(const QString &why, int retry, bool resuming)
{
    Log::info(QStringLiteral("Download interrupted (") + why + QStringLiteral("); retry ") + QString::number(retry)
              + QLatin1Char('/') + QString::number(maxRetries)
              + (resuming ? QStringLiteral(" resuming") : QStringLiteral(" from start")));
}
