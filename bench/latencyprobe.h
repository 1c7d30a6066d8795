#pragma once

// The event-loop latency probe of the GUI benchmarks.

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>

#include <QElapsedTimer>
#include <QTimer>
#include <QtGlobal>

// CPU time of the calling thread, in nanoseconds.
inline qint64 threadCpuNs()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Gaps between the ticks of a 1 ms timer: the longest time the event loop
// could not run (wall clock), and the longest CPU time the GUI thread spent
// in one such gap (its own work, without the time other processes of a
// loaded machine took the processor away). BENCH_GAPS in the environment
// prints every gap over 50 ms and every busy stretch over 30 ms.
class LatencyProbe {
public:
    LatencyProbe()
    {
        m_timer.setInterval(1);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            if (qEnvironmentVariableIsSet("BENCH_GAPS") && now - m_last > 50000000)
                std::fprintf(stderr, "gap %.1f ms at %.0f ms\n", (now - m_last) / 1e6, now / 1e6);
            const qint64 cpu = threadCpuNs();
            if (qEnvironmentVariableIsSet("BENCH_GAPS") && cpu - m_lastCpu > 30000000)
                std::fprintf(stderr, "busy %.1f ms at %.0f ms\n", (cpu - m_lastCpu) / 1e6, now / 1e6);
            m_longest = std::max(m_longest, now - m_last);
            m_longestCpu = std::max(m_longestCpu, cpu - m_lastCpu);
            m_last = now;
            m_lastCpu = cpu;
            if (onTick)
                onTick();
        });
    }
    void start()
    {
        m_longest = 0;
        m_longestCpu = 0;
        m_clock.start();
        m_last = 0;
        m_lastCpu = threadCpuNs();
        m_timer.start();
    }
    double stopMs()
    {
        m_timer.stop();
        const qint64 now = m_clock.nsecsElapsed();
        m_longest = std::max(m_longest, now - m_last);
        m_longestCpu = std::max(m_longestCpu, threadCpuNs() - m_lastCpu);
        return m_longest / 1e6;
    }
    double longestCpuMs() const { return m_longestCpu / 1e6; }
    double elapsedMs() const { return m_clock.nsecsElapsed() / 1e6; }

    std::function<void()> onTick;

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
    qint64 m_lastCpu = 0;
    qint64 m_longestCpu = 0;
};
