#pragma once
// The gate a running check passes at its safe points: before each log line and each progress report.
// A front end that asks the user something while a run goes on (the stop question, a dialog opened
// during the run) holds the gate; the run then waits at its next safe point until every hold is
// released, so nothing happens behind an open question and the answer is acted on before the next
// line. Holds nest (a second question on top of the first keeps the run waiting).
//
// Hold returns only when the run is not inside the step that follows a safe point, so once it
// returns no further log line or progress report arrives until Release. The run thread passes with
// Pass, which returns a lock held for that one step; the step must not wait for the front end.

#include <condition_variable>
#include <mutex>

namespace crvnt {

class TRunPauseGate {
public:
    // Front end: the run stops at its next safe point. Returns once no step is in progress.
    void Hold();
    // Front end: ends one hold; the run goes on when none is left.
    void Release();
    bool Held() const;

    // Run thread: waits while the gate is held, then returns the lock that keeps the step that follows
    // from overlapping a new hold.
    [[nodiscard]] std::unique_lock<std::mutex> Pass();

private:
    mutable std::mutex Mutex;
    std::condition_variable Opened;
    int Holds = 0;
};

// Holds a gate for its lifetime.
class TRunPause {
public:
    explicit TRunPause(TRunPauseGate& gate) : Gate(gate) { Gate.Hold(); }
    ~TRunPause() { Gate.Release(); }
    TRunPause(const TRunPause&) = delete;
    TRunPause& operator=(const TRunPause&) = delete;

private:
    TRunPauseGate& Gate;
};

} // namespace crvnt
