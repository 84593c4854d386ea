// The tests' view into a ZelvaneSDI instance's private record (the class
// names this accessor as its friend; nothing of it ships). Use it to set up
// states that are slow or impossible to reach through plugMain, and to
// observe decisions (program slot, transition, pictures) directly.
#pragma once

#include "plugin/ZelvaneSDI.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct ZelvaneSDIAccess {
    static std::array<CameraSlot, kMaxCameras>& Slots(ZelvaneSDI& p) { return p.slots; }
    static std::int32_t& ProgramSlot(ZelvaneSDI& p) { return p.programSlot; }
    static plugin::Transition& Transition(ZelvaneSDI& p) { return p.transition; }
    static render::Renderer& Renderer(ZelvaneSDI& p) { return p.renderer; }
    static std::vector<zelvane::DeviceInfo>& Devices(ZelvaneSDI& p) { return p.devices; }
    static std::atomic<std::uint32_t>& BoundMask(ZelvaneSDI& p) { return p.parameters_.boundMask; }
    static float& LatencyMs(ZelvaneSDI& p) { return p.latencyMs; }
    static float& CpuMs(ZelvaneSDI& p) { return p.cpuMs; }
    static std::int32_t& FormatsVersionSeen(ZelvaneSDI& p) { return p.formatsVersionSeen; }
    static bool& GlReady(ZelvaneSDI& p) { return p.glReady; }
    // The devices the instance remembers by number.
    static const auto& DeviceNumberNames(ZelvaneSDI& p) { return p.knownNumbers_; }

    static bool Poll(ZelvaneSDI& p, int k) { return p.PollSlot(k); }
    static void FoldCpuTime(ZelvaneSDI& p, std::int64_t t0) { p.FoldCpuTime(t0); }
    static const render::StatsDescription& PlanStats(ZelvaneSDI& p) { return p.PlanStats(); }
    // The Program view planned at `now` with the instance's own transition
    // advanced to it, as a frame does.
    static const render::FrameDescription& PlanFrame(ZelvaneSDI& p, const ParamValues& snapshot,
                                                     std::int64_t now) {
        p.PlanProgramFrame(snapshot, p.transition.Advance(p.programSlot, now), now);
        return p.frame_;
    }

    // The frame description the instance plans for its current state (no
    // GL call): the Program view as the next frame would show it, without
    // advancing a fade.
    static const render::FrameDescription& PlanProgram(ZelvaneSDI& p, const ParamValues& snapshot,
                                                       std::int64_t now) {
        p.PlanProgramFrame(snapshot, plugin::TransitionProgress{}, now);
        return p.frame_;
    }
    static const render::FrameDescription& PlanMultiview(ZelvaneSDI& p, std::int32_t layout,
                                                         const ParamValues& snapshot,
                                                         std::int64_t now) {
        p.PlanMultiviewFrame(layout, p.TileOrder(snapshot), snapshot, now);
        return p.frame_;
    }
    static std::array<std::int32_t, kMaxCameras> TileOrder(ZelvaneSDI& p,
                                                           const ParamValues& snapshot) {
        return p.TileOrder(snapshot);
    }
    static bool CameraShown(ZelvaneSDI& p, int k, const ParamValues& snapshot, std::int64_t now) {
        return p.CameraShown(k, snapshot, now);
    }
    static void Slate(ZelvaneSDI& p, std::int64_t now, std::string& title, std::string& subtitle) {
        p.ComposeSlate(now, title, subtitle);
    }
    static std::string TileLabel(ZelvaneSDI& p, int k, bool isProgram, std::int64_t now) {
        std::string text;
        p.ComposeTileLabel(k, isProgram, now, text);
        return text;
    }
    static std::string FormatText(ZelvaneSDI& p, int k) {
        std::string text;
        p.AppendFormatText(k, text);
        return text;
    }
};
