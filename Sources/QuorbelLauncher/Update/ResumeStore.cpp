/*
 * Keeps an interrupted download or patch in the install folder so that a later run can go on with
 * it: one partial file and one JSON record that says what it holds. Both kinds share the single
 * record, so saving one replaces the other's. readRecord checks every field and gives nothing when
 * in doubt; load and loadPatch then compare the record with the wanted release and clear the store
 * on a mismatch. The save methods write through writeRecord, which swaps the record in by rename
 * so that a reader finds the old one or the new one.
 */
#include "QuorbelLauncher/Update/ResumeStore.h"

#include "Platform/FileSystem/FileDescriptor.h"
#include "Platform/FileSystem/FileSystem.h"
#include "QuorbelLauncher/Core/InstallLayout.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>
#include <QUuid>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

const char *const kPrefix = InstallLayout::resumePrefix;
const char *const kRecordName = InstallLayout::resumeRecord;
const char *const kRecordScratch = InstallLayout::resumeRecordScratch;
// A download's record is a few hundred bytes, a patch's a few dozen per
// range it has fetched; anything much larger was not written by us.
constexpr qint64 kMaxRecordSize = 1024 * 1024;
constexpr qsizetype kMaxValidatorSize = 512;
constexpr qsizetype kMaxDoneRanges = 32 * 1024;

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

// A validator goes back to the server in a header: visible ASCII and spaces
// only, so that no line break can add a header of its own.
bool isHeaderSafe(const QString &text)
{
    if (text.isEmpty() || text.size() > kMaxValidatorSize)
        return false;
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            return false;
    }
    return true;
}

bool isWebAddress(const QUrl &url)
{
    return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))
           && !url.host().isEmpty();
}

// Sizes are stored as text because a JSON number read as a double is exact only up to 2^53.
// Negative values pass here and are refused by readRecord's comparisons.
std::optional<int64_t> count(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    bool ok = false;
    const qlonglong number = value.toString().toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return int64_t(number);
}

// A folder that cannot be listed counts as holding nothing.
std::vector<std::string> storeEntries(int directory)
{
    std::vector<std::string> names;
    for (std::string &name : FileSystem::entryNames(directory).value_or(std::vector<std::string>{})) {
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        if (name.rfind(kPrefix, 0) == 0)
            names.push_back(std::move(name));
    }
    return names;
}

} // namespace

// What a record says once readRecord has checked it.
struct ResumeStore::Record {
    bool isPatch = false;
    QString version;
    QString source;
    QByteArray validator;
    // For a download, the length of the file's unbroken start; for a patch, the sum of its done
    // ranges.
    int64_t bytes = 0;
    int64_t total = 0;
    // A bare name, joined to the install folder when used.
    QString file;
    // Filled for a patch only.
    std::vector<RangePlan::Range> done;
    // Whether the record was written within maxAge. A stale record is still returned, so callers
    // have to test this, as matches does.
    bool fresh = false;
};

namespace {

// Each range is written with its exclusive end, so {0, 100} and {200, 300} become "0-100,200-300",
// the form parseDone reads.
QString doneText(const std::vector<RangePlan::Range> &done)
{
    QStringList parts;
    for (const RangePlan::Range &range : done)
        parts.append(QString::number(range.first) + QLatin1Char('-') + QString::number(range.end));
    return parts.join(QLatin1Char(','));
}

// Ranges in order, apart, inside the archive; nothing for anything else.
std::optional<std::vector<RangePlan::Range>> parseDone(const QString &text, int64_t total)
{
    const QStringList parts = text.split(QLatin1Char(','));
    if (text.isEmpty() || parts.size() > kMaxDoneRanges)
        return std::nullopt;
    std::vector<RangePlan::Range> done;
    // Starts below zero so that a first range at offset 0 passes the comparison with the previous
    // end.
    int64_t previousEnd = -1;
    for (const QString &part : parts) {
        const QStringList bounds = part.split(QLatin1Char('-'));
        bool firstOk = false;
        bool endOk = false;
        if (bounds.size() != 2)
            return std::nullopt;
        const qlonglong first = bounds[0].toLongLong(&firstOk);
        const qlonglong end = bounds[1].toLongLong(&endOk);
        // Touching ranges are refused too, as they should have been one: with a total of 1000,
        // "0-100,200-300" passes and "0-100,100-200" does not.
        if (!firstOk || !endOk || first <= previousEnd || first < 0 || end <= first || end > total)
            return std::nullopt;
        done.push_back({first, end});
        previousEnd = end;
    }
    return done;
}

// Overlapping ranges would be counted twice, so the sum means bytes held only for a list that
// parseDone accepts.
int64_t bytesIn(const std::vector<RangePlan::Range> &ranges)
{
    int64_t bytes = 0;
    for (const RangePlan::Range &range : ranges)
        bytes += range.size();
    return bytes;
}

} // namespace

