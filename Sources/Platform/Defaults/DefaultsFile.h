#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

// The text of the launcher's settings file, read as a person writes it.
//
// A line "Key=value" in [General] (or above the first section header) sets
// Key. The value is the text after the line's first "=", with the spaces and
// tabs around it dropped, and nothing else interpreted: commas, semicolons,
// "#" and "=" are part of it. Whole lines that start with ";" or "#" are
// comments, other sections are ignored, a byte-order mark, CRLF and CR line
// ends are accepted, and when a key appears more than once the last one
// counts. Keys are case-sensitive.
//
// Files written by QSettings read the same as QSettings reads them: a value
// wholly in double quotes is the text inside with QSettings' backslash
// escapes decoded, "@@…" stands for "@…", "@String(…)" for its text, and
// QSettings' other "@…(…)" forms (byte arrays, variants, geometry,
// "@Invalid()") are not texts.
namespace DefaultsFile {

// The text stored under `key` in [General], or nothing when the key is
// missing or holds something other than a text.
std::optional<QString> stringForKey(QByteArrayView contents, QStringView key);

// The file's contents with `key` in [General] set to `value`, or removed when
// `value` is absent. Comments, other keys and other sections are kept; the
// value is written so that stringForKey() gives it back exactly.
QByteArray withString(QByteArrayView contents, QStringView key, const std::optional<QString> &value);

// How a value is written after "Key=": as is when it reads back unchanged,
// otherwise in double quotes with backslash escapes.
QByteArray encodedValue(const QString &value);

} // namespace DefaultsFile
