// Which bytes a patch fetches for the entries it needs.
#include "QuorbelLauncher/Update/RangePlan.h"

#include <gtest/gtest.h>

namespace {

// Entries at the given header offsets, in directory order; the directory
// starts at `directory`.
std::vector<ZipDirectory::Entry> at(std::initializer_list<int64_t> offsets)
{
    std::vector<ZipDirectory::Entry> entries;
    for (const int64_t offset : offsets) {
        ZipDirectory::Entry entry;
        entry.name = QStringLiteral("e%1").arg(offset);
        entry.localHeaderOffset = offset;
        entries.push_back(entry);
    }
    return entries;
}

ZipDirectory::Location directoryAt(int64_t offset)
{
    ZipDirectory::Location location;
    location.offset = offset;
    return location;
}

using RangePlan::Range;

TEST(RangePlan, FetchesEachEntryUpToTheNextOneAndMergesCloseRanges)
{
    // The directory lists entries out of archive order; the last in the
    // archive ends at the directory.
    const auto entries = at({3000, 0, 1000, 10'000'000, 2000});
    const auto location = directoryAt(12'000'000);
    struct Case {
        const char *name;
        std::vector<size_t> wanted;
        int64_t gap;
        std::vector<Range> ranges;
    };
    const Case cases[] = {
        {"one in the middle", {2}, 0, {{1000, 2000}}},
        {"the last runs to the directory", {3}, 0, {{10'000'000, 12'000'000}}},
        {"neighbours become one", {2, 4}, 0, {{1000, 3000}}},
        {"a small gap is fetched too", {1, 4}, 1000, {{0, 3000}}},
        {"a larger gap is not", {1, 4}, 999, {{0, 1000}, {2000, 3000}}},
        {"a far one stays apart", {1, 3}, 256 * 1024, {{0, 1000}, {10'000'000, 12'000'000}}},
        {"nothing wanted", {}, 0, {}},
        {"twice the same and out of range", {2, 2, 99}, 0, {{1000, 2000}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const RangePlan::Plan plan = RangePlan::plan(entries, location, c.wanted, c.gap);
        EXPECT_EQ(plan.ranges, c.ranges);
        int64_t bytes = 0;
        for (const Range &range : c.ranges)
            bytes += range.size();
        EXPECT_EQ(plan.bytes, bytes);
    }
}

TEST(RangePlan, LeavesOutBytesFetchedAlready)
{
    RangePlan::Plan plan;
    plan.ranges = {{0, 1000}, {2000, 3000}, {5000, 6000}};
    struct Case {
        const char *name;
        Range taken;
        std::vector<Range> ranges;
    };
    const Case cases[] = {
        {"a middle piece splits its range", {2200, 2500}, {{0, 1000}, {2000, 2200}, {2500, 3000}, {5000, 6000}}},
        {"a whole range goes", {2000, 3000}, {{0, 1000}, {5000, 6000}}},
        {"the front of one", {4000, 5500}, {{0, 1000}, {2000, 3000}, {5500, 6000}}},
        {"across two", {800, 2100}, {{0, 800}, {2100, 3000}, {5000, 6000}}},
        {"in a gap", {1000, 2000}, {{0, 1000}, {2000, 3000}, {5000, 6000}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const RangePlan::Plan left = RangePlan::without(plan, c.taken);
        EXPECT_EQ(left.ranges, c.ranges);
        int64_t bytes = 0;
        for (const Range &range : c.ranges)
            bytes += range.size();
        EXPECT_EQ(left.bytes, bytes);
    }
}

} // namespace
