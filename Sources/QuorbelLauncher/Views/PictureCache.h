#pragma once

#include <QImage>
#include <QString>

// The launcher's pictures, decoded once. Decoding the shipped PNGs is most of
// the work before the first frame; a record of each decoded picture is kept
// in the per-user cache folder and mapped on later starts, for as long as the
// shipped file is the very one it was made from.
namespace PictureCache {

// $XDG_CACHE_HOME/<launcher identifier>/pictures, beside the launcher's other
// per-user folders (settings, log, games), each named by its identifier.
QString folder();

// The picture in the PNG file `source`, as premultiplied ARGB32; the empty
// image when the file is missing or does not decode. With a `folder`, a
// record there made from this very file (same device, inode, size,
// modification and change times) is mapped instead of decoding, and a picture
// decoded anew is recorded on a thread of its own for the next start. A
// record that is not exactly what this version writes is ignored and
// replaced. An empty folder keeps nothing.
QImage load(const QString &source, const QString &folder);

// Returns once every record being written is written or given up: before the
// program ends, so that none is left half made.
void settle();

// Where the record of `source` is kept in `folder`.
QString recordPath(const QString &source, const QString &folder);

} // namespace PictureCache
