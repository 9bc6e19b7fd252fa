// Encoding: the compact JSON text of requests and events.
#include "ipc/protocol.hpp"

#include "ipc/wire_names.hpp"

#include <base/json.hpp>
#include <base/utf8.hpp>

namespace ipc {

using namespace wire;
namespace json = base::json;

namespace {

// Builds one message; the first value that cannot travel as UTF-8 decides
// the error, and the text is then discarded.
class Encoder {
public:
    Encoder() : w_(out_) { out_.reserve(128); }

    json::Writer& w() { return w_; }

    void path(const std::filesystem::path& p) {
        const std::string& s = p.native();
        if (!base::utf8::is_valid(s) && error_.empty()) error_ = "path contains invalid UTF-8 characters";
        w_.string(s);
    }
    void text(std::string_view s) {
        if (!base::utf8::is_valid(s) && error_.empty()) error_ = "text contains invalid UTF-8 characters";
        w_.string(s);
    }

    void account(const AccountSetup& a) {
        w_.begin_object();
        w_.key("username");
        text(a.username);
        w_.key("hostname");
        text(a.hostname);
        w_.key("password");
        text(a.password);
        w_.end_object();
    }

    // Written only when there is one, so that a record without it reads
    // as it always did.
    void identity(const std::optional<DiskIdentity>& id) {
        if (!id) return;
        w_.key("identity");
        identity_object(*id);
    }
    void identity_object(const DiskIdentity& id) {
        w_.begin_object();
        w_.key("size_bytes").number(id.size_bytes);
        w_.key("sector_size").number(id.sector_size);
        w_.key("table");
        if (id.table) text(*id.table);
        else w_.null();
        w_.key("serial");
        if (id.serial) text(*id.serial);
        else w_.null();
        w_.end_object();
    }

    void listed(const ListedPartition& l) {
        w_.begin_object();
        w_.key("number").number(l.number);
        w_.key("start_byte").number(l.start_byte);
        w_.key("size_bytes").number(l.size_bytes);
        w_.key("unique_id");
        if (l.unique_id) text(*l.unique_id);
        else w_.null();
        w_.end_object();
    }

    void mode(const TargetMode& m) {
        std::visit(overloaded{
                       [&](const TargetMode::WholeDisk&) { w_.string("WholeDisk"); },
                       [&](const TargetMode::Partition& p) {
                           w_.begin_object().key("Partition").number(p.number).end_object();
                       },
                       [&](const TargetMode::FreeSpace& f) {
                           w_.begin_object().key("FreeSpace").begin_array();
                           w_.number(f.start).number(f.size);
                           w_.end_array().end_object();
                       },
                   },
                   m.kind);
    }

    void plan(const InstallPlan& p) {
        w_.begin_object();
        w_.key("disk");
        path(p.disk);
        w_.key("mode");
        mode(p.mode);
        w_.key("locale");
        text(p.locale);
        w_.key("account");
        if (p.account) account(*p.account);
        else w_.null();
        w_.key("encrypt").boolean(p.encrypt);
        w_.key("test").boolean(p.test);
        identity(p.identity);
        w_.end_object();
    }

    void op(const RemoteDiskOp& o) {
        w_.begin_object();
        std::visit(overloaded{
                       [&](const RemoteDiskOp::Wipe& k) {
                           w_.key("Wipe").begin_object().key("disk");
                           path(k.disk);
                           identity(k.identity);
                           w_.end_object();
                       },
                       [&](const RemoteDiskOp::Delete& k) {
                           w_.key("Delete").begin_object().key("disk");
                           path(k.disk);
                           w_.key("numbers").begin_array();
                           for (std::uint32_t n : k.numbers) w_.number(n);
                           w_.end_array();
                           identity(k.identity);
                           if (!k.listed.empty()) {
                               w_.key("listed").begin_array();
                               for (const auto& l : k.listed) listed(l);
                               w_.end_array();
                           }
                           w_.end_object();
                       },
                       [&](const RemoteDiskOp::Resize& k) {
                           w_.key("Resize").begin_object().key("disk");
                           path(k.disk);
                           w_.key("part");
                           path(k.part);
                           w_.key("number").number(k.number);
                           w_.key("current_bytes").number(k.current_bytes);
                           w_.key("new_bytes").number(k.new_bytes);
                           w_.key("fs");
                           if (k.fs) text(*k.fs);
                           else w_.null();
                           identity(k.identity);
                           if (k.listed) {
                               w_.key("listed");
                               listed(*k.listed);
                           }
                           w_.end_object();
                       },
                       [&](const RemoteDiskOp::Create& k) {
                           w_.key("Create").begin_object().key("disk");
                           path(k.disk);
                           w_.key("start_byte").number(k.start_byte);
                           w_.key("size_bytes").number(k.size_bytes);
                           identity(k.identity);
                           w_.end_object();
                       },
                   },
                   o.kind);
        w_.end_object();
    }

