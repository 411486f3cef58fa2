#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <atomic>
#include <cstdint>
#include <memory>

namespace Http {

// The bytes of an interrupted download on disk. The file is removed when the
// last holder lets go, unless it has been moved away by then or kept; so a
// dropped resume data leaves nothing behind.
class PartialFile
{
public:
    explicit PartialFile(QString path) : m_path(std::move(path)) {}
    ~PartialFile();
    PartialFile(const PartialFile &) = delete;
    PartialFile &operator=(const PartialFile &) = delete;

    const QString &path() const { return m_path; }
    // Leaves the file on disk when the last holder lets go: a record outside
    // this process describes it and owns it from now on. Any thread.
    void keep() { m_kept = true; }

private:
    QString m_path;
    std::atomic<bool> m_kept{false};
};

// What a download session needs to continue an interrupted transfer: the
// address the transfer came from in the end (after redirects), the validator
// that names the build (a strong ETag, else Last-Modified), how many bytes are
// already on disk, the whole size when known, and the file holding them.
struct ResumeData {
    QUrl url;
    QByteArray validator;
    int64_t bytes = 0;
    int64_t total = -1;
    std::shared_ptr<PartialFile> file;
};

} // namespace Http
