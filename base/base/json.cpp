#include <base/json.hpp>

#include <base/quote.hpp>
#include <base/utf8.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace base::json {

std::string Error::text() const {
    return message + " at line " + std::to_string(position.line) + " column " + std::to_string(position.column);
}

const Value* Value::find(std::string_view key) const {
    for (const Member& m : object)
        if (m.key == key) return &m.value;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Reader
// ---------------------------------------------------------------------------

namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

class Parser {
public:
    Parser(std::string_view text, const Limits& limits) : s_(text), limits_(limits) {}

    Result<Value> document() {
        Value v;
        if (auto e = value(v, 0)) return std::unexpected(*e);
        skip_ws();
        if (i_ < s_.size()) return std::unexpected(peek_error("trailing characters"));
        return v;
    }

private:
    using Failure = std::optional<Error>;

    Position here() const { return {line_, col_}; }
    Position peek_pos() const { return i_ < s_.size() ? Position{line_, col_ + 1} : here(); }
    Error error(std::string m) const { return {std::move(m), here()}; }
    Error peek_error(std::string m) const { return {std::move(m), peek_pos()}; }

    bool at_end() const { return i_ >= s_.size(); }
    char peek() const { return s_[i_]; }
    void bump() {
        if (s_[i_] == '\n') {
            ++line_;
            col_ = 0;
        } else {
            ++col_;
        }
        ++i_;
    }
    void skip_ws() {
        while (!at_end() && is_ws(peek())) bump();
    }

    Failure value(Value& out, int depth) {
        skip_ws();
        if (at_end()) return error("EOF while parsing a value");
        // Counted before the value is built, so a text of many small values
        // fails before its tree costs more than the caller allowed.
        if (++values_ > limits_.max_values) return peek_error("too many values");
        out.start = peek_pos();
        Failure f;
        switch (peek()) {
        case 'n':
            f = ident("null");
            out.kind = Kind::Null;
            break;
        case 't':
            f = ident("true");
            out.kind = Kind::Bool;
            out.boolean = true;
            break;
        case 'f':
            f = ident("false");
            out.kind = Kind::Bool;
            out.boolean = false;
            break;
        case '"':
            out.kind = Kind::String;
            f = string(out.string);
            break;
        case '[':
            out.kind = Kind::Array;
            f = array(out, depth + 1);
            break;
        case '{':
            out.kind = Kind::Object;
            f = object(out, depth + 1);
            break;
        default:
            if (peek() == '-' || (peek() >= '0' && peek() <= '9')) {
                out.kind = Kind::Number;
                f = number(out);
            } else {
                return peek_error("expected value");
            }
        }
        if (f) return f;
        out.end = here();
        return std::nullopt;
    }

    Failure ident(std::string_view word) {
        for (char c : word) {
            if (at_end()) return error("EOF while parsing a value");
            char got = peek();
            bump();
            if (got != c) return error("expected ident");
        }
        return std::nullopt;
    }

    Failure digits(std::size_t& count) {
        count = 0;
        while (!at_end() && peek() >= '0' && peek() <= '9') {
            bump();
            ++count;
        }
        return std::nullopt;
    }

    Failure number(Value& out) {
        std::size_t begin = i_;
        bool negative = false;
        if (peek() == '-') {
            negative = true;
            bump();
            if (at_end()) return error("EOF while parsing a value");
        }
        if (peek() == '0') {
            bump();
            if (!at_end() && peek() >= '0' && peek() <= '9') return peek_error("invalid number");
        } else if (peek() >= '1' && peek() <= '9') {
            std::size_t n;
            digits(n);
        } else {
            return peek_error("invalid number");
        }
        bool integral = true;
        if (!at_end() && peek() == '.') {
            integral = false;
            bump();
            std::size_t n;
            digits(n);
            if (n == 0) return at_end() ? error("EOF while parsing a value") : peek_error("invalid number");
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            integral = false;
            bump();
            if (!at_end() && (peek() == '+' || peek() == '-')) bump();
            std::size_t n;
            digits(n);
            if (n == 0) return at_end() ? error("EOF while parsing a value") : peek_error("invalid number");
        }
        std::string_view text = s_.substr(begin, i_ - begin);
        if (integral) {
            std::string_view mag = negative ? text.substr(1) : text;
            std::uint64_t u = 0;
            auto [p, ec] = std::from_chars(mag.data(), mag.data() + mag.size(), u);
            (void)p;
            if (ec == std::errc()) {
                if (!negative) {
                    out.number_kind = NumberKind::Unsigned;
                    out.u = u;
                    out.f = static_cast<double>(u);
                    return std::nullopt;
                }
                if (u != 0 && u <= std::uint64_t(1) << 63) {
                    out.number_kind = NumberKind::Signed;
                    out.i = u == (std::uint64_t(1) << 63) ? std::numeric_limits<std::int64_t>::min()
                                                          : -static_cast<std::int64_t>(u);
                    out.f = static_cast<double>(out.i);
                    return std::nullopt;
                }
            }
        }
        out.number_kind = NumberKind::Float;
        double d = 0;
        auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
        (void)p;
        if (ec == std::errc::result_out_of_range) {
            // Underflow reads as zero; overflow has no value to read as.
            bool tiny = text.find("e-") != std::string_view::npos || text.find("E-") != std::string_view::npos;
            if (!tiny) return error("number out of range");
            d = negative ? -0.0 : 0.0;
        } else if (ec != std::errc()) {
            return error("invalid number");
        }
        out.f = d;
        return std::nullopt;
    }

    static int hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    Failure hex4(std::uint32_t& cp) {
        cp = 0;
        for (int k = 0; k < 4; ++k) {
            if (at_end()) return error("EOF while parsing a string");
            int h = hex(peek());
            bump();
            if (h < 0) return error("invalid escape");
            cp = cp * 16 + std::uint32_t(h);
        }
        return std::nullopt;
    }

    Failure string(std::string& out) {
        bump(); // opening quote
        while (true) {
            if (at_end()) return error("EOF while parsing a string");
            char c = peek();
            if (c == '"') {
                bump();
                return std::nullopt;
            }
            if (static_cast<unsigned char>(c) < 0x20) {
                bump();
                return error("control character (\\u0000-\\u001F) found while parsing a string");
            }
            if (c == '\\') {
                bump();
                if (at_end()) return error("EOF while parsing a string");
                char e = peek();
                bump();
                switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    std::uint32_t cp;
                    if (auto f = hex4(cp)) return f;
                    if (cp >= 0xDC00 && cp <= 0xDFFF) return error("lone trailing surrogate in hex escape");
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (at_end()) return error("EOF while parsing a string");
                        if (peek() != '\\') return error("lone leading surrogate in hex escape");
                        bump();
                        if (at_end()) return error("EOF while parsing a string");
                        if (peek() != 'u') return error("lone leading surrogate in hex escape");
                        bump();
                        std::uint32_t low;
                        if (auto f = hex4(low)) return f;
                        if (low < 0xDC00 || low > 0xDFFF) return error("lone leading surrogate in hex escape");
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    utf8::append(out, cp);
                    break;
                }
                default: return error("invalid escape");
                }
                continue;
            }
            std::size_t n = utf8::sequence_length(s_.substr(i_));
            if (n == 0) {
                bump();
                return error("invalid UTF-8 in string");
            }
            out.append(s_.substr(i_, n));
            for (std::size_t k = 0; k < n; ++k) bump();
        }
    }

    Failure array(Value& out, int depth) {
        if (depth > limits_.max_depth) return peek_error("recursion limit exceeded");
        bump();
        skip_ws();
        if (at_end()) return error("EOF while parsing a list");
        if (peek() == ']') {
            bump();
            return std::nullopt;
        }
        while (true) {
            Value v;
            if (auto f = value(v, depth)) return f;
            out.array.push_back(std::move(v));
            skip_ws();
            if (at_end()) return error("EOF while parsing a list");
            if (peek() == ']') {
                bump();
                return std::nullopt;
            }
            if (peek() != ',') return peek_error("expected `,` or `]`");
            bump();
            skip_ws();
            if (!at_end() && peek() == ']') return peek_error("trailing comma");
        }
    }

    Failure object(Value& out, int depth) {
        if (depth > limits_.max_depth) return peek_error("recursion limit exceeded");
        bump();
        skip_ws();
        if (at_end()) return error("EOF while parsing an object");
        if (peek() == '}') {
            bump();
            return std::nullopt;
        }
        while (true) {
            if (at_end()) return error("EOF while parsing an object");
            if (peek() != '"') return peek_error("key must be a string");
            Member m;
            if (auto f = string(m.key)) return f;
            m.key_end = here();
            skip_ws();
            if (at_end()) return error("EOF while parsing an object");
            if (peek() != ':') return peek_error("expected `:`");
            bump();
            if (auto f = value(m.value, depth)) return f;
            out.object.push_back(std::move(m));
            skip_ws();
            if (at_end()) return error("EOF while parsing an object");
            if (peek() == '}') {
                bump();
                return std::nullopt;
            }
            if (peek() != ',') return peek_error("expected `,` or `}`");
            bump();
            skip_ws();
            if (!at_end() && peek() == '}') return peek_error("trailing comma");
        }
    }

    std::string_view s_;
    Limits limits_;
    std::size_t values_ = 0;
    std::size_t i_ = 0;
    std::uint32_t line_ = 1;
    std::uint32_t col_ = 0;
};

} // namespace

Result<Value> parse(std::string_view text, const Limits& limits) { return Parser(text, limits).document(); }

} // namespace base::json
