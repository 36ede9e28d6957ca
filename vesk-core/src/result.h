// A value or an error, for the library's fallible functions (C++20 has no
// std::expected). Errors are plain values; nothing here throws except on
// misuse (reading the wrong side), which is a programming error.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace vesk {

template <class E>
struct Err {
    E error;
};
template <class E>
Err(E) -> Err<E>;

template <class T, class E = std::string>
class Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    template <class F, class = std::enable_if_t<std::is_constructible_v<E, F>>>
    Result(Err<F> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}

    bool ok() const noexcept { return v_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &std::get<0>(v_); }
    const T* operator->() const { return &std::get<0>(v_); }
    T& operator*() & { return std::get<0>(v_); }
    const T& operator*() const& { return std::get<0>(v_); }

    const E& error() const& { return std::get<1>(v_); }
    E&& error() && { return std::get<1>(std::move(v_)); }

private:
    std::variant<T, E> v_;
};

// Success or an error, for checks that produce no value.
template <class E = std::string>
class Status {
public:
    Status() = default;
    template <class F, class = std::enable_if_t<std::is_constructible_v<E, F>>>
    Status(Err<F> e) : failed_(true), error_(std::move(e.error)) {}

    bool ok() const noexcept { return !failed_; }
    explicit operator bool() const noexcept { return ok(); }
    const E& error() const& { return error_; }
    E&& error() && { return std::move(error_); }

private:
    bool failed_ = false;
    E error_{};
};

}  // namespace vesk
