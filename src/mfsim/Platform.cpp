// COM apartments, Media Foundation start-up and CoTaskMem, tracked per thread
// so that tests can assert the pairing rules.
#include "Libraries.h"
#include "WorldState.h"

#include <cstdlib>

namespace mfsim::detail {

namespace {

enum class Apartment { None, Multithreaded, SingleThreaded };

// Start-ups in force on one thread. Its destructor runs when the thread
// ends and counts what was left started.
struct ThreadStartups {
    Apartment apartment = Apartment::None;
    int com = 0;
    int mf = 0;

    ThreadStartups() = default;
    ThreadStartups(const ThreadStartups&) = delete;
    ThreadStartups& operator=(const ThreadStartups&) = delete;
    ~ThreadStartups() {
        if (com != 0 || mf != 0) {
            World& world = TheWorld();
            world.threadsEndedUnbalanced.fetch_add(1, std::memory_order_relaxed);
            // The thread is gone: its start-ups no longer keep the platform up.
            world.mfStarted.fetch_sub(mf, std::memory_order_relaxed);
        }
    }
};

thread_local ThreadStartups tThread;

} // namespace

HRESULT CheckPlatformCall() {
    World& world = TheWorld();
    if (world.mfStarted.load(std::memory_order_relaxed) <= 0) {
        return MF_E_PLATFORM_NOT_INITIALIZED;
    }
    if (tThread.com == 0) {
        world.callsWithoutCom.fetch_add(1, std::memory_order_relaxed);
    }
    if (tThread.mf == 0) {
        world.callsWithoutStartup.fetch_add(1, std::memory_order_relaxed);
    }
    return S_OK;
}

void* AllocTaskMem(std::size_t bytes) {
    void* block = std::malloc(bytes == 0 ? 1 : bytes);
    if (block != nullptr) {
        World& world = TheWorld();
        std::lock_guard lock(world.taskMemMutex);
        world.taskMem.insert(block);
    }
    return block;
}

} // namespace mfsim::detail

namespace mfsim {

ThreadBalance CurrentThreadBalance() {
    return {detail::tThread.com, detail::tThread.mf};
}

} // namespace mfsim

using mfsim::detail::Apartment;
using mfsim::detail::TheWorld;
using mfsim::detail::tThread;

HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit) {
    if (pvReserved != nullptr) {
        return E_INVALIDARG;
    }
    const Apartment wanted = (dwCoInit & COINIT_APARTMENTTHREADED) != 0 ? Apartment::SingleThreaded
                                                                        : Apartment::Multithreaded;
    if (tThread.com == 0) {
        tThread.apartment = wanted;
        tThread.com = 1;
        return S_OK;
    }
    if (tThread.apartment != wanted) {
        return RPC_E_CHANGED_MODE;
    }
    ++tThread.com;
    return S_FALSE;
}

void CoUninitialize() {
    if (tThread.com == 0) {
        TheWorld().unmatchedUninitialize.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (--tThread.com == 0) {
        tThread.apartment = Apartment::None;
    }
}

void CoTaskMemFree(LPVOID pv) {
    if (pv == nullptr) {
        return;
    }
    auto& world = TheWorld();
    {
        std::lock_guard lock(world.taskMemMutex);
        if (world.taskMem.erase(pv) == 0) {
            world.strayFrees.fetch_add(1, std::memory_order_relaxed);
            return;
        }
    }
    std::free(pv);
}

HRESULT MFStartup(ULONG Version, DWORD /*dwFlags*/) {
    if (Version != MF_VERSION && Version != 0x00010070) {
        return MF_E_BAD_STARTUP_VERSION;
    }
    mfsim::detail::NoteMfPlatCall();
    ++tThread.mf;
    TheWorld().mfStarted.fetch_add(1, std::memory_order_relaxed);
    return S_OK;
}

HRESULT MFShutdown() {
    if (tThread.mf == 0) {
        TheWorld().unmatchedShutdown.fetch_add(1, std::memory_order_relaxed);
        return S_OK;
    }
    --tThread.mf;
    TheWorld().mfStarted.fetch_sub(1, std::memory_order_relaxed);
    return S_OK;
}

MFTIME MFGetSystemTime() {
    // The device time stamps of the simulated cameras come from the same
    // clock (SampleTimeNow), as a real camera's come from the system's.
    return mfsim::detail::SampleClockNow();
}
