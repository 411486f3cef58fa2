/*
 * Reads, sets and removes one key in the text of an INI-style settings file. stringForKey and
 * withString both cut the text with splitLines, sort the lines with classify and follow section
 * headers the same way, so they agree on which entries belong to [General]. Reading then passes
 * the value through decodedValue, while writing uses encodedValue, its inverse. Lines, keys and
 * values are views into the caller's bytes until they are decoded or copied, so those bytes must
 * stay alive throughout.
 */
#include "Platform/Defaults/DefaultsFile.h"

#include <QList>

namespace DefaultsFile {

namespace {

constexpr QByteArrayView kByteOrderMark("\xEF\xBB\xBF");

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

QByteArrayView trimmedBlanks(QByteArrayView text)
{
    while (!text.isEmpty() && isBlank(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && isBlank(text.back()))
        text.chop(1);
    return text;
}

// The file's lines without their ends; "\r\n", "\n" and a lone "\r" each end one.
QList<QByteArrayView> splitLines(QByteArrayView contents)
{
    QList<QByteArrayView> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < contents.size(); ++i) {
        const char c = contents.at(i);
        if (c != '\n' && c != '\r')
            continue;
        lines.append(contents.sliced(start, i - start));
        // The "\n" of a "\r\n" pair is skipped, or it would add an empty line after each real one.
        if (c == '\r' && i + 1 < contents.size() && contents.at(i + 1) == '\n')
            ++i;
        start = i + 1;
    }
    // Text after the last line end is a line too, but a final line end adds no empty one: "a\n"
    // gives just "a".
    if (start < contents.size())
        lines.append(contents.sliced(start));
    return lines;
}

// What one line of the file is.
struct Line {
    enum class Kind { other, section, entry } kind = Kind::other;
    bool general = false;      // section: it is [General]
    QByteArrayView key, value; // entry: both trimmed of blanks
};

Line classify(QByteArrayView raw)
{
    Line line;
    const QByteArrayView text = trimmedBlanks(raw);
    if (text.isEmpty() || text.front() == ';' || text.front() == '#')
        return line;
    if (text.front() == '[') {
        line.kind = Line::Kind::section;
        QByteArrayView name = text.sliced(1);
        // Anything after the "]" is ignored, and a header that lacks it takes the rest of the line
        // as its name.
        const qsizetype close = name.indexOf(']');
        if (close >= 0)
            name.truncate(close);
        // QSettings' rule: [General] in any letter case is the top level.
        line.general = trimmedBlanks(name).compare("general", Qt::CaseInsensitive) == 0;
        return line;
    }
    // Only the first "=" separates, so "a=b=c" has the key "a" and the value "b=c". A line without
    // one stays `other`, which reading ignores and withString keeps.
    const qsizetype equals = text.indexOf('=');
    if (equals < 0)
        return line;
    line.kind = Line::Kind::entry;
    line.key = trimmedBlanks(text.first(equals));
    line.value = trimmedBlanks(text.sliced(equals + 1));
    return line;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The inside of a double-quoted value with QSettings' escapes decoded, or
// nothing when it is not one quoted text (a bare quote inside, or a
// backslash at its end).
std::optional<QString> unquoted(QByteArrayView inner)
{
    QString out;
    qsizetype run = 0; // start of the plain bytes not yet decoded
    // Plain bytes are decoded a whole run at a time, so a multi-byte UTF-8 character is never
    // split. Scanning byte by byte is fine because quotes and backslashes cannot occur inside such
    // a character.
    auto flush = [&](qsizetype end) { out += QString::fromUtf8(inner.sliced(run, end - run)); };
    qsizetype i = 0;
    while (i < inner.size()) {
        const char c = inner.at(i);
        if (c == '"')
            return std::nullopt;
        if (c != '\\') {
            ++i;
            continue;
        }
        flush(i);
        // A backslash as the last inner byte would escape the closing quote, so this is not a
        // complete quoted text.
        if (++i >= inner.size())
            return std::nullopt;
        const char e = inner.at(i++);
        switch (e) {
        case 'a': out += QChar(u'\a'); break;
        case 'b': out += QChar(u'\b'); break;
        case 'f': out += QChar(u'\f'); break;
        case 'n': out += QChar(u'\n'); break;
        case 'r': out += QChar(u'\r'); break;
        case 't': out += QChar(u'\t'); break;
        case 'v': out += QChar(u'\v'); break;
        case '"':
        case '?':
        case '\'':
        case '\\': out += QLatin1Char(e); break;
        case 'x': {
            // As many hex digits as follow, like QSettings; none: nothing.
            if (i < inner.size() && hexValue(inner.at(i)) >= 0) {
                // Only the low 16 bits survive a long run of digits: \x12345 gives U+2345.
                char16_t value = 0;
                while (i < inner.size() && hexValue(inner.at(i)) >= 0)
                    value = char16_t((value << 4) + hexValue(inner.at(i++)));
                out += QChar(value);
            }
            break;
        }
        default:
            if (e >= '0' && e <= '7') {
                // Octal digits add up the same way: \101 goes 1, 8, 65 and gives "A".
                char16_t value = char16_t(e - '0');
                while (i < inner.size() && inner.at(i) >= '0' && inner.at(i) <= '7')
                    value = char16_t((value << 3) + (inner.at(i++) - '0'));
                out += QChar(value);
            }
            // QSettings drops any other escaped character.
            break;
        }
        run = i;
    }
    flush(inner.size());
    return out;
}

// QSettings marks values that are not plain texts with "@…(…)".
std::optional<QString> fromSettingsForm(const QString &text)
{
    if (!text.startsWith(u'@'))
        return text;
    if (text.endsWith(u')')) {
        // The prefix has 8 characters and the ")" is one more: "@String(abc)" has 12, so 3 are
        // taken from position 8.
        if (text.startsWith(QLatin1String("@String(")))
            return text.mid(8, text.size() - 9);
        for (const char *form : {"@ByteArray(", "@Variant(", "@DateTime("}) {
            if (text.startsWith(QLatin1String(form)))
                return std::nullopt;
        }
        const struct {
            const char *prefix;
            qsizetype arguments;
        } geometry[] = {{"@Rect(", 4}, {"@Size(", 2}, {"@Point(", 2}};
        // Arguments are counted by the spaces between them. "@Size(800 600)" has two and is no
        // text, while "@Size(big)" has one and stays a text as written.
        for (const auto &form : geometry) {
            const QLatin1String prefix(form.prefix);
            if (text.startsWith(prefix)
                && text.mid(prefix.size(), text.size() - prefix.size() - 1).count(u' ') + 1 == form.arguments)
                return std::nullopt;
        }
        if (text == QLatin1String("@Invalid()"))
            return std::nullopt;
    }
    if (text.startsWith(QLatin1String("@@")))
        return text.mid(1);
    return text;
}

std::optional<QString> decodedValue(QByteArrayView value)
{
    // The size test keeps a lone quote from counting as both the opening and the closing one.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        if (std::optional<QString> inner = unquoted(value.sliced(1, value.size() - 2)))
            return fromSettingsForm(*inner);
    }
    // Reached also when the inside is not one quoted text: "a" and "b" on one line is then read
    // literally, quotes included.
    return fromSettingsForm(QString::fromUtf8(value));
}

} // namespace

std::optional<QString> stringForKey(QByteArrayView contents, QStringView key)
{
    if (contents.startsWith(kByteOrderMark))
        contents = contents.sliced(kByteOrderMark.size());
    const QByteArray wanted = key.toUtf8();
    // Keys above the first section header are top-level keys too (QSettings).
    bool inGeneral = true;
    // Only the last match gets decoded, so if that one is not a text the result is nothing, even
    // when an earlier entry held a text.
    std::optional<QByteArrayView> found;
    for (const QByteArrayView raw : splitLines(contents)) {
        const Line line = classify(raw);
        if (line.kind == Line::Kind::section)
            inGeneral = line.general;
        else if (line.kind == Line::Kind::entry && inGeneral && line.key == wanted)
            found = line.value; // the last one counts
    }
    if (!found)
        return std::nullopt;
    return decodedValue(*found);
}

QByteArray encodedValue(const QString &value)
{
    // A leading "@" is doubled, so that the value never reads as one of
    // QSettings' forms.
    const QString text = value.startsWith(u'@') ? QLatin1Char('@') + value : value;
    QByteArray out;
    // classify trims blanks at the ends of a value, so only quotes can preserve them.
    bool quote = !text.isEmpty()
                 && (text.front() == u' ' || text.front() == u'\t' || text.back() == u' ' || text.back() == u'\t');
    qsizetype run = 0;
    bool afterHexEscape = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        QByteArray escape;
        switch (c) {
        case u'"': escape = "\\\""; break;
        case u'\\': escape = "\\\\"; break;
        case u'\a': escape = "\\a"; break;
        case u'\b': escape = "\\b"; break;
        case u'\f': escape = "\\f"; break;
        case u'\n': escape = "\\n"; break;
        case u'\r': escape = "\\r"; break;
        case u'\t': escape = "\\t"; break;
        case u'\v': escape = "\\v"; break;
        default:
            // A hex escape takes every hex digit after it, so a digit that
            // follows one is escaped too.
            if (c < 0x20 || c == 0x7f || (afterHexEscape && c < 0x80 && hexValue(char(c)) >= 0))
                escape = "\\x" + QByteArray::number(c, 16);
            break;
        }
        // Stays set along a chain of hex escapes and is cleared by the first character that needs
        // none or has a short escape.
        afterHexEscape = escape.startsWith("\\x");
        if (escape.isEmpty())
            continue;
        out += QStringView(text).sliced(run, i - run).toUtf8();
        out += escape;
        run = i + 1;
        // Escapes are decoded only inside quotes, so a single one means the whole value must be
        // quoted.
        quote = true;
    }
    out += QStringView(text).sliced(run).toUtf8();
    return quote ? '"' + out + '"' : out;
}

