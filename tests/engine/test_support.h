// Small helpers shared by the engine's test suites.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <QCoreApplication>
#include <qcorotask.h>
#include <QDeadlineTimer>
#include <QTest>

namespace vesk::test {

template <typename T> struct AwaitState {
    std::optional<T> value;
    std::exception_ptr failure;
    bool done = false;
};

// Owns what it writes: a task that outlives a timed-out await still has somewhere to finish.
template <typename T> QCoro::Task<void> runInto(QCoro::Task<T> task, std::shared_ptr<AwaitState<T>> state) {
    try {
        state->value.emplace(co_await std::move(task));
    } catch (...) {
        state->failure = std::current_exception();
    }
    state->done = true;
}

// Runs a task to completion on the event loop; rethrows its failure.
template <typename T> T await(QCoro::Task<T>&& task, int timeoutMs = 20000) {
    auto state = std::make_shared<AwaitState<T>>();
    runInto(std::move(task), state);
    QDeadlineTimer deadline(timeoutMs);
    while (!state->done && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!state->done)
        throw std::runtime_error("task did not finish in time");
    if (state->failure)
        std::rethrow_exception(state->failure);
    return std::move(*state->value);
}

inline void await(QCoro::Task<void>&& task, int timeoutMs = 20000) {
    auto valued = [](QCoro::Task<void> inner) -> QCoro::Task<bool> {
        co_await std::move(inner);
        co_return true;
    };
    await(valued(std::move(task)), timeoutMs);
}

} // namespace vesk::test
