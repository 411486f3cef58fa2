#include "Platform/FileSystem/BackgroundRemoval.h"

#include "Platform/FileSystem/FileSystem.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace {

struct Removal {
    QString path;
    std::function<void()> done;
};

void removeNow(const Removal &removal)
{
    FileSystem::removeItem(removal.path); // a failure leaves a leftover for the next sweep
    if (removal.done)
        removal.done();
}

// One worker at a time: it runs while removals are queued and ends when the
// queue is empty, so an idle launcher keeps no thread for it.
class Remover
{
public:
    ~Remover() { waitForAll(); }

    void add(Removal removal)
    {
        std::unique_lock lock(m_mutex);
        m_queue.push_back(std::move(removal));
        if (m_working)
            return;
        // A worker that has ended but was never joined goes first.
        std::thread finished = std::move(m_worker);
        lock.unlock();
        if (finished.joinable())
            finished.join();
        lock.lock();
        if (m_working || m_queue.empty())
            return;
        try {
            m_worker = std::thread([this] { work(); });
            m_working = true;
        } catch (const std::system_error &) {
            std::deque<Removal> now = std::exchange(m_queue, {});
            lock.unlock();
            for (const Removal &each : now)
                removeNow(each);
        }
    }

    void waitForAll()
    {
        std::unique_lock lock(m_mutex);
        m_idle.wait(lock, [this] { return !m_working; });
        std::thread finished = std::move(m_worker);
        lock.unlock();
        if (finished.joinable())
            finished.join();
    }

private:
    void work()
    {
        std::unique_lock lock(m_mutex);
        while (!m_queue.empty()) {
            const Removal next = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            removeNow(next);
            lock.lock();
        }
        m_working = false;
        m_idle.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_idle;
    std::deque<Removal> m_queue;
    std::thread m_worker;
    bool m_working = false;
};

Remover &remover()
{
    static Remover instance;
    return instance;
}

} // namespace

void BackgroundRemoval::remove(const QString &path, std::function<void()> done)
{
    remover().add(Removal{path, std::move(done)});
}

void BackgroundRemoval::waitForAll()
{
    remover().waitForAll();
}
