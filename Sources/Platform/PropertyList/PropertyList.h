#pragma once

#include "Platform/FileSystem/FileSystem.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <optional>

// Property lists (XML and binary). The one place in the tree that hands
// property-list bytes to libplist: everything else reads and writes them
// through these functions. Readers never throw and never crash on hostile
// input: anything they cannot vouch for reads as nothing.
//
// Values come back as Qt values: string → QString, integer → qlonglong,
// real → double, boolean → bool, date → QDateTime (UTC), data → QByteArray,
// array → QVariantList, dictionary → QVariantMap, UID → qulonglong.
//
// Hostile input costs little by construction: before libplist sees the bytes
// they are measured without building anything, and refused when
// - they are larger than maximumSize;
// - containers nest deeper than maximumDepth;
// - the tree libplist would build holds more than maximumObjects values, or
//   more than maximumExpandedSize bytes (a binary list may share one object
//   between many references, and libplist copies it for each);
// - a key or string holds a NUL character, or a binary dictionary has a key
//   that is not a string, or a binary list refers to itself.
namespace PropertyList {

// Larger inputs are refused unread; a real Info.plist is a few kilobytes.
inline constexpr qsizetype maximumSize = 4 * 1024 * 1024;
// Deeper nesting of arrays and dictionaries (the top-level one counts) is
// refused: libplist and our conversion both recurse once per level.
inline constexpr int maximumDepth = 128;
// Values in the tree as built, keys included, shared objects once per use.
inline constexpr qint64 maximumObjects = 1 << 16;
// Memory the tree may take once built, estimated from the bytes.
inline constexpr qint64 maximumExpandedSize = 16 * 1024 * 1024;

enum class Format { xml, binary };

// The top-level dictionary of XML or binary property-list bytes; nothing for a
// parse error, another top-level kind, or input refused as described above.
std::optional<QVariantMap> parseDictionary(const QByteArray &bytes) noexcept;

// What readDictionary does when the path's last component is a symbolic link.
using Links = FileSystem::Links;

// Reads a regular file of at most maximumSize bytes and parses it as above.
// Nothing when it cannot be read: missing, no permission, too large, not a
// regular file, or (with Links::refuse) a symbolic link. Only a regular file
// is ever opened for reading: a FIFO or a device at the path is looked at,
// never opened, so it can neither block the caller nor be disturbed.
std::optional<QVariantMap> readDictionary(const QString &path, Links links = Links::follow) noexcept;

// The same for the entry `name` of the open directory `directory`; a symbolic
// link at `name` is never followed.
std::optional<QVariantMap> readDictionaryAt(int directory, const QByteArray &name) noexcept;

// The text stored under `key`; nothing when the key is missing or holds
// another kind of value.
std::optional<QString> stringValue(const QVariantMap &dictionary, const QString &key);

// The dictionary in the given encoding; nothing when a value has no
// property-list kind (integers are written as 64-bit values).
std::optional<QByteArray> serialize(const QVariantMap &dictionary, Format format);

// `bytes` (a dictionary, read as parseDictionary does) as XML with `key` set
// to the text `value`; everything else stays as it was, in its order.
// Nothing when `bytes` is refused.
std::optional<QByteArray> withStringValue(const QByteArray &bytes, const QString &key, const QString &value) noexcept;

} // namespace PropertyList
