#pragma once

#include "QuorbelLauncher/Update/ZipDirectory.h"

#include <cstdint>
#include <vector>

// Which bytes of a remote archive to fetch for some of its entries: each
// entry's local header through its data (up to the next entry's header, or
// the directory for the last), with ranges that lie close together merged so
// that a few requests fetch everything. Pure; any thread.
namespace RangePlan {

struct Range {
    int64_t first = 0;
    int64_t end = 0; // one past the last byte
    int64_t size() const { return end - first; }
    bool operator==(const Range &) const = default;
};

struct Plan {
    std::vector<Range> ranges;
    int64_t bytes = 0; // fetched in all, gaps merged over included
};

// `entries`: every entry of the directory read at `location`; `wanted`:
// indexes into it. Two ranges whose gap is at most `mergeGap` bytes become
// one. Indexes out of range are ignored.
Plan plan(const std::vector<ZipDirectory::Entry> &entries, const ZipDirectory::Location &location,
          const std::vector<size_t> &wanted, int64_t mergeGap = 256 * 1024);

// `plan` with `more` ranges (any order, may overlap) added and merged by the
// same rule.
Plan merged(const Plan &plan, const std::vector<Range> &more, int64_t mergeGap = 256 * 1024);

// The plan without the bytes of `taken`, fetched already: ranges that
// overlap it are cut, and may split in two.
Plan without(const Plan &plan, const Range &taken);

} // namespace RangePlan
