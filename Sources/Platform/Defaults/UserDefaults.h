#pragma once

#include <QString>

#include <optional>

// A program's per-user settings store: an INI file at
// ${XDG_CONFIG_HOME:-~/.config}/<domain>/defaults.ini with its keys under
// [General]. Read fresh on every call, by the rules of DefaultsFile: a value
// is the text after the "=" as the user wrote it, and values QSettings wrote
// read as QSettings reads them.
class UserDefaults
{
public:
    // `domain` is the program's reverse-DNS identifier, chosen by the caller.
    explicit UserDefaults(QString domain);

    QString filePath() const;

    // The text stored under `key`, or nothing when the key is missing or holds
    // something other than a text (one of QSettings' byte-array or variant forms).
    std::optional<QString> stringForKey(const QString &key) const;

    // Stores or removes a key (used by tests and tools; the launcher only reads).
    void setString(const QString &key, const QString &value) const;
    void removeKey(const QString &key) const;

private:
    QString m_domain;
};
