#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <optional>

// Property lists (XML and binary) on libplist. Readers never throw and never
// crash on hostile input: anything they cannot vouch for reads as nothing.
//
// Values come back as Qt values: string → QString, integer → qlonglong,
// real → double, boolean → bool, date → QDateTime (UTC), data → QByteArray,
// array → QVariantList, dictionary → QVariantMap, UID → qulonglong.
namespace PropertyList {

// Larger inputs are refused unread; a real Info.plist is a few kilobytes.
inline constexpr qsizetype maximumSize = 4 * 1024 * 1024;
// Deeper nesting is refused (libplist and our conversion both recurse).
inline constexpr int maximumDepth = 128;

enum class Format { xml, binary };

// The top-level dictionary of XML or binary property-list bytes; nothing for a
// parse error, another top-level kind, input larger than maximumSize, nesting
// deeper than maximumDepth, or a binary list whose shared objects would expand
// into an unreasonably large tree.
std::optional<QVariantMap> parseDictionary(const QByteArray &bytes) noexcept;

// Reads a regular file of at most maximumSize bytes and parses it as above.
// Nothing when it cannot be read: missing, no permission, too large, or not a
// regular file (a FIFO never blocks the caller).
std::optional<QVariantMap> readDictionary(const QString &path) noexcept;

// The text stored under `key`; nothing when the key is missing or holds
// another kind of value.
std::optional<QString> stringValue(const QVariantMap &dictionary, const QString &key);

// The dictionary in the given encoding; nothing when a value has no
// property-list kind (integers are written as 64-bit values).
std::optional<QByteArray> serialize(const QVariantMap &dictionary, Format format);

} // namespace PropertyList
