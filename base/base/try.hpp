#pragma once
// Forwarding a failure from a std::expected-returning call: the one place
// that spells the early return, so every reader of nested records says
// "take the value or pass the error up" the same way.
//
//     BASE_TRY(auto rec, json::Record::open(v, "struct X", fields));
//     BASE_TRY(out.name, rec.get(0, json::get_string));
//
// The first argument is what receives the value: a new variable
// (`auto name`) or anything assignable. The expansion is several
// statements, so an unbraced `if` or `for` body needs braces around it.

#include <expected>
#include <utility>

#define BASE_TRY_CAT_(a, b) a##b
#define BASE_TRY_CAT(a, b) BASE_TRY_CAT_(a, b)
#define BASE_TRY_IMPL_(tmp, target, ...)                                                                               \
    auto tmp = (__VA_ARGS__);                                                                                          \
    if (!tmp) return std::unexpected(std::move(tmp).error());                                                          \
    target = std::move(*tmp)
#define BASE_TRY(target, ...) BASE_TRY_IMPL_(BASE_TRY_CAT(base_try_, __COUNTER__), target, __VA_ARGS__)
