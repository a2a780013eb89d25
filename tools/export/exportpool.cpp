#include "exportpool.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace ExportPool {

void run(int count, int workers, const Load &load, const Work &work, const Report &report)
{
    workers = std::max(1, std::min(workers, count));
    std::mutex mutex;
    std::condition_variable jobReady;
    std::condition_variable outcomeReady;   // also: a place in the queue is free
    std::deque<std::pair<int, Job>> waiting;           // guarded by mutex
    std::map<int, RecordWriter::Outcome> finished;     // guarded by mutex
    bool closing = false;                              // guarded by mutex

    std::vector<std::thread> threads;
    threads.reserve(size_t(workers));
    for (int w = 0; w < workers; ++w) {
        threads.emplace_back([&] {
            for (;;) {
                std::pair<int, Job> next;
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    jobReady.wait(lock, [&] { return closing || !waiting.empty(); });
                    if (waiting.empty())
                        return;
                    next = std::move(waiting.front());
                    waiting.pop_front();
                }
                // A place in the queue is free: the reader refills it while
                // this record is written.
                outcomeReady.notify_one();
                RecordWriter::Outcome outcome = work(next.second);
                next.second = Job();   // the blobs go before the report waits
                std::lock_guard<std::mutex> lock(mutex);
                finished.emplace(next.first, std::move(outcome));
                outcomeReady.notify_one();
            }
        });
    }

    // However the run ends (memory running out on this thread included),
    // the workers are told to stop and joined before anything they use goes.
    struct Joiner
    {
        std::mutex &mutex;
        std::condition_variable &jobReady;
        std::deque<std::pair<int, Job>> &waiting;
        bool &closing;
        std::vector<std::thread> &threads;
        ~Joiner()
        {
            {
                std::lock_guard<std::mutex> lock(mutex);
                closing = true;
                waiting.clear();
            }
            jobReady.notify_all();
            for (std::thread &thread : threads)
                thread.join();
        }
    } joiner{mutex, jobReady, waiting, closing, threads};

    int loaded = 0;
    int reported = 0;
    bool stopped = false;
    while (reported < loaded || (!stopped && loaded < count)) {
        std::unique_lock<std::mutex> lock(mutex);
        const auto done = finished.find(reported);
        if (done != finished.end()) {
            const RecordWriter::Outcome outcome = std::move(done->second);
            finished.erase(done);
            lock.unlock();
            ++reported;
            // Records dropped after a failure are not reported.
            const bool dropped = outcome.path.isEmpty() && outcome.error.isEmpty();
            if (dropped || report(outcome) || stopped)
                continue;
            // As a serial run: nothing after the failed record is started
            // (records already being written are finished and reported).
            stopped = true;
            lock.lock();
            for (auto &job : waiting)
                finished.emplace(job.first, RecordWriter::Outcome());
            waiting.clear();
            continue;
        }
        // One record waiting per worker at most, read outside the lock.
        if (!stopped && loaded < count && int(waiting.size()) < workers) {
            lock.unlock();
            Job job;
            RecordWriter::Outcome failed;
            const int index = loaded++;
            const bool ok = load(index, job, failed);
            lock.lock();
            if (ok) {
                waiting.emplace_back(index, std::move(job));
                jobReady.notify_one();
            } else {
                finished.emplace(index, std::move(failed));
            }
            continue;
        }
        outcomeReady.wait(lock, [&] {
            return finished.count(reported) > 0 || (!stopped && loaded < count && int(waiting.size()) < workers);
        });
    }
}

} // namespace ExportPool
