#include "Support/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

QString TestSupport::sourceDir()
{
    return QStringLiteral(QB_TEST_SOURCE_DIR);
}

QString TestSupport::binaryDir()
{
    return QStringLiteral(QB_TEST_BINARY_DIR);
}

bool TestSupport::waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds limit)
{
    QDeadlineTimer deadline(limit);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}
