// The thread-count setting and the arena that measure runs execute their object loops in.
#include "core/TqParallel.h"

#include "TqAfx.h"
#include "TqThreads.h"

#include <sched.h>

#include <memory>

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

namespace {

// The CPUs this process may run on, from its affinity mask; at least 1.
int AllowedCPUs() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    return std::max(1, tbb::info::default_concurrency());
}

// The threads of one setting: an arena of that many slots (the caller's included) and, when
// it asks for more than the scheduler gives by default, the permission to start that many.
struct Threads {
    explicit Threads(int n) : count(n) {
        if (count <= 1) return;
        if (count > tbb::info::default_concurrency())
            more = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, count);
        arena = std::make_unique<tbb::task_arena>(count);
    }
    int count;
    std::unique_ptr<tbb::global_control> more;
    std::unique_ptr<tbb::task_arena> arena;
};

std::mutex g_settingMutex;
int g_setting = 0;
std::shared_ptr<Threads> g_threads;  // made on first use for the current setting

std::shared_ptr<Threads> CurrentThreads() {
    std::lock_guard<std::mutex> lock(g_settingMutex);
    if (!g_threads) g_threads = std::make_shared<Threads>(g_setting == 0 ? AllowedCPUs() : g_setting);
    return g_threads;
}

}  // namespace

void TqSetThreadCount(int n) {
    if (n < 0) AfxThrowInvalidArgException();
    std::lock_guard<std::mutex> lock(g_settingMutex);
    if (n == g_setting && g_threads) return;
    g_setting = n;
    g_threads.reset();
}

int TqGetThreadCount() { return CurrentThreads()->count; }

namespace tq {

void ForEachRange(int count, const std::function<void(int begin, int end)>& body) {
    if (count <= 0) return;
    const std::shared_ptr<Threads> threads = CurrentThreads();
    if (!threads->arena || count == 1) {
        body(0, count);
        return;
    }
    threads->arena->execute([&] {
        tbb::parallel_for(tbb::blocked_range<int>(0, count), [&](const tbb::blocked_range<int>& r) {
            body(r.begin(), r.end());
        });
    });
}

}  // namespace tq
