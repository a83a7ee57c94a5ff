#pragma once
// The steps of a close: writing what an object still holds, closing its handles, releasing its locks.
// Every step runs even when an earlier one fails, and the first failure is the one the caller sees:
//
//     TCloseSteps steps;
//     steps.Run([&] { Flush(); });
//     steps.Run([&] { File.Close(); });
//     steps.RethrowFirst();
//
// A close that must not throw (a destructor, a release after an error already on its way) runs its
// steps the same way and does not call RethrowFirst.

#include <exception>
#include <utility>

namespace crvnt {

class TCloseSteps {
public:
    // Runs one step; an exception it throws is kept when it is the first.
    template <class TStep> void Run(TStep&& step) noexcept {
        try {
            std::forward<TStep>(step)();
        } catch (...) {
            if (!First) {
                First = std::current_exception();
            }
        }
    }

    bool Failed() const noexcept { return static_cast<bool>(First); }

    // Throws the first failure, if any step failed.
    void RethrowFirst() {
        if (First) {
            std::rethrow_exception(std::exchange(First, nullptr));
        }
    }

private:
    std::exception_ptr First;
};

} // namespace crvnt
