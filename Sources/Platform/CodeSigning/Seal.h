// The seal of a bundle: which files and symlinks it holds and what they contain, and the
// signing identifier. Its text form is what the signature covers, byte for byte.
#pragma once

#include <QByteArray>
#include <QString>

#include <filesystem>
#include <optional>
#include <vector>

namespace CodeSigning {

struct SealEntry {
    enum class Kind { file, symlink };
    QByteArray path; // relative to the bundle, '/'-separated, raw file-name bytes
    Kind kind = Kind::file;
    QByteArray sha256; // files: 32 raw bytes
    bool executable = false;
    QByteArray target; // symlinks: the link text as stored

    bool operator==(const SealEntry &) const = default;
};

struct Seal {
    QString identifier;
    std::vector<SealEntry> entries; // strictly ascending by path

    // The canonical text form:
    //   "quorbel-seal 1\n", "identifier <id>\n", then one line per entry:
    //   "file <path> <sha256 hex> <x|->\n" or "link <path> <target>\n".
    // Fields are percent-encoded (controls, blanks, bytes above 0x7e and '%').
    QByteArray serialize() const;
    // Accepts only the canonical form of a sane seal: every path relative and inside the bundle
    // (no empty, "." or ".." component, nothing under the signature folder), no duplicates,
    // ascending order. Anything else yields nothing, with the reason in `error`.
    static std::optional<Seal> parse(const QByteArray &bytes, QString *error);
};

// One entry found on disk (the signature folder's subtree is left out).
struct DiskEntry {
    enum class Kind { file, symlink, directory, special };
    QByteArray path;
    Kind kind = Kind::file;
    bool executable = false;
    unsigned permissions = 0; // the mode's permission bits, special bits included (07777)
    QByteArray target;
};

// Permission bits a sealed file may not have: the seal records only whether a file is
// executable, so it vouches for a file only its owner can change and that runs with no one
// else's rights.
inline constexpr unsigned unsealablePermissions = 07000 | 0022;

struct BundleScan {
    std::vector<DiskEntry> entries;          // ascending by path
    std::vector<QByteArray> signatureFolder; // names of the signature folder's direct entries
};

// Walks the bundle without following any symlink. Fails (nothing, reason in `error`) when a
// folder cannot be listed.
std::optional<BundleScan> scanBundle(const std::filesystem::path &root, QString *error);

// SHA-256 of each file (relative paths under `root`), read in a streaming way on every core.
// A file that cannot be opened as a regular file without following a symlink yields nothing.
std::vector<std::optional<QByteArray>> hashFiles(const std::filesystem::path &root, const std::vector<QByteArray> &paths);

// Seals a bundle as it is now. Throws std::runtime_error on a special file, an unreadable one,
// a file with unsealablePermissions and a folder that holds nothing to seal (the seal lists
// files and symlinks only, so a check cannot tell such a folder from one added later).
Seal makeSeal(const std::filesystem::path &root, const QString &identifier);

bool isSignatureFolderPath(const QByteArray &path);

} // namespace CodeSigning
