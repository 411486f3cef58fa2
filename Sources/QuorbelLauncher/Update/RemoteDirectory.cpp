#include "QuorbelLauncher/Update/RemoteDirectory.h"

#include "Platform/Http/HttpClient.h"
#include "Platform/Http/RangeHeaders.h"
#include "Platform/Http/UrlError.h"
#include "QuorbelLauncher/Core/LauncherError.h"

namespace RemoteDirectory {

namespace {

struct Part {
    QByteArray bytes;
    QByteArray validator;
};

// Fetches bytes [first, first + count) of the archive, pinned to `validator`
// when one is known.
QCoro::Task<ZipDirectory::Result<Part>> fetch(QUrl url, int64_t archiveSize, int64_t first, int64_t count, QByteArray validator)
{
    Http::Request request;
    request.url = url;
    request.headers.append({QByteArrayLiteral("Range"), "bytes=" + QByteArray::number(qlonglong(first)) + '-'
                                                            + QByteArray::number(qlonglong(first + count - 1))});
    if (!validator.isEmpty())
        request.headers.append({QByteArrayLiteral("If-Range"), validator});
    request.maxBodySize = count;
    Http::Response response;
    QString failure;
    try {
        response = co_await Http::send(request);
    } catch (const Http::UrlError &error) {
        // More than the part asked for: the whole archive, sent by a server
        // that ignores ranges or, once pinned, by one whose build changed.
        if (error.code() == Http::UrlError::dataLengthExceedsMaximum)
            failure = validator.isEmpty() ? QStringLiteral("the server does not answer range requests")
                                          : QStringLiteral("the archive changed on the server");
        else
            failure = error.description();
    } catch (const std::exception &error) {
        failure = errorDescription(error);
    }
    if (!failure.isEmpty())
        co_return failure;
    const QByteArray answered = Http::validatorFrom(response.header("ETag"), response.header("Last-Modified"));
    if (response.statusCode == 200)
        co_return validator.isEmpty() || answered == validator ? QStringLiteral("the server does not answer range requests")
                                                               : QStringLiteral("the archive changed on the server");
    if (response.statusCode != 206)
        co_return QStringLiteral("the server answered %1 to a range request").arg(response.statusCode);
    const auto range = Http::parseContentRange(response.header("Content-Range"));
    if (!range || range->first != first || range->last != first + count - 1 || range->total != archiveSize
        || response.body.size() != count)
        co_return QStringLiteral("the server sent another part of the archive than asked");
    if (answered.isEmpty())
        co_return QStringLiteral("the server names no validator for the archive");
    if (!validator.isEmpty() && answered != validator)
        co_return QStringLiteral("the archive changed on the server");
    co_return Part{response.body, answered};
}

} // namespace

QCoro::Task<ZipDirectory::Result<Directory>> read(QUrl url, int64_t archiveSize, ZipDirectory::Limits limits)
{
    if (archiveSize <= 0)
        co_return QStringLiteral("the archive's size is not known");
    const int64_t tailSize = std::min(archiveSize, ZipDirectory::kTailSize);
    auto tail = co_await fetch(url, archiveSize, archiveSize - tailSize, tailSize, {});
    if (auto *why = std::get_if<QString>(&tail))
        co_return *why;
    Directory directory;
    directory.validator = std::get<Part>(tail).validator;
    directory.tail = std::get<Part>(tail).bytes;
    auto found = ZipDirectory::findEnd(std::get<Part>(tail).bytes, archiveSize, limits);
    if (auto *why = std::get_if<QString>(&found))
        co_return *why;
    ZipDirectory::Location location = std::get<ZipDirectory::Location>(found);
    if (location.zip64End) {
        auto record = co_await fetch(url, archiveSize, *location.zip64End, ZipDirectory::kZip64EndSize, directory.validator);
        if (auto *why = std::get_if<QString>(&record))
            co_return *why;
        auto real = ZipDirectory::readZip64End(std::get<Part>(record).bytes, location, archiveSize, limits);
        if (auto *why = std::get_if<QString>(&real))
            co_return *why;
        directory.zip64End = std::get<Part>(record).bytes;
        directory.zip64EndOffset = *location.zip64End;
        location = std::get<ZipDirectory::Location>(real);
    }
    if (location.size == 0)
        co_return QStringLiteral("the archive is empty");
    auto bytes = co_await fetch(url, archiveSize, location.offset, location.size, directory.validator);
    if (auto *why = std::get_if<QString>(&bytes))
        co_return *why;
    auto entries = ZipDirectory::readEntries(std::get<Part>(bytes).bytes, location, archiveSize, limits);
    if (auto *why = std::get_if<QString>(&entries))
        co_return *why;
    directory.directoryBytes = std::get<Part>(bytes).bytes;
    directory.entries = std::move(std::get<std::vector<ZipDirectory::Entry>>(entries));
    directory.location = location;
    co_return directory;
}

QCoro::Task<ZipDirectory::Result<QByteArray>> fetchPart(QUrl url, int64_t archiveSize, int64_t first, int64_t count,
                                                        QByteArray validator)
{
    auto part = co_await fetch(url, archiveSize, first, count, validator);
    if (auto *why = std::get_if<QString>(&part))
        co_return *why;
    co_return std::get<Part>(part).bytes;
}

} // namespace RemoteDirectory
