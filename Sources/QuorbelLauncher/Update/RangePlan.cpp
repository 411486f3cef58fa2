#include "QuorbelLauncher/Update/RangePlan.h"

#include <algorithm>

namespace RangePlan {

Plan plan(const std::vector<ZipDirectory::Entry> &entries, const ZipDirectory::Location &location,
          const std::vector<size_t> &wanted, int64_t mergeGap)
{
    // Entries in the order they lie in the archive. The directory reader has
    // made sure they do not overlap and end before the directory, so each
    // one owns the bytes up to the next one's header: its local header (whose
    // extra field may differ from the directory's), its data, and any data
    // descriptor after it.
    std::vector<int64_t> starts;
    starts.reserve(entries.size());
    for (const ZipDirectory::Entry &entry : entries)
        starts.push_back(entry.localHeaderOffset);
    std::sort(starts.begin(), starts.end());

    std::vector<Range> ranges;
    for (const size_t index : wanted) {
        if (index >= entries.size())
            continue;
        const int64_t first = entries[index].localHeaderOffset;
        const auto next = std::upper_bound(starts.begin(), starts.end(), first);
        ranges.push_back({first, next == starts.end() ? location.offset : *next});
    }
    return merged({}, ranges, mergeGap);
}

Plan merged(const Plan &plan, const std::vector<Range> &more, int64_t mergeGap)
{
    std::vector<Range> ranges = plan.ranges;
    ranges.insert(ranges.end(), more.begin(), more.end());
    std::sort(ranges.begin(), ranges.end(), [](const Range &a, const Range &b) { return a.first < b.first; });

    Plan result;
    for (const Range &range : ranges) {
        if (!result.ranges.empty() && range.first - result.ranges.back().end <= mergeGap)
            result.ranges.back().end = std::max(result.ranges.back().end, range.end);
        else
            result.ranges.push_back(range);
    }
    for (const Range &range : result.ranges)
        result.bytes += range.size();
    return result;
}

Plan without(const Plan &plan, const Range &taken)
{
    Plan result;
    for (const Range &range : plan.ranges) {
        if (range.end <= taken.first || taken.end <= range.first) {
            result.ranges.push_back(range);
            continue;
        }
        if (range.first < taken.first)
            result.ranges.push_back({range.first, taken.first});
        if (taken.end < range.end)
            result.ranges.push_back({taken.end, range.end});
    }
    for (const Range &range : result.ranges)
        result.bytes += range.size();
    return result;
}

} // namespace RangePlan
