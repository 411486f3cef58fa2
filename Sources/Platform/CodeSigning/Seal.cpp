/*
 * Builds the seal of a bundle from disk and converts it to and from its one canonical text.
 * makeSeal scans the tree into a sorted list, refuses what the text could not vouch for, then has
 * the files hashed by a group of threads and fills in the digests by position. The sort order
 * matters throughout: the scan establishes it, the folder lookup searches by it and Seal::parse
 * insists on it. Parsing checks the lines one by one and then serializes the result again, so text
 * that does not come back byte for byte is refused.
 */
#include "Platform/CodeSigning/Seal.h"

#include "Platform/CodeSigning/CodeSigning.h"
#include "Platform/FileSystem/FileSystem.h"

#include <openssl/evp.h>

#include <QList>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <memory>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace CodeSigning {

namespace {

// Has no line break of its own: parse compares it with a line already cut at the break, and
// serialize adds one after it.
constexpr const char *kHeader = "quorbel-seal 1";

// Escapes the bytes that would upset the split into lines and fields, and the escape sign itself:
// `a b` becomes `a%20b`, and `%` becomes `%25`. The digits are upper case, which the canonical
// form depends on.
QByteArray encodeField(const QByteArray &raw)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(raw.size());
    for (char c : raw) {
        // Where char is signed, 0xC3 would be -61, and its shifted value would index before the
        // start of `hex`.
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7f || u == '%') {
            out.append('%');
            out.append(hex[u >> 4]);
            out.append(hex[u & 0xf]);
        } else {
            out.append(c);
        }
    }
    return out;
}

// Undoes encodeField but is more lenient, taking lower-case digits and needless escapes such as
// `%41` for A; the comparison at the end of Seal::parse refuses those.
std::optional<QByteArray> decodeField(QByteArrayView field)
{
    if (!field.contains('%'))
        return QByteArray(field.data(), field.size());
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char c = field[i];
        if (c != '%') {
            out.append(c);
            continue;
        }
        // Both digits must lie inside the field: `%4` has size 2, and 0 + 2 >= 2 refuses it before
        // the digits are read.
        if (i + 2 >= field.size())
            return std::nullopt;
        // Exactly two hex digits: from_chars takes no sign, prefix or blank.
        const char *digits = field.data() + i + 1;
        unsigned char value = 0;
        const auto [end, error] = std::from_chars(digits, digits + 2, value, 16);
        if (error != std::errc() || end != digits + 2)
            return std::nullopt;
        out.append(static_cast<char>(value));
        i += 2;
    }
    return out;
}

bool isSafeRelativePath(const QByteArray &path)
{
    if (path.isEmpty() || path.startsWith('/') || path.contains('\0'))
        return false;
    // Every '/'-separated part: not empty, not "." and not "..".
    qsizetype start = 0;
    // The `<=` lets a trailing slash show up as an empty last part: for `a/` the second round
    // starts at 2, the size, and is refused. For `a/b` the start ends at 4, past the size of 3,
    // and the loop stops.
    while (start <= path.size()) {
        qsizetype end = path.indexOf('/', start);
        if (end < 0)
            end = path.size();
        const QByteArrayView part(path.constData() + start, end - start);
        if (part.isEmpty() || part == "." || part == "..")
            return false;
        start = end + 1;
    }
    return true;
}

QByteArray relativeBytes(const fs::path &path, const fs::path &root)
{
    // Works on the text of the two paths alone, so a symlink in the bundle keeps its own name
    // instead of turning into its target's.
    const std::string text = path.lexically_relative(root).generic_string();
    return QByteArray(text.data(), qsizetype(text.size()));
}

// `relative` must not start with a slash, as the `/` operator would then drop `root`.
fs::path childPath(const fs::path &root, const QByteArray &relative)
{
    return root / fs::path(std::string(relative.constData(), size_t(relative.size())));
}

std::optional<QByteArray> hashOneFile(const fs::path &path)
{
    struct stat info {};
    const FileDescriptor file = FileSystem::openRegularFile(AT_FDCWD, path.c_str(), FileSystem::Links::refuse, &info);
    if (!file.valid())
        return std::nullopt;
    const int fd = file.get();
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return std::nullopt;
    constexpr size_t bufferSize = 1 << 20;
    // One buffer of 1 MiB per call, so memory does not grow with the size of the file. It is on
    // the heap, as that is a lot for a thread's stack, and left unset, since read fills what is
    // used.
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[bufferSize]);
    for (;;) {
        const ssize_t got = ::read(fd, buffer.get(), bufferSize);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (got == 0)
            break;
        if (EVP_DigestUpdate(context.get(), buffer.get(), size_t(got)) != 1)
            return std::nullopt;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        return std::nullopt;
    return QByteArray(reinterpret_cast<const char *>(digest), int(length));
}

