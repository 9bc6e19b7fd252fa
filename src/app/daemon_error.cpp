#include "app/daemon_error.hpp"

#include "i18n/translate.hpp"

namespace app {

DaemonError parse_daemon_error(std::string text) {
    const std::optional<DaemonFailure> kind = ipc::daemon_failure(text);
    return {kind, std::move(text)};
}

std::string daemon_error_text(const DaemonError& e) {
    if (!e.kind) return e.text;
    switch (*e.kind) {
    case DaemonFailure::Busy: return i18n::translate("error.install_busy");
    case DaemonFailure::NotPending: return i18n::translate("error.not_pending");
    case DaemonFailure::Cancelled: return i18n::translate("error.cancelled");
    case DaemonFailure::NoDaemon: return i18n::translate("error.no_daemon");
    }
    return e.text;
}

} // namespace app
