/*
 * Points file descriptor 2 at an unlinked temporary file while an object lives, then puts the
 * saved descriptor back. Reading goes through pread with its own offset, so the position where new
 * output lands is never moved and capturing can go on between reads.
 */
#include "Support/StderrCapture.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

StderrCapture::StderrCapture()
{
    std::fflush(stderr);
    // An unlinked file: nothing is left behind, whatever ends the test.
    char name[] = "/tmp/qb-stderr-XXXXXX";
    m_file = ::mkostemp(name, O_CLOEXEC);
    if (m_file < 0) {
        ADD_FAILURE() << "cannot make a file for standard error";
        return;
    }
    ::unlink(name);
    m_saved = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    ::dup2(m_file, STDERR_FILENO);
}

StderrCapture::~StderrCapture()
{
    if (m_file < 0)
        return;
    // Read before the descriptors are swapped back and closed, because lines() reads from m_file.
    const QStringList captured = lines();
    std::fflush(stderr);
    ::dup2(m_saved, STDERR_FILENO);
    ::close(m_saved);
    ::close(m_file);
    if (::testing::Test::HasFailure()) {
        for (const QString &line : captured)
            std::fprintf(stderr, "  log: %s\n", qPrintable(line));
    }
}

QString StderrCapture::text() const
{
    if (m_file < 0)
        return {};
    std::fflush(stderr);
    std::string all;
    char buffer[4096];
    off_t offset = 0;
    ssize_t count;
    while ((count = ::pread(m_file, buffer, sizeof buffer, offset)) > 0) {
        all.append(buffer, size_t(count));
        offset += count;
    }
    return QString::fromStdString(all);
}

QStringList StderrCapture::lines() const
{
    return text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList StderrCapture::messages() const
{
    // Group 1 is what follows the bracketed stamp and one space. A line without such a stamp at
    // its start does not match and is dropped.
    static const QRegularExpression stamped(QStringLiteral("^\\[\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\\] (.*)$"));
    QStringList result;
    for (const QString &line : lines()) {
        const QRegularExpressionMatch match = stamped.match(line);
        if (match.hasMatch())
            result.append(match.captured(1));
    }
    return result;
}
