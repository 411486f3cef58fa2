#pragma once

#include <QString>

#include <functional>

// Removes folder trees on a thread of its own, for a tree nobody needs any
// more but whose removal takes long: freeing a gigabyte of blocks keeps the
// kernel busy for a second or more, and nothing should wait for that.
//
// Removals run one after another in the order handed over. A process that
// ends before one is done leaves the rest of the tree where it was: hand over
// only trees under a name the next start's sweep of leftovers removes.
// Any thread.
namespace BackgroundRemoval {

// Removes the tree at `path` (no symlink followed; folders made writable on
// the way), then calls `done` on the removal thread. Without a thread to
// spare, both happen now, on the calling thread.
void remove(const QString &path, std::function<void()> done = {});

// Blocks until every removal handed over before has ended. The launcher waits
// here before it exits, so that no thread is left running under its exit.
void waitForAll();

} // namespace BackgroundRemoval
