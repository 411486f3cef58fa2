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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

// libplist 2.2 is not safe on hostile input. It recurses once per nesting
// level when it reads a binary list and when it frees any list (its XML
// reader keeps its own stack on the heap, but the tree it builds is freed
// recursively). It re-reads (copies) every shared object of a binary list for
// each reference to it, so a few hundred bytes can ask for gigabytes. It
// aborts on an assertion when a key or string holds a NUL character. So the
// bytes are screened here before libplist sees them: each screen walks the
// input the way libplist's own reader will, building nothing, and lets only
// lists through whose depth, number of values and size once built are within
// the limits. Which reader runs is decided here, by the rule the screen used.

namespace {

// A count of every "<dict" and "<array" anywhere in an XML list, comments and
// text included, bounds the nesting libplist can build whatever it makes of
// the syntax; it backs up the exact walk below.
constexpr int kMaximumXmlContainers = 4096;
// What one value costs once built, besides its bytes: libplist's node and
// data, our QVariant. Charged per value so that many small values count too.
constexpr quint64 kValueCost = 256;

struct PlistDeleter {
    void operator()(void *node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistPointer = std::unique_ptr<void, PlistDeleter>;

// libplist's own test for its binary reader (plist_from_memory).
bool isBinary(const QByteArray &bytes)
{
    return bytes.startsWith("bplist00");
}

// ---- XML screening

// Walks XML the way libplist 2.2's reader does (node_from_xml and its
// helpers): the same rules for tags, quotes, processing instructions,
// comments, DOCTYPE and CDATA, and the same places where it stops. It tracks
// the nesting and the number of values libplist would build. Where libplist
// would fail the walk may fail too; it never reads on where libplist stops
// early, and it never sees less nesting than libplist builds.
class XmlScreen
{
public:
    explicit XmlScreen(const QByteArray &bytes) : m_pos(bytes.constData()), m_end(bytes.constData() + bytes.size()) {}

    bool isSafe()
    {
        while (m_pos < m_end) {
            skipWhiteSpace();
            if (m_pos >= m_end)
                break;
            if (*m_pos != '<' || ++m_pos >= m_end)
                return false;
            if (*m_pos == '?' || *m_pos == '!') {
                if (!skipDeclaration())
                    return false;
                continue;
            }
            Tag tag;
            if (!readTag(&tag))
                return false;
            switch (take(tag)) {
            case Verdict::readOn: continue;
            case Verdict::safe: return true;
            case Verdict::unsafe: return false;
            }
        }
        return m_path.empty();
    }

private:
    struct Tag {
        QByteArrayView name;
        bool empty = false; // "<name/>"
    };
    // What a tag means for the walk: read on, or stop here with the answer.
    enum class Verdict { readOn, safe, unsafe };

    // After "<": a processing instruction, a comment or a DOCTYPE, skipped
    // whole. False when it is malformed or another kind of declaration.
    bool skipDeclaration()
    {
        if (*m_pos == '?') {
            findText("?>", true);
            if (!startsWith("?>"))
                return false;
            m_pos += 2;
            return true;
        }
        if (m_end - m_pos > 3 && startsWith("!--")) {
            m_pos += 3;
            findText("-->", false);
            if (!startsWith("-->"))
                return false;
            m_pos += 3;
            return true;
        }
        if (m_end - m_pos > 8 && startsWith("!DOCTYPE"))
            return skipDoctype();
        return false;
    }

    // After "<": the tag up to and including its ">".
    bool readTag(Tag *tag)
    {
        const char *name = m_pos;
        findAny(" \r\n\t<>", false);
        if (m_pos >= m_end)
            return false;
        qsizetype nameLength = m_pos - name;
        if (*m_pos != '>')
            findAny("<>", true);
        if (m_pos >= m_end || *m_pos != '>')
            return false;
        if (m_pos[-1] == '/') {
            const qsizetype slash = m_pos - name - 1;
            if (slash < nameLength)
                nameLength = slash;
            tag->empty = true;
        }
        ++m_pos;
        tag->name = QByteArrayView(name, nameLength);
        return true;
    }

    Verdict take(const Tag &tag)
    {
        if (tag.name == "plist")
            return openPlist(tag);
        if (tag.name == "/plist")
            return closePlist();
        if (tag.name.startsWith('/'))
            return closeContainer(tag);
        return takeValue(tag);
    }

    Verdict openPlist(const Tag &tag)
    {
        if (m_path.empty() && m_haveRoot)
            return Verdict::safe; // libplist reads no second top-level list
        if (tag.empty)
            return Verdict::unsafe;
        m_hasContent = false;
        m_path.push_back('p');
        return m_path.size() > size_t(PropertyList::maximumDepth) + 1 ? Verdict::unsafe : Verdict::readOn;
    }

    Verdict closePlist()
    {
        if (!m_hasContent || m_path.empty() || m_path.back() != 'p')
            return Verdict::unsafe;
        m_path.pop_back();
        return Verdict::readOn;
    }

    Verdict closeContainer(const Tag &tag)
    {
        const char kind = tag.name == "/dict" ? 'd' : tag.name == "/array" ? 'a' : 0;
        if (!kind || m_path.empty() || m_path.back() != kind)
            return Verdict::unsafe;
        m_path.pop_back();
        if (--m_parentLevel == 0)
            return Verdict::safe; // the top-level container is complete: libplist stops reading
        return Verdict::readOn;
    }

    Verdict takeValue(const Tag &tag)
    {
        m_hasContent = true;
        if (++m_objects > PropertyList::maximumObjects)
            return Verdict::unsafe;
        if (tag.name == "dict" || tag.name == "array")
            return openContainer(tag);
        if (tag.name != "key" && tag.name != "string" && tag.name != "integer" && tag.name != "real" && tag.name != "true"
            && tag.name != "false" && tag.name != "data" && tag.name != "date")
            return Verdict::unsafe;
        if (!m_haveRoot)
            return Verdict::safe; // a top-level value that is no container ends libplist's reading
        if (!tag.empty && !skipText(tag.name))
            return Verdict::unsafe;
        return Verdict::readOn;
    }

    Verdict openContainer(const Tag &tag)
    {
        const int level = m_haveRoot ? m_parentLevel + 1 : 1;
        if (level > PropertyList::maximumDepth)
            return Verdict::unsafe;
        if (!m_haveRoot)
            m_parentLevel = 1;
        else if (!tag.empty)
            m_parentLevel = level;
        m_haveRoot = true;
        if (!tag.empty) {
            m_path.push_back(tag.name == "dict" ? 'd' : 'a');
            if (m_path.size() > size_t(PropertyList::maximumDepth) + 1)
                return Verdict::unsafe;
        }
        return Verdict::readOn;
    }

    bool startsWith(const char *text) const
    {
        const qsizetype length = qsizetype(std::strlen(text));
        return m_end - m_pos >= length && std::memcmp(m_pos, text, size_t(length)) == 0;
    }

    void skipWhiteSpace()
    {
        while (m_pos < m_end && (*m_pos == ' ' || *m_pos == '\t' || *m_pos == '\r' || *m_pos == '\n'))
            ++m_pos;
    }

    void findChar(char c)
    {
        const void *found = std::memchr(m_pos, c, size_t(m_end - m_pos));
        m_pos = found ? static_cast<const char *>(found) : m_end;
    }

    // libplist's find_str: stops on `text`, or one short of where it would
    // still fit; with `quotes`, text between double quotes is skipped.
    void findText(const char *text, bool quotes)
    {
        const qsizetype length = qsizetype(std::strlen(text));
        while (m_end - m_pos > length) {
            if (std::memcmp(m_pos, text, size_t(length)) == 0)
                break;
            if (quotes && *m_pos == '"') {
                ++m_pos;
                findChar('"');
                if (m_pos >= m_end)
                    return;
            }
            ++m_pos;
        }
    }

    // libplist's find_next: stops on any of `chars`.
    void findAny(const char *chars, bool quotes)
    {
        while (m_pos < m_end) {
            if (quotes && *m_pos == '"') {
                ++m_pos;
                findChar('"');
                if (m_pos >= m_end)
                    return;
            }
            if (std::strchr(chars, *m_pos))
                return;
            ++m_pos;
        }
    }

    // After "<": "!DOCTYPE ...>", perhaps with an internal subset "[...]>".
    bool skipDoctype()
    {
        m_pos += 8;
        bool subset = false;
        while (m_pos < m_end) {
            findAny(" \t\r\n[>", true);
            if (m_pos >= m_end)
                return false;
            if (*m_pos == '[') {
                subset = true;
                break;
            }
            if (*m_pos == '>') {
                ++m_pos;
                break;
            }
            skipWhiteSpace();
        }
        if (subset) {
            findText("]>", true);
            if (!startsWith("]>"))
                return false;
            m_pos += 2;
        }
        return true;
    }

    // The text of a value up to and including its closing tag, with
    // comments and CDATA sections inside (libplist's get_text_parts).
    bool skipText(QByteArrayView tag)
    {
        for (;;) {
            findChar('<');
            if (m_pos >= m_end || ++m_pos >= m_end)
                return false;
            if (*m_pos == '/')
                break;
            if (*m_pos != '!' || m_end - ++m_pos <= 1)
                return false;
            if (m_pos[0] == '-' && m_pos[1] == '-') {
                m_pos += 2;
                findText("-->", false);
                if (!startsWith("-->"))
                    return false;
                m_pos += 3;
            } else if (*m_pos == '[') {
                if (m_end - ++m_pos <= 8 || !startsWith("CDATA["))
                    return false;
                m_pos += 6;
                findText("]]>", false);
                if (!startsWith("]]>"))
                    return false;
                m_pos += 3;
            } else {
                return false;
            }
        }
        ++m_pos;
        if (m_end - m_pos <= tag.size() || std::memcmp(m_pos, tag.data(), size_t(tag.size())) != 0)
            return false;
        m_pos += tag.size();
        skipWhiteSpace();
        if (m_pos >= m_end || *m_pos != '>')
            return false;
        ++m_pos;
        return true;
    }

    const char *m_pos;
    const char *m_end;
    std::vector<char> m_path; // 'p' plist, 'd' dict, 'a' array
    bool m_haveRoot = false;
    bool m_hasContent = false;
    int m_parentLevel = 0; // nesting of the container that receives values
    qint64 m_objects = 0;
};

// No NUL bytes (XML forbids them; libplist would keep them inside strings
// and later abort on them), a bounded count of container tags however they
// are written, and the exact walk above.
bool xmlIsSafe(const QByteArray &bytes)
{
    const char *data = bytes.constData();
    const qsizetype size = bytes.size();
    if (std::memchr(data, 0, size_t(size)))
        return false;
    int containers = 0;
    for (const char *at = data; (at = static_cast<const char *>(std::memchr(at, '<', size_t(data + size - at))));) {
        ++at;
        for (const char *tag : {"dict", "array"}) {
            const qsizetype length = qsizetype(std::strlen(tag));
            if (data + size - at >= length && strncasecmp(at, tag, size_t(length)) == 0 && ++containers > kMaximumXmlContainers)
                return false;
        }
    }
    return XmlScreen(bytes).isSafe();
}

// ---- Binary screening

// Checks a binary list the way libplist 2.2's reader will walk it: the same
// trailer, offset table and object encodings, objects only before the offset
// table. The tree it would build is measured without building it: every
// object's count of values and size is summed once, and a reference adds the
// whole of what it refers to, as libplist's copy does.
class BinaryScreen
{
public:
    explicit BinaryScreen(const QByteArray &bytes)
        : m_data(reinterpret_cast<const unsigned char *>(bytes.constData())), m_size(uint64_t(bytes.size()))
    {}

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
        if (m_count == 0 || top >= m_count || table < 8 || table > trailer || m_count > (trailer - table) / m_offsetSize)
            return false;
        // libplist reads objects only before the offset table.
        m_end = table;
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
        uint64_t size = 0;     // bytes it takes once built, by itself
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
        object.size = kValueCost;
        switch (type) {
        case 0x0: return low == 0x8 || low == 0x9;
        case 0x1: return low <= 4 && fits(at, uint64_t(1) << low);
        case 0x2: return (low == 2 || low == 3) && fits(at, uint64_t(1) << low);
        case 0x3: return low == 3 && fits(at, 8);
        case 0x8: return fits(at, low + 1);
        case 0x4:
            if (!readCount(at, low, count) || !fits(at, count))
                return false;
            object.size += count;
            return true;
        case 0x5:
            object.isString = true;
            if (!readCount(at, low, count) || !fits(at, count) || std::memchr(m_data + at, 0, size_t(count)))
                return false;
            // libplist's copy, then ours as UTF-16.
            object.size += 3 * count;
            return true;
        case 0x6:
            object.isString = true;
            if (!readCount(at, low, count) || count > m_end / 2 || !fits(at, count * 2))
                return false;
            for (uint64_t i = 0; i < count; ++i) {
                if (m_data[at + 2 * i] == 0 && m_data[at + 2 * i + 1] == 0)
                    return false;
            }
            // libplist converts through a buffer of four bytes a character.
            object.size += 6 * count;
            return true;
        case 0xA:
        case 0xC:
        case 0xD: {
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
        default: return false;
        }
    }

    uint64_t reference(const Object &object, uint64_t index) const
    {
        return readUnsigned(object.refs + index * m_refSize, m_refSize);
    }

    // Depth-first from the top object, without recursion: refuses cycles,
    // dictionary keys that are not strings, nesting beyond maximumDepth and a
    // tree that would hold more than maximumObjects values or
    // maximumExpandedSize bytes once shared objects are copied, as libplist
    // copies them. Each object's totals are computed once and reused for
    // every further reference, so the cost is linear in the input.
    bool walk(uint64_t top)
    {
        enum : unsigned char { unvisited, active, done };
        std::vector<unsigned char> state(size_t(m_count), unvisited);
        std::vector<uint64_t> values(size_t(m_count), 1);
        std::vector<uint64_t> size(size_t(m_count), 0);
        std::vector<int> depth(size_t(m_count), 0);
        for (uint64_t i = 0; i < m_count; ++i) {
            size[size_t(i)] = m_objects[size_t(i)].size;
            depth[size_t(i)] = m_objects[size_t(i)].refs ? 1 : 0;
        }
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
                if (stack.size() > size_t(PropertyList::maximumDepth) + 1)
                    return false;
                // `frame` may dangle after push_back; the parent's totals are
                // added when the child is revisited below.
                --stack[stack.size() - 2].next;
                continue;
            }
            const size_t parent = size_t(stack.back().object);
            values[parent] += values[size_t(child)];
            size[parent] += size[size_t(child)];
            depth[parent] = std::max(depth[parent], depth[size_t(child)] + 1);
            if (values[parent] > uint64_t(PropertyList::maximumObjects)
                || size[parent] > uint64_t(PropertyList::maximumExpandedSize) || depth[parent] > PropertyList::maximumDepth)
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

// The tree of screened bytes, or nothing. The only call into libplist's readers.
PlistPointer screenedTree(const QByteArray &bytes)
{
    if (bytes.size() < 8 || bytes.size() > PropertyList::maximumSize)
        return nullptr;
    plist_t raw = nullptr;
    if (isBinary(bytes)) {
        if (BinaryScreen(bytes).isSafe())
            plist_from_bin(bytes.constData(), uint32_t(bytes.size()), &raw);
    } else if (xmlIsSafe(bytes)) {
        plist_from_xml(bytes.constData(), uint32_t(bytes.size()), &raw);
    }
    PlistPointer root(raw);
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT)
        return nullptr;
    return root;
}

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

// Walked with an iterator: libplist's lookup by index walks the list from its
// start for arrays read from binary lists.
bool convertArray(plist_t node, int level, QVariantList &out)
{
    plist_array_iter iterator = nullptr;
    plist_array_new_iter(node, &iterator);
    if (!iterator)
        return false;
    bool ok = true;
    for (;;) {
        plist_t child = nullptr;
        plist_array_next_item(node, iterator, &child);
        if (!child)
            break;
        QVariant item;
        if (!convert(child, level + 1, item)) {
            ok = false;
            break;
        }
        out.append(item);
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
        if (!text || length > uint64_t(PropertyList::maximumSize) * 4 || std::memchr(text, 0, size_t(length)))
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
        if (!convertArray(node, level, list))
            return false;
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
    default: return false;
    }
}

// ---- Serialisation

plist_t toNode(const QVariant &value, int level)
{
    if (level > PropertyList::maximumDepth)
        return nullptr;
    switch (value.typeId()) {
    case QMetaType::QString: return plist_new_string(value.toString().toUtf8().constData());
    case QMetaType::Bool: return plist_new_bool(value.toBool());
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Long: return plist_new_uint(uint64_t(value.toLongLong()));
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::ULong: return plist_new_uint(value.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float: return plist_new_real(value.toDouble());
    case QMetaType::QByteArray: {
        const QByteArray data = value.toByteArray();
        return plist_new_data(data.constData(), uint64_t(data.size()));
    }
    case QMetaType::QDateTime: {
        const QDateTime epoch(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
        const qint64 ms = epoch.msecsTo(value.toDateTime());
        return plist_new_date(int32_t(ms / 1000), int32_t((ms % 1000) * 1000));
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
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
    default: return nullptr;
    }
}

} // namespace

std::optional<QVariantMap> PropertyList::parseDictionary(const QByteArray &bytes) noexcept
{
    try {
        const PlistPointer root = screenedTree(bytes);
        if (!root)
            return std::nullopt;
        QVariantMap map;
        if (!convertDictionary(root.get(), 0, map))
            return std::nullopt;
        return map;
    } catch (...) {
        return std::nullopt;
    }
}

namespace {

// Reads the regular file at `name` in `directory`. The path is first opened
// for reference only (O_PATH), which opens no device and no FIFO; only a
// regular file of acceptable size is then opened for reading, through the
// very descriptor already checked, so nothing can be swapped in between.
std::optional<QByteArray> readRegularFile(int directory, const char *name, bool followLinks)
{
    const int flags = O_PATH | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW);
    const int reference = ::openat(directory, name, flags);
    if (reference < 0)
        return std::nullopt;
    struct Closer {
        int fd;
        ~Closer()
        {
            if (fd >= 0)
                ::close(fd);
        }
    } referenceCloser{reference};
    struct stat st {};
    if (::fstat(reference, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > PropertyList::maximumSize)
        return std::nullopt;
    char procPath[64];
    std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", reference);
    int fd = ::open(procPath, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0 && errno == ENOENT) {
        // No /proc: open the name again and insist on the same file.
        fd = ::openat(directory, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW));
        struct stat again {};
        if (fd >= 0 && (::fstat(fd, &again) != 0 || again.st_dev != st.st_dev || again.st_ino != st.st_ino)) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0)
        return std::nullopt;
    Closer closer{fd};
    // Read up to one byte past the limit to notice a file that grew meanwhile.
    QByteArray bytes;
    bytes.resize(qsizetype(st.st_size) + 1);
    qsizetype filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (filled > PropertyList::maximumSize)
                return std::nullopt;
            bytes.resize(std::min<qsizetype>(bytes.size() * 2, PropertyList::maximumSize + 1));
        }
        const ssize_t n = ::read(fd, bytes.data() + filled, size_t(bytes.size() - filled));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        filled += n;
    }
    bytes.truncate(filled);
    return bytes;
}

} // namespace

std::optional<QVariantMap> PropertyList::readDictionary(const QString &path, Links links) noexcept
{
    try {
        const auto bytes = readRegularFile(AT_FDCWD, QFile::encodeName(path).constData(), links == Links::follow);
        if (!bytes)
            return std::nullopt;
        return parseDictionary(*bytes);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<QVariantMap> PropertyList::readDictionaryAt(int directory, const QByteArray &name) noexcept
{
    try {
        if (name.isEmpty() || name.contains('\0'))
            return std::nullopt;
        const auto bytes = readRegularFile(directory, name.constData(), false);
        if (!bytes)
            return std::nullopt;
        return parseDictionary(*bytes);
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

std::optional<QByteArray> PropertyList::withStringValue(const QByteArray &bytes, const QString &key,
                                                        const QString &value) noexcept
{
    try {
        const PlistPointer root = screenedTree(bytes);
        if (!root)
            return std::nullopt;
        plist_dict_set_item(root.get(), key.toUtf8().constData(), plist_new_string(value.toUtf8().constData()));
        char *xml = nullptr;
        uint32_t length = 0;
        plist_to_xml(root.get(), &xml, &length);
        if (!xml)
            return std::nullopt;
        QByteArray out(xml, qsizetype(length));
        plist_to_xml_free(xml);
        return out;
    } catch (...) {
        return std::nullopt;
    }
}
