#pragma once

#include <QImage>
#include <QSize>

#include <cstddef>

namespace Toolkit {

// Memory for a large picture or buffer, zero-filled, mapped on its own and
// offered to the kernel's transparent huge pages where the system allows
// them (its "madvise" setting, Debian's default). A picture's first touch then
// costs one page fault per 2 MiB instead of one per 4 KiB: on virtual machines
// a fault costs tens of microseconds, and the faults of a few full-window
// pictures were the larger part of a snapshot's time. Elsewhere it is plain
// zeroed memory.
class LargeBlock
{
public:
    LargeBlock() = default;
    // Empty (data() null) when the memory cannot be had.
    explicit LargeBlock(size_t size);
    ~LargeBlock();
    LargeBlock(LargeBlock &&other) noexcept;
    LargeBlock &operator=(LargeBlock &&other) noexcept;
    LargeBlock(const LargeBlock &) = delete;
    LargeBlock &operator=(const LargeBlock &) = delete;

    unsigned char *data() const { return m_data; }
    size_t size() const { return m_size; }

    // Hands the mapping over as a cleanup for QImage: `release(info)` unmaps
    // it. This block holds nothing afterwards.
    void *releaseToImage();
    static void release(void *info);

private:
    unsigned char *m_data = nullptr;
    size_t m_size = 0;
    size_t m_mapped = 0;
};

// A fully transparent (all zero) image of `pixels` in `format` (a 32-bit
// one), its pixels in a LargeBlock when it is large enough for huge pages to
// matter, else an ordinary image filled with zero. Null when it cannot be made.
QImage largeImage(QSize pixels, QImage::Format format);

} // namespace Toolkit
