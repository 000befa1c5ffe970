// Small helpers shared by the engine's test suites.
#pragma once

#include <exception>
#include <optional>
#include <QCoreApplication>
#include <qcorotask.h>
#include <QDeadlineTimer>
#include <QTest>

namespace vesk::test {

// Runs a task to completion on the event loop; rethrows its failure.
template <typename T> T await(QCoro::Task<T>&& task, int timeoutMs = 20000) {
    std::optional<T> value;
    std::exception_ptr failure;
    bool done = false;
    auto runner = [&]() -> QCoro::Task<void> {
        try {
            value.emplace(co_await std::move(task));
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
    };
    runner();
    QDeadlineTimer deadline(timeoutMs);
    while (!done && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!done)
        throw std::runtime_error("task did not finish in time");
    if (failure)
        std::rethrow_exception(failure);
    return std::move(*value);
}

inline void await(QCoro::Task<void>&& task, int timeoutMs = 20000) {
    auto valued = [](QCoro::Task<void> inner) -> QCoro::Task<bool> {
        co_await std::move(inner);
        co_return true;
    };
    await(valued(std::move(task)), timeoutMs);
}

} // namespace vesk::test
