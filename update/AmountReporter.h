#pragma once
// What a task tells its window of a file or archive in motion: the name and
// size once the size is known (a sent note), then the positions worth showing
// (posted, throttled).
#include "engine/Task.h"
#include "update/ProgressThrottle.h"

#include <optional>
#include <string>

template <typename BeginNote, typename ProgressNote>
class CAmountReporter {
public:
    CAmountReporter(const CTask& task, std::string name) : m_pTask(&task), m_strName(std::move(name)) {}

    void operator()(long long done, long long total)
    {
        if (!m_throttle) {
            m_throttle.emplace(total);
            Notify(*m_pTask, BeginNote{total, m_strName});
        }
        if (m_throttle->ShouldReport(done))
            Notify(*m_pTask, ProgressNote{static_cast<long>(done)});
    }

private:
    const CTask* m_pTask;
    std::string m_strName;
    std::optional<CProgressThrottle> m_throttle;
};