ResumeStore::ResumeStore(QString installDirectory) : m_installDirectory(std::move(installDirectory)) {}

QString ResumeStore::partialPrefix(const QString &version)
{
    return InstallLayout::resumePartialPrefix(version);
}

// Only reads: a bad record gives nothing and stays on disk until a caller clears the store.
std::optional<ResumeStore::Record> ResumeStore::readRecord() const
{
    const FileDescriptor directory(::open(encoded(m_installDirectory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0)
        return std::nullopt;
    // O_NONBLOCK keeps the open from hanging on a named pipe, which the regular-file test then
    // refuses. The size is limited before it is used to allocate the buffer.
    const FileDescriptor file(::openat(directory.get(), kRecordName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxRecordSize)
        return std::nullopt;
    QByteArray text(qsizetype(info.st_size), Qt::Uninitialized);
    // A file that gives fewer bytes than fstat announced counts as no record, so a cut text is
    // never parsed.
    if (::read(file.get(), text.data(), size_t(text.size())) != ssize_t(text.size()))
        return std::nullopt;

    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    Record record;
    record.isPatch = object.value(QLatin1String("kind")).toString() == QLatin1String("patch");
    record.version = object.value(QLatin1String("version")).toString();
    record.source = object.value(QLatin1String("source")).toString();
    const QString validator = object.value(QLatin1String("validator")).toString();
    record.file = object.value(QLatin1String("file")).toString();
    const std::optional<int64_t> bytes = count(object.value(QLatin1String("bytes")));
    const std::optional<int64_t> total = count(object.value(QLatin1String("total")));
    if (record.version.isEmpty() || !isWebAddress(QUrl(record.source, QUrl::StrictMode)) || !isHeaderSafe(validator) || !bytes
        || !total)
        return std::nullopt;
    // A complete file would have been put in place, not recorded; an empty
    // one is not worth a record.
    if (*bytes <= 0 || *total <= *bytes)
        return std::nullopt;
    if (record.isPatch) {
        std::optional<std::vector<RangePlan::Range>> done = parseDone(object.value(QLatin1String("done")).toString(), *total);
        // The ranges have to add up to the recorded count: "0-100,200-300" needs bytes to be 200.
        if (!done || bytesIn(*done) != *bytes)
            return std::nullopt;
        record.done = std::move(*done);
    }
    // Only a name this store makes for this version: no folder, no way out.
    static const QRegularExpression suffix(QStringLiteral("^[A-Za-z0-9]{1,32}$"));
    const QString prefix = record.isPatch ? InstallLayout::resumePatchPrefix(record.version) : partialPrefix(record.version);
    if (!record.file.startsWith(prefix) || !suffix.match(record.file.mid(prefix.size())).hasMatch())
        return std::nullopt;
    record.validator = validator.toLatin1();
    record.bytes = *bytes;
    record.total = *total;
    // The age is that of the record file itself, so each save starts it anew.
    const auto written = std::chrono::system_clock::time_point(std::chrono::seconds(info.st_mtim.tv_sec));
    record.fresh = std::chrono::system_clock::now() - written <= maxAge;
    return record;
}

// Leaves at most the record and the one file it names, and those only while the record is fresh
// and for the announced version. Files left by earlier attempts go even when the record is good.
void ResumeStore::removeStale(const QString &announcedVersion) const
{
    const std::optional<Record> record = readRecord();
    if (!record || !record->fresh || record->version != announcedVersion) {
        removeAll();
        return;
    }
    const FileDescriptor directory(::open(encoded(m_installDirectory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0)
        return;
    const std::string kept = encoded(record->file).toStdString();
    for (const std::string &name : storeEntries(directory.get())) {
        if (name != kRecordName && name != kept)
            FileSystem::removeItemAt(directory.get(), name.c_str());
    }
}

// The address is compared in the fully encoded form that the save methods write; another form
// would make equal addresses differ. An unknown size matches any total, and load then relies on
// version and address alone.
bool ResumeStore::matches(const Record &record, const QString &version, const QUrl &source, std::optional<int64_t> size) const
{
    return record.fresh && record.version == version && record.source == source.toString(QUrl::FullyEncoded)
           && (!size || *size == record.total);
}

// Our own plain file, not a link to somewhere else, holding at least `bytes`
// (or exactly `size`, for a patch's sparse copy of the archive).
bool ResumeStore::isOurFile(const QString &path, int64_t bytes, std::optional<int64_t> exactSize)
{
    // Opened for writing because the file may be cut below. A second hard link is refused, since
    // cutting the file would change it under its other name too.
    const FileDescriptor file(::open(encoded(path).constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1
        || info.st_uid != ::geteuid() || info.st_size < bytes)
        return false;
    // A patch's file has the archive's full size from the start, with holes where ranges are
    // missing, so its length says nothing about progress and it must not be cut to the byte count.
    if (exactSize)
        return info.st_size == *exactSize;
    // What lies beyond the recorded bytes was never recorded.
    return (info.st_size == bytes || ::ftruncate(file.get(), bytes) == 0) && ::fsync(file.get()) == 0;
}

std::optional<Http::ResumeData> ResumeStore::load(const QString &version, const QUrl &source, std::optional<int64_t> size) const
{
    const std::optional<Record> record = readRecord();
    // A patch's record is the patch's to judge, once it knows the build.
    if (record && record->isPatch && matches(*record, version, source, size))
        return std::nullopt;
    // A patch's record arrives here only if it does not match, and is then cleared like any other.
    if (!record || record->isPatch || !matches(*record, version, source, size)) {
        removeAll();
        return std::nullopt;
    }
    const QString path = m_installDirectory + QLatin1Char('/') + record->file;
    // This call also cuts the file to the recorded length, so the transfer can append at exactly
    // that offset.
    if (!isOurFile(path, record->bytes, std::nullopt)) {
        removeAll();
        return std::nullopt;
    }
    auto partial = std::make_shared<Http::PartialFile>(path);
    partial->keep();
    // The transfer goes to the announced address again, never to where an
    // earlier run was sent: a redirect's target may have expired, and the
    // record is no authority on where to connect.
    return Http::ResumeData{source, record->validator, record->bytes, record->total, std::move(partial)};
}

// Stricter than load: the size is required and the validator must be equal, because ranges of two
// builds mixed in one file would give a broken archive. A download's record is cleared here as
// well.
std::optional<ResumeStore::PatchProgress> ResumeStore::loadPatch(const QString &version, const QUrl &source, int64_t size,
                                                                 const QByteArray &validator) const
{
    const std::optional<Record> record = readRecord();
    if (!record || !record->isPatch || !matches(*record, version, source, size) || record->validator != validator) {
        removeAll();
        return std::nullopt;
    }
    const QString path = m_installDirectory + QLatin1Char('/') + record->file;
    // The file must be exactly as long as the archive, since each range lies at its archive
    // offset.
    if (!isOurFile(path, record->bytes, size)) {
        removeAll();
        return std::nullopt;
    }
    return PatchProgress{path, record->done};
}

// Makes up a path and creates nothing. The suffix of eight letters and digits fits the pattern
// that readRecord demands.
QString ResumeStore::newPatchFile(const QString &version) const
{
    static const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
    QString suffix;
    const QByteArray random = QUuid::createUuid().toRfc4122();
    // Each byte picks one of 62 characters: 200 % 62 is 14, the letter O. The cast matters because
    // a plain char may be negative and would give a bad index.
    for (const char byte : random.left(8))
        suffix.append(letters.at(uchar(byte) % letters.size()));
    return m_installDirectory + QLatin1Char('/') + InstallLayout::resumePatchPrefix(version) + suffix;
}

bool ResumeStore::save(const QString &version, const QUrl &source, const Http::ResumeData &data) const
{
    // The same bounds as in readRecord: nothing fetched is not worth a record, and a complete file
    // is not a partial one.
    if (!data.file || data.total <= 0 || data.bytes <= 0 || data.bytes >= data.total)
        return false;
    const QFileInfo partial(data.file->path());
    // The file has to lie directly in the install folder, because the record keeps only its name
    // and load looks for it there.
    if (partial.absolutePath() != QFileInfo(m_installDirectory).absoluteFilePath()
        || !partial.fileName().startsWith(partialPrefix(version)))
        return false;

    // No "kind" is written, and readRecord takes a record without one for a download.
    QJsonObject object;
    object.insert(QLatin1String("version"), version);
    object.insert(QLatin1String("source"), source.toString(QUrl::FullyEncoded));
    object.insert(QLatin1String("validator"), QString::fromLatin1(data.validator));
    object.insert(QLatin1String("bytes"), QString::number(data.bytes));
    object.insert(QLatin1String("total"), QString::number(data.total));
    object.insert(QLatin1String("file"), partial.fileName());
    return writeRecord(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

bool ResumeStore::savePatch(const QString &version, const QUrl &source, const QByteArray &validator, int64_t total,
                            const PatchProgress &progress) const
{
    // Counted from the ranges rather than passed in, so that it agrees with the sum readRecord
    // checks.
    const int64_t bytes = bytesIn(progress.done);
    const QFileInfo partial(progress.file);
    // The ranges are written out and parsed back before saving, so a list that readRecord would
    // refuse, such as one out of order or with touching ranges, is refused now, while the earlier
    // record still stands.
    if (progress.done.empty() || bytes >= total || !isHeaderSafe(QString::fromLatin1(validator))
        || partial.absolutePath() != QFileInfo(m_installDirectory).absoluteFilePath()
        || !partial.fileName().startsWith(InstallLayout::resumePatchPrefix(version))
        || !parseDone(doneText(progress.done), total))
        return false;
    QJsonObject object;
    object.insert(QLatin1String("kind"), QStringLiteral("patch"));
    object.insert(QLatin1String("version"), version);
    object.insert(QLatin1String("source"), source.toString(QUrl::FullyEncoded));
    object.insert(QLatin1String("validator"), QString::fromLatin1(validator));
    object.insert(QLatin1String("bytes"), QString::number(bytes));
    object.insert(QLatin1String("total"), QString::number(total));
    object.insert(QLatin1String("file"), partial.fileName());
    object.insert(QLatin1String("done"), doneText(progress.done));
    return writeRecord(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Writes beside the record first, then renames over it. If a step up to the rename fails, the
// scratch file is removed and the earlier record stays as it was.
bool ResumeStore::writeRecord(const QByteArray &text) const
{
    // The limit is the reader's own; a longer record could be written but not read back.
    if (text.size() > kMaxRecordSize)
        return false;
    const FileDescriptor directory(::open(encoded(m_installDirectory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0)
        return false;
    {
        const FileDescriptor scratch(
            ::openat(directory.get(), kRecordScratch, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
        // The text is synced before the rename, or a power cut could leave the record's name on an
        // empty file. A short write counts as failure.
        if (scratch.get() < 0 || ::write(scratch.get(), text.constData(), size_t(text.size())) != ssize_t(text.size())
            || ::fsync(scratch.get()) != 0) {
            ::unlinkat(directory.get(), kRecordScratch, 0);
            return false;
        }
    }
    if (::renameat(directory.get(), kRecordScratch, directory.get(), kRecordName) != 0) {
        ::unlinkat(directory.get(), kRecordScratch, 0);
        return false;
    }
    // The rename, and the partial file's own entry, survive a power cut.
    ::fsync(directory.get());
    // Success means the rename took place; the result of the folder's sync is not looked at.
    return true;
}

// Removes the record but not the partial file. Without a record, the next load, loadPatch or
// removeStale clears whatever still carries the store's prefix, so a file that is to stay must be
// renamed first.
void ResumeStore::forgetRecord() const
{
    const FileDescriptor directory(::open(encoded(m_installDirectory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0)
        return;
    // The folder is synced only when a record was there to remove.
    if (::unlinkat(directory.get(), kRecordName, 0) == 0)
        ::fsync(directory.get());
}

void ResumeStore::removeAll() const
{
    const FileDescriptor directory(::open(encoded(m_installDirectory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0)
        return;
    // The record first: files without a record are only leftovers.
    if (::unlinkat(directory.get(), kRecordName, 0) == 0)
        ::fsync(directory.get());
    // The names are gathered before the first removal, so the folder does not change while it is
    // being listed.
    for (const std::string &name : storeEntries(directory.get()))
        FileSystem::removeItemAt(directory.get(), name.c_str());
}