// A digest as the canonical form writes it: 64 lower-case hex digits.
std::optional<QByteArray> decodeDigest(QByteArrayView hex)
{
    if (hex.size() != 64)
        return std::nullopt;
    QByteArray digest(32, Qt::Uninitialized);
    const auto value = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    for (qsizetype i = 0; i < 32; ++i) {
        const int high = value(hex[2 * i]);
        const int low = value(hex[2 * i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // For `af` this is 10 << 4 | 15 = 175, the byte 0xaf.
        digest[i] = char(high << 4 | low);
    }
    return digest;
}

// One "file" or "link" line; nothing when it is malformed, with the reason in `error`. A
// seal of thousands of files is read at every start of the launcher: the line is cut into
// views, and a field is copied once, when it is kept.
std::optional<SealEntry> parseEntry(QByteArrayView line, QString *error)
{
    // `error` must not be null here, unlike in Seal::parse.
    const auto fail = [error](const QString &why) -> std::optional<SealEntry> {
        *error = why;
        return std::nullopt;
    };
    // The fields between single spaces, as many as there are (up to one more than a line has).
    QByteArrayView fields[5];
    qsizetype count = 0;
    for (qsizetype start = 0; count < 5;) {
        const qsizetype space = line.indexOf(' ', start);
        fields[count++] = line.sliced(start, (space < 0 ? line.size() : space) - start);
        if (space < 0)
            break;
        start = space + 1;
    }
    SealEntry entry;
    // A line with too many fields stops at a count of five at most, which matches neither kind, so
    // it is malformed without the rest being cut.
    if (count == 4 && fields[0] == "file") {
        entry.kind = SealEntry::Kind::file;
        std::optional<QByteArray> digest = decodeDigest(fields[2]);
        if (!digest)
            return fail(QStringLiteral("the seal holds a malformed digest"));
        entry.sha256 = std::move(*digest);
        if (fields[3] != "x" && fields[3] != "-")
            return fail(QStringLiteral("the seal holds a malformed mode"));
        entry.executable = fields[3] == "x";
    } else if (count == 3 && fields[0] == "link") {
        entry.kind = SealEntry::Kind::symlink;
        const auto target = decodeField(fields[2]);
        if (!target || target->isEmpty() || target->contains('\0'))
            return fail(QStringLiteral("the seal holds a malformed link target"));
        entry.target = *target;
    } else {
        return fail(QStringLiteral("the seal holds a malformed line"));
    }
    // Checked after decoding, since an escape can stand for a dot or a slash: `%2E%2E` decodes to
    // `..` and is refused.
    std::optional<QByteArray> path = decodeField(fields[1]);
    if (!path || !isSafeRelativePath(*path))
        return fail(QStringLiteral("the seal names a path outside the bundle"));
    if (isSignatureFolderPath(*path))
        return fail(QStringLiteral("the seal names a path in the signature folder"));
    entry.path = std::move(*path);
    return entry;
}

// Whether a file or symlink lies somewhere beneath the folder, in a scan sorted by path.
bool holdsSomethingToSeal(const std::vector<DiskEntry> &entries, const QByteArray &folder)
{
    // The slash keeps siblings out. For folder `a`, a file `a-b` sorts between `a` and `a/x`,
    // because '-' is less than '/', so the search has to start at `a/` and not at the entry after
    // `a`.
    const QByteArray prefix = folder + '/';
    auto it = std::lower_bound(entries.begin(), entries.end(), prefix,
                               [](const DiskEntry &entry, const QByteArray &key) { return entry.path < key; });
    for (; it != entries.end() && it->path.startsWith(prefix); ++it) {
        if (it->kind != DiskEntry::Kind::directory)
            return true;
    }
    return false;
}

} // namespace

bool isSignatureFolderPath(const QByteArray &path)
{
    const QByteArrayView folder(signatureFolder);
    // The next byte must be a slash or the path must end, otherwise a sibling whose name merely
    // begins with the folder's name would match.
    return path.startsWith(folder) && (path.size() == folder.size() || path.at(folder.size()) == '/');
}

// Writes the entries in the order they stand, without sorting or checking them; makeSeal and parse
// are what keep them ascending.
QByteArray Seal::serialize() const
{
    QByteArray out;
    out += kHeader;
    out += "\nidentifier ";
    out += encodeField(identifier.toUtf8());
    out += '\n';
    for (const SealEntry &entry : entries) {
        if (entry.kind == SealEntry::Kind::file) {
            out += "file ";
            out += encodeField(entry.path);
            out += ' ';
            out += entry.sha256.toHex();
            out += entry.executable ? " x\n" : " -\n";
        } else {
            out += "link ";
            out += encodeField(entry.path);
            out += ' ';
            out += encodeField(entry.target);
            out += '\n';
        }
    }
    return out;
}

std::optional<Seal> Seal::parse(const QByteArray &bytes, QString *error)
{
    const auto fail = [error](const QString &why) -> std::optional<Seal> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    // With this settled, each search for a line break below finds one, so `end` is not negative.
    // It also refuses empty input.
    if (!bytes.endsWith('\n'))
        return fail(QStringLiteral("the seal does not end with a line break"));
    // The lines as views into `bytes`, without their line breaks.
    std::vector<QByteArrayView> lines;
    lines.reserve(size_t(bytes.count('\n')));
    for (qsizetype start = 0; start < bytes.size();) {
        const qsizetype end = bytes.indexOf('\n', start);
        lines.emplace_back(bytes.constData() + start, end - start);
        start = end + 1;
    }
    // The count is tested first: lines[0], lines[1] and the `lines.size() - 2` below depend on it.
    if (lines.size() < 2 || lines[0] != kHeader)
        return fail(QStringLiteral("the seal has an unknown format"));

    Seal seal;
    const QByteArrayView idLine = lines[1];
    const qsizetype idSpace = idLine.indexOf(' ');
    if (idSpace < 0 || idLine.first(idSpace) != "identifier" || idLine.indexOf(' ', idSpace + 1) >= 0)
        return fail(QStringLiteral("the seal names no signing identifier"));
    const auto id = decodeField(idLine.sliced(idSpace + 1));
    if (!id || id->isEmpty() || id->contains('\0'))
        return fail(QStringLiteral("the seal's signing identifier is malformed"));
    // Bytes that are not valid UTF-8 are replaced here, so serialize writes something different
    // and the last comparison fails.
    seal.identifier = QString::fromUtf8(*id);

    seal.entries.reserve(lines.size() - 2);
    for (size_t i = 2; i < lines.size(); ++i) {
        // Only a failure needs the line's number in words.
        const auto where = [i] { return QStringLiteral(" (line %1)").arg(i + 1); };
        QString why;
        std::optional<SealEntry> entry = parseEntry(lines[i], &why);
        if (!entry)
            return fail(why + where());
        if (!seal.entries.empty()) {
            // Comparing with the last entry alone is enough to prove the whole list strictly
            // ascending, and so free of duplicates.
            const QByteArray &previous = seal.entries.back().path;
            if (previous == entry->path)
                return fail(QStringLiteral("the seal lists a path twice") + where());
            if (!(previous < entry->path))
                return fail(QStringLiteral("the seal is not in order") + where());
        }
        seal.entries.push_back(std::move(*entry));
    }
    // Only one text form per seal: no two byte strings may stand for the same contents.
    if (seal.serialize() != bytes)
        return fail(QStringLiteral("the seal is not in its canonical form"));
    return seal;
}

std::optional<BundleScan> scanBundle(const fs::path &root, QString *error)
{
    BundleScan scan;
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
    const fs::recursive_directory_iterator end;
    // A failed increment also moves `it` to the end, so it is `ec` that tells a finished walk from
    // a broken one.
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path &path = it->path();
        const QByteArray relative = relativeBytes(path, root);
        // Describes a symlink itself, so a link to a folder is recorded as a link.
        const fs::file_status status = it->symlink_status(ec);
        if (ec)
            break;
        DiskEntry entry;
        entry.path = relative;
        entry.permissions = unsigned(status.permissions() & fs::perms::mask);
        switch (status.type()) {
        case fs::file_type::regular:
            entry.kind = DiskEntry::Kind::file;
            entry.executable = (status.permissions() & fs::perms::owner_exec) != fs::perms::none;
            break;
        case fs::file_type::symlink: {
            entry.kind = DiskEntry::Kind::symlink;
            const fs::path target = fs::read_symlink(path, ec);
            // This break leaves only the switch; `ec` is tested again below to leave the loop.
            if (ec)
                break;
            entry.target = QByteArray(target.native().data(), qsizetype(target.native().size()));
            break;
        }
        case fs::file_type::directory: entry.kind = DiskEntry::Kind::directory; break;
        default: entry.kind = DiskEntry::Kind::special; break;
        }
        if (ec)
            break;
        // Only a real folder of this name is set aside, with its direct names kept. A file or
        // symlink of that name stays in the ordinary list.
        if (relative == signatureFolder && entry.kind == DiskEntry::Kind::directory) {
            // Must come before the increment that `continue` runs, or the walk would go down into
            // the folder.
            it.disable_recursion_pending();
            for (fs::directory_iterator inner(path, ec); !ec && inner != fs::directory_iterator(); inner.increment(ec)) {
                const std::string name = inner->path().filename().native();
                scan.signatureFolder.push_back(QByteArray(name.data(), qsizetype(name.size())));
            }
            if (ec)
                break;
            continue;
        }
        scan.entries.push_back(std::move(entry));
    }
    if (ec) {
        if (error)
            *error = QStringLiteral("the bundle could not be listed: %1").arg(QString::fromStdString(ec.message()));
        return std::nullopt;
    }
    std::sort(scan.entries.begin(), scan.entries.end(), [](const DiskEntry &a, const DiskEntry &b) { return a.path < b.path; });
    std::sort(scan.signatureFolder.begin(), scan.signatureFolder.end());
    return scan;
}

