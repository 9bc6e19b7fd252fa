// A complete request line served on a worker.
#include "daemon/workers.hpp"

#include "daemon/limits.hpp"

#include <base/utf8.hpp>

#include <exception>
#include <malloc.h>

namespace daemon_server {

std::expected<void, std::string> Workers::submit(Job job) {
    return pool_.submit([this, job = std::make_shared<Job>(std::move(job))] { serve(std::move(*job)); });
}

void Workers::serve(Job job) {
    Returned back;
    back.long_place = job.long_place;
    if (job.line.status == ipc::LineReader::Status::Line && !base::utf8::is_valid(job.line.line))
        job.line = {ipc::LineReader::Status::Failed, {}, std::string(ipc::INVALID_UTF8)};
    try {
        auto peer = std::make_unique<Peer>(std::move(job.fd));
        // Served, it goes back to the loop, from whichever thread ends it.
        peer->set_handoff([mail = mail_](std::unique_ptr<Peer> done) {
            Returned r;
            r.peer = std::move(done);
            mail.send(std::move(r));
        });
        peer->set_wake([mail = mail_](const Stream* stream) {
            Returned r;
            r.wake = stream;
            mail.send(std::move(r));
        });
        answer_(std::move(peer), std::move(job.line));
    } catch (const std::exception& e) {
        log_line(std::string("daemon: ") + e.what());
    }
    // What the request freed goes back to the system now, also where it
    // lies between blocks still in use.
    ::malloc_trim(0);
    mail_.send(std::move(back));
}

} // namespace daemon_server
