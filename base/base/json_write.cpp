#include <base/json.hpp>

#include <charconv>
#include <cmath>

namespace base::json {

// ---------------------------------------------------------------------------
// Writer
// ---------------------------------------------------------------------------

void append_string(std::string& out, std::string_view s) {
    static const char* digits = "0123456789abcdef";
    out += '"';
    for (char c : s) {
        unsigned char u = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (u < 0x20) {
                out += "\\u00";
                out += digits[u >> 4];
                out += digits[u & 0xF];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

namespace {

// Lays out the shortest digits of a float the way people read numbers:
// plain decimals for moderate magnitudes, an exponent otherwise.
// `max_int` is the largest decimal exponent written without one;
// `min_frac` the smallest (exclusive) for values below one.
template <class F>
std::string format_shortest(F v, int max_int, int min_frac) {
    if (!std::isfinite(v)) return "null";
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    (void)ec;
    std::string_view sci(buf, std::size_t(end - buf));
    std::string out;
    if (!sci.empty() && sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    std::size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c != '.') digits += c;
    int exp10 = 0;
    std::string_view es = sci.substr(e + 1);
    if (!es.empty() && es.front() == '+') es.remove_prefix(1);
    std::from_chars(es.data(), es.data() + es.size(), exp10);
    if (digits == "0") return out + "0.0";
    // value = 0.d1d2d3... * 10^kk
    int length = int(digits.size());
    int kk = exp10 + 1;
    int k = kk - length;
    if (k >= 0 && kk <= max_int) {
        out += digits;
        out.append(std::size_t(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= max_int) {
        out += digits.substr(0, std::size_t(kk));
        out += '.';
        out += digits.substr(std::size_t(kk));
    } else if (kk > min_frac && kk <= 0) {
        out += "0.";
        out.append(std::size_t(-kk), '0');
        out += digits;
    } else {
        out += digits[0];
        if (length > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += std::to_string(kk - 1);
    }
    return out;
}

} // namespace

std::string format_f32(float v) { return format_shortest(v, 13, -6); }
std::string format_f64(double v) { return format_shortest(v, 16, -5); }

void Writer::separate() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!nonempty_.empty()) {
        if (nonempty_.back()) out_ += ',';
        nonempty_.back() = true;
    }
}

Writer& Writer::begin_object() {
    separate();
    out_ += '{';
    nonempty_.push_back(false);
    return *this;
}

Writer& Writer::end_object() {
    out_ += '}';
    nonempty_.pop_back();
    return *this;
}

Writer& Writer::begin_array() {
    separate();
    out_ += '[';
    nonempty_.push_back(false);
    return *this;
}

Writer& Writer::end_array() {
    out_ += ']';
    nonempty_.pop_back();
    return *this;
}

Writer& Writer::key(std::string_view k) {
    separate();
    append_string(out_, k);
    out_ += ':';
    after_key_ = true;
    return *this;
}

Writer& Writer::string(std::string_view s) {
    separate();
    append_string(out_, s);
    return *this;
}

Writer& Writer::boolean(bool b) {
    separate();
    out_ += b ? "true" : "false";
    return *this;
}

Writer& Writer::null() {
    separate();
    out_ += "null";
    return *this;
}

Writer& Writer::number(std::uint64_t n) {
    separate();
    out_ += std::to_string(n);
    return *this;
}

Writer& Writer::number(std::int64_t n) {
    separate();
    out_ += std::to_string(n);
    return *this;
}

Writer& Writer::number_f32(float f) {
    separate();
    out_ += format_f32(f);
    return *this;
}

Writer& Writer::number_f64(double f) {
    separate();
    out_ += format_f64(f);
    return *this;
}

Writer& Writer::value(const Value& v) {
    switch (v.kind) {
    case Kind::Null: return null();
    case Kind::Bool: return boolean(v.boolean);
    case Kind::Number:
        switch (v.number_kind) {
        case NumberKind::Unsigned: return number(v.u);
        case NumberKind::Signed: return number(v.i);
        case NumberKind::Float: return number_f64(v.f);
        }
        return *this;
    case Kind::String: return string(v.string);
    case Kind::Array:
        begin_array();
        for (const Value& e : v.array) value(e);
        return end_array();
    case Kind::Object:
        begin_object();
        for (const Member& m : v.object) {
            key(m.key);
            value(m.value);
        }
        return end_object();
    }
    return *this;
}

std::string to_string(const Value& v) {
    std::string out;
    Writer(out).value(v);
    return out;
}

} // namespace base::json
