#include <base/json.hpp>

#include <base/quote.hpp>

#include <algorithm>
#include <charconv>
#include <limits>

namespace base::json {

// ---------------------------------------------------------------------------
// Typed decoding
// ---------------------------------------------------------------------------

namespace {

// A word of the input as an error quotes it: whole when short, otherwise
// its start. The error goes back to whoever sent the input, which need not
// hear all of it again (a megabyte of it, once).
std::string shown(std::string_view word) {
    constexpr std::size_t kShown = 64;
    if (word.size() <= kShown) return std::string(word);
    std::size_t end = kShown;
    while (end > 0 && (static_cast<unsigned char>(word[end]) & 0xc0) == 0x80) --end; // a whole character
    return std::string(word.substr(0, end)) + "...";
}

} // namespace

std::string describe(const Value& v) {
    switch (v.kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return v.boolean ? "boolean `true`" : "boolean `false`";
    case Kind::Number:
        switch (v.number_kind) {
        case NumberKind::Unsigned: return "integer `" + std::to_string(v.u) + "`";
        case NumberKind::Signed: return "integer `" + std::to_string(v.i) + "`";
        case NumberKind::Float: return "floating point `" + format_f64(v.f) + "`";
        }
        break;
    case Kind::String: return "string " + debug_quote(shown(v.string));
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
    }
    return "value";
}

Error invalid_type(const Value& v, std::string_view expected) {
    return {"invalid type: " + describe(v) + ", expected " + std::string(expected), v.end};
}

Error invalid_value(const Value& v, std::string_view expected) {
    return {"invalid value: " + describe(v) + ", expected " + std::string(expected), v.end};
}

Error invalid_length(std::size_t n, std::string_view expected, Position at) {
    return {"invalid length " + std::to_string(n) + ", expected " + std::string(expected), at};
}

Error missing_field(std::string_view name, Position at) { return {"missing field `" + std::string(name) + "`", at}; }

Error duplicate_field(std::string_view name, Position at) {
    return {"duplicate field `" + std::string(name) + "`", at};
}

Error unknown_variant(std::string_view name, std::span<const std::string_view> expected, Position at) {
    std::string m = "unknown variant `" + shown(name) + "`, ";
    if (expected.empty()) {
        m += "there are no variants";
    } else if (expected.size() == 1) {
        m += "expected `" + std::string(expected[0]) + "`";
    } else {
        m += "expected one of ";
        for (std::size_t k = 0; k < expected.size(); ++k) {
            if (k) m += ", ";
            m += "`" + std::string(expected[k]) + "`";
        }
    }
    return {std::move(m), at};
}

std::string with_elements(std::string_view description, std::size_t n) {
    return std::string(description) + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
}

Result<std::string> get_string(const Value& v) {
    if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
    return v.string;
}

Result<bool> get_bool(const Value& v) {
    if (!v.is_bool()) return std::unexpected(invalid_type(v, "a boolean"));
    return v.boolean;
}

namespace {

template <class T>
Result<T> get_integer(const Value& v, std::string_view expected) {
    if (!v.is_number() || v.number_kind == NumberKind::Float) return std::unexpected(invalid_type(v, expected));
    if (v.number_kind == NumberKind::Unsigned) {
        if (v.u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            return std::unexpected(invalid_value(v, expected));
        return static_cast<T>(v.u);
    }
    if constexpr (std::is_unsigned_v<T>) {
        return std::unexpected(invalid_value(v, expected));
    } else {
        if (v.i < static_cast<std::int64_t>(std::numeric_limits<T>::min()))
            return std::unexpected(invalid_value(v, expected));
        return static_cast<T>(v.i);
    }
}

} // namespace

Result<std::uint8_t> get_u8(const Value& v) { return get_integer<std::uint8_t>(v, "u8"); }
Result<std::uint16_t> get_u16(const Value& v) { return get_integer<std::uint16_t>(v, "u16"); }
Result<std::uint32_t> get_u32(const Value& v) { return get_integer<std::uint32_t>(v, "u32"); }
Result<std::uint64_t> get_u64(const Value& v) { return get_integer<std::uint64_t>(v, "u64"); }
Result<std::int32_t> get_i32(const Value& v) { return get_integer<std::int32_t>(v, "i32"); }
Result<std::int64_t> get_i64(const Value& v) { return get_integer<std::int64_t>(v, "i64"); }

Result<float> get_f32(const Value& v) {
    if (!v.is_number()) return std::unexpected(invalid_type(v, "f32"));
    return static_cast<float>(v.f);
}

Result<double> get_f64(const Value& v) {
    if (!v.is_number()) return std::unexpected(invalid_type(v, "f64"));
    return v.f;
}

std::string one_of(std::span<const std::string_view> names) {
    auto tick = [](std::string_view n) { return "`" + std::string(n) + "`"; };
    if (names.size() == 1) return tick(names[0]);
    if (names.size() == 2) return tick(names[0]) + " or " + tick(names[1]);
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += tick(names[i]);
    }
    return out;
}

Error unknown_field(std::string_view name, std::span<const std::string_view> expected, Position at) {
    std::string m = "unknown field `" + shown(name) + "`, ";
    if (expected.empty()) return {m + "there are no fields", at};
    return {m + "expected " + one_of(expected), at};
}

Result<Record> Record::open(const Value& v, const Shape& shape) {
    Record r;
    r.names_ = shape.names;
    r.end_ = v.end;
    r.array_expectation_ = shape.array;
    r.values_.assign(shape.names.size(), nullptr);
    if (v.is_object()) {
        for (const Member& m : v.object) {
            auto it = std::find(shape.names.begin(), shape.names.end(), m.key);
            if (it != shape.names.end()) {
                std::size_t k = std::size_t(it - shape.names.begin());
                if (r.values_[k]) return std::unexpected(duplicate_field(m.key, m.key_end));
                r.values_[k] = &m.value;
                continue;
            }
            if (std::find(shape.skip.begin(), shape.skip.end(), m.key) != shape.skip.end()) continue;
            if (shape.deny_unknown) return std::unexpected(unknown_field(m.key, shape.names, m.key_end));
        }
        return r;
    }
    if (v.is_array()) {
        r.from_array_ = true;
        const std::size_t n = v.array.size() > shape.array_offset ? v.array.size() - shape.array_offset : 0;
        if (shape.exact_array ? n != shape.names.size() : n > shape.names.size())
            return std::unexpected(
                invalid_length(n, shape.exact_array ? shape.array : "fewer elements in array", v.end));
        r.available_ = n;
        for (std::size_t k = 0; k < n; ++k) r.values_[k] = &v.array[shape.array_offset + k];
        return r;
    }
    if (v.is_null() && shape.null_name != "null")
        return std::unexpected(
            Error{"invalid type: " + std::string(shape.null_name) + ", expected " + std::string(shape.type), v.end});
    return std::unexpected(invalid_type(v, shape.type));
}

Result<Record> Record::open(const Value& v, std::string_view description, std::span<const std::string_view> fields) {
    return open_inner(v, description, fields, {}, 0);
}

Result<Record> Record::open_inner(const Value& v, std::string_view description,
                                  std::span<const std::string_view> fields, std::string_view skip,
                                  std::size_t array_offset) {
    const std::string array = with_elements(description, fields.size());
    Shape shape{description, array, fields, false, {}, array_offset};
    if (!skip.empty()) shape.skip = std::span<const std::string_view>(&skip, 1);
    return open(v, shape);
}

Result<const Value*> Record::required(std::size_t index) const {
    if (values_[index]) return values_[index];
    if (from_array_) return std::unexpected(invalid_length(available_, array_expectation_, end_));
    return std::unexpected(missing_field(names_[index], end_));
}

namespace {

std::string index_expectation(std::size_t n) { return "variant index 0 <= i < " + std::to_string(n); }

} // namespace

Result<std::size_t> variant_index(const Value& v, std::span<const std::string_view> names, bool allow_index) {
    if (v.is_string()) {
        auto it = std::find(names.begin(), names.end(), v.string);
        if (it == names.end()) return std::unexpected(unknown_variant(v.string, names, v.end));
        return std::size_t(it - names.begin());
    }
    if (allow_index && v.is_number() && v.number_kind == NumberKind::Unsigned) {
        if (v.u >= names.size()) return std::unexpected(invalid_value(v, index_expectation(names.size())));
        return std::size_t(v.u);
    }
    return std::unexpected(invalid_type(v, "variant identifier"));
}

Result<Variant> external_variant(const Value& v, std::span<const std::string_view> names, bool allow_index) {
    if (v.is_string() || (allow_index && v.is_number())) {
        auto k = variant_index(v, names, allow_index);
        if (!k) return std::unexpected(k.error());
        return Variant{*k, nullptr, &v};
    }
    if (!v.is_object()) return std::unexpected(invalid_type(v, "string or map"));
    if (v.object.size() != 1) return std::unexpected(invalid_value(v, "map with a single key"));
    const Member& m = v.object.front();
    bool digits = allow_index && !m.key.empty() &&
                  std::all_of(m.key.begin(), m.key.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits) {
        std::uint64_t n = 0;
        auto [p, ec] = std::from_chars(m.key.data(), m.key.data() + m.key.size(), n);
        (void)p;
        if (ec != std::errc() || n >= names.size())
            return std::unexpected(
                Error{"invalid value: integer `" + shown(m.key) + "`, expected " + index_expectation(names.size()),
                      m.key_end});
        return Variant{std::size_t(n), &m.value, &v};
    }
    auto it = std::find(names.begin(), names.end(), m.key);
    if (it == names.end()) return std::unexpected(unknown_variant(m.key, names, m.key_end));
    return Variant{std::size_t(it - names.begin()), &m.value, &v};
}

} // namespace base::json
