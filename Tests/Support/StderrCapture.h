#pragma once

#include <QString>
#include <QStringList>

// Everything this process writes to standard error while it lives: the log,
// which Log::info writes there, and anything else. Standard error is restored
// when it ends; a test that failed by then gets the captured lines printed, so
// the failure reads with the log that led to it.
class StderrCapture
{
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;

    // What was written so far; capturing goes on.
    QString text() const;
    // The same, as lines, empty ones left out.
    QStringList lines() const;
    // The log's messages so far, without their time stamps; lines that are not
    // the log's are left out.
    QStringList messages() const;

private:
    int m_saved = -1;
    int m_file = -1;
};
