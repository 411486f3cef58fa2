#include "Platform/Http/ResumeData.h"

#include <QFile>

namespace Http {

PartialFile::~PartialFile()
{
    // Gone already when the finished transfer was moved into place.
    if (!m_kept)
        QFile::remove(m_path);
}

} // namespace Http