std::vector<std::optional<QByteArray>> hashFiles(const fs::path &root, const std::vector<QByteArray> &paths)
{
    std::vector<std::optional<QByteArray>> results(paths.size());
    std::atomic<size_t> next{0};
    const auto work = [&] {
        // Each `next++` hands an index to one thread alone, and `results` already has its full
        // size, so the threads write to separate elements without a lock.
        for (size_t i = next++; i < paths.size(); i = next++)
            results[i] = hashOneFile(childPath(root, paths[i]));
    };
    const size_t cores = std::max(2u, std::thread::hardware_concurrency());
    // The calling thread works too, so one helper fewer is started: 3 files on 8 cores give 2
    // helpers. With no files the test keeps 0 - 1 from wrapping to a huge count.
    const size_t helpers = std::min(paths.size(), cores) > 0 ? std::min(paths.size(), cores) - 1 : 0;
    std::vector<std::thread> threads;
    threads.reserve(helpers);
    for (size_t i = 0; i < helpers; ++i)
        threads.emplace_back(work);
    work();
    // The helpers use `paths`, `results` and `next` by reference, so they have to finish before
    // this returns.
    for (std::thread &thread : threads)
        thread.join();
    return results;
}

Seal makeSeal(const fs::path &root, const QString &identifier)
{
    QString error;
    const auto scan = scanBundle(root, &error);
    if (!scan)
        throw std::runtime_error(error.toStdString());
    Seal seal;
    seal.identifier = identifier;
    std::vector<QByteArray> files;
    for (const DiskEntry &entry : scan->entries) {
        switch (entry.kind) {
        case DiskEntry::Kind::directory:
            if (!holdsSomethingToSeal(scan->entries, entry.path))
                throw std::runtime_error("cannot seal an empty folder: " + entry.path.toStdString()
                                         + " (the seal lists files only; remove the folder or put a file in it)");
            break;
        case DiskEntry::Kind::special: throw std::runtime_error("cannot seal a special file: " + entry.path.toStdString());
        case DiskEntry::Kind::symlink:
            seal.entries.push_back({entry.path, SealEntry::Kind::symlink, {}, false, entry.target});
            break;
        case DiskEntry::Kind::file:
            // Mode 0664 & 07022 leaves 0020 and is refused; 0755 leaves 0 and passes.
            if (entry.permissions & unsealablePermissions)
                throw std::runtime_error(QStringLiteral("cannot seal %1: its mode %2 lets others change it or gives it "
                                                        "other rights (chmod go-w,ug-s,-t)")
                                             .arg(QString::fromUtf8(entry.path), QString::number(entry.permissions, 8))
                                             .toStdString());
            seal.entries.push_back({entry.path, SealEntry::Kind::file, {}, entry.executable, {}});
            files.push_back(entry.path);
            break;
        }
    }
    const auto digests = hashFiles(root, files);
    size_t next = 0;
    for (SealEntry &entry : seal.entries) {
        // `files` was filled in the same order as the seal's file entries, so the digests match by
        // position. Links have none and must not advance `next`, or later digests would land on
        // the wrong files.
        if (entry.kind != SealEntry::Kind::file)
            continue;
        if (!digests[next])
            throw std::runtime_error("cannot read " + entry.path.toStdString());
        entry.sha256 = *digests[next++];
    }
    return seal;
}

} // namespace CodeSigning
