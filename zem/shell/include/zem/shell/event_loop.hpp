#pragma once
// The toolkit's event loop is base's (<base/event_loop.hpp>), shared with
// the daemon; the toolkit and the wizard keep naming it `zem::event_loop`.

#include <base/event_loop.hpp>

namespace zem::event_loop {

using base::event_loop::Channel;
using base::event_loop::checked_add;
using base::event_loop::Clock;
using base::event_loop::DispatchError;
using base::event_loop::Duration;
using base::event_loop::Instant;
using base::event_loop::NowFn;
using base::event_loop::PreparedSource;
using base::event_loop::Reactor;
using base::event_loop::Sender;
using base::event_loop::SourceId;
using base::event_loop::Status;
using base::event_loop::TimerId;
using base::event_loop::TimerNext;

} // namespace zem::event_loop
