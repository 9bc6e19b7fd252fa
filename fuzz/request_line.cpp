// A request line as the daemon reads it from a local client: any bytes a
// peer can send on the socket, read through the daemon's own reader, within
// its bounds on nesting and on the number of values.
#include "fuzz_input.hpp"
#include "ipc/protocol.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::InputFd in(data, size);
    if (!in) return 0;
    ipc::RequestRead r = ipc::read_request(in.fd());
    if (r.status == ipc::RequestRead::Status::Ok) {
        // What the daemon accepted travels again and reads back the same.
        auto text = ipc::encode(r.request);
        if (!text) std::abort();
        auto again = ipc::Request::deserialize(*text);
        if (!again || !(*again == r.request)) std::abort();
    }
    // The daemon reads in two steps: a short line first, the long limit
    // only once it has a place for it. Both steps give the same outcome.
    fuzz::InputFd in2(data, size);
    if (!in2) return 0;
    ipc::LineReader lines(in2.fd(), 64);
    ipc::LineReader::Result line = lines.next();
    if (line.status == ipc::LineReader::Status::TooLong) {
        lines.raise_limit(ipc::MAX_REQUEST_LINE);
        line = lines.next();
    }
    ipc::RequestRead stepped = ipc::decode_request(std::move(line));
    if (stepped.status != r.status || stepped.error != r.error) std::abort();
    if (r.status == ipc::RequestRead::Status::Ok && !(stepped.request == r.request)) std::abort();
    return 0;
}
