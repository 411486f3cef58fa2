#include "Platform/PropertyList/PropertyList.h"

#include <QDateTime>
#include <QFile>
#include <QTimeZone>

#include <plist/plist.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

// libplist 2.2 recurses once per nesting level when it reads a binary list
// and when it frees any list, re-reads (copies) every shared object of a
// binary list for each reference to it, and aborts on an assertion when a key
// or string holds a NUL character. A hostile Info.plist could use any of the
// three to crash or exhaust the launcher, so bytes are screened here before
// libplist sees them, and everything we cannot vouch for reads as nothing.

namespace {

constexpr int kMaximumXmlContainers = 4096;
constexpr uint64_t kMaximumBinaryNodes = 1u << 18;

struct PlistDeleter {
    void operator()(void *node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistPointer = std::unique_ptr<void, PlistDeleter>;

bool startsWith(const QByteArray &bytes, const char *prefix)
{
    return bytes.startsWith(prefix);
}

// ---- XML screening

bool isTagEnd(char c)
{
    return c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// No NUL bytes (XML forbids them; libplist would keep them inside strings)
// and a bounded number of container tags, which bounds libplist's recursion.
bool xmlIsSafe(const QByteArray &bytes)
{
    const char *data = bytes.constData();
    const qsizetype size = bytes.size();
    if (std::memchr(data, 0, size_t(size)))
        return false;
    int containers = 0;
    for (qsizetype i = 0; i + 1 < size; ++i) {
        if (data[i] != '<')
            continue;
        for (const char *tag : {"array", "dict"}) {
            const qsizetype length = qsizetype(std::strlen(tag));
            if (i + 1 + length < size && strncasecmp(data + i + 1, tag, size_t(length)) == 0
                && isTagEnd(data[i + 1 + length]) && ++containers > kMaximumXmlContainers)
                return false;
        }
    }
    return true;
}

// ---- Binary screening

class BinaryScreen
{
public:
    explicit BinaryScreen(const QByteArray &bytes)
        : m_data(reinterpret_cast<const unsigned char *>(bytes.constData())), m_size(uint64_t(bytes.size()))
    {
    }

    bool isSafe()
    {
        if (m_size < 8 + 32)
            return false;
        const uint64_t trailer = m_size - 32;
        m_offsetSize = m_data[trailer + 6];
        m_refSize = m_data[trailer + 7];
        m_count = readUnsigned(trailer + 8, 8);
        const uint64_t top = readUnsigned(trailer + 16, 8);
        const uint64_t table = readUnsigned(trailer + 24, 8);
        if (m_offsetSize < 1 || m_offsetSize > 8 || m_refSize < 1 || m_refSize > 8)
            return false;
        if (m_count == 0 || top >= m_count || table < 8 || table > trailer
            || m_count > (trailer - table) / m_offsetSize)
            return false;
        m_end = trailer;
        m_objects.resize(size_t(m_count));
        for (uint64_t i = 0; i < m_count; ++i) {
            const uint64_t offset = readUnsigned(table + i * m_offsetSize, m_offsetSize);
            if (offset < 8 || offset >= m_end || !describe(offset, m_objects[size_t(i)]))
                return false;
        }
        return walk(top);
    }

private:
    struct Object {
        uint64_t refs = 0;     // position of the first reference
        uint64_t refCount = 0; // references to follow (keys and values for a dictionary)
        bool isString = false;
        bool isDictionary = false;
    };

    uint64_t readUnsigned(uint64_t at, unsigned width) const
    {
        uint64_t value = 0;
        for (unsigned i = 0; i < width; ++i)
            value = (value << 8) | m_data[at + i];
        return value;
    }

    // Whether `length` bytes from `at` lie inside the object area.
    bool fits(uint64_t at, uint64_t length) const { return at <= m_end && length <= m_end - at; }

    bool readCount(uint64_t &at, unsigned low, uint64_t &count) const
    {
        if (low != 0xF) {
            count = low;
            return true;
        }
        if (!fits(at, 1) || (m_data[at] & 0xF0) != 0x10)
            return false;
        const unsigned width = 1u << (m_data[at] & 0x0F);
        if (width > 8 || !fits(at + 1, width))
            return false;
        count = readUnsigned(at + 1, width);
        at += 1 + width;
        return true;
    }

    bool describe(uint64_t offset, Object &object) const
    {
        const unsigned marker = m_data[offset];
        const unsigned type = marker >> 4, low = marker & 0x0F;
        uint64_t at = offset + 1;
        uint64_t count = 0;
        switch (type) {
        case 0x0: return low == 0x0 || low == 0x8 || low == 0x9 || low == 0xF;
        case 0x1: case 0x2: return low <= 4 && fits(at, uint64_t(1) << low);
        case 0x3: return fits(at, 8);
        case 0x8: return fits(at, low + 1);
        case 0x4:
            return readCount(at, low, count) && fits(at, count);
        case 0x5: case 0x7:
            object.isString = true;
            return readCount(at, low, count) && fits(at, count) && !std::memchr(m_data + at, 0, size_t(count));
        case 0x6:
            object.isString = true;
            if (!readCount(at, low, count) || count > m_end / 2 || !fits(at, count * 2))
                return false;
            for (uint64_t i = 0; i < count; ++i) {
                if (m_data[at + 2 * i] == 0 && m_data[at + 2 * i + 1] == 0)
                    return false;
            }
            return true;
        case 0xA: case 0xC: case 0xD: {
            if (!readCount(at, low, count))
                return false;
            const uint64_t refs = type == 0xD ? count * 2 : count;
            if (count > m_end || refs > m_end / m_refSize || !fits(at, refs * m_refSize))
                return false;
            object.refs = at;
            object.refCount = refs;
            object.isDictionary = type == 0xD;
            return true;
        }
        default:
            return false;
        }
    }

    uint64_t reference(const Object &object, uint64_t index) const
    {
        return readUnsigned(object.refs + index * m_refSize, m_refSize);
    }

    // Depth-first from the top object, without recursion: refuses cycles,
    // dictionary keys that are not strings, nesting beyond maximumDepth and a
    // tree that would expand beyond kMaximumBinaryNodes once shared objects
    // are copied, as libplist copies them.
    bool walk(uint64_t top)
    {
        enum : unsigned char { unvisited, active, done };
        std::vector<unsigned char> state(size_t(m_count), unvisited);
        std::vector<uint64_t> nodes(size_t(m_count), 1);
        std::vector<int> depth(size_t(m_count), 1);
        struct Frame {
            uint64_t object;
            uint64_t next;
        };
        std::vector<Frame> stack{{top, 0}};
        state[size_t(top)] = active;
        while (!stack.empty()) {
            Frame &frame = stack.back();
            const Object &object = m_objects[size_t(frame.object)];
            if (frame.next == object.refCount) {
                state[size_t(frame.object)] = done;
                stack.pop_back();
                continue;
            }
            const uint64_t index = frame.next++;
            const uint64_t child = reference(object, index);
            if (child >= m_count)
                return false;
            if (object.isDictionary && index < object.refCount / 2 && !m_objects[size_t(child)].isString)
                return false;
            if (state[size_t(child)] == active)
                return false;
            if (state[size_t(child)] == unvisited) {
                state[size_t(child)] = active;
                stack.push_back({child, 0});
                if (stack.size() > size_t(PropertyList::maximumDepth))
                    return false;
                // `frame` may dangle after push_back; the parent's totals are
                // added when the child is revisited below.
                --stack[stack.size() - 2].next;
                continue;
            }
            const uint64_t parent = stack.back().object;
            nodes[size_t(parent)] += nodes[size_t(child)];
            depth[size_t(parent)] = std::max(depth[size_t(parent)], depth[size_t(child)] + 1);
            if (nodes[size_t(parent)] > kMaximumBinaryNodes || depth[size_t(parent)] > PropertyList::maximumDepth)
                return false;
        }
        return true;
    }

    const unsigned char *m_data;
    uint64_t m_size;
    uint64_t m_end = 0;
    unsigned m_offsetSize = 0;
    unsigned m_refSize = 0;
    uint64_t m_count = 0;
    std::vector<Object> m_objects;
};

// ---- Conversion to Qt values

bool convert(plist_t node, int level, QVariant &out);

bool convertDictionary(plist_t node, int level, QVariantMap &out)
{
    plist_dict_iter iterator = nullptr;
    plist_dict_new_iter(node, &iterator);
    if (!iterator)
        return false;
    bool ok = true;
    for (;;) {
        char *key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(node, iterator, &key, &value);
        if (!value) {
            std::free(key);
            break;
        }
        QVariant converted;
        if (!key || !convert(value, level + 1, converted)) {
            std::free(key);
            ok = false;
            break;
        }
        out.insert(QString::fromUtf8(key), converted);
        std::free(key);
    }
    std::free(iterator);
    return ok;
}

bool convert(plist_t node, int level, QVariant &out)
{
    if (level > PropertyList::maximumDepth)
        return false;
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        out = bool(value);
        return true;
    }
    case PLIST_UINT: {
        // libplist 2.2 keeps every integer as 64 bits; negative ones read back
        // in two's complement.
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        out = qlonglong(value);
        return true;
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        out = value;
        return true;
    }
    case PLIST_STRING: {
        uint64_t length = 0;
        const char *text = plist_get_string_ptr(node, &length);
        if (!text || length > uint64_t(PropertyList::maximumSize) * 4)
            return false;
        out = QString::fromUtf8(text, qsizetype(length));
        return true;
    }
    case PLIST_DATA: {
        uint64_t length = 0;
        const char *data = plist_get_data_ptr(node, &length);
        if (!data && length)
            return false;
        out = QByteArray(data, qsizetype(length));
        return true;
    }
    case PLIST_DATE: {
        int32_t seconds = 0, microseconds = 0;
        plist_get_date_val(node, &seconds, &microseconds);
        const QDateTime epoch(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
        out = epoch.addMSecs(qint64(seconds) * 1000 + microseconds / 1000);
        return true;
    }
    case PLIST_UID: {
        uint64_t value = 0;
        plist_get_uid_val(node, &value);
        out = qulonglong(value);
        return true;
    }
    case PLIST_ARRAY: {
        QVariantList list;
        const uint32_t size = plist_array_get_size(node);
        for (uint32_t i = 0; i < size; ++i) {
            QVariant item;
            plist_t child = plist_array_get_item(node, i);
            if (!child || !convert(child, level + 1, item))
                return false;
            list.append(item);
        }
        out = list;
        return true;
    }
    case PLIST_DICT: {
        QVariantMap map;
        if (!convertDictionary(node, level, map))
            return false;
        out = map;
        return true;
    }
    default:
        return false;
    }
}

// ---- Serialisation

plist_t toNode(const QVariant &value, int level)
{
    if (level > PropertyList::maximumDepth)
        return nullptr;
    switch (value.typeId()) {
    case QMetaType::QString:
        return plist_new_string(value.toString().toUtf8().constData());
    case QMetaType::Bool:
        return plist_new_bool(value.toBool());
    case QMetaType::Int: case QMetaType::LongLong: case QMetaType::Long:
        return plist_new_uint(uint64_t(value.toLongLong()));
    case QMetaType::UInt: case QMetaType::ULongLong: case QMetaType::ULong:
        return plist_new_uint(value.toULongLong());
    case QMetaType::Double: case QMetaType::Float:
        return plist_new_real(value.toDouble());
    case QMetaType::QByteArray: {
        const QByteArray data = value.toByteArray();
        return plist_new_data(data.constData(), uint64_t(data.size()));
    }
    case QMetaType::QDateTime: {
        const QDateTime epoch(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
        const qint64 ms = epoch.msecsTo(value.toDateTime());
        return plist_new_date(int32_t(ms / 1000), int32_t((ms % 1000) * 1000));
    }
    case QMetaType::QVariantList: case QMetaType::QStringList: {
        PlistPointer array(plist_new_array());
        for (const QVariant &item : value.toList()) {
            plist_t child = toNode(item, level + 1);
            if (!child)
                return nullptr;
            plist_array_append_item(array.get(), child);
        }
        return array.release();
    }
    case QMetaType::QVariantMap: {
        PlistPointer dict(plist_new_dict());
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) {
            plist_t child = toNode(it.value(), level + 1);
            if (!child)
                return nullptr;
            plist_dict_set_item(dict.get(), it.key().toUtf8().constData(), child);
        }
        return dict.release();
    }
    default:
        return nullptr;
    }
}

} // namespace

std::optional<QVariantMap> PropertyList::parseDictionary(const QByteArray &bytes) noexcept
{
    try {
        if (bytes.isEmpty() || bytes.size() > maximumSize)
            return std::nullopt;
        const bool safe = startsWith(bytes, "bplist") ? BinaryScreen(bytes).isSafe() : xmlIsSafe(bytes);
        if (!safe)
            return std::nullopt;
        plist_t raw = nullptr;
        plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &raw);
        PlistPointer root(raw);
        if (!root || plist_get_node_type(root.get()) != PLIST_DICT)
            return std::nullopt;
        QVariantMap map;
        if (!convertDictionary(root.get(), 0, map))
            return std::nullopt;
        return map;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<QVariantMap> PropertyList::readDictionary(const QString &path) noexcept
{
    try {
        // O_NONBLOCK: opening a FIFO planted at the path must not hang us.
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            return std::nullopt;
        struct stat st {};
        QByteArray bytes;
        bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= maximumSize;
        if (ok) {
            // Read up to one byte past the limit to notice a file that grew meanwhile.
            bytes.resize(qsizetype(st.st_size) + 1);
            qsizetype filled = 0;
            for (;;) {
                if (filled == bytes.size()) {
                    if (filled > maximumSize)
                        break;
                    bytes.resize(std::min<qsizetype>(bytes.size() * 2, maximumSize + 1));
                }
                const ssize_t n = ::read(fd, bytes.data() + filled, size_t(bytes.size() - filled));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    ok = n == 0;
                    break;
                }
                filled += n;
            }
            ok = ok && filled <= maximumSize;
            bytes.truncate(filled);
        }
        ::close(fd);
        if (!ok)
            return std::nullopt;
        return parseDictionary(bytes);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<QString> PropertyList::stringValue(const QVariantMap &dictionary, const QString &key)
{
    const auto it = dictionary.constFind(key);
    if (it == dictionary.constEnd() || it->typeId() != QMetaType::QString)
        return std::nullopt;
    return it->toString();
}

std::optional<QByteArray> PropertyList::serialize(const QVariantMap &dictionary, Format format)
{
    PlistPointer root(toNode(QVariant(dictionary), 0));
    if (!root)
        return std::nullopt;
    char *data = nullptr;
    uint32_t length = 0;
    if (format == Format::binary)
        plist_to_bin(root.get(), &data, &length);
    else
        plist_to_xml(root.get(), &data, &length);
    if (!data)
        return std::nullopt;
    QByteArray bytes(data, qsizetype(length));
    if (format == Format::binary)
        plist_to_bin_free(data);
    else
        plist_to_xml_free(data);
    return bytes;
}
