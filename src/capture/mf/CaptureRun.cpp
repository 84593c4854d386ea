#include "capture/mf/CaptureRun.h"

#include "capture/mf/CaptureReaper.h"
#include "capture/mf/MFConnection.h"
#include "common/Clock.h"

#include <thread>
#include <utility>

namespace zelvane {
namespace {

// How often the supervisor looks at its connection (real time).
constexpr auto kLook = std::chrono::milliseconds(100);
// How long a read may stay blocked after the stall's Shutdown before the
// connection is abandoned.
constexpr auto kAbandonAfter = std::chrono::seconds(1);
// How long the supervisor waits for a stopped connection before handing it
// to the reaper (within MFSource::kStopWaitMs).
constexpr auto kConnectionEndWait = std::chrono::milliseconds(2);

} // namespace

CaptureRun::CaptureRun(WString link, std::shared_ptr<MFSourceState> sourceState,
                       std::uint64_t first)
    : symbolicLink(std::move(link)), state(std::move(sourceState)), firstConnection(first) {}

std::shared_ptr<CaptureSession> CaptureRun::CurrentConnection() {
    std::lock_guard lock(mutex);
    return connection;
}

void CaptureRun::RequestStop() {
    std::shared_ptr<CaptureSession> current;
    {
        std::lock_guard lock(mutex);
        running.store(false);
        current = connection;
    }
    if (current) {
        current->RequestStop();
    }
    signal.notify_all();
}

bool CaptureRun::WaitEnded(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    return signal.wait_for(lock, timeout, [this] { return ended; });
}

void CaptureRun::Supervise() {
    std::uint64_t id = firstConnection;
    bool stalledBefore = false;
    std::thread worker;
    std::shared_ptr<CaptureSession> current;
    auto launch = [&]() {
        current = std::make_shared<CaptureSession>(id);
        auto body = std::make_shared<MFConnection>(symbolicLink, state, current, stalledBefore);
        {
            std::lock_guard lock(mutex);
            if (!running.load()) {
                return false;
            }
            connection = current;
        }
        try {
            worker = std::thread([body] { body->Run(); });
        } catch (...) {
            current->MarkEnded();
            return false;
        }
        return true;
    };

    if (launch()) {
        // When the stall's Shutdown was sent (real time: it is about the
        // device answering), while stallShutDownSent.
        bool stallShutDownSent = false;
        std::chrono::steady_clock::time_point shutDownForStallAt{};
        for (;;) {
            {
                std::unique_lock lock(mutex);
                signal.wait_for(lock, kLook, [this] { return !running.load(); });
            }
            if (!running.load()) {
                break;
            }
            if (current->WaitEnded(std::chrono::milliseconds(0))) {
                break; // ended on its own (only when it could not go on)
            }
            // Stalls are judged on the project clock, as every time rule.
            const std::int64_t now = SteadyNowNs();
            if (!stallShutDownSent) {
                if (current->StalledAt(now)) {
                    current->ShutDownForStall();
                    stallShutDownSent = true;
                    shutDownForStallAt = std::chrono::steady_clock::now();
                }
                continue;
            }
            if (!current->StalledAt(now)) {
                stallShutDownSent = false; // the read came back: the connection copes
                continue;
            }
            if (std::chrono::steady_clock::now() - shutDownForStallAt < kAbandonAfter) {
                continue;
            }
            // Stuck in the device: abandon the connection, open afresh.
            current->RequestStop();
            state->SetFailure(id, InputState::NoSignal, nullptr);
            const std::uint64_t next = state->NextConnectionId();
            state->Switch(id, next);
            ReapCaptureThread(std::move(worker), current);
            worker = std::thread(); // no thread until the next launch
            id = next;
            stalledBefore = true;
            stallShutDownSent = false;
            if (!launch()) {
                break;
            }
        }
    }
    if (current) {
        current->RequestStop();
        if (worker.joinable()) {
            if (current->WaitEnded(kConnectionEndWait)) {
                worker.join();
            } else {
                ReapCaptureThread(std::move(worker), current);
            }
        }
    }
    {
        std::lock_guard lock(mutex);
        ended = true;
    }
    signal.notify_all();
}

} // namespace zelvane
