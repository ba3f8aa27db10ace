#pragma once
// Errors are values: an operation gives its result or a human-readable message
// (Err), or, where callers must tell failures apart, an error record of its own.
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace qiv {

struct Err {
    std::string text;
};

template <class T, class E = Err>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(E e) : v_(std::in_place_index<1>, std::move(e)) {}

    bool has_value() const { return v_.index() == 0; }
    explicit operator bool() const { return has_value(); }
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    // The message for Err, else the error record.
    const auto& error() const {
        if constexpr (std::is_same_v<E, Err>) return std::get<1>(v_).text;
        else return std::get<1>(v_);
    }

private:
    std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    Result(E e) : err_(std::move(e)) {}

    bool has_value() const { return !err_.has_value(); }
    explicit operator bool() const { return has_value(); }
    const auto& error() const {
        if constexpr (std::is_same_v<E, Err>) return err_->text;
        else return *err_;
    }

private:
    std::optional<E> err_;
};

using Status = Result<void>;

}  // namespace qiv
