#include "ipc/protocol.hpp"

#include "ipc/wire_names.hpp"

namespace ipc {

using namespace wire;

std::string_view phase_name(InstallPhase p) { return kPhases[static_cast<std::size_t>(p)]; }

std::string debug_string(const TargetMode& m) {
    return std::visit(overloaded{
                          [](const TargetMode::WholeDisk&) { return std::string("WholeDisk"); },
                          [](const TargetMode::Partition& p) { return "Partition(" + std::to_string(p.number) + ")"; },
                          [](const TargetMode::FreeSpace& f) {
                              return "FreeSpace(" + std::to_string(f.start) + ", " + std::to_string(f.size) + ")";
                          },
                      },
                      m.kind);
}

const std::filesystem::path& RemoteDiskOp::disk() const {
    return std::visit([](const auto& k) -> const std::filesystem::path& { return k.disk; }, kind);
}

const std::optional<DiskIdentity>& RemoteDiskOp::identity() const {
    return std::visit([](const auto& k) -> const std::optional<DiskIdentity>& { return k.identity; }, kind);
}

} // namespace ipc
