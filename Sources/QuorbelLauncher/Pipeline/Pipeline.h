#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

// An update as a list of named operations that run one after the other, and
// the pipeline to run instead when one of them refuses for a reason no retry
// mends (a patch that cannot go on becomes a whole download). Any other
// failure ends the pipeline and reaches the caller unchanged.
//
// `State` is whatever the operations hand on to each other. The operations
// are coroutines started on the main thread; each resumes there.
template<typename State>
struct Pipeline {
    struct Operation {
        const char *name;
        std::function<QCoro::Task<>(State &)> run;
    };
    std::vector<Operation> operations;
    // Runs in place of the rest when an operation throws `Refusal`; told why
    // first (a log line, a clean-up).
    std::shared_ptr<const Pipeline> fallback;
    std::function<void(State &, const QString &why)> onFallback;
};

// Runs `pipeline` on `state`: every operation in order, or up to one that
// throws. A `Refusal` (with a reason()) turns to the fallback when there is
// one; everything else is rethrown.
template<typename Refusal, typename State>
QCoro::Task<> runPipeline(const std::shared_ptr<const Pipeline<State>> &first, State &state)
{
    // Copied before the first suspension; the caller's may be gone by then.
    std::shared_ptr<const Pipeline<State>> pipeline = first;
    while (pipeline) {
        QString refused;
        bool wasRefused = false;
        try {
            for (const auto &operation : pipeline->operations)
                co_await operation.run(state);
            co_return;
        } catch (const Refusal &refusal) {
            if (!pipeline->fallback)
                throw;
            wasRefused = true;
            refused = refusal.reason();
        }
        if (wasRefused && pipeline->onFallback)
            pipeline->onFallback(state, refused);
        pipeline = pipeline->fallback;
    }
}
