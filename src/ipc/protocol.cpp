#include "ipc/protocol.hpp"

#include "ipc/wire_names.hpp"

#include <base/utf8.hpp>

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

RequestRead decode_request(LineReader::Result line) {
    RequestRead out;
    switch (line.status) {
    case LineReader::Status::Failed:
    case LineReader::Status::TimedOut:
        out.status = RequestRead::Status::ReadFailed;
        // Never answered: the connection ends, and only the log reads it.
        out.error = Failure(line.error);
        return out;
    case LineReader::Status::TooLong:
        out.status = RequestRead::Status::BadRequest;
        out.error = Failure(RefusalKind::BadRequest,
                            {"request line longer than " + std::to_string(MAX_REQUEST_LINE) + " bytes"});
        return out;
    case LineReader::Status::End:
    case LineReader::Status::Line: break;
    }
    auto r = Request::deserialize(base::utf8::trim(line.line));
    if (!r) {
        out.status = RequestRead::Status::BadRequest;
        out.error = Failure(RefusalKind::BadRequest, {r.error()});
        return out;
    }
    out.status = RequestRead::Status::Ok;
    out.request = std::move(*r);
    return out;
}

} // namespace ipc