QByteArray withString(QByteArrayView contents, QStringView key, const std::optional<QString> &value)
{
    const bool byteOrderMark = contents.startsWith(kByteOrderMark);
    if (byteOrderMark)
        contents = contents.sliced(kByteOrderMark.size());
    const QByteArray wanted = key.toUtf8();

    QList<QByteArray> kept;
    bool inGeneral = true;
    qsizetype insertAt = -1; // after the last line of [General] seen so far
    bool sawHeader = false;
    for (const QByteArrayView raw : splitLines(contents)) {
        const Line line = classify(raw);
        if (line.kind == Line::Kind::section) {
            inGeneral = line.general;
            sawHeader = true;
        }
        // Every entry for the key is dropped, not just the last, or an older duplicate would come
        // back into force after a removal.
        if (line.kind == Line::Kind::entry && inGeneral && line.key == wanted)
            continue;
        kept.append(raw.toByteArray());
        // Comments and blank lines do not move the position, so a new entry lands right after the
        // last entry or header of [General], ahead of any blank line before the next section.
        if (inGeneral && line.kind != Line::Kind::other)
            insertAt = kept.size();
    }
    if (value) {
        const QByteArray entry = wanted + '=' + encodedValue(*value);
        if (insertAt >= 0) {
            kept.insert(insertAt, entry);
        } else if (sawHeader) {
            // The entry goes in first and the header second, which leaves the header on top.
            kept.prepend(entry);
            kept.prepend("[General]");
        } else {
            kept.append("[General]");
            kept.append(entry);
        }
    }
    // The mark was cut off so that the first line could be recognized, and is put back here.
    QByteArray out = byteOrderMark ? kByteOrderMark.toByteArray() : QByteArray();
    // Each line gets a "\n", so other line ends are converted and the last line is always
    // terminated.
    for (const QByteArray &line : kept)
        out += line + '\n';
    return out;
}

} // namespace DefaultsFile
