/*
 * Keeps one process-wide presenter behind a mutex and calls it on the reporting thread.
 */
#include "platform/ErrorPrompt.h"

#include <cstdio>
#include <mutex>

namespace {

std::mutex& PresenterLock()
{
    // Never deleted, so threads still running during exit can use it.
    static std::mutex* lock = new std::mutex;
    return *lock;
}

ErrorPresenter& CurrentPresenter()
{
    static ErrorPresenter* presenter = new ErrorPresenter;
    return *presenter;
}

} // namespace

void SetErrorPresenter(ErrorPresenter presenter)
{
    std::lock_guard lock(PresenterLock());
    CurrentPresenter() = std::move(presenter);
}

void ShowErrorAndWait(const std::string& text)
{
    ErrorPresenter presenter;
    {
        // Only the copy is made under the lock: a presenter may block for long or call
        // SetErrorPresenter itself.
        std::lock_guard lock(PresenterLock());
        presenter = CurrentPresenter();
    }
    if (presenter)
        presenter(text);
    else
        std::fprintf(stderr, "%s\n", text.c_str());
}
