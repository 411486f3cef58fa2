/*
 * Makes font files usable by PostScript name. Files are queued with their paths only; the first
 * lookup made while a QGuiApplication exists hands them to Qt's font database and indexes each
 * resulting face by the name read from its own name table. Lookups then turn an index entry back
 * into a QFont. One mutex guards the queue, the index and the fallback list, so lookups may come
 * from several threads.
 */
#include "Platform/Fonts/FontRegistry.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QMutexLocker>
#include <QRawFont>

#include <utility>

namespace Fonts {

namespace {

// Big-endian, as sfnt tables are: bytes 01 02 give 258. Nothing is checked here, so the caller
// must make sure that at + 1 lies inside the data.
quint16 be16(const QByteArray &data, qsizetype at)
{
    return quint16((quint8(data[at]) << 8) | quint8(data[at + 1]));
}

bool haveGuiApplication()
{
    // The cast yields null both without an application and with a plain QCoreApplication, which
    // has no font database.
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr;
}

} // namespace

QString postScriptNameFromNameTable(const QByteArray &table)
{
    // format, count, stringOffset; then 12-byte records.
    if (table.size() < 6)
        return {};
    const int count = be16(table, 2);
    const int stringOffset = be16(table, 4);
    QString macRoman;
    for (int i = 0; i < count; ++i) {
        const qsizetype record = 6 + qsizetype(i) * 12;
        // A count that runs past the table marks it as malformed, and even a Macintosh name
        // already seen is dropped. With 40 bytes two records fit (6 + 24 = 30), while a third
        // would need 42.
        if (record + 12 > table.size())
            return {};
        const int platform = be16(table, record);
        const int nameId = be16(table, record + 6);
        const int length = be16(table, record + 8);
        const qsizetype offset = stringOffset + be16(table, record + 10);
        if (nameId != 6 || offset + length > table.size())
            continue;
        if (platform == 3 || platform == 0) {
            QString name;
            // UTF-16BE units; an odd last byte is ignored, so a length of 5 gives two characters.
            for (qsizetype at = offset; at + 1 < offset + length; at += 2)
                name.append(QChar(be16(table, at)));
            if (!name.isEmpty())
                return name;
        } else if (platform == 1 && macRoman.isEmpty()) {
            // Kept only as a second choice, since a later Unicode or Windows record still wins.
            // Latin-1 and Mac Roman agree on ASCII.
            macRoman = QString::fromLatin1(table.constData() + offset, length);
        }
    }
    return macRoman;
}

void Registry::addFile(const QString &path)
{
    QMutexLocker lock(&m_mutex);
    m_files.append(path);
    m_pending.append(path);
}

QStringList Registry::files() const
{
    QMutexLocker lock(&m_mutex);
    return m_files;
}

// The caller must hold m_mutex, which is not recursive. Without an application the queue is left
// as it is for a later lookup.
void Registry::activateLocked()
{
    if (m_pending.isEmpty() || !haveGuiApplication())
        return;
    // Emptying the queue first means each entry is tried once, even if Qt rejects it; files added
    // later wait for the next lookup.
    const QStringList pending = std::exchange(m_pending, {});
    for (const QString &path : pending) {
        const int id = QFontDatabase::addApplicationFont(path);
        if (id < 0)
            continue;
        // Qt tells the families it filed the file under; the face's exact
        // style within them is the one whose own name table carries the name.
        for (const QString &family : QFontDatabase::applicationFontFamilies(id)) {
            for (const QString &style : QFontDatabase::styles(family)) {
                const QFont font = QFontDatabase::font(family, style, 12);
                const QString name = postScriptNameFromNameTable(QRawFont::fromFont(font).fontTable("name"));
                // The first face to claim a name keeps it.
                if (!name.isEmpty() && !m_index.contains(name))
                    m_index.insert(name, Face{family, style});
            }
        }
    }
}

QFont Registry::face(const QString &postScriptName, qreal pixelSize)
{
    QMutexLocker lock(&m_mutex);
    activateLocked();
    QFont font;
    if (const auto found = m_index.constFind(postScriptName); found != m_index.constEnd()) {
        font = QFontDatabase::font(found->family, found->style, 12);
        // setFamilies() replaces the whole list, so the found family has to lead it again.
        if (!m_fallbacks.isEmpty())
            font.setFamilies(QStringList{found->family} + m_fallbacks);
    } else {
        font = QGuiApplication::font();
    }
    // Layout happens in logical points and drawing at 2x: unhinted outlines
    // keep the advances, and so every line break, the same at both scales.
    font.setHintingPreference(QFont::PreferNoHinting);
    // Replaces the nominal size of 12 used above. Qt accepts only pixel sizes above zero, so 0.3
    // rounds to 0 and becomes 1.
    font.setPixelSize(qMax(1, qRound(pixelSize)));
    return font;
}

void Registry::setFallbackFamilies(const QStringList &families)
{
    QMutexLocker lock(&m_mutex);
    m_fallbacks = families;
}

bool Registry::contains(const QString &postScriptName)
{
    QMutexLocker lock(&m_mutex);
    activateLocked();
    return m_index.contains(postScriptName);
}

Registry &registry()
{
    static Registry instance;
    return instance;
}

QFont monospacedSystemFont(qreal pixelSize, Registry &fonts)
{
    const QString shipped = QString::fromUtf16(monospacedLightFace);
    // Both calls take the lock separately. Index entries are never removed, so a face found here
    // is still there for face().
    if (fonts.contains(shipped))
        return fonts.face(shipped, pixelSize);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::Monospace);
    font.setWeight(QFont::Light);
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setPixelSize(qMax(1, qRound(pixelSize)));
    return font;
}

} // namespace Fonts
