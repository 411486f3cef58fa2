#include "Platform/Toolkit/LargeImage.h"

#include <sys/mman.h>

#include <cstdint>
#include <utility>

namespace Toolkit {

namespace {

constexpr size_t kHugePage = size_t(2) << 20;
// Below this a picture is left to the ordinary allocator: a mapping of its
// own costs two system calls, more than a few small faults.
constexpr size_t kWorthMapping = size_t(1) << 20;

// What the cleanup needs to unmap a block handed to an image.
struct Mapping {
    unsigned char *data;
    size_t length;
};

} // namespace

LargeBlock::LargeBlock(size_t size)
{
    if (size == 0)
        return;
    // Whole huge pages at a huge page's boundary: the kernel backs only
    // aligned 2 MiB ranges with huge pages. One huge page more is asked for
    // and the unaligned ends are given back.
    const size_t length = (size + kHugePage - 1) / kHugePage * kHugePage;
    void *mapped = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return;
    auto *start = static_cast<unsigned char *>(mapped);
    auto *aligned = reinterpret_cast<unsigned char *>((reinterpret_cast<uintptr_t>(start) + kHugePage - 1) & ~(kHugePage - 1));
    if (aligned > start)
        ::munmap(start, size_t(aligned - start));
    if (const size_t tail = size_t(start + length + kHugePage - (aligned + length)); tail > 0)
        ::munmap(aligned + length, tail);
    // Advice only: refused (no THP in this kernel), the block is ordinary memory.
    ::madvise(aligned, length, MADV_HUGEPAGE);
    m_data = aligned;
    m_size = size;
    m_mapped = length;
}

LargeBlock::~LargeBlock()
{
    if (m_data)
        ::munmap(m_data, m_mapped);
}

LargeBlock::LargeBlock(LargeBlock &&other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)),
      m_mapped(std::exchange(other.m_mapped, 0))
{}

LargeBlock &LargeBlock::operator=(LargeBlock &&other) noexcept
{
    if (this != &other) {
        if (m_data)
            ::munmap(m_data, m_mapped);
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_mapped = std::exchange(other.m_mapped, 0);
    }
    return *this;
}

void *LargeBlock::releaseToImage()
{
    if (!m_data)
        return nullptr;
    auto *mapping = new Mapping{std::exchange(m_data, nullptr), std::exchange(m_mapped, 0)};
    m_size = 0;
    return mapping;
}

void LargeBlock::release(void *info)
{
    const auto *mapping = static_cast<Mapping *>(info);
    ::munmap(mapping->data, mapping->length);
    delete mapping;
}

QImage largeImage(QSize pixels, QImage::Format format)
{
    if (pixels.isEmpty() || QImage::toPixelFormat(format).bitsPerPixel() != 32)
        return {};
    const qsizetype rowBytes = qsizetype(pixels.width()) * 4;
    const size_t bytes = size_t(rowBytes) * size_t(pixels.height());
    if (bytes >= kWorthMapping) {
        LargeBlock block(bytes);
        if (unsigned char *data = block.data()) {
            void *mapping = block.releaseToImage();
            QImage image(data, pixels.width(), pixels.height(), rowBytes, format, LargeBlock::release, mapping);
            if (!image.isNull())
                return image;
            LargeBlock::release(mapping); // an image refused never calls its cleanup
        }
    }
    QImage image(pixels, format);
    if (!image.isNull())
        image.fill(0);
    return image;
}

} // namespace Toolkit
