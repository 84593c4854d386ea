// The tests' view into a ZelvaneSDI instance's private record (the class and
// its parts name this accessor as their friend; nothing of it ships). Use it
// to set up states that are slow or impossible to reach through plugMain,
// and to observe decisions (program slot, transition, pictures) directly.
#pragma once

#include "common/Clock.h"
#include "plugin/ZelvaneSDI.h"
#include "support/RendererProbe.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct ZelvaneSDIAccess {
    static std::array<CameraSlot, kMaxCameras>& Slots(ZelvaneSDI& p) { return p.bank_.slots_; }
    static std::int32_t& ProgramSlot(ZelvaneSDI& p) { return p.director_.program_; }
    static plugin::Transition& Transition(ZelvaneSDI& p) { return p.director_.transition_; }
    static render::Renderer& Renderer(ZelvaneSDI& p) { return p.renderer; }
    static std::vector<zelvane::DeviceInfo>& Devices(ZelvaneSDI& p) { return p.bank_.devices_; }
    static std::atomic<std::uint32_t>& BoundMask(ZelvaneSDI& p) { return p.parameters_.boundMask; }
    static float& LatencyMs(ZelvaneSDI& p) { return p.director_.latencyMs_; }
    static float& CpuMs(ZelvaneSDI& p) { return p.director_.cpuMs_; }
    static std::int32_t& FormatsVersionSeen(ZelvaneSDI& p) { return p.bank_.formatsVersionSeen_; }
    static bool& GlReady(ZelvaneSDI& p) { return p.glReady; }
    // The devices the instance remembers by number.
    static const auto& DeviceNumberNames(ZelvaneSDI& p) { return p.bank_.knownNumbers_; }

    static bool Poll(ZelvaneSDI& p, int k) { return p.bank_.Poll(k); }
    // InputState (as i32) to show for slot k.
    static std::int32_t SlotInputState(ZelvaneSDI& p, int k) { return p.bank_.SlotInputState(k); }
    static void FoldCpuTime(ZelvaneSDI& p, std::int64_t t0) {
        p.director_.FoldCpuTime(t0, zelvane::SteadyNowNs());
    }
    static const render::StatsDescription& PlanStats(ZelvaneSDI& p) {
        return p.director_.PlanStats(
            p.Facts(ParamValues{}, zelvane::SteadyNowNs(), p.director_.Program()));
    }
    // The Program view planned at `now` with the instance's own transition
    // advanced to it, as a frame does.
    static const render::FrameDescription& PlanFrame(ZelvaneSDI& p, const ParamValues& snapshot,
                                                     std::int64_t now) {
        return p.director_.PlanProgram(p.Facts(snapshot, now));
    }

    // The frame description the instance plans for its current state (no
    // GL call): the Program view as the next frame would show it, without
    // advancing a fade.
    static const render::FrameDescription& PlanProgram(ZelvaneSDI& p, const ParamValues& snapshot,
                                                       std::int64_t now) {
        p.director_.PlanProgramFrame(p.Facts(snapshot, now), plugin::TransitionProgress{});
        return p.director_.Frame();
    }
    static const render::FrameDescription& PlanMultiview(ZelvaneSDI& p, std::int32_t layout,
                                                         const ParamValues& snapshot,
                                                         std::int64_t now) {
        p.director_.PlanMultiviewFrame(p.Facts(snapshot, now), layout, TileOrder(p, snapshot));
        return p.director_.Frame();
    }
    static std::array<std::int32_t, kMaxCameras> TileOrder(ZelvaneSDI& p,
                                                           const ParamValues& snapshot) {
        return plugin::Director::TileOrder(snapshot, p.bank_.AssignedMask(kMaxCameras));
    }
    static bool CameraShown(ZelvaneSDI& p, int k, const ParamValues& snapshot, std::int64_t now) {
        return p.director_.CameraShown(k, p.Facts(snapshot, now));
    }
    static void Slate(ZelvaneSDI& p, std::int64_t now, std::string& title, std::string& subtitle) {
        p.director_.ComposeSlate(p.Facts(ParamValues{}, now), title, subtitle);
    }
    static std::string TileLabel(ZelvaneSDI& p, int k, bool isProgram, std::int64_t now) {
        std::string text;
        plugin::Director::ComposeTileLabel(k, isProgram, p.Facts(ParamValues{}, now), text);
        return text;
    }
    static std::string FormatText(ZelvaneSDI& p, int k) {
        std::string text;
        if (k >= 0 && k < kMaxCameras) {
            p.Facts(ParamValues{}, zelvane::SteadyNowNs(), k);
            plugin::Director::AppendFormatText(p.views_[static_cast<std::size_t>(k)], text);
        }
        return text;
    }
};