    std::expected<std::string, std::string> finish() {
        if (!error_.empty()) return std::unexpected(error_);
        return std::move(out_);
    }

private:
    std::string out_;
    json::Writer w_;
    std::string error_;
};

} // namespace

std::expected<std::string, std::string> encode(const Request& r) {
    Encoder e;
    auto& w = e.w();
    w.begin_object().key("cmd").string(kCommands[r.kind.index()]);
    std::visit(overloaded{
                   [&](const Request::Install& k) {
                       w.key("plan");
                       e.plan(k.plan);
                   },
                   [&](const Request::CancelInstall&) {},
                   [&](const Request::DiskOps& k) {
                       w.key("ops").begin_array();
                       for (const RemoteDiskOp& o : k.ops) e.op(o);
                       w.end_array();
                   },
                   [&](const Request::ApplyLocale& k) {
                       w.key("locale");
                       e.text(k.locale);
                   },
                   [&](const Request::StageAccount& k) {
                       w.key("username");
                       e.text(k.username);
                       w.key("hostname");
                       e.text(k.hostname);
                       w.key("password");
                       e.text(k.password);
                       w.key("encrypt").boolean(k.encrypt);
                   },
                   [&](const Request::FinishConfigure&) {},
                   [&](const Request::FollowInstall&) {},
               },
               r.kind);
    w.end_object();
    return e.finish();
}

std::expected<std::string, std::string> encode(const Event& ev) {
    Encoder e;
    auto& w = e.w();
    w.begin_object().key("event").string(kEvents[ev.kind.index()]);
    std::visit(overloaded{
                   [&](const Event::Progress& k) {
                       w.key("phase").string(phase_name(k.phase));
                       w.key("fraction").number_f32(k.fraction);
                   },
                   [&](const Event::Done&) {},
                   [&](const Event::Failed& k) {
                       w.key("message");
                       e.text(k.message);
                       // Only when there are some: a peer that knows no
                       // reasons reads the same line as before. A batch's
                       // several failures are several reasons.
                       if (k.reasons.empty()) return;
                       w.key("reasons").begin_array();
                       auto reason = [&](auto& self, const Refusal& r) -> void {
                           w.begin_object().key("kind").string(refusal_word(r.kind));
                           w.key("values").begin_object();
                           for (const auto& [name, value] : r.values) {
                               w.key(name);
                               e.text(value);
                           }
                           w.end_object();
                           // For a peer that does not know the kind.
                           w.key("text");
                           e.text(refusal_text(r));
                           // Only where there is one: older peers never
                           // see the field.
                           if (!r.inner.empty()) {
                               w.key("inner");
                               self(self, r.inner.front());
                           }
                           w.end_object();
                       };
                       for (const Refusal& r : k.reasons) reason(reason, r);
                       w.end_array();
                   },
                   [&](const Event::Running& k) {
                       w.key("disk");
                       e.path(k.disk);
                       w.key("mode");
                       e.mode(k.mode);
                       w.key("phase").string(phase_name(k.phase));
                       w.key("fraction").number_f32(k.fraction);
                       // Only when known: the line is as before without it.
                       if (!k.locale.empty()) {
                           w.key("locale");
                           e.text(k.locale);
                       }
                   },
               },
               ev.kind);
    w.end_object();
    return e.finish();
}

std::expected<std::string, std::string> encode(const DiskIdentity& id) {
    Encoder e;
    e.identity_object(id);
    return e.finish();
}

} // namespace ipc
