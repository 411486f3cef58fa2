#pragma once

#include <QString>

#include <stdexcept>

// Why a patch cannot go on, for a reason no retry mends (the host takes no
// ranges, the archive changed, its directory is hostile, the staged build
// failed its checks): the update then downloads the whole archive. A
// transient network failure is never one of these.
class PatchRefused : public std::runtime_error
{
public:
    explicit PatchRefused(const QString &reason) : std::runtime_error(reason.toStdString()), m_reason(reason) {}
    const QString &reason() const { return m_reason; }

private:
    QString m_reason;
};
